#pragma once
// The register's tables, indexes, triggers and views against what its schema version holds,
// as this server's own migrations make them in an empty register. A crafted register must
// not turn the audit trail off or copy patients elsewhere: a trigger or view not ours, an
// index of Patients or Audit not ours, a virtual table, an Audit not defined as ours, a model
// table with other or computed columns, or a UNIQUE clause on Patients or Audit is refused.
// Our own triggers and indexes that are missing or differ are made anew. Other tables and
// indexes of other tables (a framework server's own) are tolerated.
#include <sqlite3.h>

#include <ostream>
#include <string>
#include <vector>

namespace server {

struct SchemaFinding {
    enum class Verdict {
        Refused,    // serve does not start; upgrade --drop-foreign drops it when droppable
        Remade,     // ours, missing or different: upgrade and serve make it anew
        Tolerated,  // not ours, harmless
    };
    Verdict verdict;
    std::string type, name;  // "trigger", "AuditNoUpdate"
    std::string why;
    std::string remake;      // the statement that makes it anew (Remade); empty when missing a drop
    bool droppable = false;  // Refused, and gone with no harm to the register's data
};

// The findings on the register's schema, at its own schema version (not newer than ours).
std::vector<SchemaFinding> ReviewSchema(sqlite3* db);

// "trigger AuditQuiet on Audit: not this server's" and the like, one a line.
std::string Describe(const SchemaFinding& finding);

// Makes our own objects anew and, with `dropForeign`, drops the droppable foreign ones, in one
// transaction, saying each on `out`. Throws (std::runtime_error, naming them) when anything
// refused stays.
void RepairSchema(sqlite3* db, bool dropForeign, std::ostream& out);

}  // namespace server
