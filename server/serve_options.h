#pragma once
// The options of `velorum-server serve`: where to serve, and every limit the server keeps,
// each with its default.
#include <map>
#include <set>
#include <string>

#include "server/api.h"
#include "server/http_server.h"

namespace server {

struct ServeSettings {
    ApiConfig api;
    HttpOptions http;
};

// One line per option with its meaning and default, for `serve --help`.
std::string ServeOptionsUsage();
// The names of the options `serve` takes a value for.
std::set<std::string> ServeOptionNames();
// The settings from the values given (by option name) over the defaults; false with a message
// when a value is not a number in its range.
bool ReadServeSettings(const std::map<std::string, std::string>& values, ServeSettings& settings,
                       std::string& error);

}  // namespace server
