/*
 * Keeps record numbers within 1..kMaxRecordNumber. NextRecordNumberSql builds a query for the next
 * number: one past the larger of the highest in-range ID and the table's in-range sequence value.
 * RepairRecordNumbers visits each model table present in the database. It warns of rows numbered
 * outside the range, and where sqlite_sequence exists, resets sequence values that are not
 * integers or lie out of range. It also pulls the Audit sequence back when it runs past its last
 * row. RefuseUsedUpAuditTrail throws once the trail's IDs pass 2^62.
 */
#include "server/store/record_numbers.h"

#include <stdexcept>

#include "orm/model.h"
#include "server/store/database.h"

namespace server {
namespace {

const std::string kMax = std::to_string(kMaxRecordNumber);

bool HasTable(sqlite3* db, std::string_view name) {
    Statement find(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
    find.Bind(1, name);
    return find.Step();
}

// The highest number within the range that `table`'s rows hold; 0 for none.
std::string HighestRowInRange(std::string_view table) {
    // ORDER BY ID DESC LIMIT 1 takes the top in-range ID; coalesce turns an empty result into 0.
    return "coalesce((SELECT ID FROM main." + std::string(table) + " WHERE ID BETWEEN 1 AND " +
           kMax + " ORDER BY ID DESC LIMIT 1), 0)";
}

int64_t QueryInt(sqlite3* db, const std::string& sql, std::string_view parameter = {}) {
    Statement query(db, sql);
    if (!parameter.empty()) query.Bind(1, parameter);
    // The parameter is bound only when non-empty; a query with no row gives 0.
    return query.Step() ? query.Int(0) : 0;
}

// Sets the sequence of `table` to `value`, when it holds one that `isBroken` (a condition on
// `seq`) says is unusable, and tells `log` about it.
void RepairSequence(sqlite3* db, std::string_view table, const std::string& isBroken, int64_t value,
                    std::ostream& log) {
    Statement broken(db,
                     "SELECT max(seq) FROM main.sqlite_sequence WHERE name = ? COLLATE NOCASE "
                     "AND (" +
                         isBroken + ")");
    broken.Bind(1, table);
    // max() always yields one row; it is NULL when no sequence row matches the broken condition,
    // which means there is nothing to repair.
    if (!broken.Step() || sqlite3_column_type(broken.get(), 0) == SQLITE_NULL) return;
    const std::string was = broken.Text(0);
    // The read statement is reset before sqlite_sequence is written.
    broken.Reset();
    Statement repair(db, "UPDATE main.sqlite_sequence SET seq = ? WHERE name = ? COLLATE NOCASE");
    // The same NOCASE match as the SELECT reaches the sequence row whatever the case of its name.
    repair.Bind(1, value).Bind(2, table);
    repair.Step();
    log << "velorum-server: the record numbers of " << table << " had run to " << was
        << "; new records of " << table << " are numbered from " << value + 1 << " on\n";
}

void WarnOfRowsOutsideTheRange(sqlite3* db, std::string_view table, std::ostream& log) {
    const int64_t outside = QueryInt(db, "SELECT (SELECT count(*) FROM main." + std::string(table) +
                                             " WHERE ID < 1) + (SELECT count(*) FROM main." +
                                             std::string(table) + " WHERE ID > " + kMax + ")");
    if (outside > 0)
        log << "velorum-server: warning: table " << table << " holds " << outside
            << " record(s) numbered outside 1.." << kMax << ", which clients cannot open\n";
}

}  // namespace

std::string NextRecordNumberSql(std::string_view table, bool withSequence) {
    const std::string sequence =
        withSequence
            ? "coalesce((SELECT max(seq) FROM main.sqlite_sequence WHERE name = '" +
                  std::string(table) + "' COLLATE NOCASE AND seq BETWEEN 1 AND " + kMax + "), 0)"
            : "0";
    // SQLite's scalar max of two values: a highest ID of 10 and a sequence of 15 give 16; an empty
    // table without a sequence gives 1.
    return "SELECT max(" + HighestRowInRange(table) + ", " + sequence + ") + 1";
}

bool HasSequenceTable(sqlite3* db) { return HasTable(db, "sqlite_sequence"); }

void RepairRecordNumbers(sqlite3* db, std::ostream& log) {
    const auto model = orm::CreateModel();
    const bool sequences = HasSequenceTable(db), audit = HasTable(db, "Audit");
    for (const orm::TableDef& table : model->Tables()) {
        if (!HasTable(db, table.name)) continue;
        WarnOfRowsOutsideTheRange(db, table.name, log);
        // Without sqlite_sequence there are no sequences to repair, only warnings.
        if (!sequences) continue;
        std::string highest = "SELECT " + HighestRowInRange(table.name);
        // A deleted patient's number stays used: the audit trail remembers it.
        if (table.name == "Patients" && audit)
            highest = "SELECT max((" + highest +
                      "), coalesce((SELECT max(RowID) FROM main.Audit WHERE TableName = "
                      "'Patients' AND RowID BETWEEN 1 AND " +
                      kMax + "), 0))";
        // A sequence is broken when it is not an integer or lies outside 0..max; it is reset to
        // the highest number in use.
        RepairSequence(db, table.name, "typeof(seq) != 'integer' OR seq NOT BETWEEN 0 AND " + kMax,
                       QueryInt(db, highest), log);
    }
    // The trail's rows are never deleted, so its sequence never runs past its last row.
    if (sequences && audit)
        RepairSequence(db, "Audit",
                       "typeof(seq) != 'integer' OR seq > (SELECT coalesce(max(ID), 0) FROM "
                       "main.Audit)",
                       QueryInt(db, "SELECT coalesce(max(ID), 0) FROM main.Audit"), log);
}

void RefuseUsedUpAuditTrail(sqlite3* db) {
    if (!HasTable(db, "Audit")) return;
    // 2^62 = 4611686018427387904.
    constexpr int64_t kLastSafeNumber = int64_t{1} << 62;
    const int64_t last = QueryInt(db, "SELECT coalesce(max(ID), 0) FROM main.Audit");
    if (last > kLastSafeNumber)
        throw std::runtime_error(
            "the numbers of the audit trail Audit are used up (its last row "
            "is numbered " +
            std::to_string(last) + "); restore a backup");
}

}  // namespace server
