#pragma once
// POST root/SnilsCheck: whether a person is under observation in another organisation. The
// body names one SNILS ({"SS":"112-233-445 95"}), so that it stays out of the URLs that
// access logs keep. The answer is a result table of the other organisations that keep an
// exact match on their register (its name, "Organisation", and the date it was taken on,
// "Taken"), nothing else, and no row for the asking organisation's own patients. Each check
// is an access event of the audit trail, durable before the answer leaves: who asked, which
// SNILS, which record it disclosed. An account checks only so many numbers a minute, so that
// the register cannot be listed through it.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "server/api/api.h"
#include "server/api/clock.h"
#include "server/api/sessions.h"

namespace server {

inline constexpr std::string_view kSnilsCheckRoute = "SnilsCheck";

// So many checks an account may make at once, and then one more each refill period.
struct SnilsCheckLimits {
    int burst = 10;
    Clock::duration refill = std::chrono::seconds(6);
    size_t maxAccounts = 100000;  // accounts tracked at once; past it, checks are refused
};

class SnilsChecks {
public:
    SnilsChecks(const Clock& clock, const orm::TableDef& patients, int patientsTable,
                SnilsCheckLimits limits = {});

    // Answers the request on `db`, a connection that reads the whole register. `damaged`:
    // the register takes no writes, so no check can be recorded.
    ApiResponse Answer(sqlite3* db, const ApiRequest& request, const SessionInfo& session,
                       bool damaged);

private:
    // How long the account must wait before its next check; zero when it may check now, and
    // then the check is counted.
    Clock::duration Take(int64_t account);

    const Clock& clock_;
    const orm::TableDef& patients_;
    const int patientsTable_;
    const SnilsCheckLimits limits_;
    struct Bucket {
        double tokens = 0;
        Clock::time_point updated;
    };
    std::mutex mutex_;
    std::unordered_map<int64_t, Bucket> buckets_;
};

}  // namespace server
