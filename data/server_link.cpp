// The process-wide server link: Connect, the organisation's login and Disconnect.
#include "data/connection.h"

#include <QFile>
#include <vector>

namespace data {

QString AppTitle = QStringLiteral("Велорум");
// Replaced by the installation settings; the loopback address until they are read.
QString DefaultServerIP = QStringLiteral("127.0.0.1");
QString ServerIP = DefaultServerIP;
QString ServerPort = QStringLiteral("8088");
int CurrentMO = 0;
std::shared_ptr<orm::TSQLModel> Model;
std::shared_ptr<orm::RestClient> Client;
ServiceAccountSettings ServiceAccount;
size_t MaxAnswerBytes = orm::RestClientOptions::kDefaultMaxAnswerBytes;
ServerTlsSettings ServerTls;

namespace {

constexpr int kTimeoutMs = 30000;

bool loginSucceeded = false;

// Clients and models replaced by a later Connect: the patient list may still refer to them,
// so they live until Disconnect.
std::vector<std::shared_ptr<orm::RestClient>> retiredClients;
std::vector<std::shared_ptr<orm::TSQLModel>> retiredModels;

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

orm::RestClientOptions ClientOptions() {
    orm::RestClientOptions options{kTimeoutMs, kTimeoutMs, MaxAnswerBytes};
    options.tls = ServerTls.enabled;
    options.caFile = QFile::encodeName(ServerTls.caFile).toStdString();
    return options;
}

bool Connect() {
    if (Model) retiredModels.push_back(Model);
    Model = orm::CreateModel();
    LoadConfig();
    if (Client) retiredClients.push_back(Client);
    Client =
        std::make_shared<orm::RestClient>(Utf8(ServerIP), Utf8(ServerPort), Model, ClientOptions());
    return Client->ServerTimestampSynchronize();
}

bool CheckLogin(const QString& login, const QString& password) {
    if (!Client || !Client->SetUser(Utf8(login), Utf8(password))) return false;
    orm::TSQLMO mo;
    if (!Client->Retrieve("Login = ?", orm::BoundValue(Utf8(login)), mo) || mo.ID == 0) {
        return false;
    }
    CurrentMO = static_cast<int>(mo.ID);
    loginSucceeded = true;
    return true;
}

bool LoginSucceeded() { return loginSucceeded; }

bool SignInServiceAccount() {
    return Client && !ServiceAccount.name.isEmpty() &&
           Client->SetUserHashed(Utf8(ServiceAccount.name), Utf8(ServiceAccount.passwordHashHexa));
}

void Disconnect() {
    Client.reset();
    retiredClients.clear();
    Model.reset();
    retiredModels.clear();
}

}  // namespace data
