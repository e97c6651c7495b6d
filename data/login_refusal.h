#pragma once
// What the clerk reads when the server does not let her in: a wrong name or password, the
// server's slow-down after repeated failures, no answer at all, or another refusal.
#include <QString>

#include "orm/outcome.h"

namespace data {

inline const QString kWrongPassword = QStringLiteral("Неверное имя пользователя или пароль");

QString LoginRefusal(const orm::Failure& failure);

}  // namespace data
