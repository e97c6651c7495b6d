#pragma once
// The register's soundness as the server knows it: a quick integrity check runs in the
// background when the server starts, so that a large register is served meanwhile. A register
// damaged inside its pages is still read, but writes are refused: each would build on pages
// that may be wrong. The log says what the check found.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "server/store/database.h"

namespace server {

class IntegrityWatch {
public:
    enum class State { Checking, Sound, Damaged, Unknown };

    // Starts the check on a read-only connection of its own.
    explicit IntegrityWatch(const std::string& dbPath);
    // Ends a check still under way at once.
    ~IntegrityWatch();
    IntegrityWatch(const IntegrityWatch&) = delete;
    IntegrityWatch& operator=(const IntegrityWatch&) = delete;

    State Current() const { return state_.load(); }
    bool Damaged() const { return Current() == State::Damaged; }
    // "checking", "ok", "damaged", or "unknown" when the check could not run.
    const char* Name() const;

private:
    void Run(const std::string& dbPath);

    std::atomic<State> state_{State::Checking};
    std::mutex mutex_;
    sqlite3* running_ = nullptr;  // the check's connection while it runs
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace server
