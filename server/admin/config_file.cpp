/*
 * Parses a settings file of "name = value" lines into a map keyed by "--name", the same form
 * command-line options take, so the caller can merge both. Blank lines and lines beginning with #
 * are skipped. Any other line without '=', or whose name is empty or starts with '-', fails with
 * the file name and line number.
 */
#include "server/admin/config_file.h"

#include <fstream>
#include <stdexcept>

namespace server {
namespace {

// A file longer than 1000 lines, or with a line longer than 4096 characters, is refused as a
// whole.
constexpr size_t kMaxLines = 1000;
constexpr size_t kMaxLineLength = 4096;

std::string Trimmed(const std::string& text) {
    const char* space = " \t\r";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // Trims spaces, tabs and the carriage return of CRLF files: " a = b\r" becomes "a = b".
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::map<std::string, std::string> ReadConfigFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read the settings file " + path);
    std::map<std::string, std::string> settings;
    std::string line;
    for (size_t number = 1; std::getline(file, line); ++number) {
        const auto fail = [&](const std::string& what) {
            return std::runtime_error(path + ", line " + std::to_string(number) + ": " + what);
        };
        // The length is checked before trimming, so leading spaces count toward it.
        if (number > kMaxLines || line.size() > kMaxLineLength) throw fail("too long");
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) throw fail("expected name = value");
        const std::string name = Trimmed(line.substr(0, equals));
        // Names are written without dashes, since "--" is put in front of them here.
        if (name.empty() || name[0] == '-') throw fail("expected name = value");
        // A name set twice fails instead of the last one winning; an empty value is kept.
        if (!settings.emplace("--" + name, Trimmed(line.substr(equals + 1))).second)
            throw fail(name + " is set twice");
    }
    // bad() catches a read error, which the normal end of the file, setting only eof and fail,
    // does not.
    if (file.bad()) throw std::runtime_error("cannot read the settings file " + path);
    return settings;
}

}  // namespace server
