#include "reports/service_connection.h"

namespace reports {

ServerAddress ConfiguredServerAddress() {
    data::LoadConfig();
    return {data::ServerIP, data::ServerPort};
}

std::unique_ptr<orm::RestClient> OpenServiceConnection(const ServerAddress& address,
                                                       const data::ServiceAccountSettings& account,
                                                       QString* error) {
    std::shared_ptr<const orm::TSQLModel> model = orm::CreateModel();
    auto client = std::make_unique<orm::RestClient>(
        address.host.toStdString(), address.port.toStdString(), model, data::ClientOptions());
    if (!client->ServerTimestampSynchronize()) {
        if (error)
            *error =
                !client->LastTlsError().empty()
                    ? QString::fromStdString(client->LastTlsError())
                    : QStringLiteral("Сервер %1:%2 не отвечает").arg(address.host, address.port);
        return nullptr;
    }
    if (!client->SetUserHashed(account.name.toStdString(),
                               account.passwordHashHexa.toStdString())) {
        if (error)
            *error = QStringLiteral("Сервер не принял служебную учетную запись выгрузки \"%1\"")
                         .arg(account.name);
        return nullptr;
    }
    return client;
}

}  // namespace reports
