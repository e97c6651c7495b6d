#pragma once
// libmicrohttpd front of the API: epoll with an internal thread pool that reads requests and
// answers the quick ones, a statement pool for client SQL, limits on connections, sizes and
// times. Answers are compressed where they are made: a list on the statement pool, never on
// the threads that read requests.
#include <microhttpd.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "server/api/api.h"
#include "server/api/compression.h"
#include "server/http/connection_guard.h"
#include "server/http/statement_pool.h"
#include "server/http/tls.h"

namespace server {

struct HttpOptions {
    std::string host = "127.0.0.1";
    int port = 8088;
    unsigned threads = 0;              // threads reading requests; 0: one per core
    size_t maxBodyBytes = 1 << 20;     // larger bodies get 413
    size_t maxTargetBytes = 16 << 10;  // longer request targets get 414
    ConnectionLimits connections;
    StatementPool::Limits statements;
    std::shared_ptr<const TlsCredentials> tls;  // HTTPS only, with these; plain HTTP without
};

// Where and how a daemon listens for `HttpOptions`: the address, the flags it adds and the
// options of HTTPS (which point into `options.tls`, to outlive the daemon).
struct Listener {
    sockaddr_storage address{};
    unsigned flags = 0;
    std::vector<MHD_OptionItem> tls;
};
// False with a message when the host is not a numeric address or HTTPS cannot be served.
bool PrepareListener(const HttpOptions& options, Listener& listener, std::string& error);
// Why a daemon for `options` could not listen, from errno.
std::string CannotListen(const HttpOptions& options);

class HttpServer {
public:
    // `clock` times the connections' deadlines and the statements' waits.
    HttpServer(Api& api, HttpOptions options, const Clock& clock);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // False with a message when the address cannot be served.
    bool Start(std::string& error);
    void Stop();

private:
    struct RequestState;
    // An answer ready to send, compressed when the request asked and it gains.
    struct Reply {
        ApiResponse response;
        ContentCoding offered = ContentCoding::Identity;  // what the request asked for
        bool compressed = false;
    };
    static Reply Encoded(ApiResponse response, ContentCoding coding);

    static MHD_Result AcceptPolicy(void* self, const sockaddr* address, socklen_t length);
    static void NotifyConnection(void* self, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code);
    static void* BeginRequest(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result HandleRequest(void* self, MHD_Connection* connection, const char* url,
                                    const char* method, const char* version, const char* uploadData,
                                    size_t* uploadSize, void** context);
    static void EndRequest(void* self, MHD_Connection* connection, void** context,
                           MHD_RequestTerminationCode code);
    // Runs a long request on the statement pool; its answer is sent when the connection
    // resumes.
    MHD_Result Defer(MHD_Connection* connection, RequestState& state, DeferredRequest request);
    // Holds an answer with a read event until the event is durable: written at once on this
    // thread when the journal is free, else without holding a thread (the connection is
    // suspended while the journal's thread writes it with those of other readers).
    MHD_Result AwaitRecord(MHD_Connection* connection, RequestState& state, ApiResponse answer);
    MHD_Result Send(MHD_Connection* connection, Reply reply);
    MHD_Result Send(MHD_Connection* connection, ApiResponse response) {
        return Send(connection, Reply{std::move(response)});
    }

    Api& api_;
    HttpOptions options_;
    ConnectionGuard guard_;
    StatementPool statements_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace server
