#pragma once
// What an organisation's statement may make SQLite do with the patients. The read scope's
// condition on MO is only one term among the statement's own: where SQLite walks an index of
// the whole register, or the table by row number, it tests the terms the index holds before
// the row's organisation, and an error, a count or the time of those terms tells what other
// organisations' patients hold. So on a scoped connection each statement's program is read
// before it runs: it may position a cursor of the patients only by seeking an index led by
// MO (whose key the scope alone gives) and reach the table only from such an index entry. A
// scan, a seek by row number or an index of the whole register refuses the statement.
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/api/inline_params.h"
#include "server/store/database.h"

namespace server {

// Turns off on a scoped connection the plans that walk entries outside the organisation's
// own (skip-scan, automatic indexes, Bloom filters built by a scan) and those whose choice
// depends on the values of other organisations' rows (STAT4, constant propagation).
void ConfigureScopedPlanner(sqlite3* db);

class ScopedPlanCheck {
public:
    explicit ScopedPlanCheck(sqlite3* db)
        : db_(db), schemaVersion_(db, "PRAGMA main.schema_version") {}
    ScopedPlanCheck(const ScopedPlanCheck&) = delete;
    ScopedPlanCheck& operator=(const ScopedPlanCheck&) = delete;

    // Whether the program of `sql` (one statement), with `values` bound to its parameters as
    // the run binds them, reads the patients only through the organisation's entries of
    // MO-led indexes. Call it while no authorizer refuses reading the schema. Throws SqlError.
    bool Allows(std::string_view sql, const std::vector<SqlValue>& values);

    // Longest statement (with its values) whose verdict is kept, and how many are kept.
    static constexpr size_t kMaxCachedBytes = 4096, kMaxCached = 512;

private:
    enum class Object { Table, LedByMo, WholeRegisterIndex };

    bool SchemaChanged();
    void LoadPatientsObjects();
    bool ProgramAllowed(Statement& explain) const;
    void Remember(const std::string& key, bool verdict);

    sqlite3* db_;
    Statement schemaVersion_;
    int64_t knownVersion_ = -1;
    std::chrono::steady_clock::time_point nextSchemaCheck_{};
    std::unordered_map<int64_t, Object> rootPages_;  // of the patients' table and indexes
    std::unordered_map<std::string, bool> verdicts_;
};

}  // namespace server
