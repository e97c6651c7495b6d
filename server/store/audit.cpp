/*
 * Turns an AuditEvent into a row of Audit. The event's fields are bound in the column order of
 * kInsertAuditEvent, and its time is written by AuditTime through UtcText. ChangesJson builds the
 * Changes text by comparing two rows cell by cell.
 */
#include "server/store/audit.h"

#include "orm/json.h"
#include "server/store/backup.h"

namespace server {

void AppendAuditEvent(Statement& insert, const AuditEvent& event) {
    // Every text outlives the statement's run: none needs a copy.
    const std::string time = AuditTime(event.time);
    // Clearing first undoes a run whose Step threw before its own Reset.
    insert.Reset();
    insert.BindUncopied(1, time).BindUncopied(2, event.actor.logonName);
    if (event.actor.mo != 0)
        insert.Bind(3, event.actor.mo);
    else
        insert.BindNull(3);
    insert.BindUncopied(4, event.actor.address)
        .BindUncopied(5, event.table)
        .Bind(6, event.rowId)
        .BindUncopied(7, event.action)
        .BindUncopied(8, event.changes);
    insert.Step();
    // Clears the uncopied bindings, so the statement keeps no pointer into `time` or `event` after
    // return.
    insert.Reset();
}

std::string AuditTime(SystemClock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // Three digits with leading zeros: 7 ms gives 1007, then "007".
    const std::string fraction = std::to_string(1000 + ms.count() % 1000).substr(1);
    return UtcText(time, "%Y-%m-%dT%H:%M:%S.") + fraction + "Z";
}

std::string ChangesJson(const std::vector<std::string>& columns,
                        const std::vector<std::string>& before,
                        const std::vector<std::string>& after) {
    const auto value = [](const std::vector<std::string>& row, size_t i) -> const std::string& {
        static const std::string null = "null";
        return row.empty() ? null : row[i];
    };
    std::string json = "{";
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string &old = value(before, i), &now = value(after, i);
        // A cell equal on both sides is left out, including null beside a missing row.
        if (old == now) continue;
        if (json.size() > 1) json += ',';
        orm::AppendJsonString(json, columns[i]);
        json += ":[" + old + "," + now + "]";
    }
    return json + "}";
}

}  // namespace server
