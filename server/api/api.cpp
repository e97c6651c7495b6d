/*
 * Implements the transport-free API. Begin refuses methods outside the protocol with 405, answers
 * GET health on the spot, and routes everything else on this thread's plain worker. A client
 * SELECT comes back as a DeferredRequest whose run later executes it on the reader worker of its
 * session. Workers are kept per thread and per Api instance, and all of them share context_. Read
 * events go through the access journal, and RefusalOf turns its outcomes into the 507 or 503 sent
 * in place of the card.
 */
#include "server/api/api.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orm/json.h"
#include "server/api/api_error.h"
#include "server/api/snils_check.h"
#include "server/api/worker.h"
#include "server/store/sqlite_memory.h"
#include "server/store/valid_utf8.h"

namespace server {
namespace {

// Less free space than this counts as a full disk for the health answer.
constexpr int64_t kDiskFullBytes = int64_t{1} << 20;

// Each Api gets its own number, so a thread's worker slot can tell that it was filled for an
// earlier Api.
std::atomic<uint64_t> nextInstance{1};

bool IsProtocolMethod(std::string_view method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

}  // namespace

ApiResponse ErrorResponse(int status, std::string_view text) {
    ApiResponse response;
    response.status = status;
    // The errorCode always equals the HTTP status.
    response.body = "{\r\n\"errorCode\":" + std::to_string(status) + ",\r\n\"errorText\":";
    // The text may echo what the request named, in any bytes.
    const std::string valid = ValidUtf8(text);
    orm::AppendJsonString(response.body, valid);
    response.body += "\r\n}";
    return response;
}

ApiResponse Ok(std::string body) {
    ApiResponse response;
    response.body = std::move(body);
    return response;
}

Api::Api(ApiConfig config, const Clock& clock)
    : config_(std::move(config)),
      model_(orm::CreateModel()),
      sessions_(clock, config_.maxSessionsPerAccount),
      throttle_(clock),
      answerMemory_(config_.answerMemoryBytes, config_.answerMemoryPerAccountBytes),
      heapTrim_(answerMemory_, clock, {}),
      diskRoom_(config_.dbPath, {ReserveBytes(config_.maxLogBytes), config_.freeSpaceWarningBytes}),
      integrity_(config_.dbPath),
      checkpointer_(config_.dbPath, {config_.durability, config_.maxLogBytes,
                                     std::chrono::milliseconds(config_.statementTimeLimitMs)}),
      journal_(config_.dbPath, config_.readJournal, checkpointer_),
      snilsChecks_(std::make_unique<SnilsChecks>(
          clock, model_->Tables()[static_cast<size_t>(model_->TableIndex("Patients"))],
          model_->TableIndex("Patients"))),
      instance_(nextInstance++),
      context_{config_,       *model_,   RuleTables(*model_), checkpointer_, integrity_,
               answerMemory_, stopping_, internalState_,      running_} {
    // One statement must not take the machine's memory: past this, SQLite fails the
    // allocation and the statement ends with an error (the limit is the process's).
    LimitSqliteMemory(static_cast<int64_t>(config_.sqliteMemoryBytes));
}

Api::~Api() = default;

Worker& Api::ThisThreadWorker(bool scoped) {
    struct Slot {
        uint64_t instance = 0;
        std::unique_ptr<Worker> plain, scoped;
    };
    thread_local Slot slot;
    // The thread_local slot outlives any one Api, so workers built for another instance, whose
    // context belongs to that Api, are dropped before new ones are made.
    if (slot.instance != instance_) {
        slot.plain.reset();
        slot.scoped.reset();
        slot.instance = instance_;
    }
    std::unique_ptr<Worker>& worker = scoped ? slot.scoped : slot.plain;
    // Built lazily, once per thread for each of the plain and scoped kinds.
    if (!worker) worker = std::make_unique<Worker>(context_, scoped);
    return *worker;
}

// A nonzero readScope selects the scoped worker.
Worker& Api::Reader(const SessionInfo& session) { return ThisThreadWorker(session.readScope != 0); }

namespace {

// What a retrieve answers instead of its card when the read event cannot be kept.
std::optional<ApiResponse> RefusalOf(AccessJournal::Outcome outcome) {
    using Outcome = AccessJournal::Outcome;
    // Only Durable lets the card go out. Every other outcome becomes an error answer.
    switch (outcome) {
        case Outcome::Durable:
            return std::nullopt;
        case Outcome::NoSpace:
            return ErrorResponse(507,
                                 "Insufficient Storage: на диске сервера нет места, чтобы "
                                 "записать просмотр карточки в журнал, поэтому карточка не "
                                 "открыта. Сообщите администратору сервера.");
        case Outcome::Failed:
            return ErrorResponse(503,
                                 "Service Unavailable: the journal of reads cannot be written; "
                                 "try again in a moment");
        case Outcome::TooFar:
            return ErrorResponse(503,
                                 "Service Unavailable: the audit trail cannot keep up; try again "
                                 "in a moment");
        // Stopped falls through to the stopping answer after the switch, which also covers any
        // value outside the enum.
        case Outcome::Stopped:
            break;
    }
    return ErrorResponse(503, "Service Unavailable: the server is stopping");
}

}  // namespace

bool Api::RecordNow(const AuditEvent& event, std::optional<ApiResponse>& refusal) {
    // No outcome means the journal was busy. In that case refusal is left untouched and the caller
    // must go through Record.
    const std::optional<AccessJournal::Outcome> outcome = journal_.TryAppendNow(event);
    if (outcome) refusal = RefusalOf(*outcome);
    return outcome.has_value();
}

void Api::Record(const AuditEvent& event, std::function<void(std::optional<ApiResponse>)> done) {
    journal_.Append(event, [done = std::move(done)](AccessJournal::Outcome outcome) {
        done(RefusalOf(outcome));
    });
}

void Api::StopStatements() {
    // The flag is raised before interrupting, so statements that check it from now on are refused.
    stopping_ = true;
    running_.InterruptAll();
}

ApiStart Api::Begin(const ApiRequest& request) {
    // The method is checked before any routing. For example, PATCH gets "Method Not Allowed:
    // PATCH" together with the Allow header.
    if (!IsProtocolMethod(request.method)) {
        ApiResponse refused =
            ErrorResponse(405, "Method Not Allowed: " + std::string(request.method));
        refused.allow = kProtocolMethods;
        return refused;
    }
    return Guarded(config_.maxAnswerBytes, [&]() -> ApiStart {
        // The target splits at its first '?'. For example, "Patients?x=1" gives the path
        // "Patients" and the query "x=1". Without a '?', substr(0, npos) yields the whole target
        // and the query is empty.
        const size_t question = request.target.find('?');
        const std::string_view path = request.target.substr(0, question);
        // Health is answered before routing, so it needs no session.
        if (path == "health" && request.method == "GET") return Health();
        const std::string_view query = question == std::string_view::npos
                                           ? std::string_view()
                                           : request.target.substr(question + 1);
        Routed routed = Route(ThisThreadWorker(false), request, path, query);
        if (auto* response = std::get_if<ApiResponse>(&routed)) return std::move(*response);
        DeferredSelect select = std::get<DeferredSelect>(std::move(routed));
        // The session and account are copied out before select moves into the lambda, so that the
        // caller can apply their shares.
        const uint32_t session = select.session.id;
        const int64_t account = select.session.userId;
        return DeferredRequest{
            session, account, [this, select = std::move(select)] {
                return Guarded(config_.maxAnswerBytes, [&]() -> ApiResponse {
                    return Reader(select.session).RunSelect(select.session, select.sql);
                });
            }};
    });
}

ApiResponse Api::Health() {
    std::string good, failed;
    // This is the thread worker's cached statement. It is reset after the loop so the next call
    // can step it again.
    Statement& backups = ThisThreadWorker(false).Cached(
        "SELECT Name, Value FROM Options WHERE Name IN ('LastBackup', 'LastBackupFailure') "
        "ORDER BY ID");
    while (backups.Step()) (backups.Text(0) == "LastBackup" ? good : failed) = backups.Text(1);
    backups.Reset();
    const int64_t free = diskRoom_.Free();
    // A negative free figure counts as unknown, not full. For example, 512 KiB free is under 1 MiB
    // and so counts as full.
    const bool diskFull = free >= 0 && free < kDiskFullBytes;
    const bool canWrite = !integrity_.Damaged() && !diskFull && !stopping_.load();
    // Both rows begin with their time, in one shape: the later sorts last.
    const bool lastFailed = failed.substr(0, 20) > good.substr(0, 20);
    std::string body =
        std::string("{\"canWrite\":") + (canWrite ? "true" : "false") + ",\"integrity\":\"" +
        integrity_.Name() + "\",\"diskFull\":" + (diskFull ? "true" : "false") +
        ",\"freeBytes\":" + std::to_string(free) +
        ",\"logBytes\":" + std::to_string(checkpointer_.LogBytes()) +
        ",\"readEventsWaiting\":" + std::to_string(journal_.Waiting()) +
        ",\"lastBackupFailed\":" + (lastFailed ? "true" : "false") + ",\"lastGoodBackup\":";
    orm::AppendJsonString(body, good);
    body += ",\"lastBackupFailure\":";
    orm::AppendJsonString(body, failed);
    body += "}";
    ApiResponse response = Ok(std::move(body));
    // The full body is still sent with the 503, so a monitor sees why writing is refused.
    response.status = canWrite ? 200 : 503;
    return response;
}

}  // namespace server
