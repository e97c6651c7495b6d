/*
 * Turns the client's last error into the not-computed text, or uses a fixed reason when that error
 * is empty.
 */
#include "reports/not_computed.h"

#include "orm/rest_client.h"

namespace reports {

QString NotComputed(const orm::RestClient& client) {
    const QString why = QString::fromStdString(client.LastError());
    return QStringLiteral("не вычислено: ") +
           (why.isEmpty() ? QStringLiteral("сервер не ответил") : why);
}

}  // namespace reports
