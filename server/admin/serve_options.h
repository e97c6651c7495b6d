#pragma once
// The options of `velorum-server serve`: where to serve, and every limit the server keeps,
// each with its default.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "server/admin/backup_schedule.h"
#include "server/api/api.h"
#include "server/http/http_server.h"
#include "server/http/tls.h"

namespace server {

struct ServeSettings {
    ApiConfig api;
    HttpOptions http;
    std::optional<BackupScheduleOptions> backups;  // with --backup-dir only
    std::optional<TlsFiles> tls;                   // with --tls-cert and --tls-key only
};

// One line per option with its meaning and default, for `serve --help`.
std::string ServeOptionsUsage();
// The names of the options `serve` takes a value for.
std::set<std::string> ServeOptionNames();
// The settings from the values given (by option name) over the defaults; false with a message
// when a value is out of its range or an option lacks the one it goes with.
bool ReadServeSettings(const std::map<std::string, std::string>& values, ServeSettings& settings,
                       std::string& error);

}  // namespace server
