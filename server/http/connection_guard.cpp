/*
 * Follows every open connection with its current deadline and runs a watchdog thread that shuts
 * the sockets of overdue ones. Admit, Opened and Closed work on the counts in `open_` and
 * `perAddress_` under `mutex_`. The phase calls RequestStarted, Working, Sending and Idle only
 * store a connection's atomic deadline, so they take no lock. The watchdog starts in the
 * constructor, wakes every 200 ms to call ShutOverdue, and stops when the destructor sets
 * `stopping_` and joins it.
 */
#include "server/http/connection_guard.h"

#include <sys/socket.h>

#include <algorithm>

namespace server {
namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(200);
// Zero means no deadline: Working stores it while a request is being worked on, ShutOverdue skips
// it and RequestStarted replaces it.
constexpr int64_t kNoDeadline = 0;

int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

}  // namespace

class ConnectionGuard::Tracked {
public:
    Tracked(std::string address, int socket) : address(std::move(address)), socket(socket) {}
    const std::string address;
    const int socket;
    std::atomic<int64_t> deadline{kNoDeadline};  // steady clock ticks
    bool shut = false;                           // under the guard's mutex
};

ConnectionGuard::ConnectionGuard(const Clock& clock, ConnectionLimits limits)
    : clock_(clock), limits_(limits), watchdog_([this] { Watch(); }) {}

ConnectionGuard::~ConnectionGuard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    watchdog_.join();
}

bool ConnectionGuard::Admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = perAddress_.find(address);
    const unsigned held = it == perAddress_.end() ? 0 : it->second;
    // Example with the defaults of 1000 connections and a reserve of 100, so 900 shared places:
    // with 900 open, an address that already holds one is refused, while a new address is taken
    // until 1000 are open.
    if (open_.size() >= limits_.maxConnections || held >= limits_.maxPerAddress) return false;
    // The min keeps a reserve above maxConnections from wrapping the unsigned subtraction; such a
    // reserve leaves zero shared places.
    const size_t shared =
        limits_.maxConnections - std::min(limits_.reserve, limits_.maxConnections);
    return held == 0 || open_.size() < shared;
}

ConnectionGuard::Tracked* ConnectionGuard::Opened(const std::string& address, int socket) {
    auto tracked = std::make_unique<Tracked>(address, socket);
    Tracked* connection = tracked.get();
    // The first request's time counts from the moment the connection is taken.
    connection->deadline = Ticks(clock_.Now() + limits_.requestTimeout);
    std::lock_guard lock(mutex_);
    ++perAddress_[address];
    open_.emplace(connection, std::move(tracked));
    return connection;
}

void ConnectionGuard::Closed(Tracked* connection) {
    std::lock_guard lock(mutex_);
    const auto it = perAddress_.find(connection->address);
    // An address is dropped when its count reaches zero, so the map holds only addresses with open
    // connections; Admit reads a missing address as zero.
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    open_.erase(connection);
}

void ConnectionGuard::RequestStarted(Tracked* connection) {
    // The first request counts from the connection's start, a later one from its first line.
    const int64_t due = Ticks(clock_.Now() + limits_.requestTimeout);
    // The loop only brings the deadline forward, or sets one where there was none. Example:
    // accepted at 0 s with a 10 s time-out, first line at 3 s gives 13 s, so 10 s stays; after
    // Idle at 0 s (40 s), a first line at 5 s brings it to 15 s.
    int64_t current = connection->deadline.load();
    while ((current == kNoDeadline || current > due) &&
           !connection->deadline.compare_exchange_weak(current, due)) {
    }
}

void ConnectionGuard::Working(Tracked* connection) { connection->deadline = kNoDeadline; }

void ConnectionGuard::Sending(Tracked* connection) {
    SetDeadline(connection, limits_.sendTimeLimit);
}

void ConnectionGuard::Idle(Tracked* connection) {
    SetDeadline(connection, limits_.idleTimeout + limits_.requestTimeout);
}

void ConnectionGuard::SetDeadline(Tracked* connection, Clock::duration fromNow) {
    connection->deadline = Ticks(clock_.Now() + fromNow);
}

void ConnectionGuard::ShutOverdue() {
    std::lock_guard lock(mutex_);
    const int64_t now = Ticks(clock_.Now());
    for (auto& [key, connection] : open_) {
        const int64_t deadline = connection->deadline.load();
        // The `shut` flag keeps the watchdog from shutting the same socket again on each later
        // pass.
        if (connection->shut || deadline == kNoDeadline || deadline > now) continue;
        // The connection's own thread sees the socket end and closes it; the socket stays
        // open until Closed, which waits for this lock.
        shutdown(connection->socket, SHUT_RDWR);
        connection->shut = true;
    }
}

void ConnectionGuard::Watch() {
    std::unique_lock lock(mutex_);
    // The predicate returns true once `stopping_` is set, which ends the loop; the lock is
    // released around ShutOverdue because it takes the same non-recursive mutex.
    while (!stop_.wait_for(lock, kWatchPeriod, [this] { return stopping_; })) {
        lock.unlock();
        ShutOverdue();
        lock.lock();
    }
}

}  // namespace server
