#pragma once
// One transaction of a connection, ended by whoever began it: committed when asked, rolled
// back otherwise (an exception, an early return, a refused request).
#include <sqlite3.h>

namespace server {

class Transaction {
public:
    // Read: BEGIN, a snapshot taken at the first read. Write: BEGIN IMMEDIATE, the write lock
    // taken at once, so that no other writer comes between the reads and the writes.
    enum class Kind { Read, Write };
    // Throws SqlError when the transaction cannot begin.
    Transaction(sqlite3* db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Throws SqlError; a transaction whose commit failed is rolled back at the end.
    void Commit();

private:
    sqlite3* db_;
    bool open_ = true;
};

}  // namespace server
