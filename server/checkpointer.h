#pragma once
// Copies committed pages from the write-ahead log into the register file on a thread of its
// own. SQLite would otherwise do it in the commit that took the log past its threshold, and
// the request behind that commit would wait for the copy and for the disk syncs, as would every
// writer waiting for the lock meanwhile.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "server/database.h"

namespace server {

class Checkpointer {
public:
    // Opens its own connection to the register; throws SqlError when it cannot.
    explicit Checkpointer(const std::string& dbPath);
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // From now on the commits of `db` leave the copying to this thread. `db` must not commit
    // once this Checkpointer has ended.
    void Watch(sqlite3* db);

private:
    static int Committed(void* self, sqlite3* db, const char* schema, int logPages);
    void Run();

    DbHandle db_;
    std::mutex mutex_;
    std::condition_variable due_;
    int logPages_ = 0;     // the length of the log at the latest commit
    int copiedPages_ = 0;  // its length when it was last copied
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace server
