#include "server/checkpointer.h"

#include <iostream>

namespace server {
namespace {

// SQLite's own threshold: a copy for each 1000 pages the log grew by.
constexpr int kPagesPerCheckpoint = 1000;

}  // namespace

Checkpointer::Checkpointer(const std::string& dbPath)
    : db_(OpenDatabase(dbPath, false)), thread_([this] { Run(); }) {}

Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    due_.notify_one();
    thread_.join();
}

void Checkpointer::Watch(sqlite3* db) { sqlite3_wal_hook(db, Committed, this); }

int Checkpointer::Committed(void* self, sqlite3*, const char*, int logPages) {
    auto& checkpointer = *static_cast<Checkpointer*>(self);
    std::lock_guard lock(checkpointer.mutex_);
    checkpointer.logPages_ = logPages;
    // A log shorter than at the last copy has started again from its beginning.
    if (logPages < checkpointer.copiedPages_) checkpointer.copiedPages_ = 0;
    if (logPages - checkpointer.copiedPages_ >= kPagesPerCheckpoint) checkpointer.due_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        due_.wait(lock,
                  [&] { return stopping_ || logPages_ - copiedPages_ >= kPagesPerCheckpoint; });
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
    }
}

}  // namespace server
