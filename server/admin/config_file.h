#pragma once
// The settings file of `serve --config FILE`: one `name = value` per line, `#` starts a
// comment line. A name is the name of a command-line option without its dashes
// (`port = 8088` stands for `--port 8088`; an empty value leaves it unset), so every value option
// of the command can be set there without further code.
#include <map>
#include <string>

namespace server {

// Reads the file into option names with their dashes ("--port") and values, empty ones
// included. Throws
// runtime_error naming the file and line of anything it cannot read.
std::map<std::string, std::string> ReadConfigFile(const std::string& path);

}  // namespace server
