/*
 * Runs queued tasks on a fixed set of worker threads that share one mutex, while a separate
 * watcher thread refuses tasks whose wait deadline has passed. Submit appends a task to the deque
 * and wakes the worker that went idle last. Each worker repeatedly takes the first task whose
 * session and account are under their limits, runs it with the lock released, and then lowers the
 * counts. Stop sets the flag, wakes every thread and joins them, and the watcher refuses whatever
 * is still queued.
 */
#include "server/http/statement_pool.h"

#include <algorithm>

namespace server {
namespace {

// Erases a key once its count reaches zero, so the maps hold only sessions and accounts that have
// running tasks.
void Decrement(auto& counts, const auto& key) {
    const auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

// A missing key counts as zero running tasks.
unsigned CountOf(const auto& counts, const auto& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

StatementPool::StatementPool(const Clock& clock, Limits limits) : clock_(clock), limits_(limits) {
    watch_ = std::thread([this] { Watch(); });
    // Starts at least one worker, even when limits.threads is 0.
    for (unsigned i = 0; i < std::max(1u, limits_.threads); ++i) {
        // Each Thread is allocated on the heap, so the reference that its lambda captures stays
        // valid while threads_ grows.
        auto thread = std::make_unique<Thread>();
        Thread& self = *thread;
        threads_.push_back(std::move(thread));
        self.thread = std::thread([this, &self] { Work(self); });
    }
}

StatementPool::~StatementPool() { Stop(); }

bool StatementPool::Submit(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    waiting_.push_back({std::move(task), clock_.Now() + limits_.maxWait});
    // Only a queue going from empty to non-empty wakes the watcher. Otherwise the watcher is
    // already timing the front task, and a new task's deadline is never earlier because maxWait is
    // the same for every task.
    if (waiting_.size() == 1) watchWake_.notify_one();
    // Without an idle worker the task waits until a busy worker finishes and looks again. Setting
    // woken under the lock makes the wait predicate hold even if the notify arrives before the
    // wait.
    if (!idle_.empty()) {
        Thread* warmest = idle_.back();
        idle_.pop_back();
        warmest->woken = true;
        warmest->wake.notify_one();
    }
    return true;
}

void StatementPool::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Busy workers need no notify, because they see stopping_ when they take the lock back
        // after their task.
        for (Thread* thread : idle_) thread->wake.notify_one();
        watchWake_.notify_one();
    }
    // Running tasks finish before the joins return. TakeExpired ignores deadlines once stopping_
    // is set, so the watcher refuses everything that still waits.
    for (const auto& thread : threads_)
        if (thread->thread.joinable()) thread->thread.join();
    if (watch_.joinable()) watch_.join();
}

std::deque<StatementPool::Waiting>::iterator StatementPool::NextEligible() {
    // Scans from the front, so a task blocked by its share is skipped but kept in place. For
    // example, with perSession 2 and session 7 already running two tasks, the queue [7, 9] runs 9
    // first.
    return std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
        return CountOf(runningPerSession_, waiting.task.session) < limits_.perSession &&
               CountOf(runningPerAccount_, waiting.task.account) < limits_.perAccount;
    });
}

std::vector<StatementPool::Task> StatementPool::TakeExpired(Clock::time_point now) {
    std::vector<Task> expired;
    std::erase_if(waiting_, [&](Waiting& waiting) {
        // A deadline equal to now counts as expired.
        if (!stopping_ && waiting.deadline > now) return false;
        expired.push_back(std::move(waiting.task));
        return true;
    });
    return expired;
}

void StatementPool::Work(Thread& self) {
    std::unique_lock lock(mutex_);
    // A worker leaves as soon as it sees stopping_, even if eligible tasks remain; the watcher
    // refuses those.
    while (!stopping_) {
        if (const auto next = NextEligible(); next != waiting_.end())
            RunNext(lock, next);
        else
            Rest(self, lock);
    }
}

void StatementPool::RefuseOverdue() {
    std::vector<Task> expired;
    {
        std::lock_guard lock(mutex_);
        expired = TakeExpired(clock_.Now());
    }
    // Refuse callbacks run without the mutex, so a slow one does not block Submit or the workers.
    for (Task& task : expired) task.refuse();
}

void StatementPool::Watch() {
    for (;;) {
        RefuseOverdue();
        std::unique_lock lock(mutex_);
        // When stopping, the watcher returns only after a pass finds the queue empty.
        if (stopping_) {
            if (waiting_.empty()) return;
        } else if (waiting_.empty()) {
            watchWake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        } else {
            // Every task waits equally long, so the first in the queue is the first due.
            watchWake_.wait_for(lock, waiting_.front().deadline - clock_.Now());
        }
    }
}

void StatementPool::RunNext(std::unique_lock<std::mutex>& lock,
                            std::deque<Waiting>::iterator next) {
    // The task is taken out of the queue before the unlock, so no other worker can pick it.
    Task task = std::move(next->task);
    waiting_.erase(next);
    ++runningPerSession_[task.session];
    ++runningPerAccount_[task.account];
    // The lock is released so that other workers and Submit can proceed during a long task.
    lock.unlock();
    task.run();
    lock.lock();
    Decrement(runningPerSession_, task.session);
    Decrement(runningPerAccount_, task.account);
}

void StatementPool::Rest(Thread& self, std::unique_lock<std::mutex>& lock) {
    // Resetting woken first keeps a stale wake from being taken as a new one.
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken || stopping_; });
    // After a Submit has popped this thread, nothing is left to erase; after a stop, this call
    // removes it from idle_.
    std::erase(idle_, &self);
}

}  // namespace server
