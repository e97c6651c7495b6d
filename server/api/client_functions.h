#pragma once
// SQL functions whose work a client statement's time limit must bound. SQLite's own instr,
// replace, trim with a set of characters, LIKE and GLOB take time that grows with the product
// of their two texts' lengths, and SQLite calls no progress handler inside one function: one
// call on values of a few megabytes ran for minutes, past the time limit and past SIGTERM.
// On the connections that run client SQL they are replaced by versions giving the same
// results: instr and replace search in linear time, and trim, LIKE and GLOB end the statement
// with SQLITE_INTERRUPT once its deadline has passed.
#include <sqlite3.h>

#include <atomic>
#include <chrono>

namespace server {

// When the client statement running on a connection must end: past its time limit, or at
// once when the server stops. Used by the connection's thread only; `stopping` by any.
class StatementDeadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit StatementDeadline(const std::atomic<bool>& stopping) : stopping_(stopping) {}
    // Limits what runs from now until End.
    void Start(std::chrono::milliseconds limit) {
        deadline_ = Clock::now() + limit;
        limited_ = true;
    }
    void End() { limited_ = false; }
    // Whether a limited statement must end now.
    bool Passed() const {
        return limited_ && (stopping_.load(std::memory_order_relaxed) || Clock::now() > deadline_);
    }

private:
    const std::atomic<bool>& stopping_;
    bool limited_ = false;
    Clock::time_point deadline_{};
};

// The longest LIKE or GLOB pattern of a client statement, in bytes; a longer one is an error.
inline constexpr int kMaxPatternBytes = 1000;

// Replaces instr, replace, trim, ltrim and rtrim of two arguments, like and glob on `db` by
// the bounded versions, and limits patterns to kMaxPatternBytes. `deadline` must outlive `db`.
void InstallClientFunctions(sqlite3* db, const StatementDeadline& deadline);

}  // namespace server
