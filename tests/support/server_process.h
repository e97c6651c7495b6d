#pragma once
// Test support: a real velorum-server on a free loopback port with a temporary database,
// a raw HTTP helper and a signed session that speaks the login handshake itself.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct HttpResponse {
    long status = 0;                             // 0 when the request could not be sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const;  // name in any case; "" when absent
};

// One keep-alive HTTP or HTTPS connection (libcurl easy handle). Not thread-safe: one per
// thread.
class HttpClient {
public:
    // `baseUrl` e.g. "http://127.0.0.1:8088/"; `localAddress` (e.g. "127.0.0.2") makes the
    // requests leave from another loopback address, as from another machine. Over https the
    // server's certificate and host name are checked against the CA of `caFile`; without one
    // nothing is checked, which only serves to see whether a server with a deliberately bad
    // certificate is up.
    explicit HttpClient(std::string baseUrl, std::string localAddress = "",
                        std::string caFile = "");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // `target` is the request target without the leading slash, sent exactly as given
    // (already percent-encoded). A non-empty body is sent with any method, GET included.
    // `headers` are extra header lines ("If-Match: \"…\"").
    HttpResponse Request(const std::string& method, const std::string& target,
                         const std::string& body = "",
                         const std::vector<std::string>& headers = {});

private:
    std::string baseUrl_, localAddress_, caFile_;
    void* curl_;
};

// HTTPS of a test server: the files it serves with, given as --tls-cert and --tls-key when
// not empty (a settings file may name them instead), and the CA file its clients trust.
struct ServerTls {
    std::string certificate, key, caFile;
};

struct ServerOptions {
    bool demo = false;                    // init --demo
    std::vector<std::string> fixtureSql;  // run on the database file before serving
    std::vector<std::string> serveArgs;   // extra arguments of `serve`
    bool start = true;                    // start serving in the constructor
    bool init = true;  // make the register with `init`; without it fixtureSql makes the file
    std::string existingDb = {};  // serve this file as it is instead (init and fixtureSql unused)
    std::optional<ServerTls> tls = {};  // serve HTTPS
    std::string program = {};           // another velorum-server executable than this build's
};

// A loopback port free right now (another process may take it before it is used).
int FreeLoopbackPort();

// Runs `program` (looked up on PATH when it names no folder) with `args` and `input` on its
// standard input; returns its exit status and fills `output` with standard output and error.
// `inChild` runs in the new process just before it starts the program (e.g. to set a
// resource limit).
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& input = "", std::string* output = nullptr,
               void (*inChild)() = nullptr);

class ServerProcess {
public:
    explicit ServerProcess(ServerOptions options = {});
    ~ServerProcess();  // stops the server (SIGTERM, then SIGKILL) and removes the folder
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `serve` on a free loopback port and waits until root/timestamp answers.
    void Start();
    // SIGTERM and wait; returns the exit status of the server (-1 if it was not running).
    int Stop();
    bool Running() const { return pid_ > 0; }
    int Pid() const { return pid_; }  // process id of the serving server, 0 when stopped

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1"; }
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>/", https when serving HTTPS
    std::string CaFile() const { return tls_ ? tls_->caFile : ""; }
    const std::string& DbPath() const { return dbPath_; }
    const std::string& Dir() const { return dir_; }

    // Runs `velorum-server <args…>` (see RunProgram).
    int RunCommand(const std::vector<std::string>& args, const std::string& input = "",
                   std::string* output = nullptr, void (*inChild)() = nullptr) const;
    // add-user through the admin command, the password on standard input.
    bool AddUser(const std::string& logonName, const std::string& password,
                 const std::string& group, const std::string& displayName = "") const;
    // add-mo through the admin command; returns the new id or 0.
    int64_t AddMO(const std::string& name, const std::string& login) const;

    // Direct access to the database file (sqlite3 API), also while serving.
    void ExecSql(const std::string& sql) const;  // throws std::runtime_error on failure
    // Every row of a query, one line each, columns separated by '|'.
    std::string QueryRows(const std::string& sql) const;
    // First column of the first row as text ("" for NULL or no row).
    std::string QueryText(const std::string& sql) const;
    int64_t QueryInt(const std::string& sql) const;
    // The planner's steps for `sql` (EXPLAIN QUERY PLAN), one line each. Parameters, the
    // protocol's inlined ones ":(…):" too, stay unbound, as the planner sees them.
    std::string QueryPlan(const std::string& sql) const;

    // One-shot HTTP request to this server (see HttpClient::Request).
    HttpResponse Http(const std::string& method, const std::string& target,
                      const std::string& body = "") const;

private:
    void Init(const ServerOptions& options);
    bool TryStart(int port);

    std::string dir_, dbPath_, program_;
    std::vector<std::string> serveArgs_;
    std::optional<ServerTls> tls_;
    int port_ = 0;
    int pid_ = 0;
};

// A signed session: login handshake (steps 1 and 2) and URI signatures, written from the
// protocol directly so server tests need no REST client.
class Session {
public:
    Session(std::string baseUrl, std::string userName, std::string password,
            std::string localAddress = "", std::string caFile = "");

    // Runs both login steps; false when the server refuses. LoginResponse() keeps the
    // answer of the last step.
    bool Login();
    const HttpResponse& LoginResponse() const { return loginResponse_; }
    // Signed logout (GET root/auth?UserName=…&Session=…).
    HttpResponse Logout();

    // Signs `target` (no leading slash, already percent-encoded) with the next tick and
    // sends it.
    HttpResponse Call(const std::string& method, const std::string& target,
                      const std::string& body = "", const std::vector<std::string>& headers = {});
    // The signed request target, as Call would send it.
    std::string Sign(const std::string& target);

    // The tick (256 ms units) of the next signature; tests may move it.
    uint32_t tick = 0x100;
    uint32_t SessionId() const { return sessionId_; }
    uint32_t PrivateKey() const { return privateKey_; }
    int64_t LogonId() const { return logonId_; }
    int64_t GroupId() const { return groupId_; }
    int TimeoutMinutes() const { return timeout_; }
    const std::string& StoredLogonName() const { return logonName_; }
    HttpClient& Client() { return *client_; }

private:
    std::unique_ptr<HttpClient> client_;
    std::string userName_, password_, logonName_;
    HttpResponse loginResponse_;
    uint32_t sessionId_ = 0, privateKey_ = 0;
    int64_t logonId_ = 0, groupId_ = 0;
    int timeout_ = 0;
};

// Percent-encodes a query value the way the protocol's clients do.
std::string Encode(const std::string& text);

}  // namespace testsupport
