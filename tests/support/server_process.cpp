/*
 * Runs the server program as child processes over a throwaway temporary folder, talks to a running
 * server over HTTP through libcurl, and reads its SQLite register directly. ServerProcess makes
 * the folder and the register (by the init command or as an empty file), then may start serve on a
 * free loopback port and poll root/timestamp until it answers 200. Stop sends SIGTERM and
 * escalates to SIGKILL, and the destructor stops the server and deletes the folder. One-shot
 * commands go through RunProgram, which pipes input in and collects output. The query helpers each
 * open a fresh connection, and Session performs the two-step login and then signs each URL with a
 * rising tick.
 */
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

#include "orm/protocol.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Lower-cases ASCII letters only, so that header names can be looked up without regard to case.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// libcurl body callback: returning the full byte count tells curl all the data was taken; any
// other value would make it abort the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called once for each header line, including the status line and the blank line that ends the
// headers. These have no colon and are skipped. Names are lower-cased, values are trimmed of
// spaces and CRLF, and a repeated header keeps its last value.
size_t WriteHeader(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.erase(0, 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(out))[Lower(line.substr(0, colon))] =
            value;
    }
    return size * count;
}

// The pointers point into `args`, so args must outlive the result; execvp needs the terminating
// null.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts a program; stdin from `inputFd` and stdout/stderr to `outputFd` when they are not
// -1 (otherwise /dev/null).
int Spawn(const std::string& program, const std::vector<std::string>& args, int inputFd,
          int outputFd, void (*inChild)() = nullptr) {
    std::vector<std::string> full{program};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv = Argv(full);
    const pid_t pid = fork();
    // In the child: redirect the standard descriptors first, then run `inChild`, then exec. If
    // exec fails, _exit(127) leaves without running the copied parent's exit handlers.
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(inputFd >= 0 ? inputFd : devNull, 0);
        dup2(outputFd >= 0 ? outputFd : devNull, 1);
        dup2(outputFd >= 0 ? outputFd : devNull, 2);
        if (inChild) inChild();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Retries a wait interrupted by a signal; a child killed by a signal reports 128 plus the signal
// number, as shells do.
int WaitExit(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One connection per query helper call. The 10 s busy timeout makes test queries wait while the
// server holds a lock, instead of failing with SQLITE_BUSY.
struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
        if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(handle, 10000);
        // The server's collations: test queries only compare plain text, so binary will do.
        for (const char* name : {"SYSTEMNOCASE", "ISO8601", "WIN32CASE", "WIN32NOCASE"})
            sqlite3_create_collation(handle, name, SQLITE_UTF8, nullptr,
                                     [](void*, int la, const void* a, int lb, const void* b) {
                                         // Byte comparison over the shorter length, then the
                                         // shorter string first, so "ab" sorts before "abc".
                                         const int c = std::memcmp(
                                             a, b, static_cast<size_t>(std::min(la, lb)));
                                         return c != 0 ? c : la - lb;
                                     });
    }
    ~Db() { sqlite3_close(handle); }

    // The caller finalizes it.
    sqlite3_stmt* Prepare(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL failed: ") + sqlite3_errmsg(handle));
        return statement;
    }
};

}  // namespace

// Binding port 0 makes the kernel pick a free loopback port, which is read back before the socket
// is closed; failure yields 0. Another process may take the port before the server binds it, which
// is why Start tries again.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string HttpResponse::Header(const std::string& name) const {
    auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// Without a CA file both peer and host checks are off, so test certificates pass; otherwise
// VERIFYHOST 2 also requires the name to match.
HttpClient::HttpClient(std::string baseUrl, std::string localAddress, std::string caFile)
    : baseUrl_(std::move(baseUrl)),
      localAddress_(std::move(localAddress)),
      caFile_(std::move(caFile)),
      curl_(curl_easy_init()) {
    CURL* curl = static_cast<CURL*>(curl_);
    const long verify = caFile_.empty() ? 0L : 1L;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify * 2);
    if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

// The curl handle is reused, so each request resets whatever an earlier request may have set.
// NOBODY 0 and HTTPGET 1 return it to a plain GET, and CUSTOMREQUEST then sets the verb.
// PATH_AS_IS sends the target unnormalized, NOSIGNAL avoids signals on threads, and the empty
// "Expect:" header suppresses 100-continue. If perform fails, status keeps HttpResponse's default.
HttpResponse HttpClient::Request(const std::string& method, const std::string& target,
                                 const std::string& body,
                                 const std::vector<std::string>& extraHeaders) {
    CURL* curl = static_cast<CURL*>(curl_);
    HttpResponse response;
    const std::string url = baseUrl_ + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    if (!localAddress_.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, localAddress_.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (!body.empty() || method == "POST" || method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    for (const std::string& header : extraHeaders)
        headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The header list is detached from the handle before it is freed, so the handle never keeps a
    // pointer to freed memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return response;
}

ServerProcess::ServerProcess(ServerOptions options) {
    // mkdtemp fills in the Xs in place, so the array must be writable.
    char pattern[] = "/tmp/velorum-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary folder");
    dir_ = pattern;
    // An existing register is used as given: Init is skipped for it and nothing is run on it.
    dbPath_ = options.existingDb.empty() ? dir_ + "/register.db" : options.existingDb;
    program_ = options.program.empty() ? VELORUM_SERVER_PATH : options.program;
    serveArgs_ = options.serveArgs;
    tls_ = options.tls;
    if (tls_ && !tls_->certificate.empty())
        serveArgs_.insert(serveArgs_.end(),
                          {"--tls-cert", tls_->certificate, "--tls-key", tls_->key});
    try {
        if (options.existingDb.empty()) Init(options);
        if (options.start) Start();
    } catch (...) {  // the destructor will not run: leave no server or folder behind
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

ServerProcess::~ServerProcess() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Without init, only an empty database file is created; the connection closes when `created` goes
// out of scope. The fixture statements then run in order, each on its own connection.
void ServerProcess::Init(const ServerOptions& options) {
    if (options.init) {
        std::vector<std::string> args{"init", "--db", dbPath_};
        if (options.demo) args.push_back("--demo");
        std::string output;
        if (RunCommand(args, "", &output) != 0)
            throw std::runtime_error("velorum-server init failed: " + output);
    } else {
        Db created(dbPath_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    }
    for (const std::string& sql : options.fixtureSql) ExecSql(sql);
}

// The port is 0 until a start has succeeded.
std::string ServerProcess::BaseUrl() const {
    return (tls_ ? "https://" : "http://") + Host() + ":" + std::to_string(port_) + "/";
}

// Does nothing when a server is already running; otherwise tries up to 20 free ports.
void ServerProcess::Start() {
    if (pid_ > 0) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port > 0 && TryStart(port)) return;
    }
    throw std::runtime_error("velorum-server did not start");
}

// The log is opened for appending, so output from earlier attempts stays. The child's copies made
// by dup2 do not carry O_CLOEXEC, so the server keeps writing after exec. Readiness is polled
// every 20 ms for up to 20 s.
bool ServerProcess::TryStart(int port) {
    std::vector<std::string> args{
        "serve", "--db", dbPath_, "--host", Host(), "--port", std::to_string(port)};
    args.insert(args.end(), serveArgs_.begin(), serveArgs_.end());
    const std::string logPath = dir_ + "/server.log";
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = Spawn(program_, args, -1, log);
    close(log);
    port_ = port;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    HttpClient client(BaseUrl());  // whether it is up, even with a deliberately bad certificate
    while (Clock::now() < deadline) {
        int status = 0;
        // A child that has exited (for example because the port was taken meanwhile) frees pid_,
        // so Start moves on to another port.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // e.g. the port was taken meanwhile
            pid_ = 0;
            return false;
        }
        if (client.Request("GET", "root/timestamp").status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still not answering after 20 s: the process is stopped before this attempt reports failure.
    Stop();
    return false;
}

// Returns -1 when nothing runs. It waits 10 s after SIGTERM, then sends SIGKILL and reaps the
// process; the status decodes as in WaitExit.
int ServerProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServerProcess::RunCommand(const std::vector<std::string>& args, const std::string& input,
                              std::string* output, void (*inChild)()) const {
    return RunProgram(program_, args, input, output, inChild);
}

// Both pipes are O_CLOEXEC so the child keeps only the ends dup2 copied onto its standard
// descriptors. The parent closes the child's ends, so its read sees end of file once the child
// exits. Writing runs on its own thread, so a child that fills its output pipe before reading all
// its input cannot deadlock. Returns -1 when a pipe cannot be made.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& input, std::string* output, void (*inChild)()) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    const int pid = Spawn(program, args, in[0], out[1], inChild);
    close(in[0]);
    close(out[1]);
    std::thread writer([&] {
        size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // Closing the write end gives the child end of file on its standard input.
        close(in[1]);
    });
    std::string collected;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        collected.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    writer.join();
    if (output) *output = collected;
    return WaitExit(pid);
}

bool ServerProcess::AddUser(const std::string& logonName, const std::string& password,
                            const std::string& group, const std::string& displayName) const {
    std::vector<std::string> args{"add-user", "--db",    dbPath_, "--login",
                                  logonName,  "--group", group};
    if (!displayName.empty()) args.insert(args.end(), {"--display", displayName});
    // The password goes in on stdin, ended by a newline.
    return RunCommand(args, password + "\n") == 0;
}

int64_t ServerProcess::AddMO(const std::string& name, const std::string& login) const {
    std::string output;
    if (RunCommand({"add-mo", "--db", dbPath_, "--name", name, "--login", login}, "", &output) != 0)
        return 0;
    // Returns 0 when the command fails; otherwise the highest ID, taken to be the new row.
    return QueryInt("SELECT max(ID) FROM MO");
}

// sqlite3_exec runs every statement in the text, so one call can hold several. A failure throws
// runtime_error carrying SQLite's message.
void ServerProcess::ExecSql(const std::string& sql) const {
    Db db(dbPath_);
    char* error = nullptr;
    if (sqlite3_exec(db.handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + text);
    }
}

// Only the first column of the first row counts; no row or NULL yields an empty string.
std::string ServerProcess::QueryText(const std::string& sql) const {
    Db db(dbPath_);
    sqlite3_stmt* statement = db.Prepare(sql);
    std::string result;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return result;
}

// Columns are joined by '|', NULL shows as empty, and every row ends with a newline; no rows
// yields an empty string.
std::string ServerProcess::QueryRows(const std::string& sql) const {
    Db db(dbPath_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("SQL failed: ") + sqlite3_errmsg(db.handle));
    std::string rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto* text = sqlite3_column_text(statement, column);
            if (column) rows += '|';
            if (text) rows += reinterpret_cast<const char*>(text);
        }
        rows += "\n";
    }
    sqlite3_finalize(statement);
    return rows;
}

// Parsed by strtoll, so an empty or non-numeric result gives 0.
int64_t ServerProcess::QueryInt(const std::string& sql) const {
    return std::strtoll(QueryText(sql).c_str(), nullptr, 10);
}

// Each inlined parameter written as :(...):, whether a quoted string with doubled quotes or text
// without ')', becomes a ?, so the plan can be prepared; "MO=:(5):" becomes "MO=?". Column 3 of
// EXPLAIN QUERY PLAN holds the detail text.
std::string ServerProcess::QueryPlan(const std::string& sql) const {
    Db db(dbPath_);
    static const std::regex inlined(R"(:\((?:'(?:[^']|'')*'|[^)]*)\):)");
    sqlite3_stmt* statement =
        db.Prepare("EXPLAIN QUERY PLAN " + std::regex_replace(sql, inlined, "?"));
    std::string plan;
    while (sqlite3_step(statement) == SQLITE_ROW)
        plan +=
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
    sqlite3_finalize(statement);
    return plan;
}

// A new client per call, with no session, so these requests go unsigned.
HttpResponse ServerProcess::Http(const std::string& method, const std::string& target,
                                 const std::string& body) const {
    HttpClient client(BaseUrl(), "", CaFile());
    return client.Request(method, target, body);
}

Session::Session(std::string baseUrl, std::string userName, std::string password,
                 std::string localAddress, std::string caFile)
    : client_(std::make_unique<HttpClient>(std::move(baseUrl), std::move(localAddress),
                                           std::move(caFile))),
      userName_(std::move(userName)),
      password_(std::move(password)) {}

// First request: the server answers with a nonce in "result". The proof combines it with 64 random
// hex digits and the password hash. The second answer's "result" is the session key: its leading
// digits become the session id, and together with the hash it gives the private key used for
// signing. loginResponse_ keeps the last answer so a test can inspect a failure. Optional members
// are read only when present.
bool Session::Login() {
    const std::string user = Encode(userName_);
    HttpResponse step1 = client_->Request("GET", "root/auth?UserName=" + user);
    loginResponse_ = step1;
    if (step1.status != 200) return false;
    rapidjson::Document nonce;
    nonce.Parse(step1.body.c_str());
    if (nonce.HasParseError() || !nonce.IsObject() || !nonce.HasMember("result")) return false;
    const std::string serverNonce = nonce["result"].GetString();

    // The proof carries the name as given: tests pass the stored spelling.
    std::mt19937_64 random(std::random_device{}());
    std::string clientNonce;
    for (int i = 0; i < 64; ++i) clientNonce += "0123456789abcdef"[random() % 16];
    const std::string hash = orm::PasswordHashHexa(password_);
    const std::string proof =
        orm::LoginProof(orm::kModelRoot, serverNonce, clientNonce, userName_, hash);
    loginResponse_ = client_->Request(
        "GET", "root/auth?UserName=" + user + "&Password=" + proof + "&ClientNonce=" + clientNonce);
    if (loginResponse_.status != 200) return false;
    rapidjson::Document answer;
    answer.Parse(loginResponse_.body.c_str());
    if (answer.HasParseError() || !answer.IsObject() || !answer.HasMember("result")) return false;
    const std::string sessionKey = answer["result"].GetString();
    sessionId_ = static_cast<uint32_t>(std::strtoul(sessionKey.c_str(), nullptr, 10));
    privateKey_ = orm::SessionPrivateKey(sessionKey, hash);
    if (answer.HasMember("logonid")) logonId_ = answer["logonid"].GetInt64();
    if (answer.HasMember("logongroup")) groupId_ = answer["logongroup"].GetInt64();
    if (answer.HasMember("timeout")) timeout_ = answer["timeout"].GetInt();
    if (answer.HasMember("logonname")) logonName_ = answer["logonname"].GetString();
    return true;
}

HttpResponse Session::Logout() {
    return Call("GET", "root/auth?UserName=" + Encode(logonName_) +
                           "&Session=" + std::to_string(sessionId_));
}

// Every signature uses a new tick, one higher than the previous one.
std::string Session::Sign(const std::string& target) {
    return orm::SignUrl(target, sessionId_, privateKey_, tick++);
}

HttpResponse Session::Call(const std::string& method, const std::string& target,
                           const std::string& body, const std::vector<std::string>& headers) {
    return client_->Request(method, Sign(target), body, headers);
}

std::string Encode(const std::string& text) { return orm::UrlEncode(text); }

}  // namespace testsupport
