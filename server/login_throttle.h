#pragma once
// The slow-down of password guessing. Failed logins count against the address they came from
// and against the account they reached. A failing address is slowed down hard, whatever names
// it tries and whoever else logs in from it; an account is slowed down softly, and only for
// addresses that have failed before, so that its owner still gets in from a clean one.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

using SteadyClock = std::chrono::steady_clock;

class LoginThrottle {
public:
    struct Limits {
        int freeAddressFailures = 20;
        SteadyClock::duration maxAddressBlock = std::chrono::minutes(5);
        int freeAccountFailures = 5;
        SteadyClock::duration maxAccountBlock = std::chrono::seconds(30);
        SteadyClock::duration memory = std::chrono::minutes(15);  // failures older are forgotten
    };
    LoginThrottle() : LoginThrottle(Limits{}) {}
    explicit LoginThrottle(Limits limits);

    // How long `address` must still wait before its next login, whatever the account.
    SteadyClock::duration AddressWait(const std::string& address);
    // How long a login of `account` from `address` must still wait (the address's own wait
    // included). `account` names the row reached, or the unknown name tried.
    SteadyClock::duration Wait(const std::string& account, const std::string& address);
    void Failed(const std::string& account, const std::string& address);
    // The right password clears the account's failures; the address keeps its own.
    void Succeeded(const std::string& account);

private:
    struct Failures {
        int count = 0;
        SteadyClock::time_point blockedUntil, last;
    };
    using Table = std::unordered_map<std::string, Failures>;

    SteadyClock::duration Remaining(const Table& table, const std::string& key,
                                    SteadyClock::time_point now) const;
    bool HasFailed(const std::string& address, SteadyClock::time_point now) const;
    void Record(Table& table, const std::string& key, int freeFailures,
                SteadyClock::duration maxBlock, SteadyClock::time_point now);

    Limits limits_;
    std::mutex mutex_;
    Table addresses_, accounts_;
};

}  // namespace server
