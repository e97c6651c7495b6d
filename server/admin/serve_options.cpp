/*
 * Turns option values, given by name with their dashes, into ServeSettings. The numeric options
 * live in one table of NumericOption rows, each holding its name, help text, default, inclusive
 * range and a setter. ServeOptionsUsage, ServeOptionNames and ReadServeSettings all walk that
 * table, so a row added there is listed, accepted and applied with no further code. The other
 * options (database, host, backups, durability, TLS) have their own readers, which
 * ReadServeSettings calls after the table. The first bad value stops the reading and leaves its
 * message in `error`.
 */
#include "server/admin/serve_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace server {
namespace {

// A row of the numeric options: min and max bound the value inclusively, and `apply` is a plain
// function pointer, which the captureless lambdas of the table convert to.
struct NumericOption {
    const char* name;
    const char* meaning;
    long defaultValue, min, max;
    void (*apply)(ServeSettings&, long);
};

// Mebibytes to bytes by a shift on size_t: 128 gives 134217728.
size_t Mebibytes(long value) { return static_cast<size_t>(value) << 20; }
std::chrono::seconds Seconds(long value) { return std::chrono::seconds(value); }

const std::vector<NumericOption>& NumericOptions() {
    // A function-local static, built once on first use, with thread-safe initialisation guaranteed
    // by the language.
    static const std::vector<NumericOption> options{
        {"--port", "port", 8088, 1, 65535, [](ServeSettings& s, long v) { s.http.port = int(v); }},
        {"--threads", "threads reading requests (0: one per core)", 0, 0, 256,
         [](ServeSettings& s, long v) { s.http.threads = unsigned(v); }},
        {"--statement-workers", "threads running client SQL (GET root, lists)", 8, 1, 256,
         [](ServeSettings& s, long v) { s.http.statements.threads = unsigned(v); }},
        {"--statement-time-limit-ms", "time limit of one client SELECT", 10000, 1, 3600000,
         [](ServeSettings& s, long v) { s.api.statementTimeLimitMs = int(v); }},
        {"--max-requests-per-session", "client SQL requests of one session at once", 2, 1, 256,
         [](ServeSettings& s, long v) { s.http.statements.perSession = unsigned(v); }},
        {"--max-requests-per-account", "client SQL requests of one account at once", 4, 1, 256,
         [](ServeSettings& s, long v) { s.http.statements.perAccount = unsigned(v); }},
        {"--queue-wait-seconds", "longest wait of client SQL for its turn", 10, 1, 3600,
         [](ServeSettings& s, long v) {
             // Seconds become milliseconds here: 10 gives 10000 ms.
             s.http.statements.maxWait =
                 std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(v));
         }},
        {"--max-answer-mb", "largest result table, MiB", 128, 1, 1 << 20,
         [](ServeSettings& s, long v) { s.api.maxAnswerBytes = Mebibytes(v); }},
        {"--answer-memory-mb", "memory of all result tables in flight, MiB", 512, 1, 1 << 20,
         [](ServeSettings& s, long v) { s.api.answerMemoryBytes = Mebibytes(v); }},
        {"--answer-memory-per-account-mb", "the same for one account, MiB", 128, 1, 1 << 20,
         [](ServeSettings& s, long v) { s.api.answerMemoryPerAccountBytes = Mebibytes(v); }},
        {"--sqlite-memory-mb", "SQLite's memory for all statements, MiB", 512, 16, 1 << 20,
         [](ServeSettings& s, long v) { s.api.sqliteMemoryBytes = Mebibytes(v); }},
        {"--max-connections", "open connections in all", 1000, 1, 100000,
         [](ServeSettings& s, long v) { s.http.connections.maxConnections = unsigned(v); }},
        {"--max-connections-per-address", "open connections from one client address", 64, 1, 100000,
         [](ServeSettings& s, long v) { s.http.connections.maxPerAddress = unsigned(v); }},
        {"--connection-reserve", "connections only addresses holding none may take", 100, 0, 99999,
         [](ServeSettings& s, long v) { s.http.connections.reserve = unsigned(v); }},
        {"--request-timeout-seconds", "time a client has to send one whole request", 10, 1, 3600,
         [](ServeSettings& s, long v) { s.http.connections.requestTimeout = Seconds(v); }},
        {"--idle-timeout-seconds", "wait of a kept-alive connection for a request", 30, 1, 86400,
         [](ServeSettings& s, long v) { s.http.connections.idleTimeout = Seconds(v); }},
        {"--send-time-limit-seconds", "time a client has to take one whole answer", 300, 1, 86400,
         [](ServeSettings& s, long v) { s.http.connections.sendTimeLimit = Seconds(v); }},
        {"--max-log-mb", "bound of the write-ahead log, MiB", 256, 16, 1 << 20,
         [](ServeSettings& s, long v) { s.api.maxLogBytes = int64_t(Mebibytes(v)); }},
        {"--free-space-warning-mb", "warn in the log while less is free on the register's disk",
         long(kDefaultFreeSpaceWarningBytes >> 20), 0, 1 << 30,
         [](ServeSettings& s, long v) { s.api.freeSpaceWarningBytes = int64_t(Mebibytes(v)); }},
        {"--max-sessions-per-account", "sessions one account holds; a new one ends the idlest",
         long(SessionStore::kDefaultMaxPerAccount), 1, 100000,
         [](ServeSettings& s, long v) { s.api.maxSessionsPerAccount = size_t(v); }},
    };
    return options;
}

bool ParseLong(const std::string& text, long min, long max, long& value) {
    char* end = nullptr;
    // strtol skips leading blanks and parses base 10. The check that `end` reaches the terminator
    // rejects "8088x", and the empty test rejects "", which strtol would read as 0. An overflowing
    // text is clamped to LONG_MAX or LONG_MIN and then fails the range.
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= min && value <= max;
}

// The value given for an option; `fallback` when it is absent or empty.
std::string ValueOf(const std::map<std::string, std::string>& values, const char* name,
                    const char* fallback = "") {
    const auto it = values.find(name);
    // An empty value counts as absent, so the fallback also applies to `name =` with nothing after
    // it.
    return it == values.end() || it->second.empty() ? std::string(fallback) : it->second;
}

// `--backup-dir`, `--backup-every` (hours, decimals allowed) and `--backup-keep`.
bool ReadBackupSchedule(const std::map<std::string, std::string>& values,
                        std::optional<BackupScheduleOptions>& schedule, std::string& error) {
    const std::string folder = ValueOf(values, "--backup-dir");
    // Without a folder there are no scheduled backups: `schedule` is left as it was and the result
    // is success.
    if (folder.empty()) return true;
    const std::string everyText = ValueOf(values, "--backup-every", "24");
    char* end = nullptr;
    // The whole text must be a number. Writing the test as !(hours > 0 && ...) also rejects NaN,
    // because every comparison with NaN is false.
    const double hours = std::strtod(everyText.c_str(), &end);
    if (*end != '\0' || !(hours > 0 && hours <= 8760)) {
        error = "--backup-every takes hours from 0 to 8760, e.g. 24 or 0.5";
        return false;
    }
    long keep = 0;
    // ParseLong bounds the value; 7 is taken when the option is absent or empty.
    if (!ParseLong(ValueOf(values, "--backup-keep", "7"), 1, 100000, keep)) {
        error = "--backup-keep takes a number from 1 to 100000";
        return false;
    }
    schedule = BackupScheduleOptions{
        folder, std::chrono::seconds(std::max(1L, std::lround(hours * 3600))), int(keep)};
    return true;
}

// `--synchronous full` (the default) or `normal`.
bool ReadDurability(const std::map<std::string, std::string>& values, Durability& durability,
                    std::string& error) {
    // The comparison is case-sensitive: "Full" is refused.
    const std::string mode = ValueOf(values, "--synchronous", "full");
    if (mode != "full" && mode != "normal") {
        error = "--synchronous takes full or normal";
        return false;
    }
    durability = mode == "full" ? Durability::Full : Durability::Normal;
    return true;
}

// `--tls-cert` and `--tls-key`, both or neither.
bool ReadTlsFiles(const std::map<std::string, std::string>& values, std::optional<TlsFiles>& tls,
                  std::string& error) {
    const TlsFiles files{ValueOf(values, "--tls-cert"), ValueOf(values, "--tls-key")};
    // Exactly one of the two given is an error; when both are absent, `tls` stays unset.
    if (files.certificate.empty() != files.key.empty()) {
        error = "--tls-cert and --tls-key go together: give both or neither";
        return false;
    }
    if (!files.certificate.empty()) tls = files;
    return true;
}

}  // namespace

std::string ServeOptionsUsage() {
    std::string usage =
        "  --db FILE                          register database\n"
        "  --host ADDRESS                     numeric address to listen on (default 127.0.0.1)\n";
    for (const NumericOption& option : NumericOptions()) {
        // snprintf truncates a line longer than the buffer instead of overflowing it. %-34s pads
        // "name N" so the meanings line up with the hand-written lines below.
        char line[256];
        std::snprintf(line, sizeof line, "  %-34s %s (default %ld)\n",
                      (std::string(option.name) + " N").c_str(), option.meaning,
                      option.defaultValue);
        usage += line;
    }
    // The options outside the numeric table are described here by hand, in the same column layout.
    return usage +
           "  --backup-dir DIR                   make scheduled backups in DIR, named\n"
           "                                     register-YYYYMMDD-HHMMSS.db (UTC)\n"
           "  --backup-every HOURS               hours between backups, e.g. 24 or 0.5 (default "
           "24)\n"
           "  --backup-keep N                    backups kept in DIR, the oldest removed (default "
           "7)\n"
           "  --synchronous full|normal          full: each write is on disk before it is\n"
           "                                     acknowledged; normal: faster, but a power cut\n"
           "                                     may lose the last acknowledged writes (default\n"
           "                                     full)\n"
           "  --tls-cert FILE                    serve HTTPS (TLS 1.2 and 1.3) with this PEM\n"
           "                                     certificate, followed by any intermediate\n"
           "                                     certificates of its chain\n"
           "  --tls-key FILE                     its PEM private key, unencrypted, readable by\n"
           "                                     the service only\n"
           "  --config FILE                      settings file: one `option = value` per line, "
           "the\n"
           "                                     option without its dashes (e.g. `port = 8088`);\n"
           "                                     options on the command line take precedence\n"
           "A register made by a framework server or an older velorum-server is upgraded first\n"
           "(see upgrade --help).\n";
}

// The names outside the numeric table are listed here by hand, and they must match what
// ReadServeSettings and its readers look up.
std::set<std::string> ServeOptionNames() {
    std::set<std::string> names{"--db",           "--host",        "--backup-dir",
                                "--backup-every", "--backup-keep", "--tls-cert",
                                "--tls-key",      "--config",      "--synchronous"};
    for (const NumericOption& option : NumericOptions()) names.insert(option.name);
    return names;
}

bool ReadServeSettings(const std::map<std::string, std::string>& values, ServeSettings& settings,
                       std::string& error) {
    // Gives a pointer to the stored value, or nullptr only when the name is absent; unlike
    // ValueOf, an empty value counts as given.
    const auto given = [&](const char* name) {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    };
    if (const std::string* db = given("--db")) settings.api.dbPath = *db;
    if (const std::string* host = given("--host")) settings.http.host = *host;
    for (const NumericOption& option : NumericOptions()) {
        // Every numeric option's setter runs, with the table's default when the option is absent,
        // so the result never keeps a limit the caller's settings held before.
        long value = option.defaultValue;
        const std::string* text = given(option.name);
        // A given value outside its range stops the reading; setters run for the options before
        // it, but not for this one or the ones after.
        if (text && !ParseLong(*text, option.min, option.max, value)) {
            error = std::string(option.name) + " takes a number from " +
                    std::to_string(option.min) + " to " + std::to_string(option.max);
            return false;
        }
        option.apply(settings, value);
    }
    const ConnectionLimits& connections = settings.http.connections;
    // Checked after all the numeric setters have run: reserve 100 under 1000 connections passes,
    // while 1000 under 1000 is refused.
    if (connections.reserve >= connections.maxConnections) {
        error = "--connection-reserve must stay below --max-connections";
        return false;
    }
    // && stops at the first reader that fails, leaving its message in `error` and skipping the
    // readers after it.
    return ReadDurability(values, settings.api.durability, error) &&
           ReadBackupSchedule(values, settings.backups, error) &&
           ReadTlsFiles(values, settings.tls, error);
}

}  // namespace server
