#include "server/api/snils_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "orm/json.h"
#include "orm/snils.h"
#include "server/api/json_writer.h"
#include "server/api/write_values.h"
#include "server/store/audit.h"
#include "server/store/database.h"
#include "server/store/transaction.h"
#include "server/store/valid_utf8.h"

namespace server {
namespace {

constexpr size_t kMaxBodyBytes = 256;

// The other organisations keeping the person on their register, each once, with the earliest
// date it was taken on there. The organisations are walked one by one, each with a seek of its
// own entries of the (MO, SS) index: the time depends on how many organisations there are and
// on the exact matches, not on any other patient. A registration ended (Uchet_snat set) is no
// observation: it tells nothing the clerk needs and would say where a person was once treated.
constexpr std::string_view kElsewhereSql =
    "SELECT min(p.ID), m.Name, min(NULLIF(p.Uchet_vzat, '')) FROM MO m CROSS JOIN "
    "main.Patients p INDEXED BY IndexPatientsMOSS WHERE p.MO = m.ID AND p.SS IN (?1, ?2) "
    "AND m.ID <> ?3 AND Date(p.Uchet_snat) IS NULL GROUP BY m.ID ORDER BY m.ID LIMIT 5";

struct Registration {
    int64_t patient = 0;
    std::string organisation, taken;
};

// The SNILS the body names; nothing when it names none, or more than it.
std::optional<std::string> SnilsOfBody(const orm::TableDef& patients, std::string_view body) {
    if (body.size() > kMaxBodyBytes) return std::nullopt;
    const WriteValues values = ReadWriteValues(patients, body);
    if (!values.error.empty() || values.assignments.size() != 1) return std::nullopt;
    const Assignment& only = values.assignments.front();
    const auto* text = std::get_if<std::string>(&only.value);
    if (only.column != patients.FindColumn("SS") || !text) return std::nullopt;
    return orm::ValidSnilsDigits(*text);
}

std::vector<Registration> FindElsewhere(sqlite3* db, const std::string& digits, int64_t own) {
    Statement find(db, kElsewhereSql);
    const std::string masked = orm::MaskedSnils(digits);
    find.Bind(1, masked).Bind(2, digits).Bind(3, own);
    std::vector<Registration> found;
    while (find.Step()) found.push_back({find.Int(0), find.Text(1), find.Text(2)});
    return found;
}

// One event for each record disclosed, or one naming no record when nothing was.
void RecordCheck(sqlite3* db, const ApiRequest& request, const SessionInfo& session,
                 const std::string& digits, const std::vector<Registration>& found) {
    Statement insert(db, kInsertAuditEvent);
    std::string changes = "{\"SnilsCheck\":";
    orm::AppendJsonString(changes, orm::MaskedSnils(digits));
    changes += "}";
    AuditEvent event{SystemClock::now(),
                     {session.logonName, session.moId, request.peer},
                     "Patients",
                     0,
                     "read",
                     changes};
    if (found.empty()) AppendAuditEvent(insert, event);
    for (const Registration& registration : found) {
        event.rowId = registration.patient;
        AppendAuditEvent(insert, event);
    }
}

// The result table of the protocol, in its non-expanded layout.
std::string ResultTable(const std::vector<Registration>& found) {
    std::string body = "{\"fieldCount\":2,\"values\":[\"Organisation\",\"Taken\"";
    for (const Registration& registration : found) {
        body += ',';
        orm::AppendJsonString(body, ValidUtf8(registration.organisation));
        body += ',';
        orm::AppendJsonString(body, ValidUtf8(registration.taken));
    }
    return body + "],\"rowCount\":" + std::to_string(found.size()) + "}";
}

}  // namespace

SnilsChecks::SnilsChecks(const Clock& clock, const orm::TableDef& patients, int patientsTable,
                         SnilsCheckLimits limits)
    : clock_(clock), patients_(patients), patientsTable_(patientsTable), limits_(limits) {}

Clock::duration SnilsChecks::Take(int64_t account) {
    using Periods = std::chrono::duration<double, Clock::duration::period>;
    const Clock::time_point now = clock_.Now();
    const double burst = limits_.burst;
    std::lock_guard lock(mutex_);
    auto bucket = buckets_.find(account);
    if (bucket == buckets_.end()) {
        if (buckets_.size() >= limits_.maxAccounts) {
            std::erase_if(buckets_, [&](const auto& entry) {
                return entry.second.tokens + (now - entry.second.updated) / limits_.refill >= burst;
            });
        }
        if (buckets_.size() >= limits_.maxAccounts) return limits_.refill;
        bucket = buckets_.emplace(account, Bucket{burst, now}).first;
    }
    Bucket& b = bucket->second;
    b.tokens = std::min(burst, b.tokens + Periods(now - b.updated) / Periods(limits_.refill));
    b.updated = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return Clock::duration::zero();
    }
    return std::chrono::duration_cast<Clock::duration>((1 - b.tokens) * Periods(limits_.refill));
}

ApiResponse SnilsChecks::Answer(sqlite3* db, const ApiRequest& request, const SessionInfo& session,
                                bool damaged) {
    if (request.method != "POST") return ErrorResponse(400, "Bad Request: POST the SNILS");
    if (!session.rights.Allows(Verb::Post, patientsTable_) ||
        (!session.isAdmin && session.moId == 0))
        return ErrorResponse(403, "Forbidden");
    const std::optional<std::string> digits = SnilsOfBody(patients_, request.body);
    if (!digits)
        return ErrorResponse(400,
                             "Bad Request: нужен один верный СНИЛС, {\"SS\":\"000-000-000 00\"}");
    if (const Clock::duration wait = Take(session.userId); wait > Clock::duration::zero()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        return ErrorResponse(429, "слишком много проверок СНИЛС подряд, повторите через " +
                                      std::to_string(seconds) + " с");
    }
    if (damaged)
        return ErrorResponse(503,
                             "Реестр на сервере поврежден: проверку СНИЛС нельзя записать в "
                             "журнал. Сообщите администратору.");
    std::vector<Registration> found;
    // The answer leaves only once the trail holds the check.
    Transaction transaction(db, Transaction::Kind::Write);
    found = FindElsewhere(db, *digits, session.moId);
    RecordCheck(db, request, session, *digits, found);
    transaction.Commit();
    ApiResponse response;
    response.body = ResultTable(found);
    return response;
}

}  // namespace server
