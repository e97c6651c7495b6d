#pragma once
// Access events (a patient's record retrieved) on their way into the audit trail: queued in
// memory and written by one thread in batches, so that a retrieve costs no write of its own.
// An event is written within a second of its read; Stop writes what is still queued. None is
// dropped: when the queue is full a reader waits for room, and after maxWait it is told that
// its event was not taken, so that it can refuse the read.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "server/audit.h"
#include "server/checkpointer.h"

namespace server {

class AccessLog {
public:
    struct Limits {
        size_t maxQueued = 100000;                // events in memory, not yet written
        size_t batch = 50000;                     // written at once without waiting further
        std::chrono::milliseconds delay{600};     // the longest an event waits for its batch
        std::chrono::milliseconds maxWait{5000};  // the longest a reader waits for room
    };

    // Opens its own connection to the register through `checkpointer`, which copies its
    // commits; throws SqlError when it cannot.
    AccessLog(Limits limits, Checkpointer& checkpointer);
    ~AccessLog();  // Stop()
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    // Queues the event; false when the queue stayed full for maxWait or the log has stopped.
    bool Record(AuditEvent event);
    // Events taken but not yet in the trail.
    size_t Waiting();
    // Writes every queued event and ends the writing thread. What cannot be written even
    // then goes to standard error, one line each, so that no event is lost unseen.
    void Stop();

private:
    void Run();
    // True when the batch was written, in one transaction; on failure it says why on
    // standard error.
    bool Write(const std::vector<AuditEvent>& batch);
    void Report(const std::vector<AuditEvent>& unwritten);

    const Limits limits_;
    DbHandle db_;
    Statement begin_, stage_, move_, clear_, commit_;
    std::mutex mutex_;
    std::condition_variable queued_, room_;
    std::vector<AuditEvent> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace server
