#pragma once
// GET root/Patients/<id>/History: the changes of one patient's record, from the audit trail, as
// a result table of one row per changed column, newest event first: Event (the event's number),
// Time (UTC), LogonName and DisplayName of the account that wrote, Action (add, update or
// delete), Field, Old and New. Card views are not changes: they stay in the trail, for Admin.
// An organisation's session is answered only for a patient of its own; for any other it gets
// the answer for an absent patient, word for word and after the same work.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/api/api.h"
#include "server/api/sessions.h"

namespace server {

inline constexpr std::string_view kHistoryMethod = "History";
// The newest events an answer lists at most, and the bytes it may take.
inline constexpr int kMaxHistoryEvents = 200;
inline constexpr size_t kMaxHistoryBytes = size_t{1} << 20;

// The answer to a request of the route on `db`, a connection without a read scope. `table` is
// the model's index of Patients, whose read right the session needs.
ApiResponse PatientHistory(sqlite3* db, const ApiRequest& request, const SessionInfo& session,
                           int table, int64_t id);

}  // namespace server
