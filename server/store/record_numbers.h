#pragma once
// Record numbers (ID) of the register's tables. Clients keep them in 32 bits, so the server
// hands out and takes only 1..2^31-1. It picks each new number itself, one past the highest
// the table has used within that range (its row numbers and its AUTOINCREMENT sequence), so
// that a number is never used twice and a row or sequence value beyond the range, which a
// crafted register or an earlier release may hold, never stops the adds: SQLite's own choice
// would go past the range, or fail for good once the sequence has reached 2^63-1.
#include <sqlite3.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace server {

inline constexpr int64_t kMaxRecordNumber = 2147483647;

// One row, one column: the next record number of `table` (a model table's name), above
// kMaxRecordNumber when the range is used up. `withSequence`: the register has
// sqlite_sequence (a register made without AUTOINCREMENT has not).
std::string NextRecordNumberSql(std::string_view table, bool withSequence);

// Whether the register has the table of AUTOINCREMENT sequences.
bool HasSequenceTable(sqlite3* db);

// Brings back within the range every sequence a register left beyond it: a model table's
// to the highest number within the range it used (for Patients, the audit trail's too), the
// audit trail's to its highest row. Says on `log` what it changed, and warns of rows numbered
// outside the range, which clients cannot open. Throws SqlError.
void RepairRecordNumbers(sqlite3* db, std::ostream& log);

// Throws std::runtime_error when the audit trail holds a row numbered past 2^62: its
// AUTOINCREMENT would soon fail every audited write, and since the trail's rows are never
// deleted, only a backup brings the register back.
void RefuseUsedUpAuditTrail(sqlite3* db);

}  // namespace server
