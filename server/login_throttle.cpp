/*
 * Counts failed logins per address and per account in two tables under one mutex, turning each
 * failure past a free count into a block that doubles up to a maximum. Failed records into both
 * tables, and AddressWait and Wait read how long a block has left. Wait adds the account's block
 * only for an address with a failure within the memory window. Succeeded clears the account's row
 * and leaves the address's.
 */
#include "server/login_throttle.h"

#include <algorithm>

namespace server {
namespace {

// Bounds each table: when one is full, Record prunes it before adding a key.
constexpr size_t kMaxEntries = 100000;

}  // namespace

LoginThrottle::LoginThrottle(Limits limits) : limits_(limits) {}

SteadyClock::duration LoginThrottle::AddressWait(const std::string& address) {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    return Remaining(addresses_, address, now);
}

SteadyClock::duration LoginThrottle::Wait(const std::string& account, const std::string& address) {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    const auto own = Remaining(addresses_, address, now);
    // An address with no recent failure skips the account's block, so the owner logging in from it
    // is not slowed.
    if (!HasFailed(address, now)) return own;
    return std::max(own, Remaining(accounts_, account, now));
}

void LoginThrottle::Failed(const std::string& account, const std::string& address) {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    Record(addresses_, address, limits_.freeAddressFailures, limits_.maxAddressBlock, now);
    Record(accounts_, account, limits_.freeAccountFailures, limits_.maxAccountBlock, now);
}

void LoginThrottle::Succeeded(const std::string& account) {
    std::lock_guard lock(mutex_);
    accounts_.erase(account);
}

SteadyClock::duration LoginThrottle::Remaining(const Table& table, const std::string& key,
                                               SteadyClock::time_point now) const {
    const auto it = table.find(key);
    return it != table.end() && it->second.blockedUntil > now ? it->second.blockedUntil - now
                                                              : SteadyClock::duration{};
}

bool LoginThrottle::HasFailed(const std::string& address, SteadyClock::time_point now) const {
    const auto it = addresses_.find(address);
    return it != addresses_.end() && now - it->second.last <= limits_.memory;
}

void LoginThrottle::Record(Table& table, const std::string& key, int freeFailures,
                           SteadyClock::duration maxBlock, SteadyClock::time_point now) {
    if (table.size() >= kMaxEntries) {
        std::erase_if(table, [&](const auto& item) {
            return now - item.second.last > limits_.memory || item.second.blockedUntil <= now;
        });
        // Still full after pruning: a new key's failure goes unrecorded, while keys already
        // present keep counting.
        if (table.size() >= kMaxEntries && !table.count(key)) return;
    }
    Failures& failures = table[key];
    // A failure after a quiet gap longer than memory starts the count afresh.
    if (now - failures.last > limits_.memory) failures.count = 0;
    failures.last = now;
    if (++failures.count <= freeFailures) return;
    // Each failure past the free ones doubles the wait, from one second up to the limit.
    const int doublings = std::min(failures.count - freeFailures - 1, 20);
    failures.blockedUntil =
        now + std::min<SteadyClock::duration>(std::chrono::seconds(1) * (1 << doublings), maxBlock);
}

}  // namespace server
