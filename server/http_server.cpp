/*
 * Serves the API over HTTP with libmicrohttpd. Start turns the numeric host into a socket address
 * and starts an epoll daemon with a thread pool, connection limits and three callbacks.
 * BeginRequest creates a RequestState from the raw target, and libmicrohttpd hands it to
 * HandleRequest as the context. HandleRequest is called first for the headers, then once per body
 * chunk, then once more to answer; EndRequest frees the state. Send moves the body into a heap
 * string that the response's free callback owns.
 */
#include "server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace server {
namespace {

// One per request; libmicrohttpd holds it through the context pointer from BeginRequest until
// EndRequest.
struct RequestState {
    std::string target;  // as sent, without the leading '/'
    std::string body;
    bool started = false;
    // Set once the body passes the cap; later chunks are dropped, and the 413 is sent after the
    // upload ends.
    bool tooLarge = false;
};

std::string PeerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Address families other than IPv4 and IPv6 also give "?", because text starts as "?".
    if (!info || !info->client_addr) return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    return text;
}

// The temporary unique_ptr deletes the string when libmicrohttpd frees the response.
void FreeBody(void* body) { std::unique_ptr<std::string>(static_cast<std::string*>(body)); }

}  // namespace

HttpServer::HttpServer(Api& api, HttpOptions options) : api_(api), options_(std::move(options)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string& error) {
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO | MHD_USE_ERROR_LOG;
    // Tries IPv4 first, then IPv6, and never resolves names. For example, "::1" fails as IPv4,
    // parses as IPv6 and adds MHD_USE_IPv6.
    if (inet_pton(AF_INET, options_.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // The daemon binds the address given with MHD_OPTION_SOCK_ADDR, so the port must be stored
        // there in network byte order.
        v4->sin_port = htons(static_cast<uint16_t>(options_.port));
    } else if (inet_pton(AF_INET6, options_.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(options_.port));
        flags |= MHD_USE_IPv6;
    } else {
        error = "not a numeric IP address: " + options_.host;
        return false;
    }
    const unsigned threads =
        options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
    // The memory limit per connection follows maxTargetBytes: 16384 gives 16384 * 2 + 16384 =
    // 49152 bytes. The URI log callback's return value becomes each request's context.
    daemon_ = MHD_start_daemon(
        flags, static_cast<uint16_t>(options_.port), nullptr, nullptr, &HttpServer::HandleRequest,
        this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_LIMIT, options_.connectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        options_.perAddressConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        options_.connectionTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(options_.maxTargetBytes * 2 + 16384), MHD_OPTION_URI_LOG_CALLBACK,
        &HttpServer::BeginRequest, this, MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::EndRequest, this,
        MHD_OPTION_END);
    if (!daemon_) {
        error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

void HttpServer::Stop() {
    // Resetting daemon_ makes a second Stop, and the destructor's call, do nothing.
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void* HttpServer::BeginRequest(void*, const char* uri, MHD_Connection*) {
    auto state = std::make_unique<RequestState>();
    // Strips one leading '/', so "/a/b" becomes "a/b". A null uri gives an empty target.
    state->target = uri && uri[0] == '/' ? uri + 1 : (uri ? uri : "");
    return state.release();
}

void HttpServer::EndRequest(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    // The temporary unique_ptr deletes the state at the end of this statement, and a null context
    // is harmless.
    std::unique_ptr<RequestState>(static_cast<RequestState*>(*context));
    *context = nullptr;
}

MHD_Result HttpServer::HandleRequest(void* self, MHD_Connection* connection, const char*,
                                     const char* method, const char*, const char* uploadData,
                                     size_t* uploadSize, void** context) {
    auto& server = *static_cast<HttpServer*>(self);
    auto* state = static_cast<RequestState*>(*context);
    // Without state, MHD_NO makes libmicrohttpd close the connection.
    if (!state) return MHD_NO;
    // The first call carries only headers. Returning MHD_YES without a response lets the body be
    // read, while queuing 414 or 413 here answers before any body is read.
    if (!state->started) {
        state->started = true;
        if (state->target.size() > server.options_.maxTargetBytes)
            return server.Send(connection, ErrorResponse(414, "URI Too Long"));
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        // A missing or non-numeric Content-Length passes this check; the running total below still
        // caps the body.
        if (length && std::strtoull(length, nullptr, 10) > server.options_.maxBodyBytes)
            return server.Send(connection, ErrorResponse(413, "Payload Too Large"));
        return MHD_YES;
    }
    // Setting *uploadSize to 0 marks the chunk as consumed. For example, with a 1 MiB cap,
    // 1,000,000 bytes held and a 100,000-byte chunk, tooLarge is set and the chunk is dropped.
    if (*uploadSize > 0) {
        if (state->body.size() + *uploadSize > server.options_.maxBodyBytes)
            state->tooLarge = true;
        else
            state->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // The last call has no data, and the answer goes out here.
    if (state->tooLarge) return server.Send(connection, ErrorResponse(413, "Payload Too Large"));
    // Api::Handle runs on the daemon thread that read the request.
    ApiRequest request{method, state->target, state->body, PeerAddress(connection)};
    return server.Send(connection, server.api_.Handle(request));
}

MHD_Result HttpServer::Send(MHD_Connection* connection, ApiResponse response) {
    auto body = std::make_unique<std::string>(std::move(response.body));
    // The body's address is the free callback's argument, so the string is released only after the
    // response exists. If creation fails, the unique_ptr still frees it.
    MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), FreeBody, body.get());
    if (!reply) return MHD_NO;
    body.release();
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType);
    MHD_add_response_header(reply, "Server-InternalState",
                            std::to_string(api_.InternalState()).c_str());
    if (response.allow) MHD_add_response_header(reply, MHD_HTTP_HEADER_ALLOW, response.allow);
    if (!response.location.empty())
        MHD_add_response_header(reply, MHD_HTTP_HEADER_LOCATION, response.location.c_str());
    const MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    // This drops only this reference; the queued response lives until it is sent, and then
    // FreeBody runs.
    MHD_destroy_response(reply);
    return result;
}

}  // namespace server
