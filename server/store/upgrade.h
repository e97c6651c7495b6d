#pragma once
// Bringing a register, made by an older velorum-server or by a framework server, up to this
// server's schema version.
#include <atomic>
#include <ostream>
#include <string>

namespace server {

// Runs the migrations the register at `path` lacks, each in one transaction, after writing
// to `out` what they will add, then gathers planner statistics for the new indexes. Before
// and after, compares the register's schema with this server's (see schema_check.h): makes
// our own triggers and indexes anew where they differ and, with `dropForeign`, drops foreign
// triggers, views, virtual tables and indexes of the guarded tables. Returns false when the
// register was up to date. Throws when the register is newer than this server, holds what
// it refuses, or a migration fails (the failed migration leaves nothing behind). Once `stop`
// is set, the migration under way ends at once and is rolled back, and the call throws.
bool UpgradeRegister(const std::string& path, std::ostream& out, bool dropForeign = false,
                     const std::atomic<bool>* stop = nullptr);

// Builds a new register: the tables, then every migration.
void CreateRegister(const std::string& path);

// The `upgrade` command; returns the exit status.
int RunUpgrade(const std::string& path, bool dropForeign);

}  // namespace server
