#include "server/access_log.h"

#include <iostream>
#include <iterator>

namespace server {
namespace {

constexpr auto kRetryPause = std::chrono::seconds(1);

// A batch is first gathered in a table of this connection alone, in memory, then moved into
// the trail by one statement: the trail's cursors, its trigger's setup and its AUTOINCREMENT
// bookkeeping then cost once a batch instead of once an event.
constexpr const char* kStageEvent =
    "INSERT INTO temp.AccessEvents (Time, LogonName, MO, Address, TableName, RowID, Action, "
    "Changes) VALUES (?,?,?,?,?,?,?,?)";
constexpr const char* kMoveEvents =
    "INSERT INTO main.Audit (Time, LogonName, MO, Address, TableName, RowID, Action, Changes) "
    "SELECT Time, LogonName, MO, Address, TableName, RowID, Action, Changes "
    "FROM temp.AccessEvents ORDER BY Seq";

DbHandle OpenLog(Checkpointer& checkpointer) {
    DbHandle db = checkpointer.Connect();
    Exec(db.get(), "PRAGMA temp_store=MEMORY");
    Exec(db.get(),
         "CREATE TEMP TABLE AccessEvents (Seq INTEGER PRIMARY KEY, Time, LogonName, MO, Address, "
         "TableName, RowID, Action, Changes)");
    return db;
}

}  // namespace

AccessLog::AccessLog(Limits limits, Checkpointer& checkpointer)
    : limits_(limits),
      db_(OpenLog(checkpointer)),
      // Deferred: the register's write lock is only taken for the move, not while gathering.
      begin_(db_.get(), "BEGIN"),
      stage_(db_.get(), kStageEvent),
      move_(db_.get(), kMoveEvents),
      clear_(db_.get(), "DELETE FROM temp.AccessEvents"),
      commit_(db_.get(), "COMMIT"),
      thread_([this] { Run(); }) {}

AccessLog::~AccessLog() { Stop(); }

size_t AccessLog::Waiting() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool AccessLog::Record(AuditEvent event) {
    std::unique_lock lock(mutex_);
    const bool room = room_.wait_for(
        lock, limits_.maxWait, [&] { return stopping_ || queue_.size() < limits_.maxQueued; });
    if (!room || stopping_) return false;
    queue_.push_back(std::move(event));
    if (queue_.size() == 1 || queue_.size() >= limits_.batch) queued_.notify_one();
    return true;
}

void AccessLog::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AccessLog::Run() {
    std::unique_lock lock(mutex_);
    // Trades places with the queue for each batch, so that neither grows its room anew while
    // readers wait for the lock.
    std::vector<AuditEvent> batch;
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        // A moment for more reads to join the batch, unless it is full or the log stops.
        queued_.wait_for(lock, limits_.delay,
                         [&] { return stopping_ || queue_.size() >= limits_.batch; });
        batch.swap(queue_);
        lock.unlock();
        const bool written = Write(batch);
        lock.lock();
        if (!written) {
            if (stopping_) {
                batch.insert(batch.end(), std::make_move_iterator(queue_.begin()),
                             std::make_move_iterator(queue_.end()));
                Report(batch);
                return;
            }
            // Kept in front, in their order; the readers wait once the queue is full.
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            queued_.wait_for(lock, kRetryPause, [&] { return stopping_; });
        }
        batch.clear();
        room_.notify_all();
    }
}

bool AccessLog::Write(const std::vector<AuditEvent>& batch) {
    try {
        begin_.Reset();
        begin_.Step();
        try {
            for (const AuditEvent& event : batch) AppendAuditEvent(stage_, event);
            for (Statement* step : {&move_, &clear_, &commit_}) {
                step->Reset();
                step->Step();
            }
        } catch (const SqlError&) {
            for (Statement* step : {&stage_, &move_, &clear_}) step->Reset();
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return true;
    } catch (const SqlError& error) {
        std::cerr << "velorum-server: cannot write " << batch.size()
                  << " access events to the audit trail: " << error.what() << std::endl;
        return false;
    }
}

void AccessLog::Report(const std::vector<AuditEvent>& unwritten) {
    for (const AuditEvent& event : unwritten)
        std::cerr << "velorum-server: access event not in the audit trail: "
                  << AuditTime(event.time) << " " << event.actor.logonName << " MO "
                  << event.actor.mo << " from " << event.actor.address << " " << event.action << " "
                  << event.table << " " << event.rowId << "\n";
    std::cerr << std::flush;
}

}  // namespace server
