#include "server/store/transaction.h"

#include "server/store/database.h"

namespace server {

Transaction::Transaction(sqlite3* db, Kind kind) : db_(db) {
    Exec(db_, kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    // Fails harmlessly where SQLite rolled back on its own already (a full disk, an interrupt).
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    Exec(db_, "COMMIT");
    open_ = false;
}

}  // namespace server
