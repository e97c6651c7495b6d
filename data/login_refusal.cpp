#include "data/login_refusal.h"

#include "data/patient_store.h"

namespace data {
namespace {

// The server's throttle bounds: an account waits up to 30 seconds, an address up to five
// minutes. Its refusal does not say which, so the clerk is told both.
const QString kThrottled = QStringLiteral(
    "Слишком много неудачных попыток входа. Сервер примет следующую попытку через время от "
    "30 секунд до 5 минут: подождите и попробуйте снова.");

bool Throttled(const orm::Failure& failure) {
    return failure.serverText.find("too many failed attempts") != std::string::npos;
}

}  // namespace

QString LoginRefusal(const orm::Failure& failure) {
    if (failure.status == 0) {
        return FailureMessage(failure, QStringLiteral("Удаленный сервер не отвечает. Проверьте "
                                                      "подключение к ведомственной сети."));
    }
    if (Throttled(failure)) return kThrottled;
    if (failure.status == 401 || failure.status == 403) return kWrongPassword;
    return FailureMessage(
        failure, QStringLiteral("Сервер отказал во входе (ошибка %1).").arg(failure.status));
}

}  // namespace data
