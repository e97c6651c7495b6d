#pragma once
// The threads that run requests which may take long (a client's SQL), apart from the threads
// that read requests and answer the quick ones, so that a slow statement never holds up a
// retrieve or a login. No session and no account runs more than its share at once: a request
// over its share waits its turn, and one that waits too long is refused. Each thread keeps its
// own database connection warm, so work goes to the thread that was busy last. A thread of its
// own refuses what has waited too long, even while every worker is busy.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/api/clock.h"

namespace server {

class StatementPool {
public:
    struct Limits {
        unsigned threads = 8;
        unsigned perSession = 2;
        unsigned perAccount = 4;
        std::chrono::milliseconds maxWait{10000};
    };
    struct Task {
        uint32_t session = 0;
        int64_t account = 0;
        std::function<void()> run;     // on a pool thread
        std::function<void()> refuse;  // instead of run: waited too long, or the pool stops
    };

    StatementPool(const Clock& clock, Limits limits);
    ~StatementPool();
    StatementPool(const StatementPool&) = delete;
    StatementPool& operator=(const StatementPool&) = delete;

    // Queues the task; false (and nothing called) once the pool stops.
    bool Submit(Task task);
    // Refuses what waits, lets what runs finish, and ends the threads.
    void Stop();
    // Refuses the tasks that have waited too long (all of them once the pool stops). The
    // pool's own thread calls it when the first of them is due.
    void RefuseOverdue();

private:
    struct Waiting {
        Task task;
        Clock::time_point deadline;
    };
    struct Thread {
        std::condition_variable wake;
        bool woken = false;
        std::thread thread;
    };
    void Work(Thread& self);
    void RunNext(std::unique_lock<std::mutex>& lock, std::deque<Waiting>::iterator next);
    // Waits, as the most recently idle thread, for work or the stop.
    void Rest(Thread& self, std::unique_lock<std::mutex>& lock);
    // Refuses each task when its wait is over, and every one that waits at the stop.
    void Watch();
    // The first waiting task within its shares, or end().
    std::deque<Waiting>::iterator NextEligible();
    // Takes the tasks past their deadline (all of them once stopping) out of the queue.
    std::vector<Task> TakeExpired(Clock::time_point now);

    const Clock& clock_;
    const Limits limits_;
    std::mutex mutex_;
    std::deque<Waiting> waiting_;  // in the order of their deadlines
    std::unordered_map<uint32_t, unsigned> runningPerSession_;
    std::unordered_map<int64_t, unsigned> runningPerAccount_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Thread>> threads_;
    std::vector<Thread*> idle_;  // the most recently idle last
    std::condition_variable watchWake_;
    std::thread watch_;
};

}  // namespace server
