/*
 * Runs the operators' `verify` and `status` commands on a read-only connection and prints their
 * reports to stdout. `verify` gathers the problems reported by SQLite's integrity check, capped at
 * kProblemsShown, together with a used-up audit trail. Only when there are none does it go on to
 * the schema version, the schema review and the row counts. It returns 1 on any problem or refused
 * schema finding. `status` prints file sizes, the schema version, the backups recorded in Options,
 * free space and row counts, and always returns 0.
 */
#include "server/store/health.h"

#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "server/store/database.h"
#include "server/store/disk_room.h"
#include "server/store/record_numbers.h"
#include "server/store/schema.h"
#include "server/store/schema_check.h"

namespace server {
namespace fs = std::filesystem;
namespace {

constexpr int kProblemsShown = 100;

std::vector<std::pair<std::string, int64_t>> RowCounts(sqlite3* db) {
    std::vector<std::pair<std::string, int64_t>> counts;
    Statement tables(db,
                     "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                     "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
    while (tables.Step()) {
        const std::string name = tables.Text(0);
        // Table names are quoted, since they may hold any characters.
        Statement count(db, "SELECT count(*) FROM " + QuotedName(name));
        // count(*) always yields exactly one row, so the result of Step is not checked.
        count.Step();
        counts.emplace_back(name, count.Int(0));
    }
    return counts;
}

void PrintRowCounts(sqlite3* db) {
    std::cout << "rows:\n";
    for (const auto& [table, count] : RowCounts(db))
        std::cout << "  " << table << "\t" << count << "\n";
}

// The Options row `name` ("LastBackup", "LastBackupFailure").
std::string Recorded(sqlite3* db, const char* name) {
    Statement table(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='Options'");
    // Querying Options when it does not exist would fail to prepare and throw, so a register
    // without the table reports nothing recorded.
    if (!table.Step()) return "none recorded";
    // When a name was recorded more than once, the row with the highest ID wins.
    Statement last(db, "SELECT Value FROM Options WHERE Name=? ORDER BY ID DESC");
    last.Bind(1, std::string(name));
    return last.Step() ? last.Text(0) : "none recorded";
}

std::string SchemaVersionText(sqlite3* db) {
    const int version = SchemaVersion(db), latest = LatestSchemaVersion();
    std::string text = std::to_string(version);
    if (version < latest)
        text += " (this server's is " + std::to_string(latest) +
                ": velorum-server upgrade or serve brings it up)";
    // The two notes exclude each other; an equal version gets neither.
    if (version > latest) text += " (newer than this server's " + std::to_string(latest) + ")";
    return text;
}

// The schema's findings; true when nothing is refused or to be made anew.
bool PrintSchema(sqlite3* db) {
    const std::vector<SchemaFinding> findings = ReviewSchema(db);
    bool sound = true;
    for (const SchemaFinding& finding : findings)
        sound = sound && finding.verdict == SchemaFinding::Verdict::Tolerated;
    std::cout << "schema: " << (sound ? "ok" : "FAILED") << "\n";
    for (const SchemaFinding& finding : findings) std::cout << "  " << Describe(finding) << "\n";
    return sound;
}

// The free space of the register's disk, with a warning below the server's default margin.
std::string FreeSpaceText(const std::string& path) {
    const int64_t free = FreeBytes(path);
    if (free < 0) return "unknown";
    std::string text = std::to_string(free >> 20) + " MB";
    // The comparison is with the built-in default margin, not with a margin a running server may
    // have been given.
    if (free < kDefaultFreeSpaceWarningBytes)
        text += " (WARNING: below " + std::to_string(kDefaultFreeSpaceWarningBytes >> 20) +
                " MB; on a full disk the server refuses writes)";
    return text;
}

}  // namespace

int RunVerify(const std::string& path) {
    DbHandle db = OpenReadOnly(path);
    // integrity_check(N) stops after N problem lines; a sound file yields a single "ok" row.
    Statement check(db.get(), "PRAGMA integrity_check(" + std::to_string(kProblemsShown) + ")");
    std::vector<std::string> problems;
    while (check.Step())
        if (check.Text(0) != "ok") problems.push_back(check.Text(0));
    try {
        // A used-up audit trail is reported among the integrity problems, so verify fails on it.
        RefuseUsedUpAuditTrail(db.get());
    } catch (const std::runtime_error& usedUp) {
        problems.push_back(usedUp.what());
    }
    std::cout << "file: " << path << "\n";
    if (!problems.empty()) {
        std::cout << "integrity: FAILED\n";
        for (const std::string& problem : problems) std::cout << "  " << problem << "\n";
        return 1;
    }
    std::cout << "integrity: ok\n"
              << "schema version: " << SchemaVersionText(db.get()) << "\n";
    const bool schemaSound =
        SchemaVersion(db.get()) > LatestSchemaVersion() || PrintSchema(db.get());
    PrintRowCounts(db.get());
    return schemaSound ? 0 : 1;
}

int RunStatus(const std::string& path) {
    DbHandle db = OpenReadOnly(path);
    std::error_code none;
    // The error_code overload returns a failure value instead of throwing, so a missing log file
    // prints as 0 bytes; the plain file_size(path) below throws std::filesystem_error when the
    // register cannot be sized.
    const auto wal = fs::file_size(path + "-wal", none);
    std::cout << "register: " << path << " (" << fs::file_size(path) << " bytes)\n"
              << "schema version: " << SchemaVersionText(db.get()) << "\n"
              << "write-ahead log: " << (none ? 0 : wal) << " bytes\n"
              << "last backup: " << Recorded(db.get(), "LastBackup") << "\n"
              << "last failed backup: " << Recorded(db.get(), "LastBackupFailure") << "\n"
              << "free space: " << FreeSpaceText(path) << "\n";
    PrintRowCounts(db.get());
    return 0;
}

}  // namespace server
