#pragma once
// SIGINT and SIGTERM, taken by a thread of their own: the server stops at the first, whatever
// it is doing then, an upgrade of the register at start included.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace server {

class StopSignal {
public:
    // Blocks both signals in this thread and in the threads it starts from now on.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Set once a signal came.
    const std::atomic<bool>& Requested() const { return requested_; }
    // Until a signal comes.
    void Wait();

private:
    sigset_t signals_;
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable came_;
    std::thread thread_;
};

}  // namespace server
