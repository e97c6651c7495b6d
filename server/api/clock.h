#pragma once
// The time the server's rules read (login slow-down, session time-outs, connection deadlines,
// waiting statements). Each part is handed its clock, so that a test can move time by hand
// instead of sleeping through it.
#include <atomic>
#include <chrono>

namespace server {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point Now() const = 0;
};

// The machine's monotonic clock: what the server runs on.
class RealClock final : public Clock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that stands still until it is moved.
class ManualClock final : public Clock {
public:
    time_point Now() const override { return time_point(duration(ticks_.load())); }
    void Advance(duration by) { ticks_ += by.count(); }

private:
    // Starts a day past the clock's zero, which the parts take for "never".
    std::atomic<duration::rep> ticks_{duration(std::chrono::hours(24)).count()};
};

}  // namespace server
