#pragma once
// The client's settings as values: the installation's (installation.xml beside the executable)
// and the connection's (config.xml in the current folder). The program reads them once and
// hands them on; nothing here is process-wide state.
#include <QString>
#include <cstddef>
#include <optional>

#include "orm/rest_client.h"

namespace data {

QString AppTitle();  // "Велорум"
inline constexpr char kDefaultPort[] = "8088";

// The read-only account the exports fall back on when the server refuses the user's own
// session their reading; the password only as its stored hash. The name is empty when the
// installation names no such account, as it need not.
struct ServiceAccountSettings {
    QString name;
    QString passwordHashHexa;
};

// HTTPS to the server (`server_tls` and `server_ca_file`): off unless the installation turns it
// on. The server's certificate and host name are always checked, against the CA certificate
// file `caFile` (an absolute path) or, when it is empty, the authorities the system trusts.
struct ServerTlsSettings {
    bool enabled = false;
    QString caFile;
};

struct InstallationSettings {
    QString defaultServerIP = QStringLiteral("127.0.0.1");
    ServiceAccountSettings serviceAccount;  // the hash in lower case
    // The longest answer a connection accepts (`max_answer_mb`).
    size_t maxAnswerBytes = orm::RestClientOptions::kDefaultMaxAnswerBytes;
    ServerTlsSettings tls;
};

// What every connection of the client is made with: the time-outs, the answer limit and HTTPS.
orm::RestClientOptions ClientOptions(const InstallationSettings& installation);

QString InstallationSettingsPath();  // "installation.xml" beside the executable
// The settings of a usable installation file; nothing, with a message naming the file in
// `error`, when it is missing or unusable.
std::optional<InstallationSettings> LoadInstallationSettings(const QString& path, QString* error);
// Writes an installation settings file (the run script and the installer use it through
// the velorum-installation command), with the service account when `account` names one; the
// CA file is written as given, a relative path being read against the file's folder. False
// with the reason when it cannot be written.
bool WriteInstallationSettings(const QString& path, const QString& defaultServerIP,
                               const ServiceAccountSettings& account, QString* error,
                               const ServerTlsSettings& tls = {});

// Where the register server listens.
struct ServerAddress {
    QString ip, port;
    bool operator==(const ServerAddress&) const = default;
};

// The first `connection` of config.xml.
struct ConfigValues {
    QString ip, port;
    int moId = 0;
};
// config.xml of the current folder; nothing when it is missing or unusable.
std::optional<ConfigValues> LoadConfig();
// The address config.xml gives, or the installation's default address on port 8088 when the
// file is missing or unusable.
ServerAddress ConfiguredAddress(const InstallationSettings& installation);
// Writes config.xml; false with the reason when the file cannot be written.
bool SaveConfig(const ConfigValues& values, QString* error = nullptr);

}  // namespace data
