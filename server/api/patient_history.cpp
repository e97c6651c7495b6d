#include "server/api/patient_history.h"

#include <string>

#include "server/api/json_writer.h"
#include "server/store/audit.h"
#include "server/store/database.h"

namespace server {
namespace {

// The patient's newest change events (?2 of them at most), one row per changed column. Who
// wrote is named only to the whole register's readers and to the organisation that wrote
// (?3; 0 for all): a patient moved between organisations tells nothing of the other one's
// accounts. A damaged event (not a JSON object of [old,new] pairs) lists no column.
std::string HistorySql() {
    const std::string named = "CASE WHEN ?3 = 0 OR e.MO IS NULL OR e.MO = ?3 THEN ";
    return std::string(kEachAuditBlock) +
           ", events AS (SELECT a.ID, a.Time, a.LogonName, a.MO, a.Action, a.Changes "
           "FROM block CROSS JOIN main.Audit a ON a.ID >> 12 = n AND a.RowID = ?1 "
           "WHERE a.TableName = 'Patients' AND a.Action IN ('add', 'update', 'delete') "
           "AND json_valid(a.Changes) AND json_type(a.Changes) = 'object' "
           "AND a.Changes <> '{}' ORDER BY a.ID DESC LIMIT ?2) "
           "SELECT e.ID AS Event, e.Time AS Time, " +
           named + "e.LogonName END AS LogonName, " + named +
           "(SELECT u.DisplayName FROM main.AuthUser u WHERE u.LogonName = e.LogonName "
           "ORDER BY u.ID LIMIT 1) END AS DisplayName, "
           "e.Action AS Action, c.key AS Field, "
           "CASE WHEN c.type = 'array' THEN c.value ->> 0 END AS Old, "
           "CASE WHEN c.type = 'array' THEN c.value ->> 1 END AS New "
           "FROM events e CROSS JOIN json_each(e.Changes) c ORDER BY e.ID DESC, c.id";
}

// An organisation's session seeks its own entries alone, as its retrieves do, so that another
// organisation's patient costs the same as an absent one. The whole register's readers read
// any patient in the register; Admin also a deleted one, whose history tells what to restore.
bool MayRead(sqlite3* db, const SessionInfo& session, int64_t id) {
    if (session.isAdmin) return true;
    const bool scoped = session.readScope != 0;
    Statement stored(db, scoped ? "SELECT 1 FROM main.Patients INDEXED BY IndexPatientsMOID "
                                  "WHERE MO = ? AND CAST(ID AS INTEGER) = ?"
                                : "SELECT 1 FROM main.Patients WHERE ID = ?");
    if (scoped)
        stored.Bind(1, session.readScope).Bind(2, id);
    else
        stored.Bind(1, id);
    return stored.Step();
}

}  // namespace

ApiResponse PatientHistory(sqlite3* db, const ApiRequest& request, const SessionInfo& session,
                           int table, int64_t id) {
    if (request.method != "GET") return ErrorResponse(400, "Bad Request");
    if (!session.rights.Allows(Verb::Get, table)) return ErrorResponse(405, "Method Not Allowed");
    if (!MayRead(db, session, id)) return ErrorResponse(404, "Not Found");
    Statement history(db, HistorySql());
    // A crafted trail's events may be long: fewer of them, until the answer fits.
    for (int64_t limit = kMaxHistoryEvents; limit > 0; limit = limit > 8 ? limit / 2 : limit - 1) {
        history.Reset();
        history.Bind(1, id).Bind(2, limit).Bind(3, session.readScope);
        ApiResponse response;
        try {
            AppendResultTable(response.body, history.get(), {kMaxHistoryBytes});
        } catch (const AnswerTooLarge&) {
            continue;
        }
        // Old values are what the card held: read like a card, and recorded so. A number
        // that never named a patient (Admin's empty answer) is not recorded.
        if (response.body.front() == '[')
            response.readEvent = CardReadEvent({session.logonName, session.moId, request.peer}, id);
        return response;
    }
    return ErrorResponse(500, "the newest change of the record alone passes the answer's limit");
}

}  // namespace server
