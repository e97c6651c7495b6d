#include "server/store/checkpointer.h"

#include <algorithm>
#include <iostream>

namespace server {
namespace {

// SQLite's own threshold: a copy for each 1000 pages the log grew by.
constexpr int kPagesPerCheckpoint = 1000;
// How long the truncating checkpoint may hold the writers: about a second for the last
// pages, longer near the bound, where the statements still running must be waited for.
constexpr int kRestartWaitMs = 1000, kNearBoundWaitMs = 3000;
constexpr int kBusyTimeoutMs = 5000;  // as every connection of the register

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
    logRestarted_.notify_all();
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
    std::unique_lock lock(checkpointer.mutex_);
    checkpointer.logPages_ = logPages;
    // A log shorter than at the last copy has started again from its beginning.
    if (logPages < checkpointer.copiedPages_) checkpointer.copiedPages_ = 0;
    if (logPages - checkpointer.copiedPages_ >= checkpointer.pagesPerCopy_)
        checkpointer.due_.notify_one();
    if (checkpointer.NearBound() && !checkpointer.restartFailed_) {
        // Committed already, the lock released: this writer's answer waits until the log
        // starts again, so that the writers cannot take the log past its bound meanwhile.
        checkpointer.due_.notify_one();
        checkpointer.statementsDone_.notify_one();
        checkpointer.logRestarted_.wait_for(lock, std::chrono::milliseconds(kNearBoundWaitMs), [&] {
            return !checkpointer.NearBound() || checkpointer.restartFailed_ ||
                   checkpointer.stopping_;
        });
    }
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
        // Passive: copies what no reader still needs, and never waits for a lock.
        int logPages = 0, copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                                 &logPages, &copied);
        // Busy: another connection copies right now (one closing, say).
        if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY)
            std::cerr << "velorum-server: cannot copy the write-ahead log into the register: "
                      << sqlite3_errmsg(db_.get()) << std::endl;
        lock.lock();
        // After a failure the next try waits for as many new pages as after a copy.
        copiedPages_ = rc == SQLITE_OK ? logPages : logPages_;
        if (PastHalf()) RestartLog(lock);
    }
}

void Checkpointer::RestartLog(std::unique_lock<std::mutex>& lock) {
    gateClosed_ = true;
    statementsDone_.wait_for(lock, settings_.statementTimeLimit + std::chrono::seconds(1),
                             [&] { return stopping_ || running_ == 0 || NearBound(); });
    const bool holdWriters = running_ > 0;
    lock.unlock();
    sqlite3_busy_timeout(db_.get(), holdWriters ? kNearBoundWaitMs : kRestartWaitMs);
    const int rc =
        sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    lock.lock();
    gateClosed_ = false;
    gateOpen_.notify_all();
    restartFailed_ = rc != SQLITE_OK;
    if (rc == SQLITE_OK) logPages_ = copiedPages_ = 0;
    logRestarted_.notify_all();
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

}  // namespace server
