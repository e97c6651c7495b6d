#pragma once
// Reading the two settings files from any device, apart from the process-wide state the
// loaders fill from them. Both files can be edited by hand, so any bytes must give either
// usable values or "unusable".
#include <QIODevice>
#include <QString>
#include <optional>

#include "data/connection.h"

namespace data {

// The first `connection` of config.xml.
struct ConfigValues {
    QString ip, port;
    int moId = 0;
};
// The values of a well-formed file with a complete first `connection`; nothing otherwise.
std::optional<ConfigValues> ReadConfig(QIODevice& file);

struct InstallationSettings {
    QString defaultServerIP;
    ServiceAccountSettings serviceAccount;  // the hash in lower case
    size_t maxAnswerBytes = orm::RestClientOptions::kDefaultMaxAnswerBytes;
    ServerTlsSettings tls;  // the CA file as an absolute path
};
// The settings of a usable installation file; nothing, with a message naming `path` in
// `error`, otherwise.
std::optional<InstallationSettings> ReadInstallationSettings(QIODevice& file, const QString& path,
                                                             QString* error);

}  // namespace data
