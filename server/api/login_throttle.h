#pragma once
// The slow-down of password guessing. Failed logins count against the address they came from
// and against the account they reached. A failing address is slowed down hard, whatever names
// it tries and whoever else logs in from it; an account is slowed down softly, and only for
// addresses that have failed before, so that its owner still gets in from a clean one. Past a
// ceiling of failures in the last hour from all addresses together, the account waits after
// each failure from every address, clean ones included: many addresses together then guess
// no faster than one.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/api/clock.h"

namespace server {

class LoginThrottle {
public:
    struct Limits {
        int freeAddressFailures = 20;
        Clock::duration maxAddressBlock = std::chrono::minutes(5);
        int freeAccountFailures = 5;
        Clock::duration maxAccountBlock = std::chrono::seconds(30);
        Clock::duration memory = std::chrono::minutes(15);  // failures older are forgotten
        int accountCeiling = 100;  // failures of one account in the last hour, all addresses
        Clock::duration ceilingWait = std::chrono::seconds(30);  // after each one past it
    };
    explicit LoginThrottle(const Clock& clock) : LoginThrottle(clock, Limits{}) {}
    LoginThrottle(const Clock& clock, Limits limits);

    // How long `address` must still wait before its next login, whatever the account.
    Clock::duration AddressWait(const std::string& address);
    // How long a login of `account` from `address` must still wait (the address's own wait
    // included). `account` names the row reached, or the unknown name tried.
    Clock::duration Wait(const std::string& account, const std::string& address);
    void Failed(const std::string& account, const std::string& address);
    // The right password clears the account's slow-down; its failures of the last hour still
    // count towards the ceiling, so that each login of the owner does not buy guesses anew.
    void Succeeded(const std::string& account);

private:
    // Failures of the last hour in steps of five minutes, the current step last: a failure
    // counts for 60 to 65 minutes.
    struct HourOfFailures {
        static constexpr int kSteps = 13;
        std::array<uint16_t, kSteps> counts{};
        int64_t step = 0;  // the number of the current step since the clock's zero
        void Add(Clock::time_point now);
        int Total(Clock::time_point now) const;
    };
    struct Failures {
        int count = 0;
        Clock::time_point blockedUntil, last;
        HourOfFailures hour;  // kept for accounts only
    };
    using Table = std::unordered_map<std::string, Failures>;

    Clock::duration Remaining(const Table& table, const std::string& key,
                              Clock::time_point now) const;
    bool HasFailed(const std::string& address, Clock::time_point now) const;
    // The wait of every address once the account is past its ceiling, else zero.
    Clock::duration CeilingWait(const std::string& account, Clock::time_point now) const;
    // Counts a failure; null when the table is full of entries still in force.
    Failures* Record(Table& table, const std::string& key, int freeFailures,
                     Clock::duration maxBlock, Clock::time_point now);

    const Clock& clock_;
    Limits limits_;
    std::mutex mutex_;
    Table addresses_, accounts_;
};

}  // namespace server
