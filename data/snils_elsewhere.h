#pragma once
// Whether the person of a card being saved is under observation in another organisation: the
// server looks the exact SNILS up in the whole register and tells only which organisation
// keeps it on its register and since when. The clerk learns no more than she already holds.
#include <QDate>
#include <QList>
#include <QString>

#include "orm/outcome.h"
#include "orm/rest_client.h"

namespace data {

struct Registration {
    QString organisation;  // its name
    QDate taken;           // the date it took the person onto its register; null when unset
};

// The server's route of the check.
inline constexpr const char* kSnilsCheckService = "SnilsCheck";

// The other organisations that keep the person of this SNILS (eleven digits) on their register.
orm::Outcome<QList<Registration>> FindRegistrationsElsewhere(orm::RestClient& client,
                                                             const QString& snilsDigits);

// "Пациент с этим СНИЛС наблюдается в «…» (взят на учет 05.04.2015)." for each of them.
QString RegistrationsWarning(const QList<Registration>& found);

// Why the check could not be made, for the clerk.
QString FailedCheckWarning(const orm::Failure& failure);

}  // namespace data
