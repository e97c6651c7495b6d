#pragma once
// The register's audit trail: one row of table Audit for each add, update and delete of a
// patient, written in the transaction of the write, and for each patient record retrieved.
// The table only grows: its triggers refuse every change and deletion of a row.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/store/database.h"

namespace server {

using SystemClock = std::chrono::system_clock;

// Who acted, as the session and the connection tell.
struct AuditActor {
    std::string logonName;
    int64_t mo = 0;  // the session's organisation; 0 for none
    std::string address;
};

struct AuditEvent {
    SystemClock::time_point time;
    AuditActor actor;
    std::string table;
    int64_t rowId = 0;
    const char* action = "";  // add, update, delete or read
    std::string changes = "{}";
};

// A read of patient `patientId`'s card by `actor`, now.
inline AuditEvent CardReadEvent(AuditActor actor, int64_t patientId) {
    return {SystemClock::now(), std::move(actor), "Patients", patientId, "read"};
}

// The statement that AppendAuditEvent binds.
inline constexpr const char* kInsertAuditEvent =
    "INSERT INTO main.Audit (Time, LogonName, MO, Address, TableName, RowID, Action, Changes) "
    "VALUES (?,?,?,?,?,?,?,?)";

// The numbers of the trail's blocks of 4096 events as the CTE block(n), in which the index
// IndexAuditPatient finds one patient's events: "FROM block CROSS JOIN Audit ON ID >> 12 = n
// AND RowID = …".
inline constexpr const char* kEachAuditBlock =
    "WITH RECURSIVE block(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM block "
    "WHERE n < (SELECT max(ID) >> 12 FROM main.Audit)) ";

// Binds the event to a statement prepared from kInsertAuditEvent, or to another that takes
// the same values in the same order, and runs it.
void AppendAuditEvent(Statement& insert, const AuditEvent& event);

// UTC time as ISO 8601 with milliseconds: "2024-05-06T07:08:09.123Z".
std::string AuditTime(SystemClock::time_point time);

// {"Column":[old,new],…} for each column whose value differs. The values are JSON cells as a
// retrieve writes them; an empty row stands for a row that does not exist (an add's old row,
// a delete's new one), and then only the other side's non-null values are listed.
std::string ChangesJson(const std::vector<std::string>& columns,
                        const std::vector<std::string>& before,
                        const std::vector<std::string>& after);

}  // namespace server
