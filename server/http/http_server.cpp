/*
 * Serves the API over libmicrohttpd. AcceptPolicy asks the connection guard whether to take a
 * connection, and NotifyConnection makes the guard's Tracked record the socket context.
 * BeginRequest creates a RequestState for each request and starts its deadline. HandleRequest is
 * then called several times: first to check the target and declared length, then once per body
 * chunk, then to hand the request to the API. The answer is sent at once, after its read event is
 * recorded, or from the statement pool while the connection is suspended; Send builds the response
 * and EndRequest frees the state and sets the idle deadline.
 */
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "server/api/etag.h"

namespace server {
namespace {

using Tracked = ConnectionGuard::Tracked;

std::string AddressText(const sockaddr* address) {
    // An unknown family or a null address yields "?", so every such peer is counted under the same
    // address.
    char text[INET6_ADDRSTRLEN] = "?";
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    return text;
}

std::string PeerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return AddressText(info ? info->client_addr : nullptr);
}

Tracked* TrackedOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    // Null when the connection has no socket context, as when NotifyConnection was never told of
    // it; each caller checks for that.
    return info ? static_cast<Tracked*>(info->socket_context) : nullptr;
}

// Every copy of the header `name`, joined into one list as HTTP allows. Collecting stops past
// `longest` bytes, the longest value read, so that the reader then refuses or ignores it.
std::optional<std::string> JoinedHeader(MHD_Connection* connection, const char* name,
                                        size_t longest) {
    struct Joined {
        const char* name;
        size_t longest;
        std::optional<std::string> list;
    } joined{name, longest, std::nullopt};
    const auto collect = [](void* out, MHD_ValueKind, const char* header,
                            const char* value) -> MHD_Result {
        auto& state = *static_cast<Joined*>(out);
        // Returning MHD_YES lets the iteration go on to the next header; MHD_NO stops it.
        if (strcasecmp(header, state.name) != 0) return MHD_YES;
        if (state.list)
            *state.list += ',';
        else
            state.list.emplace();
        *state.list += value ? value : "";
        // Example with `longest` 8: "a" then "bbbbbbbbb" make "a,bbbbbbbbb", 11 bytes, so
        // collecting stops and the list handed back is longer than the reader accepts.
        return state.list->size() > state.longest ? MHD_NO : MHD_YES;
    };
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &joined);
    return std::move(joined.list);
}

// The If-Match of a write; a list longer than the API reads is refused there.
std::optional<std::string> IfMatchOf(MHD_Connection* connection, std::string_view method) {
    // Only PUT and DELETE pass an If-Match to the API; on any other method the header is not read.
    if (method != "PUT" && method != "DELETE") return std::nullopt;
    return JoinedHeader(connection, MHD_HTTP_HEADER_IF_MATCH, kMaxIfMatchBytes);
}

// A body handed to libmicrohttpd, with the answer memory it holds until it is freed.
struct Body {
    std::string text;
    AnswerCharge charge;
};

// Called by libmicrohttpd when it frees the response; the temporary unique_ptr deletes the Body,
// releasing its text and its answer charge together.
void FreeBody(void* body) { std::unique_ptr<Body>(static_cast<Body*>(body)); }

// Every connection needs a descriptor; the usual soft limit of 1024 is below what we admit.
void AllowDescriptorsFor(unsigned connections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // Example: a hard limit of 4096 and 1000 connections give 1256, and the soft limit of 1024 is
    // raised to it; with a hard limit of 1024 nothing changes. A failing setrlimit is ignored.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, rlim_t{connections} + 256);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The options of HTTPS, none for plain HTTP; `tls` must outlive the daemon.
std::vector<MHD_OptionItem> TlsOptions(const TlsCredentials* tls) {
    // MHD_OptionItem takes a non-const pointer; these point into the strings `tls` holds, which is
    // why `tls` must outlive the daemon.
    const auto text = [](const char* value) { return const_cast<char*>(value); };
    std::vector<MHD_OptionItem> options;
    if (tls) {
        options = {{MHD_OPTION_HTTPS_MEM_CERT, 0, text(tls->Certificate().c_str())},
                   {MHD_OPTION_HTTPS_MEM_KEY, 0, text(tls->Key().c_str())},
                   {MHD_OPTION_HTTPS_PRIORITIES, 0, text(kTlsPriorities)}};
    }
    // The list always ends with MHD_OPTION_END, so for plain HTTP the MHD_OPTION_ARRAY passed to
    // the daemon holds only that.
    options.push_back({MHD_OPTION_END, 0, nullptr});
    return options;
}

}  // namespace

struct HttpServer::RequestState {
    std::string target;  // as sent, without the leading '/'
    std::string body;
    bool started = false;
    bool tooLarge = false;
    ContentCoding coding = ContentCoding::Identity;  // of the answer, as the request asks
    // HandleRequest checks this first on each call, so a resumed connection sends it instead of
    // running the request again.
    std::optional<Reply> deferredAnswer;             // set by the statement pool before resuming
};

HttpServer::HttpServer(Api& api, HttpOptions options, const Clock& clock)
    : api_(api),
      options_(std::move(options)),
      guard_(clock, options_.connections),
      statements_(clock, options_.statements) {}

HttpServer::~HttpServer() { Stop(); }

bool PrepareListener(const HttpOptions& options, Listener& listener, std::string& error) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&listener.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&listener.address);
    // The host must be numeric: IPv4 is tried first, then IPv6; both pointers view the same
    // storage in `listener.address`.
    if (inet_pton(AF_INET, options.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(options.port));
    } else if (inet_pton(AF_INET6, options.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(options.port));
        listener.flags |= MHD_USE_IPv6;
    } else {
        error = "not a numeric IP address: " + options.host;
        return false;
    }
    if (options.tls) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            error = "this libmicrohttpd is built without TLS: HTTPS cannot be served";
            return false;
        }
        listener.flags |= MHD_USE_TLS;
    }
    listener.tls = TlsOptions(options.tls.get());
    return true;
}

std::string CannotListen(const HttpOptions& options) {
    return "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
           std::strerror(errno);
}

bool HttpServer::Start(std::string& error) {
    Listener listener;
    if (!PrepareListener(options_, listener, error)) return false;
    // MHD_ALLOW_SUSPEND_RESUME is needed by Defer and AwaitRecord, which suspend connections.
    const unsigned flags = listener.flags | MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO |
                           MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    const ConnectionLimits& limits = options_.connections;
    AllowDescriptorsFor(limits.maxConnections);
    // Zero threads means one per hardware thread; the max keeps it at least one when
    // hardware_concurrency reports zero.
    const unsigned threads =
        options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
    daemon_ = MHD_start_daemon(
        flags, static_cast<uint16_t>(options_.port), &HttpServer::AcceptPolicy, this,
        &HttpServer::HandleRequest, this, MHD_OPTION_SOCK_ADDR, &listener.address,
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.maxPerAddress, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(options_.maxTargetBytes * 2 + 16384), MHD_OPTION_NOTIFY_CONNECTION,
        &HttpServer::NotifyConnection, this, MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::BeginRequest,
        this, MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::EndRequest, this, MHD_OPTION_ARRAY,
        listener.tls.data(), MHD_OPTION_END);
    if (!daemon_) {
        error = CannotListen(options_);
        return false;
    }
    return true;
}

void HttpServer::Stop() {
    // Suspended connections must be resumed before the daemon stops: the pool refuses what
    // waits and finishes what runs, the journal writes the read events it holds, and each of
    // them resumes its connection.
    statements_.Stop();
    api_.StopReads();
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

MHD_Result HttpServer::AcceptPolicy(void* self, const sockaddr* address, socklen_t) {
    return static_cast<HttpServer*>(self)->guard_.Admit(AddressText(address)) ? MHD_YES : MHD_NO;
}

void HttpServer::NotifyConnection(void* self, MHD_Connection* connection, void** socketContext,
                                  MHD_ConnectionNotificationCode code) {
    ConnectionGuard& guard = static_cast<HttpServer*>(self)->guard_;
    // A start registers the connection with the guard; any other notification, such as its close,
    // removes it, unless no context was ever set.
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* fd =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = guard.Opened(PeerAddress(connection), fd ? fd->connect_fd : -1);
    } else if (*socketContext) {
        guard.Closed(static_cast<Tracked*>(*socketContext));
        *socketContext = nullptr;
    }
}

void* HttpServer::BeginRequest(void* self, const char* uri, MHD_Connection* connection) {
    if (Tracked* tracked = TrackedOf(connection))
        static_cast<HttpServer*>(self)->guard_.RequestStarted(tracked);
    auto state = std::make_unique<RequestState>();
    // "/records/7" becomes "records/7"; a target without a leading '/' is kept whole, and a null
    // one becomes empty.
    state->target = uri && uri[0] == '/' ? uri + 1 : (uri ? uri : "");
    // Ownership passes to libmicrohttpd as the request context until EndRequest takes it back.
    return state.release();
}

void HttpServer::EndRequest(void* self, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode) {
    if (Tracked* tracked = TrackedOf(connection))
        static_cast<HttpServer*>(self)->guard_.Idle(tracked);
    // The temporary unique_ptr deletes the request's state; clearing the context keeps a later
    // call from seeing the freed pointer.
    std::unique_ptr<RequestState>(static_cast<RequestState*>(*context));
    *context = nullptr;
}

MHD_Result HttpServer::HandleRequest(void* self, MHD_Connection* connection, const char*,
                                     const char* method, const char*, const char* uploadData,
                                     size_t* uploadSize, void** context) {
    auto& server = *static_cast<HttpServer*>(self);
    auto* state = static_cast<RequestState*>(*context);
    // Without a state there is nothing to answer from; MHD_NO makes libmicrohttpd drop the
    // request.
    if (!state) return MHD_NO;
    if (state->deferredAnswer) {  // resumed: the statement pool has answered
        Reply answer = std::move(*state->deferredAnswer);
        state->deferredAnswer.reset();
        return server.Send(connection, std::move(answer));
    }
    // The first call comes with the headers only, before any body, so the target and declared
    // length can be refused before anything is read. A Content-Length that is not a number reads
    // as 0 and passes.
    if (!state->started) {
        state->started = true;
        if (state->target.size() > server.options_.maxTargetBytes)
            return server.Send(connection, ErrorResponse(414, "URI Too Long"));
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && std::strtoull(length, nullptr, 10) > server.options_.maxBodyBytes)
            return server.Send(connection, ErrorResponse(413, "Payload Too Large"));
        return MHD_YES;
    }
    // Each chunk must be marked as consumed by zeroing `*uploadSize`. Once the body is too large,
    // further chunks are discarded but still consumed, and the 413 is sent when the body ends.
    if (*uploadSize > 0) {
        if (state->body.size() + *uploadSize > server.options_.maxBodyBytes)
            state->tooLarge = true;
        else
            state->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (state->tooLarge) return server.Send(connection, ErrorResponse(413, "Payload Too Large"));
    // While the API works the connection has no deadline, so a slow statement is not shut by the
    // watchdog.
    if (Tracked* tracked = TrackedOf(connection)) server.guard_.Working(tracked);
    state->coding = ChooseCoding(
        JoinedHeader(connection, MHD_HTTP_HEADER_ACCEPT_ENCODING, kMaxAcceptEncodingBytes));
    ApiStart start = server.api_.Begin({method, state->target, state->body, PeerAddress(connection),
                                        IfMatchOf(connection, method)});
    // A request the API cannot answer at once goes to the statement pool; one whose answer carries
    // a read event waits for that event to be recorded; any other is sent now.
    if (auto* deferred = std::get_if<DeferredRequest>(&start))
        return server.Defer(connection, *state, std::move(*deferred));
    ApiResponse& answer = std::get<ApiResponse>(start);
    if (answer.readEvent) return server.AwaitRecord(connection, *state, std::move(answer));
    return server.Send(connection, Encoded(std::move(answer), state->coding));
}

MHD_Result HttpServer::AwaitRecord(MHD_Connection* connection, RequestState& state,
                                   ApiResponse answer) {
    const AuditEvent event = std::move(*answer.readEvent);
    answer.readEvent.reset();
    std::optional<ApiResponse> refusal;
    // When RecordNow returns true the outcome is known at once: a refusal replaces the answer,
    // otherwise the answer itself is sent.
    if (api_.RecordNow(event, refusal))
        return Send(connection, refusal ? Reply{std::move(*refusal)}
                                        : Encoded(std::move(answer), state.coding));
    // The answer is encoded before suspending, so the callback only has to replace it when the
    // recording is refused.
    state.deferredAnswer = Encoded(std::move(answer), state.coding);
    // Suspended first, so that the outcome cannot come back before the connection waits for it.
    MHD_suspend_connection(connection);
    // The callback may run on another thread; it sets the answer before resuming, so the resumed
    // HandleRequest finds `deferredAnswer` set.
    api_.Record(event, [connection, &state](std::optional<ApiResponse> refusal) {
        if (refusal) state.deferredAnswer = Reply{std::move(*refusal)};
        MHD_resume_connection(connection);
    });
    return MHD_YES;
}

MHD_Result HttpServer::Defer(MHD_Connection* connection, RequestState& state,
                             DeferredRequest request) {
    // One answering path for the three outcomes: the statement ran, the pool refused it, or Submit
    // failed; each stores the answer and resumes the connection.
    const auto answer = [connection, &state](ApiResponse response) {
        state.deferredAnswer = Encoded(std::move(response), state.coding);
        MHD_resume_connection(connection);
    };
    // Suspended first, so that the answer cannot come back before the connection waits for it.
    MHD_suspend_connection(connection);
    StatementPool::Task task{
        request.session, request.account, [answer, run = std::move(request.run)] { answer(run()); },
        [answer] {
            answer(ErrorResponse(503,
                                 "Service Unavailable: too many requests are running at once; "
                                 "try again in a moment"));
        }};
    // A failed Submit is answered here at once, after the suspend, so the resume still finds the
    // connection waiting.
    if (!statements_.Submit(std::move(task)))
        answer(ErrorResponse(503, "Service Unavailable: the server is stopping"));
    return MHD_YES;
}

HttpServer::Reply HttpServer::Encoded(ApiResponse response, ContentCoding coding) {
    Reply reply{std::move(response), coding};
    // Compress reports whether the body was compressed, which decides the Content-Encoding header
    // in Send; the answer's charge goes with it.
    reply.compressed = Compress(reply.response.body, coding, reply.response.charge);
    return reply;
}

MHD_Result HttpServer::Send(MHD_Connection* connection, Reply reply) {
    ApiResponse& response = reply.response;
    // The body moves to the heap so its text stays valid until FreeBody; it is released only once
    // the response exists, otherwise the unique_ptr frees it here.
    auto body = std::make_unique<Body>(Body{std::move(response.body), std::move(response.charge)});
    MHD_Response* message = MHD_create_response_from_buffer_with_free_callback_cls(
        body->text.size(), body->text.data(), FreeBody, body.get());
    if (!message) return MHD_NO;
    body.release();
    MHD_add_response_header(message, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType);
    MHD_add_response_header(message, "Server-InternalState",
                            std::to_string(api_.InternalState()).c_str());
    if (response.allow) MHD_add_response_header(message, MHD_HTTP_HEADER_ALLOW, response.allow);
    if (!response.etag.empty())
        MHD_add_response_header(message, MHD_HTTP_HEADER_ETAG, response.etag.c_str());
    if (!response.location.empty())
        MHD_add_response_header(message, MHD_HTTP_HEADER_LOCATION, response.location.c_str());
    // Only a request that asked for a coding hears of codings: the others get the answer
    // exactly as before there were any.
    if (reply.offered != ContentCoding::Identity)
        MHD_add_response_header(message, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    if (reply.compressed)
        MHD_add_response_header(message, MHD_HTTP_HEADER_CONTENT_ENCODING,
                                CodingName(reply.offered));
    // The send time limit starts before the response is queued.
    if (Tracked* tracked = TrackedOf(connection)) guard_.Sending(tracked);
    const MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(response.status), message);
    // Queuing keeps its own reference to the response, so dropping this one leaves it alive until
    // it has been sent.
    MHD_destroy_response(message);
    return result;
}

}  // namespace server
