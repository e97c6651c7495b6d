#pragma once
// Who may hold a connection to the server, and for how long. An address holds only so many
// connections, and the last few free places wait for addresses that hold none yet, so a flood
// from a few machines never keeps a new client out. Every phase of a connection has a
// deadline: the whole request must arrive within the request time-out, an answer must be
// taken within the send time limit, an idle keep-alive connection must bring its next request
// within the idle time-out. A watchdog shuts the socket of a connection past its deadline,
// however slowly it trickles.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "server/api/clock.h"

namespace server {

struct ConnectionLimits {
    unsigned maxConnections = 1000;
    unsigned maxPerAddress = 64;
    unsigned reserve = 100;  // of maxConnections, for addresses that hold no connection yet
    std::chrono::seconds requestTimeout{10};
    std::chrono::seconds idleTimeout{30};
    std::chrono::seconds sendTimeLimit{300};
};

class ConnectionGuard {
public:
    // One open connection, as the guard follows it.
    class Tracked;

    ConnectionGuard(const Clock& clock, ConnectionLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Whether a new connection from `address` may be taken.
    bool Admit(const std::string& address);

    // A connection was taken: its first request is due within the request time-out.
    Tracked* Opened(const std::string& address, int socket);
    // Called before the socket is closed; `connection` is gone afterwards.
    void Closed(Tracked* connection);

    // The first line of a request arrived: the rest is due within the request time-out.
    void RequestStarted(Tracked* connection);
    // The request is complete and being worked on: no deadline.
    void Working(Tracked* connection);
    // The answer is on its way: it must be taken within the send time limit.
    void Sending(Tracked* connection);
    // The answer was taken: the next request is due within the idle and request time-outs.
    void Idle(Tracked* connection);

    // Shuts the socket of each connection past its deadline. The watchdog calls it several
    // times a second.
    void ShutOverdue();

private:
    void SetDeadline(Tracked* connection, Clock::duration fromNow);
    void Watch();

    const Clock& clock_;
    const ConnectionLimits limits_;
    std::mutex mutex_;
    std::unordered_map<const Tracked*, std::unique_ptr<Tracked>> open_;
    std::unordered_map<std::string, unsigned> perAddress_;
    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread watchdog_;
};

}  // namespace server
