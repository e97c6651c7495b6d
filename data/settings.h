#pragma once
// Connection settings (config.xml), the server link and the login check. Process-wide
// state of the client: the address in use, the logged-in organisation and the connection.
#include <QString>
#include <memory>

#include "orm/model.h"
#include "orm/rest_client.h"

namespace data {

extern QString AppTitle;         // "Велорум"
extern QString DefaultServerIP;  // from the installation settings
extern QString ServerIP;
extern QString ServerPort;
extern int CurrentMO;  // id of the logged-in organisation's row of table MO; 0 until known
extern std::shared_ptr<orm::TSQLModel> Model;
extern std::shared_ptr<orm::RestClient> Client;

// The read-only account the exports fall back on when the server refuses the user's own session
// their reading; the password only as its stored hash. The name is empty when the
// installation names no such account, as it need not.
struct ServiceAccountSettings {
    QString name;
    QString passwordHashHexa;
};
extern ServiceAccountSettings ServiceAccount;
// The longest answer a connection accepts: `max_answer_mb` of the installation settings,
// 512 MB when the file does not set it.
extern size_t MaxAnswerBytes;
// HTTPS to the server (`server_tls` and `server_ca_file` of the installation settings): off
// unless the installation turns it on. The server's certificate and host name are always
// checked, against the CA certificate file `caFile` (an absolute path) or, when it is empty,
// the authorities the system trusts.
struct ServerTlsSettings {
    bool enabled = false;
    QString caFile;
};
extern ServerTlsSettings ServerTls;
// What every connection of the client is made with: the time-outs, MaxAnswerBytes and
// ServerTls.
orm::RestClientOptions ClientOptions();

// Reads DefaultServerIP, ServiceAccount, MaxAnswerBytes and ServerTls from the installation
// settings file beside the executable. False with a message naming the file when it is
// missing or unusable.
bool LoadInstallationSettings(QString* error);
bool LoadInstallationSettings(const QString& path, QString* error);
QString InstallationSettingsPath();  // "installation.xml" beside the executable
// Writes an installation settings file (the run script and the installer use it through
// the velorum-installation command), with the service account when `account` names one; the
// CA file is written as given, a relative path being read against the file's folder. False
// with the reason when it cannot be written.
bool WriteInstallationSettings(const QString& path, const QString& defaultServerIP,
                               const ServiceAccountSettings& account, QString* error,
                               const ServerTlsSettings& tls = {});

void SetDefaultConnection();
void LoadConfig();
// Writes config.xml; false with the reason when the file cannot be written.
bool SaveConfig(QString* error = nullptr);

// A new Model and Client (earlier ones stay alive until Disconnect); true when the server
// answered the clock synchronisation.
bool Connect();
bool CheckLogin(const QString& login, const QString& password);
// Whether a CheckLogin succeeded in this process; from then on LoadConfig leaves CurrentMO
// at the logged-in organisation's id.
bool LoginSucceeded();
// Signs the newest Client in as the service account.
bool SignInServiceAccount();
void Disconnect();

}  // namespace data
