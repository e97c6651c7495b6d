/*
 * Opens the register, refuses a schema version newer than the latest, repairs the schema, prints
 * the migrations still due and applies them in version order. It then repairs again and runs
 * ANALYZE for the new indexes. CreateRegister applies every migration to freshly created tables.
 * RunUpgrade first checks that the file exists and that its audit trail is not used up, then
 * reports when nothing was due.
 */
#include "server/store/upgrade.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "server/store/database.h"
#include "server/store/record_numbers.h"
#include "server/store/schema.h"
#include "server/store/schema_check.h"

namespace server {
namespace {

void CheckNotNewer(const std::string& path, int version) {
    if (version > LatestSchemaVersion())
        throw std::runtime_error("the register " + path + " has schema version " +
                                 std::to_string(version) + ", newer than this server's " +
                                 std::to_string(LatestSchemaVersion()) +
                                 ": it needs a newer velorum-server");
}

void Announce(const std::string& path, int from, std::ostream& out) {
    out << "velorum-server: upgrading the register " << path << " from schema version " << from
        << " to " << LatestSchemaVersion() << "; it adds and changes nothing else:\n";
    for (int version = from + 1; version <= LatestSchemaVersion(); ++version) {
        // Migrations() starts at version 1 in index zero, so version v sits at index v - 1:
        // upgrading from 3 to 5 prints the entries at indexes 3 and 4.
        const Migration& migration = Migrations()[static_cast<size_t>(version - 1)];
        out << "  version " << version << ": " << migration.summary << "\n";
        for (const char* statement : migration.statements) out << "    " << statement << "\n";
    }
    out << std::flush;
}

}  // namespace

bool UpgradeRegister(const std::string& path, std::ostream& out, bool dropForeign,
                     const std::atomic<bool>* stop) {
    DbHandle db = OpenDatabase(path, false);
    // SQLite calls the handler about every 1000 virtual machine instructions, and a nonzero return
    // interrupts the running statement. The const_cast only fits the void* parameter, since the
    // handler does nothing but load the flag.
    if (stop)
        sqlite3_progress_handler(
            db.get(), 1000,
            [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
            const_cast<std::atomic<bool>*>(stop));
    const int from = SchemaVersion(db.get());
    CheckNotNewer(path, from);
    // First, so that no foreign trigger sees the migrations' writes.
    RepairSchema(db.get(), dropForeign, out);
    // An up-to-date register still has its schema repaired above, but gets no announcement, no
    // migration and no ANALYZE.
    if (from == LatestSchemaVersion()) return false;
    Announce(path, from, out);
    for (int version = from + 1; version <= LatestSchemaVersion(); ++version) {
        try {
            ApplyMigration(db.get(), version);
        } catch (const SqlError& error) {
            // The migrations before this one stay applied, so the message names version - 1 as the
            // version the register is left at.
            throw std::runtime_error("cannot upgrade the register " + path + " to schema version " +
                                     std::to_string(version) + ": " + error.what() +
                                     "; it stays at version " + std::to_string(version - 1));
        }
        out << "velorum-server: the register is at schema version " << version << std::endl;
    }
    // A migration keeps an object of its name already there: a foreign one is made anew.
    RepairSchema(db.get(), dropForeign, out);
    out << "velorum-server: gathering planner statistics..." << std::endl;
    Exec(db.get(), "ANALYZE");
    return true;
}

void CreateRegister(const std::string& path) {
    DbHandle db = OpenDatabase(path, true);
    CreateTables(db.get());
    for (int version = 1; version <= LatestSchemaVersion(); ++version)
        ApplyMigration(db.get(), version);
}

int RunUpgrade(const std::string& path, bool dropForeign) {
    if (!std::filesystem::is_regular_file(path))
        throw std::runtime_error("no database file " + path);
    // The audit trail is checked on a read-only handle, before anything is written.
    RefuseUsedUpAuditTrail(OpenReadOnly(path).get());
    if (!UpgradeRegister(path, std::cout, dropForeign))
        std::cout << "the register " << path << " is up to date (schema version "
                  << LatestSchemaVersion() << ")\n";
    return 0;
}

}  // namespace server
