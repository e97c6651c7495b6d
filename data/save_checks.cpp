/*
 * Runs the pre-save checks and turns what they found into the confirmation dialog's title and
 * text. Duplicates come first in the title, then other organisations.
 */
#include "data/save_checks.h"

#include <QStringList>

#include "orm/snils.h"

namespace data {

SaveChecks CheckBeforeSave(orm::RestClient& client, const PersonIdentity& person, int64_t ownId,
                           bool checkElsewhere) {
    SaveChecks checks;
    // A failed duplicate lookup is dropped, leaving no duplicates listed.
    if (auto found = FindDuplicates(client, person, ownId)) checks.duplicates = found.Value();
    // Any other digit count skips the check elsewhere, so neither the list nor the failure is set.
    if (!checkElsewhere || person.snilsDigits.size() != orm::kSnilsDigits) return checks;
    auto elsewhere = FindRegistrationsElsewhere(client, person.snilsDigits);
    if (elsewhere)
        checks.elsewhere = elsewhere.Value();
    else
        checks.elsewhereFailure = FailedCheckWarning(elsewhere.Error());
    return checks;
}

QString SaveQuestionTitle(const SaveChecks& checks) {
    if (!checks.duplicates.listed.isEmpty()) return QStringLiteral("Дубликат?");
    if (!checks.elsewhere.isEmpty()) return QStringLiteral("Пациент другой организации");
    return QStringLiteral("Проверка СНИЛС");
}

QString SaveQuestion(const SaveChecks& checks) {
    QStringList parts;
    if (!checks.elsewhere.isEmpty()) parts << RegistrationsWarning(checks.elsewhere);
    if (!checks.elsewhereFailure.isEmpty()) parts << checks.elsewhereFailure;
    // The duplicate warning ends in the question itself.
    if (!checks.duplicates.listed.isEmpty())
        parts << DuplicateWarning(checks.duplicates);
    else if (!parts.isEmpty())
        parts << QStringLiteral("Сохранить все равно?");
    return parts.join(QStringLiteral("\n\n"));
}

}  // namespace data
