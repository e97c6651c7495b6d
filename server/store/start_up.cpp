#include "server/store/start_up.h"

#include <functional>
#include <vector>

#include "orm/protocol.h"
#include "server/store/database.h"
#include "server/store/disk_room.h"
#include "server/store/record_numbers.h"

namespace server {
namespace {

// A register made by a framework server may still hold its default accounts, whose password
// everybody knows.
void WarnOfDefaultPasswords(const std::string& path, std::ostream& log) {
    DbHandle db = OpenDatabase(path, false);
    Statement users(db.get(), "SELECT LogonName FROM AuthUser WHERE PasswordHashHexa=?");
    users.Bind(1, orm::PasswordHashHexa("synopse"));
    while (users.Step())
        log << "velorum-server: warning: user " << users.Text(0)
            << " has the well-known default password; change it with set-password\n";
}

// Indexes made after the last ANALYZE (a newer server on an older register) have no
// statistics; without them SQLite neither weighs them well nor skips through their repeats.
void AnalyzeIndexesWithoutStatistics(sqlite3* db) {
    Statement missing(db,
                      "SELECT name FROM sqlite_master m WHERE type = 'index' AND sql IS NOT NULL "
                      "AND NOT EXISTS (SELECT 1 FROM sqlite_stat1 s WHERE s.idx = m.name)");
    std::vector<std::string> names;
    while (missing.Step()) names.push_back(missing.Text(0));
    for (std::string name : names) {
        for (size_t at = name.find('"'); at != std::string::npos; at = name.find('"', at + 2))
            name.insert(at, 1, '"');
        Exec(db, ("ANALYZE \"" + name + "\"").c_str());
    }
}

// Without planner statistics SQLite picks poor indexes for the statistics queries on a large
// register; gather them once, then let SQLite refresh them when it sees fit.
void PreparePlannerStatistics(const std::string& path, std::ostream& out) {
    DbHandle db = OpenDatabase(path, false);
    Statement stat(db.get(), "SELECT 1 FROM sqlite_master WHERE name='sqlite_stat1'");
    const bool analyzed = stat.Step();
    stat.Reset();
    if (!analyzed) {
        out << "velorum-server: gathering planner statistics once..." << std::endl;
        Exec(db.get(), "ANALYZE");
    } else {
        AnalyzeIndexesWithoutStatistics(db.get());
        Exec(db.get(), "PRAGMA optimize");
    }
}

// Start-up work left for a later start when the disk is full or the register damaged: the
// register is served for reading meanwhile (the integrity check says what is damaged).
void UnlessFullOrDamaged(const char* what, std::ostream& log, const std::function<void()>& work) {
    try {
        work();
    } catch (const SqlError& error) {
        const int code = error.Code() & 0xFF;
        if (code != SQLITE_FULL && code != SQLITE_CORRUPT) throw;
        log << "velorum-server: warning: " << what << " left for a later start: " << error.what()
            << std::endl;
    }
}

}  // namespace

void CheckBeforeServing(const std::string& path, int64_t reserveBytes, std::ostream& log) {
    GiveUpReserveIfFull(path, reserveBytes, log);
    RefuseUsedUpAuditTrail(OpenReadOnly(path).get());
}

void PrepareToServe(const std::string& path, std::ostream& out, std::ostream& log) {
    UnlessFullOrDamaged("the repair of record numbers", log,
                        [&] { RepairRecordNumbers(OpenDatabase(path, false).get(), log); });
    WarnOfDefaultPasswords(path, log);
    UnlessFullOrDamaged("planner statistics", log, [&] { PreparePlannerStatistics(path, out); });
}

}  // namespace server
