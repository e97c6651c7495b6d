#pragma once
// The register's REST API: routes of the RESTful JSON protocol over one SQLite database.
// Transport-free: the HTTP layer hands in the raw request target and body.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orm/model.h"
#include "server/login_throttle.h"
#include "server/query_params.h"
#include "server/sessions.h"

namespace server {

struct ApiConfig {
    std::string dbPath;
    int statementTimeLimitMs = 10000;       // per client SELECT
    int sessionTimeoutOverrideSeconds = 0;  // > 0 replaces every group's time-out (tests)
};

struct ApiRequest {
    std::string_view method;
    std::string_view target;  // request target without the leading '/', still percent-encoded
    std::string_view body;
    std::string peer;  // client address, for the login slow-down
};

struct ApiResponse {
    int status = 200;
    std::string body;
    const char* contentType = "application/json; charset=UTF-8";
    std::string location;
    const char* allow = nullptr;  // the Allow header of a 405 for an unknown method
};

// The methods the protocol uses, as an Allow header lists them.
inline constexpr const char* kProtocolMethods = "GET, POST, PUT, DELETE";

// The protocol's error body: {CR LF "errorCode":n, CR LF "errorText":"…" CR LF}.
ApiResponse ErrorResponse(int status, std::string_view text);

class Worker;

// An AuthUser row with what a session of it needs.
struct Account {
    SessionInfo info;
    std::string display, hash;
    int timeoutMinutes = 0;
};

class Api {
public:
    explicit Api(ApiConfig config);
    ~Api();
    // Thread-safe; each calling thread gets its own database connection.
    ApiResponse Handle(const ApiRequest& request);
    // The counter of the Server-InternalState header, bumped on each write.
    uint64_t InternalState() const { return internalState_.load(std::memory_order_relaxed); }

private:
    friend class Worker;
    Worker& ThisThreadWorker();
    ApiResponse Auth(Worker& worker, const ApiRequest& request, std::string_view query);
    ApiResponse Logout(const ApiRequest& request, const AuthParameters& auth);
    ApiResponse Login(Worker& worker, const ApiRequest& request, const AuthParameters& auth);
    bool ProofMatches(const AuthParameters& auth, std::string_view logonName,
                      std::string_view hash) const;
    ApiResponse Welcome(Account account);

    ApiConfig config_;
    std::unique_ptr<orm::TSQLModel> model_;
    SessionStore sessions_;
    LoginThrottle throttle_;
    std::atomic<uint64_t> internalState_{0};
    uint64_t instance_;
};

}  // namespace server
