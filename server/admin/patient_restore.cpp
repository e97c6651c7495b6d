#include "server/admin/patient_restore.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orm/model.h"
#include "orm/protocol.h"
#include "server/api/json_writer.h"
#include "server/store/database.h"

namespace server {
namespace {

// The columns of a patient's record as the trail lists them, ID left out.
std::vector<std::string> PatientColumns() {
    const auto model = orm::CreateModel();
    std::vector<std::string> names;
    for (const orm::ColumnDef& column : model->FindTable("Patients")->columns)
        if (column.kind != orm::FieldKind::Blob) names.push_back(column.name);
    return names;
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
    return list;
}

struct LastChange {
    std::string action, changes;
};

std::optional<LastChange> LastChangeOf(sqlite3* db, int64_t id) {
    Statement last(db, std::string(kEachAuditBlock) +
                           "SELECT Action, Changes FROM block CROSS JOIN main.Audit ON "
                           "ID >> 12 = n AND RowID = ? WHERE TableName = 'Patients' AND "
                           "Action <> 'read' ORDER BY ID DESC LIMIT 1");
    last.Bind(1, id);
    if (!last.Step()) return std::nullopt;
    return LastChange{last.Text(0), last.Text(1)};
}

bool Exists(sqlite3* db, int64_t id) {
    Statement stored(db, "SELECT 1 FROM main.Patients WHERE ID = ?");
    stored.Bind(1, id);
    return stored.Step();
}

// Inserts the row with the old side of each known column's [old,new] pair of the deletion;
// false when the event is no JSON object of such pairs.
bool InsertDeleted(sqlite3* db, int64_t id, const std::string& changes,
                   const std::vector<std::string>& columns) {
    Statement valid(db, "SELECT json_valid(?1) AND json_type(?1) = 'object'");
    valid.Bind(1, changes);
    if (!valid.Step() || valid.Int(0) == 0) return false;
    // The trail's values as SQLite keeps them: text, integers, reals, null.
    Statement values(db, "SELECT c.key, c.value ->> 0 FROM json_each(?) c WHERE c.type = 'array'");
    values.Bind(1, changes);
    std::vector<std::string> names{"ID"};
    std::vector<sqlite3_value*> cells;
    struct Freed {
        std::vector<sqlite3_value*>& cells;
        ~Freed() {
            for (sqlite3_value* cell : cells) sqlite3_value_free(cell);
        }
    } freed{cells};
    while (values.Step()) {
        const std::string key = values.Text(0);
        for (const std::string& column : columns) {
            // A crafted event may name a column twice: its first value counts.
            if (!orm::EqualsNoCase(column, key) ||
                std::find(names.begin(), names.end(), column) != names.end())
                continue;
            names.push_back(column);
            cells.push_back(sqlite3_value_dup(sqlite3_column_value(values.get(), 1)));
            if (!cells.back()) throw SqlError(SQLITE_NOMEM, "out of memory");
        }
    }
    if (cells.empty()) return false;
    std::string marks = "?";
    for (size_t i = 0; i < cells.size(); ++i) marks += ",?";
    Statement insert(
        db, "INSERT INTO main.Patients (" + JoinedNames(names) + ") VALUES (" + marks + ")");
    insert.Bind(1, id);
    for (size_t i = 0; i < cells.size(); ++i)
        sqlite3_bind_value(insert.get(), static_cast<int>(i + 2), cells[i]);
    insert.Step();
    return true;
}

// Each column's value as a retrieve writes it.
std::vector<std::string> StoredCells(sqlite3* db, int64_t id,
                                     const std::vector<std::string>& columns) {
    Statement read(db, "SELECT " + JoinedNames(columns) + " FROM main.Patients WHERE ID = ?");
    read.Bind(1, id);
    read.Step();
    std::vector<std::string> cells(columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
        AppendCell(cells[i], read.get(), static_cast<int>(i));
    return cells;
}

}  // namespace

RestoreOutcome RestorePatient(sqlite3* db, int64_t id, const AuditActor& actor) {
    if (Exists(db, id)) return RestoreOutcome::InUse;
    const std::optional<LastChange> last = LastChangeOf(db, id);
    if (!last) return RestoreOutcome::NeverExisted;
    if (last->action != "delete") return RestoreOutcome::NotDeleted;
    const std::vector<std::string> columns = PatientColumns();
    if (!InsertDeleted(db, id, last->changes, columns)) return RestoreOutcome::Damaged;
    Statement event(db, kInsertAuditEvent);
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
    }
    return "";
}

}  // namespace server
