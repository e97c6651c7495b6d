#pragma once
// The read events of patients' records on their way into the audit trail. No card is answered
// before its event is on disk: the events of the reads waiting at a moment are appended
// together to a journal beside the register (`<register>-reads`, written with O_DSYNC), and
// each reader is told once its batch is durable (group commit: one sync for all the reads
// that came while the previous one ran). A second thread moves the journal's events into the
// table Audit in batches, recording in the same transaction how far it took the journal
// (table AuditJournal: the file's generation and offset), so that a crash loses none and moves
// none twice. Once the file has grown, the appends pause for the last move and the file is
// replaced by a new generation. One server at a time holds the file (flock). The file is
// written ahead with zeros (its room), so that an append changes none of its metadata and its
// sync is one write of the data and the disk's flush, not a write of the inode as well.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/store/audit.h"
#include "server/store/checkpointer.h"
#include "server/store/journal_records.h"

namespace server {

class AccessJournal {
public:
    struct Limits {
        size_t renewBytes = size_t{16} << 20;      // a file fully moved and this long starts anew
        size_t maxBytes = size_t{256} << 20;       // past this, reads are refused until it moves
        size_t moveBatch = 20000;                  // events moved into Audit in one transaction
        std::chrono::milliseconds moveDelay{100};  // gathering of events before a move
        size_t roomBytes = size_t{1} << 20;        // zeros written ahead of the appends
    };

    enum class Outcome { Durable, NoSpace, Failed, TooFar, Stopped };
    using Done = std::function<void(Outcome)>;

    // The journal of the register at `dbPath`. Moves what an earlier run left in it into the
    // trail, then starts a new generation; throws (std::runtime_error) when it cannot, so that
    // the server does not serve without it.
    AccessJournal(const std::string& dbPath, Limits limits, Checkpointer& checkpointer);
    ~AccessJournal();  // Stop()
    AccessJournal(const AccessJournal&) = delete;
    AccessJournal& operator=(const AccessJournal&) = delete;

    // Appends the event; `done` is called, on the journal's thread or this one, once the event
    // is durable or cannot be made so. Thread-safe.
    void Append(const AuditEvent& event, Done done);
    // When no append is under way or waiting, writes the event on this thread at once and
    // says how it went: a lone reader is spared the hand-over to the journal's thread and
    // back. None when the event must take its turn through Append. Thread-safe.
    std::optional<Outcome> TryAppendNow(const AuditEvent& event);
    // Finishes the appends under way and refuses later ones (Stopped).
    void StopAppending();
    // StopAppending, then moves into the trail what it can and ends both threads. What stays
    // in the journal (the register refusing writes) is moved at the next start.
    void Stop();
    // Events on disk, not yet in the trail.
    size_t Waiting() const;

    static std::string PathFor(const std::string& dbPath) { return dbPath + "-reads"; }

private:
    struct Pending {
        std::string record;
        Done done;
    };

    void Recover();
    // Replaces the file with an empty one of a new generation. Called with no append under
    // way.
    void Renew();
    void RunAppends();
    // Writes the records of `events` at the durable end; called with the lock held and no
    // write under way, it releases the lock meanwhile.
    Outcome Write(const std::string& bytes, size_t events, std::unique_lock<std::mutex>& lock);
    void RunMoves();
    // Ends the appends' pause for a new file. Called with the lock held.
    void ResumeAppends();
    // Moves the whole records of [from, to) into the trail, at most moveBatch of them, and
    // records the new offset in the same transaction; the offset reached. Throws SqlError.
    size_t Move(size_t from, size_t to, size_t& events);
    // Reads [from, to) of the file; false on a read error.
    bool ReadAt(size_t from, size_t to, std::string& out) const;
    // Whether [from, to) of the file holds zeros only: the room of the appends.
    bool OnlyRoom(size_t from, size_t to) const;
    // Writes zeros past the file's end up to at most `target` (and maxBytes), then learns the
    // file's length. Called with no other write under way; a failure (a full disk) leaves the
    // room as far as it got.
    void GrowRoom(size_t target);
    void LearnLength();

    const std::string path_;
    const Limits limits_;
    DbHandle db_;
    Statement begin_, stage_, moveEvents_, clear_, mark_, commit_;
    mutable std::mutex mutex_;
    std::condition_variable queued_, appended_, idle_;
    std::vector<Pending> queue_;
    int fd_ = -1;
    JournalGeneration generation_{};
    size_t end_ = 0;            // the durable end of the file
    size_t room_ = 0;           // the file's length: past end_ only zeros
    bool roomFailing_ = false;  // the last growth failed (said once until one succeeds)
    size_t moved_ = 0;          // the offset the trail has taken it to
    size_t waiting_ = 0;
    bool writing_ = false, renewing_ = false, appendsStopped_ = false, stopping_ = false;
    std::thread appender_, mover_;
};

}  // namespace server
