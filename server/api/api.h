#pragma once
// The register's REST API: routes of the RESTful JSON protocol over one SQLite database.
// Transport-free: the HTTP layer hands in the raw request target and body.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orm/model.h"
#include "server/api/answer_memory.h"
#include "server/api/clock.h"
#include "server/api/heap_trim.h"
#include "server/api/login_throttle.h"
#include "server/api/query_params.h"
#include "server/api/sessions.h"
#include "server/api/worker_context.h"
#include "server/store/access_journal.h"
#include "server/store/checkpointer.h"
#include "server/store/disk_room.h"
#include "server/store/integrity_watch.h"
#include "server/store/statement_cache.h"

namespace server {

struct ApiConfig {
    std::string dbPath;
    int statementTimeLimitMs = 10000;  // per client SELECT
    size_t maxSessionsPerAccount = SessionStore::kDefaultMaxPerAccount;
    size_t maxAnswerBytes = size_t{128} << 20;     // one result table
    size_t answerMemoryBytes = size_t{512} << 20;  // all result tables built or being sent
    size_t answerMemoryPerAccountBytes = size_t{128} << 20;  // those of one account
    size_t sqliteMemoryBytes = size_t{512} << 20;  // SQLite's heap, for all statements at once
    Durability durability = Durability::Full;      // of every commit
    int64_t maxLogBytes = int64_t{256} << 20;      // the write-ahead log's bound
    int64_t freeSpaceWarningBytes = kDefaultFreeSpaceWarningBytes;
    StatementCache::Limits statementCache;  // the statements each connection keeps
    AccessJournal::Limits readJournal;
};

struct ApiRequest {
    std::string_view method;
    std::string_view target;  // request target without the leading '/', still percent-encoded
    std::string_view body;
    std::string peer;  // client address, for the login slow-down and the audit trail
    std::optional<std::string> ifMatch;  // the If-Match header, when the request has one
};

struct ApiResponse {
    int status = 200;
    std::string body;
    const char* contentType = "application/json; charset=UTF-8";
    std::string location;
    std::string etag;                     // the entity tag of the record answered or written
    const char* allow = nullptr;          // the Allow header of a 405 for an unknown method
    AnswerCharge charge;                  // the answer memory the body holds until it is sent
    std::optional<AuditEvent> readEvent;  // sent only once this event is durable (Api::Record)
};

// A request whose work may take long: the caller runs it where it holds up no quick request,
// within the shares of its session and account.
struct DeferredRequest {
    uint32_t session = 0;
    int64_t account = 0;
    std::function<ApiResponse()> run;  // thread-safe; throws nothing
};

using ApiStart = std::variant<ApiResponse, DeferredRequest>;

// A routed request: its answer, or the client SELECT to run where it holds up no quick request.
using Routed = std::variant<ApiResponse, DeferredSelect>;

// The methods the protocol uses, as an Allow header lists them.
inline constexpr const char* kProtocolMethods = "GET, POST, PUT, DELETE";

// The protocol's error body: {CR LF "errorCode":n, CR LF "errorText":"…" CR LF}.
ApiResponse ErrorResponse(int status, std::string_view text);
// A 200 answer with this body.
ApiResponse Ok(std::string body = {});

class Worker;
class SnilsChecks;

// An AuthUser row with what a session of it needs.
struct Account {
    SessionInfo info;
    std::string group, display, hash;
    int timeoutMinutes = 0;
};

class Api {
public:
    // `clock` times the sessions and the login slow-down.
    Api(ApiConfig config, const Clock& clock);
    ~Api();
    // Answers the request, or hands back its long part. Thread-safe; each calling thread gets
    // its own database connection.
    ApiStart Begin(const ApiRequest& request);
    // The counter of the Server-InternalState header, bumped on each write.
    uint64_t InternalState() const { return internalState_.load(std::memory_order_relaxed); }
    // Ends every client statement now running, and refuses those that come later: each
    // stops at its next step, whatever function it is in. Call it first when the server stops.
    void StopStatements();
    // Makes the read event of an answer durable, then calls `done` with nothing, or with the
    // refusal to send instead of the answer when the event cannot be kept. `done` may run on
    // another thread, or on this one before Record returns.
    void Record(const AuditEvent& event, std::function<void(std::optional<ApiResponse>)> done);
    // Makes the event durable on this thread when the journal is free, and says so, with the
    // refusal to send instead of the answer, if any, in `refusal`; false when the event must
    // take its turn through Record.
    bool RecordNow(const AuditEvent& event, std::optional<ApiResponse>& refusal);
    // Finishes the read events under way; later retrieves of a patient are refused. Call it
    // before the last suspended connection's answer is needed.
    void StopReads() { journal_.StopAppending(); }
    // Read events on disk in the journal, not yet in the audit trail (for the health figure).
    size_t ReadEventsWaiting() const { return journal_.Waiting(); }
    // Moves the read events still in the journal into the audit trail. Call it once no request
    // runs any more.
    void Close() { journal_.Stop(); }

private:
    // This thread's worker: a scoped one serves only the reads of organisations' sessions.
    Worker& ThisThreadWorker(bool scoped);
    // The worker for the session's reads.
    Worker& Reader(const SessionInfo& session);
    // The answer to a request by its path, from `worker` or from the reader of its session.
    Routed Route(Worker& worker, const ApiRequest& request, std::string_view path,
                 std::string_view query);
    ApiResponse Auth(Worker& worker, const ApiRequest& request, std::string_view query);
    ApiResponse Logout(const ApiRequest& request, const AuthParameters& auth);
    ApiResponse Login(Worker& worker, const ApiRequest& request, const AuthParameters& auth);
    bool ProofMatches(const AuthParameters& auth, std::string_view logonName,
                      std::string_view hash) const;
    ApiResponse Welcome(Account account);
    // GET /health: how the register stands, for an administrator's monitor; no login, and
    // nothing in it names a patient.
    ApiResponse Health();

    ApiConfig config_;
    std::unique_ptr<orm::TSQLModel> model_;
    SessionStore sessions_;
    LoginThrottle throttle_;
    AnswerMemory answerMemory_;
    HeapTrim heapTrim_;  // gives back the heap the answers leave, once quiet
    DiskRoom diskRoom_;
    IntegrityWatch integrity_;
    Checkpointer checkpointer_;  // before journal_, whose last commits it still takes
    AccessJournal journal_;
    std::unique_ptr<SnilsChecks> snilsChecks_;
    std::atomic<uint64_t> internalState_{0};
    uint64_t instance_;
    std::atomic<bool> stopping_{false};  // StopStatements has been called
    RunningStatements running_;
    WorkerContext context_;  // last: it refers to the parts above
};

}  // namespace server
