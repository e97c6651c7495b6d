#include "server/store/checkpointer.h"

#include <algorithm>
#include <iostream>

namespace server {
namespace {

// SQLite's own threshold: a copy for each 1000 pages the log grew by.
constexpr int kPagesPerCheckpoint = 1000;
// How long the truncating checkpoint may wait for the write lock and for the readers outside
// the statements (a card's retrieve, say): a second, longer when statements still run.
constexpr auto kRestartWait = std::chrono::milliseconds(1000);
constexpr auto kLateStatementsWait = std::chrono::milliseconds(3000);
// How long writers in progress may take to end once new ones are held.
constexpr auto kWritesEndWait = std::chrono::milliseconds(2000);
constexpr int kBusyTimeoutMs = 5000;  // as every connection of the register
// How long a write may queue behind the others before it tries the lock by itself.
constexpr auto kWriteQueueWait = std::chrono::seconds(20);

// A busy handler that tries again every millisecond until its deadline: SQLite's own backs
// off to 100 ms, and would lose the write lock to every writer polling meanwhile.
int RetryUntil(void* deadline, int) {
    if (std::chrono::steady_clock::now() >=
        *static_cast<std::chrono::steady_clock::time_point*>(deadline))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

int64_t PageBytes(sqlite3* db) {
    Statement pageSize(db, "PRAGMA page_size");
    pageSize.Step();
    return pageSize.Int(0);
}

}  // namespace

Checkpointer::Checkpointer(const std::string& dbPath, Settings settings)
    : path_(dbPath),
      settings_(settings),
      db_(OpenDatabase(dbPath, false, settings.durability)),
      pageBytes_(PageBytes(db_.get())),
      pagesPerCopy_(static_cast<int>(std::clamp<int64_t>(
          settings.maxLogBytes / 4 / (pageBytes_ + 24), 16, kPagesPerCheckpoint))),
      thread_([this] { Run(); }) {}

Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    due_.notify_one();
    statementsDone_.notify_one();
    gateOpen_.notify_all();
    writesDone_.notify_one();
    writersFree_.notify_all();
    thread_.join();
}

DbHandle Checkpointer::Connect() {
    DbHandle db = OpenDatabase(path_, false, settings_.durability);
    Watch(db.get());
    return db;
}

void Checkpointer::Watch(sqlite3* db) { sqlite3_wal_hook(db, Committed, this); }

Checkpointer::StatementTurn::StatementTurn(Checkpointer& checkpointer)
    : checkpointer_(checkpointer) {
    std::unique_lock lock(checkpointer_.mutex_);
    // Never longer than a statement may run: the running ones have ended by then.
    checkpointer_.gateOpen_.wait_for(lock, checkpointer_.settings_.statementTimeLimit, [&] {
        return !checkpointer_.gateClosed_ || checkpointer_.stopping_;
    });
    ++checkpointer_.running_;
}

Checkpointer::StatementTurn::~StatementTurn() {
    std::lock_guard lock(checkpointer_.mutex_);
    if (--checkpointer_.running_ == 0) checkpointer_.statementsDone_.notify_one();
}

Checkpointer::WriteTurn::WriteTurn(Checkpointer& checkpointer)
    : checkpointer_(checkpointer), queued_(checkpointer.writeQueue_.try_lock_for(kWriteQueueWait)) {
    std::unique_lock lock(checkpointer_.mutex_);
    if (checkpointer_.WritersMustWait()) checkpointer_.due_.notify_one();
    // As long as a restart may take: the statements running end, the log is copied.
    checkpointer_.writersFree_.wait_for(
        lock, checkpointer_.settings_.statementTimeLimit + kLateStatementsWait + kWritesEndWait,
        [&] { return !checkpointer_.WritersMustWait() || checkpointer_.stopping_; });
    ++checkpointer_.writing_;
}

Checkpointer::WriteTurn::~WriteTurn() {
    {
        std::lock_guard lock(checkpointer_.mutex_);
        if (--checkpointer_.writing_ == 0) checkpointer_.writesDone_.notify_one();
    }
    if (queued_) checkpointer_.writeQueue_.unlock();
}

int64_t Checkpointer::LogBytes() {
    std::lock_guard lock(mutex_);
    return BytesOf(logPages_);
}

int64_t Checkpointer::BytesOf(int pages) const {
    // The log's header, then each page behind a frame header of its own.
    return pages == 0 ? 0 : 32 + pages * (pageBytes_ + 24);
}

int Checkpointer::Committed(void* self, sqlite3*, const char*, int logPages) {
    auto& checkpointer = *static_cast<Checkpointer*>(self);
    std::lock_guard lock(checkpointer.mutex_);
    checkpointer.logPages_ = logPages;
    // A log shorter than at the last copy has started again from its beginning.
    if (logPages < checkpointer.copiedPages_) checkpointer.copiedPages_ = 0;
    if (logPages - checkpointer.copiedPages_ >= checkpointer.pagesPerCopy_ ||
        (checkpointer.NearBound() && !checkpointer.restartFailed_))
        checkpointer.due_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        due_.wait(lock, [&] {
            return stopping_ || logPages_ - copiedPages_ >= pagesPerCopy_ ||
                   (NearBound() && !restartFailed_);
        });
        if (stopping_) return;
        lock.unlock();
        int logPages = 0, copied = 0;
        const int rc = CopyLog(logPages, copied);
        lock.lock();
        // After a failure the next try waits for as many new pages as after a copy.
        copiedPages_ = rc == SQLITE_OK ? logPages : logPages_;
        if (PastHalf()) RestartLog(lock);
    }
}

int Checkpointer::CopyLog(int& logPages, int& copied) {
    // Passive: copies what no reader still needs, and never waits for a lock.
    const int rc =
        sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
    // Busy: another connection copies right now (one closing, say).
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY)
        std::cerr << "velorum-server: cannot copy the write-ahead log into the register: "
                  << sqlite3_errmsg(db_.get()) << std::endl;
    return rc;
}

void Checkpointer::RestartLog(std::unique_lock<std::mutex>& lock) {
    gateClosed_ = true;
    // Each statement running ends within its time limit.
    statementsDone_.wait_for(lock, settings_.statementTimeLimit,
                             [&] { return stopping_ || running_ == 0; });
    const bool statementsRunning = running_ > 0;
    // Copied while writers go on, so that little is left for the truncating checkpoint.
    lock.unlock();
    int logPages = 0, copied = 0;
    const bool logCopied = CopyLog(logPages, copied) == SQLITE_OK;
    lock.lock();
    if (logCopied) copiedPages_ = logPages;
    const int rc = TruncateLog(lock, statementsRunning);
    gateClosed_ = false;
    gateOpen_.notify_all();
    restartFailed_ = rc != SQLITE_OK;
    if (rc == SQLITE_OK) logPages_ = copiedPages_ = 0;
    writersFree_.notify_all();
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) == SQLITE_BUSY)
        std::cerr << "velorum-server: the write-ahead log (" << (BytesOf(logPages_) >> 20)
                  << " MB) cannot start again yet: readers still need it (a statement past its "
                     "time, a backup, another program); tried again as it grows"
                  << std::endl;
    else
        std::cerr << "velorum-server: cannot truncate the write-ahead log: "
                  << sqlite3_errmsg(db_.get()) << std::endl;
}

int Checkpointer::TruncateLog(std::unique_lock<std::mutex>& lock, bool statementsRunning) {
    writersHeld_ = true;
    writesDone_.wait_for(lock, kWritesEndWait, [&] { return stopping_ || writing_ == 0; });
    lock.unlock();
    auto deadline =
        std::chrono::steady_clock::now() + (statementsRunning ? kLateStatementsWait : kRestartWait);
    sqlite3_busy_handler(db_.get(), RetryUntil, &deadline);
    const int rc =
        sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    lock.lock();
    writersHeld_ = false;
    return rc;
}

}  // namespace server
