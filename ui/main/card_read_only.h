#pragma once
// A card the clerk may only read (a regional account's view of another organisation's
// patient): its fields show their values and take no input.
#include <QList>
#include <QWidget>

namespace card {

void SetFieldsReadOnly(const QList<QWidget*>& fields, bool readOnly);

}  // namespace card
