/*
 * Checks the register's schema against an in-memory register that CreateTables and the released
 * migrations build at the same schema version, and turns each difference into a finding. Objects
 * of both databases are read from sqlite_master and matched by lower-cased name. ReviewSchema
 * sends every actual object through ReviewObject, which hands tables to ReviewTable, and then
 * reports each expected non-table object that is absent or held by another type. RepairSchema
 * reviews first and throws while any refused finding stays. Otherwise it drops each changed object
 * and recreates ours, all in one write transaction.
 */
#include "server/store/schema_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "orm/model.h"
#include "server/store/database.h"
#include "server/store/schema.h"
#include "server/store/transaction.h"

namespace server {
namespace {

// One sqlite_master row. `table` is the table an index or trigger belongs to, so an index of ours
// that sits on another table counts as different.
struct Object {
    std::string type, name, table, sql;  // sql empty for an index a table's clause makes
};
using Objects = std::map<std::string, Object>;  // by name in lower case, as SQLite matches

// Only ASCII A-Z are folded; other bytes, UTF-8 included, pass unchanged. "Patients" and
// "PATIENTS" therefore share one key.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

// Names SQLite reserves for itself, such as sqlite_sequence. ReviewSchema skips tables with these
// names.
bool IsInternal(const std::string& name) { return Lower(name).starts_with("sqlite_"); }

Objects ObjectsOf(sqlite3* db) {
    Objects objects;
    // coalesce turns the NULL sql of an index made by a UNIQUE or PRIMARY KEY clause into "",
    // which ReviewObject takes as that case.
    Statement rows(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM main.sqlite_master");
    while (rows.Step())
        objects[Lower(rows.Text(1))] = {rows.Text(0), rows.Text(1), rows.Text(2), rows.Text(3)};
    return objects;
}

// A register of this schema version as this server makes it, in memory.
DbHandle ExpectedRegister(int version) {
    DbHandle db = OpenDatabase(":memory:", true);
    CreateTables(db.get());
    // Migrations run in order from 1, as an upgrade runs them, so version 0 gives the bare model
    // tables.
    for (int step = 1; step <= version; ++step) ApplyMigration(db.get(), step);
    return db;
}

// Each column's name, declared type, constraints and whether it is computed, one a line.
std::string ColumnsOf(sqlite3* db, const std::string& table) {
    Statement columns(db,
                      "SELECT name, type, \"notnull\", coalesce(dflt_value, ''), pk, hidden "
                      "FROM pragma_table_xinfo(?, 'main')");
    columns.Bind(1, table);
    std::string text;
    while (columns.Step()) {
        // A primary key ID column becomes "ID|INTEGER|0||1|0|". Any other column, type or
        // constraint, or a nonzero hidden flag on a computed column, changes the text.
        for (int i = 0; i < 6; ++i) text += columns.Text(i) + "|";
        text += "\n";
    }
    return text;
}

bool IsModelTable(const std::string& name) {
    // Built once, on the first call, and kept for the process.
    static const auto model = orm::CreateModel();
    return model->TableIndex(name) >= 0;
}

// The tables whose rows no foreign index or clause may reach: an index of Patients not ours
// may lead the planner through other organisations' entries, and a UNIQUE clause or index on
// either refuses writes and events at will.
bool IsGuarded(const std::string& table) {
    const std::string name = Lower(table);
    return name == "patients" || name == "audit";
}

bool IsVirtual(const Object& object) {
    // "create virtual table" is exactly 20 characters, compared without case.
    return Lower(object.sql.substr(0, 20)).starts_with("create virtual table");
}

SchemaFinding Refused(const Object& object, std::string why, bool droppable) {
    return {
        SchemaFinding::Verdict::Refused, object.type, object.name, std::move(why), "", droppable};
}

SchemaFinding Remade(const Object& expected, std::string why) {
    return {SchemaFinding::Verdict::Remade,
            expected.type,
            expected.name,
            std::move(why),
            expected.sql,
            false};
}

SchemaFinding Tolerated(const Object& object) {
    return {SchemaFinding::Verdict::Tolerated,  object.type, object.name,
            "not this server's, left as it is", "",          false};
}

// The finding on a table, if any.
std::optional<SchemaFinding> ReviewTable(sqlite3* db, sqlite3* expectedDb, const Object& object,
                                         const Object* expected) {
    // Checked before the model check, so a virtual table under a model table's name is refused
    // too, and may be dropped.
    if (IsVirtual(object)) return Refused(object, "a virtual table, not this server's", true);
    if (!expected || expected->type != "table") return Tolerated(object);
    // Model tables are compared by their columns, not by their CREATE text, so a framework
    // server's spelling of the statement passes.
    if (IsModelTable(object.name)) {
        if (ColumnsOf(db, object.name) != ColumnsOf(expectedDb, expected->name))
            return Refused(object, "its columns differ from this server's", false);
        return std::nullopt;
    }
    // Audit and AuditJournal must match this server's statement text exactly.
    if (object.sql != expected->sql) return Refused(object, "not defined as this server's", false);
    return std::nullopt;
}

std::optional<SchemaFinding> ReviewObject(sqlite3* db, sqlite3* expectedDb, const Object& object,
                                          const Object* expected) {
    // A same-named object of another type counts as foreign.
    const bool ours = expected && expected->type == object.type;
    if (object.type == "table") return ReviewTable(db, expectedDb, object, expected);
    // A clause's index on any other table, such as a framework server's unique log-on names, is
    // accepted.
    if (object.type == "index" && object.sql.empty()) {
        if (IsGuarded(object.table))
            return Refused(object, "a UNIQUE clause of " + object.table + ", not this server's",
                           false);
        return std::nullopt;  // a framework server's unique log-on names and the like
    }
    if (ours) {
        if (object.sql == expected->sql && Lower(object.table) == Lower(expected->table))
            return std::nullopt;
        // The remake is the expected statement, so the drop and create restore this server's
        // definition.
        return Remade(*expected, "differs from this server's");
    }
    // Only indexes of unguarded tables are tolerated. Triggers, views and indexes of Patients or
    // Audit are refused as droppable.
    if (object.type == "index" && !IsGuarded(object.table)) return Tolerated(object);
    return Refused(object, "not this server's", true);
}

}  // namespace

std::vector<SchemaFinding> ReviewSchema(sqlite3* db) {
    const int version = SchemaVersion(db);
    // No expected register can be built past our last migration.
    if (version > LatestSchemaVersion())
        throw std::runtime_error("schema version " + std::to_string(version) +
                                 " is newer than this server's");
    const DbHandle expectedDb = ExpectedRegister(version);
    const Objects expected = ObjectsOf(expectedDb.get()), actual = ObjectsOf(db);
    std::vector<SchemaFinding> findings;
    for (const auto& [key, object] : actual) {
        if (object.type == "table" && IsInternal(object.name)) continue;
        const auto mine = expected.find(key);
        if (auto finding = ReviewObject(db, expectedDb.get(), object,
                                        mine == expected.end() ? nullptr : &mine->second))
            findings.push_back(std::move(*finding));
    }
    // A missing table fails every request that needs it, loudly: the migrations and the
    // server say so themselves.
    for (const auto& [key, object] : expected) {
        const auto theirs = actual.find(key);
        // When another type holds one of our names, it is refused above and ours is listed here.
        // Because actual objects are reviewed first, the drop comes before the remake.
        if (object.type != "table" &&
            (theirs == actual.end() || theirs->second.type != object.type))
            findings.push_back(Remade(object, "missing"));
    }
    return findings;
}

std::string Describe(const SchemaFinding& finding) {
    const char* verdict = finding.verdict == SchemaFinding::Verdict::Refused  ? "refused"
                          : finding.verdict == SchemaFinding::Verdict::Remade ? "to be made anew"
                                                                              : "tolerated";
    return std::string(verdict) + ": " + finding.type + " " + finding.name + ": " + finding.why;
}

void RepairSchema(sqlite3* db, bool dropForeign, std::ostream& out) {
    const std::vector<SchemaFinding> findings = ReviewSchema(db);
    std::string refused;
    bool anyDroppable = false;
    for (const SchemaFinding& finding : findings) {
        if (finding.verdict != SchemaFinding::Verdict::Refused) continue;
        anyDroppable = anyDroppable || finding.droppable;
        // With dropForeign, droppable refusals stay in the findings to be dropped. Every other
        // refusal goes into the message.
        if (!(dropForeign && finding.droppable)) refused += "\n  " + Describe(finding);
    }
    if (!refused.empty())
        throw std::runtime_error(
            "the register holds what this server does not serve:" + refused +
            (anyDroppable && !dropForeign
                 ? "\nvelorum-server upgrade --drop-foreign removes the triggers, views, "
                   "virtual tables and indexes among them"
                 : ""));
    const auto changes = [](const SchemaFinding& finding) {
        return finding.verdict != SchemaFinding::Verdict::Tolerated;
    };
    // No change needed, so no write transaction is opened.
    if (std::none_of(findings.begin(), findings.end(), changes)) return;
    Transaction transaction(db, Transaction::Kind::Write);
    for (const SchemaFinding& finding : findings) {
        if (!changes(finding)) continue;
        // Every type left over (only "trigger" here) maps to TRIGGER.
        const std::string type = finding.type == "view"    ? "VIEW"
                                 : finding.type == "index" ? "INDEX"
                                 : finding.type == "table" ? "TABLE"
                                                           : "TRIGGER";
        // IF EXISTS makes the drop harmless for a missing object.
        Exec(db, ("DROP " + type + " IF EXISTS main." + QuotedName(finding.name)).c_str());
        // Dropped foreign objects have no remake.
        if (!finding.remake.empty()) Exec(db, finding.remake.c_str());
        out << "velorum-server: " << (finding.remake.empty() ? "dropped " : "made anew ")
            << finding.type << " " << finding.name << " (" << finding.why << ")\n";
    }
    // Either every drop and remake lands, or none does.
    transaction.Commit();
    out << std::flush;
}

}  // namespace server
