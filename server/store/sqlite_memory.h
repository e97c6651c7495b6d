#pragma once
// SQLite's heap, counted and bounded without a lock. SQLite's own count, on which its hard
// heap limit rests, takes one process-wide mutex for each allocation of every connection, and
// this SQLite is built without per-connection lookaside memory: the request threads and the
// writer of the audit trail's access events would queue on that mutex all the time.
#include <cstdint>

namespace server {

// Puts SQLite's allocations on the lock-free count. Call it before the first use of SQLite;
// once SQLite is in use, its own count stays.
void CountSqliteMemoryWithoutLock();

// Fails each allocation that would take SQLite's heap past `bytes` (the statement then ends
// with SQLITE_NOMEM), on whichever count is in use.
void LimitSqliteMemory(int64_t bytes);

}  // namespace server
