#pragma once
// Reading the two settings files from any device, apart from the files' places. Both files
// can be edited by hand, so any bytes must give either usable values or "unusable".
#include <QIODevice>
#include <QString>
#include <optional>

#include "data/settings.h"

namespace data {

// The values of a well-formed file with a complete first `connection`; nothing otherwise.
std::optional<ConfigValues> ReadConfig(QIODevice& file);

// The settings of a usable installation file; nothing, with a message naming `path` in
// `error`, otherwise.
std::optional<InstallationSettings> ReadInstallationSettings(QIODevice& file, const QString& path,
                                                             QString* error);

}  // namespace data
