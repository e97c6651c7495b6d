/*
 * Sends the SNILS, passed through orm::MaskedSnils, to the server's check service and reads the
 * answer table into a list of registrations. The answer is either a list or an orm::Failure, and
 * each becomes a Russian warning for the clerk. RegistrationsWarning words a list, and
 * FailedCheckWarning words a failure.
 */
#include "data/snils_elsewhere.h"

#include <QStringList>

#include "orm/json.h"
#include "orm/snils.h"

namespace data {
namespace {

// 429 is the HTTP status "Too Many Requests". Only for this status does FailedCheckWarning show
// the server's own text in place of its generic reason.
constexpr int kTooManyChecks = 429;

QString RegistrationLine(const Registration& registration) {
    const QString line =
        QStringLiteral("Пациент с этим СНИЛС наблюдается в «%1»").arg(registration.organisation);
    // An empty or unparsable date arrives here as an invalid QDate, so the sentence ends without
    // the parenthesis. "2015-04-05" would add "(взят на учет 05.04.2015).".
    if (!registration.taken.isValid()) return line + '.';
    return line + QStringLiteral(" (взят на учет %1).")
                      .arg(registration.taken.toString(QStringLiteral("dd.MM.yyyy")));
}

}  // namespace

orm::Outcome<QList<Registration>> FindRegistrationsElsewhere(orm::RestClient& client,
                                                             const QString& snilsDigits) {
    // The body is {"SS":…}, and the value goes through orm::AppendJsonString rather than being
    // pasted in.
    std::string body = "{\"SS\":";
    orm::AppendJsonString(body, orm::MaskedSnils(snilsDigits.toStdString()));
    body += "}";
    auto answer = client.CallService(kSnilsCheckService, body);
    if (!answer) return answer.Error();
    const orm::TSQLTable& table = *answer.Value();
    const int organisation = table.FieldIndex("Organisation"), taken = table.FieldIndex("Taken");
    // Both columns must be present. Without them the result is a Failure with status 0, which
    // FailedCheckWarning words as "сервер не ответил".
    if (organisation < 0 || taken < 0)
        return orm::Failure{0, {}, {}, "проверка СНИЛС пришла в непонятном виде"};
    QList<Registration> found;
    // Rows run from 1 through RowCount inclusive. Taken is cut to its first ten characters, so a
    // time after the date is dropped, and text that is not an ISO date gives a null QDate.
    for (int row = 1; row <= table.RowCount(); ++row)
        found.append({QString::fromStdString(table.Get(row, organisation)),
                      QDate::fromString(QString::fromStdString(table.Get(row, taken)).left(10),
                                        Qt::ISODate)});
    return found;
}

QString RegistrationsWarning(const QList<Registration>& found) {
    QStringList lines;
    // One line per registration, joined by newlines. An empty list gives an empty string.
    for (const Registration& registration : found) lines << RegistrationLine(registration);
    return lines.join('\n');
}

QString FailedCheckWarning(const orm::Failure& failure) {
    QString why = failure.status == 0
                      ? QStringLiteral("сервер не ответил")
                      : QStringLiteral("сервер отказал (код %1)").arg(failure.status);
    if (failure.status == kTooManyChecks && !failure.serverText.empty())
        why = QString::fromStdString(failure.serverText);
    return QStringLiteral(
               "Не удалось проверить, наблюдается ли пациент с этим СНИЛС в другой "
               "организации: %1.")
        .arg(why);
}

}  // namespace data
