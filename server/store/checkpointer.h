#pragma once
// Copies committed pages from the write-ahead log into the register file on a thread of its
// own. SQLite would otherwise do it in the commit that took the log past its threshold, and
// the request behind that commit would wait for the copy and for the disk syncs, as would every
// writer waiting for the lock meanwhile.
//
// It also keeps the log within its bound. A log starts again from its beginning only once
// every page in it is copied and no reader still needs it; under a steady stream of writes and
// long client statements that moment never comes by itself. So once the log passes half its
// bound, new client statements wait at their start while those running finish (writers go
// on); the log is copied, and then new writers wait at their start for the truncating
// checkpoint, which so meets no queue of writers for the register's write lock. Near the bound
// new writers wait until the log has started again, as long as the statements running may
// take; when even that fails (a backup reads the log), the log grows until the reader ends.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "server/store/database.h"

namespace server {

struct CheckpointerSettings {
    Durability durability = Durability::Full;  // of the connections Connect opens
    int64_t maxLogBytes = int64_t{256} << 20;
    // The longest a client statement runs, so the longest one waits at its start.
    std::chrono::milliseconds statementTimeLimit{10000};
};

class Checkpointer {
public:
    using Settings = CheckpointerSettings;

    // Opens its own connection to the register; throws SqlError when it cannot.
    explicit Checkpointer(const std::string& dbPath, Settings settings = {});
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // A connection to the register with the settings' durability, watched. Throws SqlError.
    DbHandle Connect();
    // From now on the commits of `db` leave the copying to this thread. `db` must not commit
    // once this Checkpointer has ended.
    void Watch(sqlite3* db);

    // A client statement's turn: while it lives, the log is not restarted under the statement.
    class StatementTurn {
    public:
        explicit StatementTurn(Checkpointer& checkpointer);
        ~StatementTurn();
        StatementTurn(const StatementTurn&) = delete;
        StatementTurn& operator=(const StatementTurn&) = delete;

    private:
        Checkpointer& checkpointer_;
    };

    // A write's turn, taken before its transaction begins. The server's writes queue for it
    // one at a time rather than poll for the register's write lock, which under load let a
    // write give up after its busy time-out while others took the lock. It also waits while
    // the log restarts or is near its bound, at most as long as a restart may take.
    class WriteTurn {
    public:
        explicit WriteTurn(Checkpointer& checkpointer);
        ~WriteTurn();
        WriteTurn(const WriteTurn&) = delete;
        WriteTurn& operator=(const WriteTurn&) = delete;

    private:
        Checkpointer& checkpointer_;
        bool queued_ = false;  // holds writeQueue_
    };

    // The log's length at the latest commit, in bytes.
    int64_t LogBytes();

private:
    static int Committed(void* self, sqlite3* db, const char* schema, int logPages);
    void Run();
    // Lets the statements running end, holding new ones, then truncates the log.
    void RestartLog(std::unique_lock<std::mutex>& lock);
    // Copies what it can without holding anyone; SQLite's result code.
    int CopyLog(int& logPages, int& copied);
    // Holds new writers, lets those writing finish, then truncates the log; SQLite's code.
    int TruncateLog(std::unique_lock<std::mutex>& lock, bool statementsRunning);
    bool WritersMustWait() const { return writersHeld_ || (NearBound() && !restartFailed_); }
    int64_t BytesOf(int pages) const;
    bool NearBound() const { return BytesOf(logPages_) >= settings_.maxLogBytes / 8 * 7; }
    bool PastHalf() const { return BytesOf(logPages_) >= settings_.maxLogBytes / 2; }

    const std::string path_;
    const Settings settings_;
    DbHandle db_;
    int64_t pageBytes_ = 4096;
    int pagesPerCopy_ = 1000;  // SQLite's own threshold, less for a small bound
    std::mutex mutex_;
    std::timed_mutex writeQueue_;  // the server's writes, one at a time
    std::condition_variable due_, statementsDone_, gateOpen_, writesDone_, writersFree_;
    int logPages_ = 0;     // the length of the log at the latest commit
    int copiedPages_ = 0;  // its length when it was last copied
    int running_ = 0;      // client statements holding a turn
    int writing_ = 0;      // writes holding a turn
    bool gateClosed_ = false;
    bool writersHeld_ = false;
    bool restartFailed_ = false;  // readers outside the statements held the last try back
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace server
