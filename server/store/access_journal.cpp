#include "server/store/access_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace server {
namespace {

constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr size_t kReadChunkBytes = size_t{4} << 20;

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
constexpr const char* kMarkMoved =
    "INSERT OR REPLACE INTO main.AuditJournal (ID, Generation, Offset) VALUES (1, ?, ?)";

DbHandle OpenMover(Checkpointer& checkpointer) {
    DbHandle db = checkpointer.Connect();  // synced commits: a renewal drops what they moved
    Exec(db.get(), "PRAGMA temp_store=MEMORY");
    Exec(db.get(),
         "CREATE TEMP TABLE AccessEvents (Seq INTEGER PRIMARY KEY, Time, LogonName, MO, Address, "
         "TableName, RowID, Action, Changes)");
    return db;
}

std::string SystemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Writes all of `bytes` at `offset`; the errno of a failure, 0 on success.
int WriteAt(int fd, std::string_view bytes, size_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<size_t>(written));
        offset += static_cast<size_t>(written);
    }
    return 0;
}

void SyncFolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(SystemError("cannot open the folder of " + path, errno));
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    if (synced != 0)
        throw std::runtime_error(SystemError("cannot sync the folder of " + path, error));
}

// Says why a batch was refused and cuts off what part of it reached the file. Should the cut
// fail too, the next batch is written over that part all the same (at the durable end).
void Refused(int fd, size_t durableEnd, int error) {
    std::cerr << "velorum-server: cannot write the read journal: " << std::strerror(error)
              << "; the reads waiting for it are refused" << std::endl;
    if (ftruncate(fd, static_cast<off_t>(durableEnd)) != 0)
        std::cerr << "velorum-server: cannot cut the read journal back: " << std::strerror(errno)
                  << std::endl;
}

AccessJournal::Outcome OutcomeOf(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? AccessJournal::Outcome::NoSpace
                                                                : AccessJournal::Outcome::Failed;
}

}  // namespace

AccessJournal::AccessJournal(const std::string& dbPath, Limits limits, Checkpointer& checkpointer)
    : path_(PathFor(dbPath)),
      limits_(limits),
      db_(OpenMover(checkpointer)),
      // Deferred: the register's write lock is only taken for the move, not while gathering.
      begin_(db_.get(), "BEGIN"),
      stage_(db_.get(), kStageEvent),
      moveEvents_(db_.get(), kMoveEvents),
      clear_(db_.get(), "DELETE FROM temp.AccessEvents"),
      mark_(db_.get(), kMarkMoved),
      commit_(db_.get(), "COMMIT") {
    try {
        Recover();
        Renew();
    } catch (...) {
        if (fd_ >= 0) close(fd_);
        throw;
    }
    appender_ = std::thread([this] { RunAppends(); });
    mover_ = std::thread([this] { RunMoves(); });
}

AccessJournal::~AccessJournal() {
    Stop();
    if (fd_ >= 0) close(fd_);
}

void AccessJournal::Recover() {
    fd_ = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == ENOENT) return;
        throw std::runtime_error(SystemError("cannot open the read journal " + path_, errno));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("the read journal " + path_ +
                                 " is held by another velorum-server serving this register");
    struct stat file {};
    std::string header;
    if (fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode) ||
        !ReadAt(0, kJournalHeaderBytes, header) || !DecodeJournalHeader(header))
        throw std::runtime_error("the read journal " + path_ +
                                 " is damaged or not this server's: move it aside to serve "
                                 "without the read events it may hold");
    generation_ = *DecodeJournalHeader(header);
    const auto size = static_cast<size_t>(file.st_size);
    moved_ = kJournalHeaderBytes;
    Statement mark(db_.get(), "SELECT Generation, Offset FROM main.AuditJournal WHERE ID = 1");
    if (mark.Step() && mark.Text(0) == GenerationText(generation_) &&
        sqlite3_column_type(mark.get(), 1) == SQLITE_INTEGER)
        moved_ = static_cast<size_t>(
            std::clamp<int64_t>(mark.Int(1), kJournalHeaderBytes, static_cast<int64_t>(size)));
    mark.Reset();
    size_t recovered = 0;
    try {
        size_t events = 1;
        while (events > 0 && moved_ < size) {
            moved_ = Move(moved_, size, events);
            recovered += events;
        }
    } catch (const SqlError& error) {
        throw std::runtime_error("cannot move the read events of " + path_ +
                                 " into the audit trail: " + error.what());
    }
    if (recovered > 0)
        std::cerr << "velorum-server: " << recovered << " read events of an earlier run moved "
                  << "from " << path_ << " into the audit trail" << std::endl;
    if (moved_ < size && !OnlyRoom(moved_, size))
        std::cerr << "velorum-server: warning: the last " << size - moved_ << " bytes of " << path_
                  << " hold no whole event (a write cut short by a crash, or damage); they are "
                     "left out"
                  << std::endl;
}

void AccessJournal::Renew() {
    const std::string fresh = path_ + ".new";
    unlink(fresh.c_str());
    const int fd =
        open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_DSYNC, 0600);
    if (fd < 0) throw std::runtime_error(SystemError("cannot create " + fresh, errno));
    const JournalGeneration generation = NewJournalGeneration();
    // Held before the file takes the journal's name, so that no other server takes it.
    const int error =
        flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno : WriteAt(fd, EncodeJournalHeader(generation), 0);
    if (error != 0 || rename(fresh.c_str(), path_.c_str()) != 0) {
        const int failure = error ? error : errno;
        close(fd);
        unlink(fresh.c_str());
        throw std::runtime_error(SystemError("cannot start the read journal " + path_, failure));
    }
    SyncFolderOf(path_);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    generation_ = generation;
    end_ = moved_ = room_ = kJournalHeaderBytes;
    GrowRoom(end_ + limits_.roomBytes);
}

void AccessJournal::GrowRoom(size_t target) {
    target = std::min(target, limits_.maxBytes);
    const int error = target > room_ ? WriteAt(fd_, std::string(target - room_, '\0'), room_) : 0;
    LearnLength();
    if (error != 0 && !roomFailing_)
        std::cerr << "velorum-server: cannot write room ahead in the read journal: "
                  << std::strerror(error) << "; its appends cost more meanwhile" << std::endl;
    roomFailing_ = error != 0;
}

void AccessJournal::LearnLength() {
    struct stat file {};
    if (fstat(fd_, &file) == 0) room_ = static_cast<size_t>(file.st_size);
}

void AccessJournal::Append(const AuditEvent& event, Done done) {
    std::unique_lock lock(mutex_);
    if (appendsStopped_) {
        lock.unlock();
        done(Outcome::Stopped);
        return;
    }
    Pending& pending = queue_.emplace_back();
    AppendJournalRecord(pending.record, event);
    pending.done = std::move(done);
    if (queue_.size() == 1) queued_.notify_one();
}

std::optional<AccessJournal::Outcome> AccessJournal::TryAppendNow(const AuditEvent& event) {
    std::unique_lock lock(mutex_);
    if (appendsStopped_) return Outcome::Stopped;
    if (writing_ || renewing_ || !queue_.empty()) return std::nullopt;
    std::string record;
    AppendJournalRecord(record, event);
    return Write(record, 1, lock);
}

AccessJournal::Outcome AccessJournal::Write(const std::string& bytes, size_t events,
                                            std::unique_lock<std::mutex>& lock) {
    if (end_ + bytes.size() > limits_.maxBytes) return Outcome::TooFar;
    const int fd = fd_;
    const size_t at = end_;
    writing_ = true;
    lock.unlock();
    // Room again before it runs out: once in a while a batch waits for it.
    if (room_ < at + bytes.size() + limits_.roomBytes / 2)
        GrowRoom(at + bytes.size() + limits_.roomBytes);
    const int error = WriteAt(fd, bytes, at);
    if (error != 0) {
        Refused(fd, at, error);
        LearnLength();
    }
    lock.lock();
    writing_ = false;
    // The appender, or a stop, may wait for this write to end; woken for nothing, each would
    // cost a retrieve a thread switch.
    if (!queue_.empty() || appendsStopped_) queued_.notify_all();
    if (error != 0) return OutcomeOf(error);
    // The mover waits for the first events, or gathers more for a while unless a batch's worth
    // waits.
    const bool moverIdle = end_ == moved_;
    end_ += bytes.size();
    room_ = std::max(room_, end_);
    waiting_ += events;
    if (moverIdle || waiting_ >= limits_.moveBatch) appended_.notify_one();
    return Outcome::Durable;
}

void AccessJournal::RunAppends() {
    std::unique_lock lock(mutex_);
    // Trades places with the queue for each batch, so that neither grows its room anew.
    std::vector<Pending> batch;
    std::string bytes;
    for (;;) {
        // Paused while a reader writes its own event, and while the mover catches up to start
        // a new file, unless the server stops.
        queued_.wait(lock, [&] {
            return !writing_ && (appendsStopped_ || (!queue_.empty() && !renewing_));
        });
        if (queue_.empty()) return;
        batch.swap(queue_);
        bytes.clear();
        for (const Pending& pending : batch) bytes += pending.record;
        const Outcome outcome = Write(bytes, batch.size(), lock);
        lock.unlock();
        for (Pending& pending : batch) pending.done(outcome);
        batch.clear();
        lock.lock();
    }
}

void AccessJournal::StopAppending() {
    {
        std::lock_guard lock(mutex_);
        appendsStopped_ = true;
    }
    queued_.notify_all();
    if (appender_.joinable()) appender_.join();
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return !writing_; });  // a reader's own write
}

void AccessJournal::Stop() {
    StopAppending();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    appended_.notify_all();
    if (mover_.joinable()) mover_.join();
    if (waiting_ > 0)
        std::cerr << "velorum-server: " << waiting_ << " read events stay in " << path_
                  << "; the next start moves them into the audit trail" << std::endl;
    waiting_ = 0;
}

size_t AccessJournal::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void AccessJournal::RunMoves() {
    std::unique_lock lock(mutex_);
    for (;;) {
        appended_.wait(lock, [&] { return stopping_ || end_ > moved_; });
        if (end_ == moved_) return;
        // A moment for more events to join the move, unless enough wait, the appends wait for
        // a new file or the server stops.
        if (!renewing_)
            appended_.wait_for(lock, limits_.moveDelay,
                               [&] { return stopping_ || waiting_ >= limits_.moveBatch; });
        const size_t from = moved_, to = end_;
        lock.unlock();
        size_t events = 0, reached = from;
        bool failed = false;
        try {
            reached = Move(from, to, events);
        } catch (const SqlError& error) {
            std::cerr << "velorum-server: cannot move read events from " << path_
                      << " into the audit trail: " << error.what() << std::endl;
            failed = true;
        }
        lock.lock();
        if (failed) {
            ResumeAppends();
            if (stopping_) return;
            appended_.wait_for(lock, kRetryPause, [&] { return stopping_; });
            continue;
        }
        if (reached == from) {
            // Only a change of the file behind the server's back gets here.
            std::cerr << "velorum-server: " << path_ << " was changed while serving; its events "
                      << "from offset " << from << " on are left out" << std::endl;
            reached = to;
            events = waiting_;
        }
        moved_ = reached;
        waiting_ -= events;
        // Under steady reads the mover never finds the file fully moved by chance: the appends
        // pause (they queue in memory) for the last move and the new file.
        if (end_ >= limits_.renewBytes) renewing_ = true;
        if (renewing_ && moved_ == end_ && !writing_) {
            try {
                Renew();
            } catch (const std::exception& error) {
                std::cerr << "velorum-server: " << error.what() << std::endl;
            }
            ResumeAppends();
        }
    }
}

void AccessJournal::ResumeAppends() {
    renewing_ = false;
    queued_.notify_one();
}

size_t AccessJournal::Move(size_t from, size_t to, size_t& events) {
    events = 0;
    std::string bytes;
    if (!ReadAt(from, std::min(to, from + kReadChunkBytes), bytes))
        throw SqlError(SQLITE_IOERR, SystemError("cannot read " + path_, errno));
    std::string_view rest = bytes;
    std::vector<AuditEvent> batch;
    while (batch.size() < limits_.moveBatch) {
        JournalRecord record = DecodeJournalRecord(rest);
        if (record.status != JournalRecord::Status::Ok) break;
        batch.push_back(std::move(record.event));
        rest.remove_prefix(record.bytes);
    }
    if (batch.empty()) return from;
    const size_t reached = from + (bytes.size() - rest.size());
    begin_.Reset();
    begin_.Step();
    try {
        for (const AuditEvent& event : batch) AppendAuditEvent(stage_, event);
        moveEvents_.Reset();
        moveEvents_.Step();
        clear_.Reset();
        clear_.Step();
        const std::string generation = GenerationText(generation_);
        mark_.Reset();
        mark_.BindUncopied(1, generation).Bind(2, static_cast<int64_t>(reached));
        mark_.Step();
        mark_.Reset();
        commit_.Reset();
        commit_.Step();
    } catch (const SqlError&) {
        for (Statement* step : {&stage_, &moveEvents_, &clear_, &mark_}) step->Reset();
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    events = batch.size();
    return reached;
}

bool AccessJournal::OnlyRoom(size_t from, size_t to) const {
    std::string bytes;
    // Never more room than one step of it and what a renewal waits for.
    return to - from <= kReadChunkBytes && ReadAt(from, to, bytes) && bytes.size() == to - from &&
           bytes.find_first_not_of('\0') == std::string::npos;
}

bool AccessJournal::ReadAt(size_t from, size_t to, std::string& out) const {
    out.resize(to - from);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n =
            pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

}  // namespace server
