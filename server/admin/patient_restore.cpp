/*
 * Brings a deleted patient back under its old ID. RestorePatient refuses when a row already holds
 * the ID, then takes the trail's last non-read change of that patient from LastChangeOf and goes
 * on only when it is a delete. BodyOfDeletion turns the deletion's old values into an add's JSON
 * body, and InsertDeleted passes that body through ReadWriteValues, the reader an add uses, before
 * inserting with the ID bound first. After a successful insert the row is read back by StoredCells
 * and recorded in the trail as an add with no before-values. Every statement runs on the caller's
 * connection, inside the caller's transaction.
 */
#include "server/admin/patient_restore.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orm/json.h"
#include "orm/model.h"
#include "orm/protocol.h"
#include "server/api/inline_params.h"
#include "server/api/json_writer.h"
#include "server/api/write_values.h"
#include "server/store/database.h"

namespace server {
namespace {

// The columns of a patient's record as the trail lists them, ID left out.
std::vector<std::string> PatientColumns() {
    // BLOB columns are skipped, so the names line up with the cells StoredCells reads and with the
    // pairs ChangesJson writes.
    const auto model = orm::CreateModel();
    std::vector<std::string> names;
    for (const orm::ColumnDef& column : model->FindTable("Patients")->columns)
        if (column.kind != orm::FieldKind::Blob) names.push_back(column.name);
    return names;
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string list;
    // A comma goes only between names: {"A","B"} gives "A,B", and an empty list gives "".
    for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
    return list;
}

struct LastChange {
    std::string action, changes;
};

// kEachAuditBlock prefixes a CTE named block whose numbers n are joined to Audit IDs by ID >> 12 =
// n, so each n covers the 4096 IDs from n*4096 up. Read events are left out, and ORDER BY ID DESC
// LIMIT 1 keeps the latest change.
std::optional<LastChange> LastChangeOf(sqlite3* db, int64_t id) {
    Statement last(db, std::string(kEachAuditBlock) +
                           "SELECT Action, Changes FROM block CROSS JOIN main.Audit ON "
                           "ID >> 12 = n AND RowID = ? WHERE TableName = 'Patients' AND "
                           "Action <> 'read' ORDER BY ID DESC LIMIT 1");
    last.Bind(1, id);
    // No change of this ID in the trail gives nullopt, which RestorePatient reports as
    // NeverExisted.
    if (!last.Step()) return std::nullopt;
    return LastChange{last.Text(0), last.Text(1)};
}

bool Exists(sqlite3* db, int64_t id) {
    Statement stored(db, "SELECT 1 FROM main.Patients WHERE ID = ?");
    stored.Bind(1, id);
    return stored.Step();
}

// The old side of each [old,new] pair of the deletion, as the body of an add: a column named
// twice counts once, with its first value. Nothing when the event is no JSON object.
std::optional<std::string> BodyOfDeletion(sqlite3* db, const std::string& changes) {
    // SQLite's JSON functions check the text: anything that is not a valid JSON object gives
    // nullopt, which InsertDeleted turns into Damaged.
    Statement valid(db, "SELECT json_valid(?1) AND json_type(?1) = 'object'");
    valid.Bind(1, changes);
    if (!valid.Step() || valid.Int(0) == 0) return std::nullopt;
    // Only top-level keys whose value is an array are taken, and `-> 0` yields the array's first
    // element as JSON text. For {"A":[1,2],"B":5}, A gives 1 and B is skipped.
    Statement values(db, "SELECT c.key, c.value -> 0 FROM json_each(?) c WHERE c.type = 'array'");
    values.Bind(1, changes);
    std::vector<std::string> named;
    std::string body = "{";
    while (values.Step()) {
        const std::string key = values.Text(0);
        const auto seen = [&](const std::string& name) { return orm::EqualsNoCase(name, key); };
        // The comparison ignores case, so when "fam" follows "Fam" the later one is dropped and
        // the first value stands.
        if (std::any_of(named.begin(), named.end(), seen)) continue;
        named.push_back(key);
        // A comma is written only once the body holds more than its opening brace.
        if (body.size() > 1) body += ',';
        orm::AppendJsonString(body, key);
        // The key is escaped through AppendJsonString; the value is already JSON text from SQLite
        // and goes in as it is.
        body += ':' + values.Text(1);
    }
    // With no array members the result is "{}", which InsertDeleted treats as Damaged.
    return body + "}";
}

// Inserts the row from the deletion's values, read as an add's body is: each typed and
// bounded by its column, so a crafted trail brings back nothing the register would refuse.
RestoreOutcome InsertDeleted(sqlite3* db, int64_t id, const std::string& changes) {
    const std::optional<std::string> body = BodyOfDeletion(db, changes);
    if (!body || *body == "{}") return RestoreOutcome::Damaged;
    const auto model = orm::CreateModel();
    const orm::TableDef& patients = *model->FindTable("Patients");
    // ReadWriteValues types and bounds each value by its column, exactly as for an add; any error
    // it reports makes the outcome Refused, and nothing is inserted.
    const WriteValues values = ReadWriteValues(patients, *body);
    if (!values.error.empty()) return RestoreOutcome::Refused;
    std::string names = "ID", marks = "?";
    for (const Assignment& assignment : values.assignments) {
        // The ID is bound first from `id`, so an ID among the values is refused instead of being
        // named twice in the insert.
        if (assignment.column == kIdColumn) return RestoreOutcome::Refused;
        // Columns and placeholders follow the order of the assignments; the ID takes placeholder 1
        // and the values start at 2.
        names += "," + patients.columns[static_cast<size_t>(assignment.column)].name;
        marks += ",?";
    }
    Statement insert(db, "INSERT INTO main.Patients (" + names + ") VALUES (" + marks + ")");
    insert.Bind(1, id);
    for (size_t i = 0; i < values.assignments.size(); ++i)
        BindValue(insert.get(), static_cast<int>(i + 2), values.assignments[i].value);
    // The insert runs inside the caller's transaction, so a later failure there undoes it along
    // with the trail event.
    insert.Step();
    return RestoreOutcome::Restored;
}

// Each column's value as a retrieve writes it.
std::vector<std::string> StoredCells(sqlite3* db, int64_t id,
                                     const std::vector<std::string>& columns) {
    // The columns are given by PatientColumns, and AppendCell writes each one as the JSON value a
    // retrieve would answer.
    Statement read(db, "SELECT " + JoinedNames(columns) + " FROM main.Patients WHERE ID = ?");
    read.Bind(1, id);
    // The row was inserted just before, so one step reaches it.
    read.Step();
    std::vector<std::string> cells(columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
        AppendCell(cells[i], read.get(), static_cast<int>(i));
    return cells;
}

}  // namespace

RestoreOutcome RestorePatient(sqlite3* db, int64_t id, const AuditActor& actor) {
    // The checks run in order: an occupied ID first, then an empty trail, then a last change that
    // is not a delete, and only then the insert.
    if (Exists(db, id)) return RestoreOutcome::InUse;
    const std::optional<LastChange> last = LastChangeOf(db, id);
    if (!last) return RestoreOutcome::NeverExisted;
    // After a restore the trail ends with an add, so a second restore of the same ID is turned
    // away, as InUse while the row stands.
    if (last->action != "delete") return RestoreOutcome::NotDeleted;
    // Every outcome other than Restored returns before a trail event is written.
    if (const RestoreOutcome inserted = InsertDeleted(db, id, last->changes);
        inserted != RestoreOutcome::Restored)
        return inserted;
    const std::vector<std::string> columns = PatientColumns();
    Statement event(db, kInsertAuditEvent);
    // The event's before side is empty and its after side is read back from the stored row, so the
    // trail holds the values as typed by the insert.
    AppendAuditEvent(event, {SystemClock::now(), actor, "Patients", id, "add",
                             ChangesJson(columns, {}, StoredCells(db, id, columns))});
    return RestoreOutcome::Restored;
}

const char* RestoreOutcomeText(RestoreOutcome outcome) {
    switch (outcome) {
        case RestoreOutcome::Restored:
            return "restored";
        case RestoreOutcome::InUse:
            return "the register holds a patient of this number: nothing to restore";
        case RestoreOutcome::NeverExisted:
            return "the audit trail knows no patient of this number";
        case RestoreOutcome::NotDeleted:
            return "the audit trail does not end with the patient's deletion: nothing to "
                   "restore from";
        case RestoreOutcome::Damaged:
            return "the audit trail's event of the deletion holds no values of the patient";
        case RestoreOutcome::Refused:
            return "the audit trail's event of the deletion holds values the register refuses "
                   "(a crafted or damaged trail)";
    }
    // Reached only for a value outside the enumerators, since the switch returns for each one.
    return "";
}

}  // namespace server
