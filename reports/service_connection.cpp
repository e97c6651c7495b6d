/*
 * Opens a separate connection for the service account. Synchronize must succeed before SignIn is
 * tried, and either failure returns nullptr. The reason for the user goes into `error` when it is
 * given.
 */
#include "reports/service_connection.h"

#include "data/register_session.h"

namespace reports {

std::unique_ptr<orm::RestClient> OpenServiceConnection(
    const data::InstallationSettings& installation, const data::ServerAddress& address,
    QString* error) {
    const data::ServiceAccountSettings& account = installation.serviceAccount;
    auto client = data::NewServerConnection(installation, address);
    if (const auto clock = client->Synchronize(); !clock) {
        if (error)
            *error = !clock.Error().tlsText.empty()
                         ? QString::fromStdString(clock.Error().tlsText)
                         : QStringLiteral("Сервер %1:%2 не отвечает").arg(address.ip, address.port);
        return nullptr;
    }
    if (!client->SignIn(account.name.toStdString(), account.passwordHashHexa.toStdString())) {
        if (error)
            *error = QStringLiteral("Сервер не принял служебную учетную запись выгрузки \"%1\"")
                         .arg(account.name);
        return nullptr;
    }
    return client;
}

}  // namespace reports
