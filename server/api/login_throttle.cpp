/*
 * Keeps two tables of login failures, keyed by address and by account, under one mutex. Login asks
 * Wait or AddressWait before checking a password, then reports Failed or Succeeded. Each failure
 * past a free count doubles the entry's block. Account entries also keep a five-minute-step hour
 * of failures, which CeilingWait compares with the ceiling. Each table has a fixed size cap, and
 * when it is reached, stale or unblocked entries are dropped.
 */
#include "server/api/login_throttle.h"

#include <algorithm>
#include <numeric>

namespace server {
namespace {

constexpr size_t kMaxEntries = 100000;
constexpr Clock::duration kStep = std::chrono::minutes(5);

// Counts whole five-minute steps since the clock's zero, so two instants in the same step give the
// same number.
int64_t StepOf(Clock::time_point at) { return at.time_since_epoch() / kStep; }

}  // namespace

void LoginThrottle::HourOfFailures::Add(Clock::time_point now) {
    const int64_t current = StepOf(now);
    // Steps that passed without a failure start from zero.
    for (int64_t passed = std::min<int64_t>(current - step, kSteps); passed > 0; --passed) {
        std::rotate(counts.begin(), counts.begin() + 1, counts.end());
        counts.back() = 0;
    }
    step = current;
    // The count saturates instead of wrapping past 65535.
    if (counts.back() < UINT16_MAX) ++counts.back();
}

int LoginThrottle::HourOfFailures::Total(Clock::time_point now) const {
    const int64_t passed = StepOf(now) - step;
    if (passed >= kSteps) return 0;
    // Steps that passed since the last Add fall out of the window: with 3 passed, only
    // counts[3..12] are summed.
    return std::accumulate(counts.begin() + passed, counts.end(), 0);
}

LoginThrottle::LoginThrottle(const Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

Clock::duration LoginThrottle::AddressWait(const std::string& address) {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    return Remaining(addresses_, address, now);
}

Clock::duration LoginThrottle::Wait(const std::string& account, const std::string& address) {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    // The address's own block and the account's ceiling wait always apply; the account's own block
    // applies only to addresses that failed within `memory`.
    const auto own = std::max(Remaining(addresses_, address, now), CeilingWait(account, now));
    if (!HasFailed(address, now)) return own;
    return std::max(own, Remaining(accounts_, account, now));
}

void LoginThrottle::Failed(const std::string& account, const std::string& address) {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    Record(addresses_, address, limits_.freeAddressFailures, limits_.maxAddressBlock, now);
    // Record gives null when the account table is full, and the failure is then not added to the
    // hour.
    if (Failures* failures =
            Record(accounts_, account, limits_.freeAccountFailures, limits_.maxAccountBlock, now))
        failures->hour.Add(now);
}

void LoginThrottle::Succeeded(const std::string& account) {
    std::lock_guard lock(mutex_);
    const auto it = accounts_.find(account);
    if (it == accounts_.end()) return;
    // The address table is left untouched, so the address's failures still count.
    it->second.count = 0;
    it->second.blockedUntil = {};
}

Clock::duration LoginThrottle::Remaining(const Table& table, const std::string& key,
                                         Clock::time_point now) const {
    const auto it = table.find(key);
    // A missing entry, or one whose block has passed, gives zero.
    return it != table.end() && it->second.blockedUntil > now ? it->second.blockedUntil - now
                                                              : Clock::duration{};
}

bool LoginThrottle::HasFailed(const std::string& address, Clock::time_point now) const {
    const auto it = addresses_.find(address);
    return it != addresses_.end() && now - it->second.last <= limits_.memory;
}

Clock::duration LoginThrottle::CeilingWait(const std::string& account,
                                           Clock::time_point now) const {
    const auto it = accounts_.find(account);
    if (it == accounts_.end() || it->second.hour.Total(now) <= limits_.accountCeiling) return {};
    // The ceiling wait runs from the account's latest failure from any address.
    const auto until = it->second.last + limits_.ceilingWait;
    return until > now ? until - now : Clock::duration{};
}

LoginThrottle::Failures* LoginThrottle::Record(Table& table, const std::string& key,
                                               int freeFailures, Clock::duration maxBlock,
                                               Clock::time_point now) {
    // When the table is full, entries that are stale or no longer blocked are dropped. A new key
    // that still finds no room is not counted at all.
    if (table.size() >= kMaxEntries) {
        std::erase_if(table, [&](const auto& item) {
            return now - item.second.last > limits_.memory || item.second.blockedUntil <= now;
        });
        if (table.size() >= kMaxEntries && !table.count(key)) return nullptr;
    }
    Failures& failures = table[key];
    // After a silence longer than `memory`, counting starts again from zero.
    if (now - failures.last > limits_.memory) failures.count = 0;
    failures.last = now;
    if (++failures.count <= freeFailures) return &failures;
    // Each failure past the free ones doubles the wait, from one second up to the limit.
    const int doublings = std::min(failures.count - freeFailures - 1, 20);
    failures.blockedUntil =
        now + std::min<Clock::duration>(std::chrono::seconds(1) * (1 << doublings), maxBlock);
    return &failures;
}

}  // namespace server
