/*
 * Implements the blocking REST client over one libcurl easy handle. Each operation builds a URL
 * under the model root and hands it to Call. Call signs it with the session id, private key and a
 * tick, and logs in again once after a lost-session 403. Send then runs the transfer through the
 * Connection callbacks and returns the status, body, Location and ETag. The outcome of each
 * request lands in lastStatus_, lastETag_, lastError_ and the TLS and server texts, which the
 * Outcome wrappers at the end turn into a value or a Failure. Signed calls carry a session only
 * after Login succeeds or JoinSession is called, and SignOut ends a session on the server only
 * when this client opened it.
 */
#include "orm/rest_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "orm/answers.h"
#include "orm/json.h"
#include "orm/protocol.h"
#include "orm/tls_failure.h"

namespace orm {
namespace {

// Used when the login answer announces no positive session time-out.
constexpr int kDefaultSessionTimeoutMinutes = 60;
// The most a Content-Length header makes the client set aside before the data arrives.
constexpr size_t kLargestReserve = size_t{256} << 20;
// The unit SizeText divides by.
constexpr size_t kMegabyte = size_t{1} << 20;
// With both at 1000 ms, SetTimeouts gives 1 s to connect, 2 s for the whole exchange and 1 s of
// silence before the answer is dropped.
constexpr int kSignOutTimeoutMs = 1000;  // for sending and for receiving
constexpr size_t kLongestTag = 256;      // of an entity tag kept from an answer

// curl_global_init must run before any easy handle is made and is not thread-safe, so call_once
// runs it once per process even when clients are built on several threads.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns an owned copy. Empty or all-blank text gives an empty string, and header values lose
// their trailing CR LF here.
std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Tracks whether a position of SQL text lies inside a quoted literal or name; a doubled
// quote closes and reopens, which gives the same outcome.
class QuoteTracker {
public:
    // True when `c` is part of a literal (its quotes included).
    bool Quoted(char c) {
        // Inside a literal only the quote that opened it closes it, so in 'a"b' the double quote
        // stays plain text of the literal.
        if (quote_ != 0) {
            if (c == quote_) quote_ = 0;
            return true;
        }
        if (c == '\'' || c == '"') {
            quote_ = c;
            return true;
        }
        return false;
    }

private:
    // 0 outside any literal, otherwise the quote character that opened the current one.
    char quote_ = 0;
};

// True when the condition already limits the rows itself ("… LIMIT n" outside literals).
bool HasLimitClause(std::string_view condition) {
    QuoteTracker quotes;
    char previous = ' ';
    for (size_t i = 0; i < condition.size(); ++i) {
        const bool quoted = quotes.Quoted(condition[i]);
        // A word starts after a space or ')'; the start of the text counts too, since previous
        // begins as a space. Example: "ID>3 LIMIT 10" is true, while "Name='limit 5'" is false
        // because that l is quoted.
        const bool wordStart = previous == ' ' || previous == ')';
        previous = condition[i];
        // Near the end substr yields fewer than five characters, which cannot equal "limit".
        if (!quoted && wordStart && EqualsNoCase(condition.substr(i, 5), "limit")) return true;
    }
    return false;
}

// Client nonce of the login: 64 random hex digits, as the framework's clients send.
std::string RandomClientNonce() {
    std::random_device random;
    std::string nonce;
    // Eight calls, each turned into eight hex digits by Hex8, give the 64 digits.
    for (int i = 0; i < 8; ++i) nonce += Hex8(random());
    return nonce;
}

// Ticks of 256 ms of a monotonic clock, the time stamp of URI signatures.
uint32_t Tick() {
    // Milliseconds since the steady clock's own epoch, divided by 256 through the shift and
    // wrapped to 32 bits. Example: 1,000,000 ms gives tick 3906.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count() >> 8);
}

// ID first, then every non-Blob column in model order, joined by commas without spaces. Example:
// Name (text) and Photo (blob) give "ID,Name". Serves as the default select list of List and the
// columns of Retrieve by condition.
std::string SimpleColumns(const TableDef& table) {
    std::string list = "ID";
    for (const ColumnDef& column : table.columns) {
        if (column.kind != FieldKind::Blob) list += "," + column.name;
    }
    return list;
}

// The trailing decimal id of a Location header such as "Patients/123"; 0 when absent.
int64_t IdFromLocation(std::string_view location) {
    // Without a slash the whole text is parsed. Trailing non-digits or an empty tail give 0, and
    // Add treats any id not above 0 as a failure. Example: "root/Patients/123" gives 123,
    // "Patients/12a" gives 0.
    const size_t slash = location.rfind('/');
    const std::string_view digits =
        location.substr(slash == std::string_view::npos ? 0 : slash + 1);
    int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return error == std::errc() && end == digits.data() + digits.size() ? id : 0;
}

// The address comes from a settings file the user may edit: only a host name, an IPv4 or a
// bracket-free IPv6 address and a decimal port may reach the URL, so that nothing in it can
// turn the request to another host, path or scheme.
bool IsServerAddress(std::string_view host, std::string_view port) {
    // The colon admits IPv6 text, which Send then wraps in brackets.
    const auto hostChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
    };
    unsigned number = 0;
    // The port must parse in full as an unsigned decimal between 1 and 65535. Example: "8080"
    // passes, while "80/x", "+80" and "0" are refused.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    return !host.empty() && std::all_of(host.begin(), host.end(), hostChar) && !port.empty() &&
           ec == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535;
}

// "512 МБ", or the bytes when the limit is no whole number of megabytes.
std::string SizeText(size_t bytes) {
    // Example: a limit of 512 << 20 is shown in megabytes, and 1000 in bytes.
    return bytes % kMegabyte == 0 ? std::to_string(bytes / kMegabyte) + " МБ"
                                  : std::to_string(bytes) + " байт";
}

}  // namespace

// A number goes in bare. Text is wrapped in single quotes with each inner quote doubled, so O'Neil
// becomes :('O''Neil'):.
std::string InlineParameter(const BoundValue& value) {
    if (const int64_t* number = std::get_if<int64_t>(&value)) {
        return ":(" + std::to_string(*number) + "):";
    }
    std::string out = ":('";
    for (char c : std::get<std::string>(value)) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += "'):";
    return out;
}

// Every unquoted '?' is replaced while being counted; out is written only when exactly one was
// found and is left untouched otherwise. Example: "Name=?" with "Ann" gives "Name=:('Ann'):", "A=?
// OR B=?" gives false, and a '?' inside 'why?' stays as it is.
bool InlineCondition(const std::string& condition, const BoundValue& value, std::string& out) {
    std::string result;
    int placeholders = 0;
    QuoteTracker quotes;
    for (char c : condition) {
        if (!quotes.Quoted(c) && c == '?') {
            ++placeholders;
            result += InlineParameter(value);
        } else {
            result += c;
        }
    }
    if (placeholders != 1) return false;
    out = std::move(result);
    return true;
}

// The where part is left out entirely when where is empty.
std::string ListUrl(std::string_view table, std::string_view selectList, std::string_view where) {
    std::string url =
        std::string(kModelRoot) + "/" + std::string(table) + "?select=" + UrlEncode(selectList);
    if (!where.empty()) url += "&where=" + UrlEncode(where);
    return url;
}

// One libcurl easy handle: it keeps the connection open between calls.
struct RestClient::Connection {
    // Null when curl_easy_init failed; every caller checks it before use.
    CURL* handle = nullptr;
    // Owned here and freed in the destructor. libcurl keeps the pointer given in Configure, so the
    // list must live as long as the handle.
    curl_slist* headers = nullptr;
    // libcurl writes the message of a failed transfer here. Send clears the first byte before each
    // transfer so an older message is never reported.
    char error[CURL_ERROR_SIZE] = {};
    // Copied from the options in Configure; Append and ReadHeader check against it.
    size_t maxAnswerBytes = RestClientOptions::kDefaultMaxAnswerBytes;
    // Filled by the callbacks during one transfer, then reset or moved out by Send.
    Response response;
    // Lets Send tell a size refusal apart from other failed writes.
    bool answerTooLarge = false;  // the transfer was stopped at maxAnswerBytes

    Connection() : handle(curl_easy_init()), headers(Headers()) {}

    // The headers of every request, and the If-Match of a conditional write.
    static curl_slist* Headers(std::string_view ifMatch = {}) {
        curl_slist* list =
            curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8");
        // A header name with an empty value removes the header libcurl would add by itself.
        // Dropping Expect keeps libcurl from waiting for a 100-continue before sending a larger
        // body.
        list = curl_slist_append(list, "Accept:");
        list = curl_slist_append(list, "Expect:");
        if (!ifMatch.empty())
            list = curl_slist_append(list, ("If-Match: " + std::string(ifMatch)).c_str());
        return list;
    }
    ~Connection() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }

    // Called from the constructor only when the handle exists.
    void Configure(const RestClientOptions& options) {
        maxAnswerBytes = options.maxAnswerBytes;
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // An empty proxy and NOPROXY "*" send every request directly, whatever proxy the
        // environment names.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // the URL is signed as written
        // Only the chosen scheme is allowed on this handle.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, options.tls ? "https" : "http");
        if (options.tls) ConfigureTls(options.caFile);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "Velorum");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
        // Lists shrink to an eighth on the wire. libcurl hands over the decoded bytes, so the
        // cap on an answer counts what the client holds, and a small bomb is refused as well.
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        SetTimeouts(options.sendTimeoutMs, options.receiveTimeoutMs);
        // WRITEDATA and HEADERDATA hold this pointer, so the Connection must keep its address;
        // RestClient holds it through a unique_ptr and never moves it.
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Connection::OnBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Connection::OnHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    }

    // Verification stays on whatever the defaults: a link without it protects nothing.
    void ConfigureTls(const std::string& caFile) {
        // This sets the lowest version; newer TLS versions stay allowed.
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        // An empty file name leaves libcurl's default CA store in use.
        if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    }

    // Sending is bounded by the connect time-out and the whole exchange by both limits;
    // an answer that stalls for the receive time-out is dropped earlier.
    void SetTimeouts(int sendMs, int receiveMs) {
        // Example with 30000 and 30000: 30 s to connect, 60 s for the whole exchange, and an abort
        // after 30 s below one byte per second.
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(sendMs));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(sendMs) + receiveMs);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The integer division turns 500 ms into 0, which max raises to 1 s.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, receiveMs / 1000L));
    }

    void SetAbortFlag(const std::atomic<bool>* abort) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Connection::OnProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, abort);
        // A null flag switches progress calls off, so OnProgress is never called with a null
        // pointer.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, abort ? 0L : 1L);
    }

    // Non-zero stops the transfer.
    static int OnProgress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero return ends curl_easy_perform with an error, which Send reports as no answer.
        return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
    }

    // The callbacks run inside libcurl's C code: nothing may leave them as an exception.
    // Returning less than was given stops the transfer (too long, or out of memory).
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        try {
            // A false Append returns 0, less than the size * count bytes libcurl passed, and that
            // ends the transfer.
            return static_cast<Connection*>(self)->Append(data, size * count) ? size * count : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // Grows the body in doublings, but never past the limit: the last step would otherwise
    // set aside up to twice the limit.
    bool Append(const char* data, size_t length) {
        LargeString& body = response.body;
        // Written as a subtraction so it cannot overflow, and body.size() never passes the limit
        // because each append is checked first. Example: limit 100, body 90 and 20 new bytes means
        // 20 > 10, so the answer is refused.
        if (length > maxAnswerBytes - body.size()) return RefuseAnswer();
        if (body.size() + length > body.capacity()) {
            // Example: capacity 64 KB, size 60 KB and 16 KB arriving reserve max(128, 76) = 128
            // KB, cut down to the limit if that is smaller.
            body.reserve(
                std::min(std::max(body.capacity() * 2, body.size() + length), maxAnswerBytes));
        }
        body.append(data, length);
        return true;
    }

    bool RefuseAnswer() {
        answerTooLarge = true;
        return false;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        try {
            const bool accepted =
                static_cast<Connection*>(self)->ReadHeader(std::string_view(data, size * count));
            return accepted ? size * count : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // False when the header announces an answer longer than the limit.
    bool ReadHeader(std::string_view line) {
        // The status line and the blank closing line have no colon and are passed over, letting
        // the transfer go on.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view name = line.substr(0, colon);
        const std::string value = Trim(line.substr(colon + 1));
        // The name is compared untrimmed, so only "Name:" with no space before the colon matches.
        if (EqualsNoCase(name, "Location")) {
            response.location = value;
        } else if (EqualsNoCase(name, "ETag")) {
            // Sent back as it came: only a well-formed tag of a sensible length.
            if (value.size() <= kLongestTag && IsEntityTag(value)) response.etag = value;
        } else if (EqualsNoCase(name, "Content-Length")) {
            size_t length = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            // A length beyond size_t or above the limit stops the transfer before any body
            // arrives. Other parse failures, such as an empty value, leave the header ignored.
            if (error == std::errc::result_out_of_range || length > maxAnswerBytes)
                return RefuseAnswer();
            // The reservation is capped at kLargestReserve.
            if (error == std::errc()) response.body.reserve(std::min(length, kLargestReserve));
        }
        return true;
    }
};

RestClient::RestClient(std::string host, std::string port, std::shared_ptr<const TSQLModel> model,
                       RestClientOptions options)
    : host_(std::move(host)), port_(std::move(port)), model_(std::move(model)), options_(options) {
    InitCurlOnce();
    connection_ = std::make_unique<Connection>();
    // With a null handle Configure is skipped, and each later Send fails with a recorded reason.
    if (connection_->handle) connection_->Configure(options_);
}

// SignOut contacts the server only for a session this client owns.
RestClient::~RestClient() { SignOut(); }

RestClient::SharedSession RestClient::ShareSession() const {
    // The credentials and private key are handed out with the session so the other connection can
    // sign requests and log in again.
    return {user_, passwordHash_, logonName_, sessionId_, privateKey_, sessionTimeoutMinutes_};
}

void RestClient::JoinSession(const SharedSession& session) {
    // Ends and clears any session this client owned before taking over the other one.
    SignOut();
    user_ = session.user;
    passwordHash_ = session.passwordHash;
    logonName_ = session.logonName;
    sessionId_ = session.id;
    privateKey_ = session.privateKey;
    sessionTimeoutMinutes_ = session.timeoutMinutes;
    // With ownsSession_ false, neither SignOut nor the destructor of this client ends the shared
    // session on the server.
    ownsSession_ = false;
}

void RestClient::SetAbortFlag(const std::atomic<bool>* abort) {
    if (connection_->handle) connection_->SetAbortFlag(abort);
}

RestClient::Response RestClient::Send(const char* method, const std::string& url,
                                      const std::string& body, std::string_view ifMatch) {
    Connection& connection = *connection_;
    // All per-request state is reset first, so the last* fields describe only this request.
    connection.response = {};
    connection.answerTooLarge = false;
    lastStatus_ = 0;
    lastTlsError_.clear();
    lastETag_.clear();
    lastServerText_.clear();
    if (!connection.handle) {
        Fail("libcurl не инициализирован");
        return {};
    }
    if (!IsServerAddress(host_, port_)) {
        Fail("неверный адрес сервера: " + host_ + ":" + port_);
        return {};
    }
    CURL* handle = connection.handle;
    // IsServerAddress lets a colon through only as IPv6 text, which needs brackets in a URL.
    const bool ipv6 = host_.find(':') != std::string::npos;
    const std::string target = (options_.tls ? "https://" : "http://") +
                               (ipv6 ? "[" + host_ + "]" : host_) + ":" + port_ + "/" + url;
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    // Resets the reused handle to a bodiless GET, dropping the POSTFIELDS a previous POST left
    // behind.
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Example traces: GET without a body stays standard; PUT sets a body, differs from "POST" and
    // goes as a custom "PUT"; a GET with a body (ExecuteList) goes as a custom "GET". A null
    // custom request clears the one a previous call set.
    const bool withBody =
        !body.empty() || std::strcmp(method, "POST") == 0 || std::strcmp(method, "PUT") == 0;
    if (withBody) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl reads body in place, and body stays alive through curl_easy_perform because the
        // caller holds it.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    }
    const bool standardMethod = std::strcmp(method, withBody ? "POST" : "GET") == 0;
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, standardMethod ? nullptr : method);
    connection.error[0] = 0;
    // The If-Match header goes with this request only.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> conditional(
        ifMatch.empty() ? nullptr : Connection::Headers(ifMatch), &curl_slist_free_all);
    if (conditional) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, conditional.get());
    const CURLcode code = curl_easy_perform(handle);
    if (conditional) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, connection.headers);
    if (code != CURLE_OK) {
        long verifyResult = 0;
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        // An empty text means the failure was not a TLS one. The reasons then go in order: TLS, a
        // refused oversized answer, then libcurl's own text.
        lastTlsError_ = TlsFailureText(code, verifyResult, host_, options_.caFile);
        if (!lastTlsError_.empty())
            Fail(lastTlsError_);
        else if (connection.answerTooLarge)
            Fail("ответ сервера длиннее допустимых " + SizeText(options_.maxAnswerBytes));
        else
            Fail(std::string("нет ответа сервера: ") +
                 (connection.error[0] ? connection.error : curl_easy_strerror(code)));
        // Drops any partial body or headers of the failed transfer.
        connection.response = {};
        return {};
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    connection.response.status = static_cast<int>(status);
    lastStatus_ = connection.response.status;
    lastETag_ = connection.response.etag;
    // Moved out; the next Send resets the emptied member.
    return std::move(connection.response);
}

RestClient::Response RestClient::Call(const char* method, const std::string& url,
                                      const std::string& body, bool sign,
                                      std::string_view ifMatch) {
    // Unsigned calls go straight out, with no retry.
    if (!sign) return Send(method, url, body, ifMatch);
    Response response;
    if (sessionId_ != 0) {
        response = Send(method, SignUrl(url, sessionId_, privateKey_, Tick()), body, ifMatch);
        // A 403 that IsAccessRefusal recognises is a real refusal of rights and is returned as is;
        // any other 403 is taken as a lost session.
        if (response.status != 403 || IsAccessRefusal(response.body)) return response;
    }
    // Without stored credentials, a signed attempt returns its 403. With no session at all, the
    // request goes out unsigned.
    if (passwordHash_.empty()) return sessionId_ != 0 ? response : Send(method, url, body, ifMatch);
    // The session is gone (expired, or the server restarted): log in again once and repeat.
    if (!Login(user_, passwordHash_)) return response;
    // Only one retry: a second 403 is returned to the caller.
    return Send(method, SignUrl(url, sessionId_, privateKey_, Tick()), body, ifMatch);
}

bool RestClient::Fail(std::string why) {
    lastError_ = std::move(why);
    return false;
}

bool RestClient::Fail(const Response& response) {
    // Status 0 leaves the reason Send recorded in place and only reports failure.
    if (response.status == 0) return false;  // Send has recorded why no answer came
    std::string text = "ответ сервера " + std::to_string(response.status);
    // The server's own error text is also kept apart for LastFailure.
    lastServerText_ = ErrorText(response.body);
    if (!lastServerText_.empty()) text += ": " + lastServerText_;
    return Fail(std::move(text));
}

Failure RestClient::LastFailure() const {
    return {lastStatus_, lastServerText_, lastTlsError_, lastError_};
}

// Takes the Response by value so the JSON can be parsed in place inside its own buffer.
std::unique_ptr<TSQLTable> RestClient::TableFrom(Response response) {
    if (response.status != 200) {
        Fail(response);
        return nullptr;
    }
    std::unique_ptr<TSQLTable> table;
    // The answer and the table read from it share the cap on an answer.
    TSQLTable::Budget budget{options_.maxAnswerBytes -
                             std::min(options_.maxAnswerBytes, response.body.size())};
    try {
        table = TSQLTable::FromJsonInPlace(response.body.data(), response.body.size(), &budget);
    } catch (const std::bad_alloc&) {
        Fail("не хватает памяти для таблицы результата");
        return nullptr;
    }
    if (!table && budget.exceeded)
        Fail("таблица результата заняла бы в памяти больше допустимых " +
             SizeText(options_.maxAnswerBytes));
    else if (!table)
        Fail("таблица результата пришла в непонятном виде");
    else
        lastError_.clear();
    return table;
}

const TableDef* RestClient::KnownTable(std::string_view table) {
    const TableDef* def = model_->FindTable(table);
    if (!def) Fail("таблицы " + std::string(table) + " нет в модели");
    return def;
}

bool RestClient::ServerTimestampSynchronize() {
    // Unsigned, so it works before any login.
    const Response response = Call("GET", model_->Root() + "/timestamp", {}, false);
    if (response.status != 200 || Trim(response.body).empty()) {
        return Fail(response);
    }
    // Any non-empty answer means the server is alive; only a valid time moves the offset.
    if (const auto offset = ServerClockOffset(response.body, std::time(nullptr)))
        serverOffsetSeconds_ = *offset;
    lastError_.clear();
    return true;
}

bool RestClient::SetUser(const std::string& user, const std::string& password) {
    return SetUserHashed(user, PasswordHashHexa(password));
}

bool RestClient::SetUserHashed(const std::string& user, const std::string& passwordHashHexa) {
    // SignOut clears any earlier session and credentials. After a failed login they stay empty, so
    // Call will not try to log in again with them.
    SignOut();
    if (Login(user, passwordHashHexa)) return true;
    user_.clear();
    passwordHash_.clear();
    return false;
}

bool RestClient::Login(const std::string& user, const std::string& passwordHashHexa) {
    // Cleared first, so a failed login leaves no stale session to sign with.
    sessionId_ = 0;
    privateKey_ = 0;
    // The proof hashes the log-on name as the server stores it; framework clients send the
    // typed name trimmed, so a name typed in another letter case is refused.
    const std::string name = Trim(user);
    const std::string authUrl = model_->Root() + "/auth?UserName=" + UrlEncode(name);
    // Both login steps use Send directly: unsigned and never retried.
    const Response step1 = Send("GET", authUrl, {});
    if (step1.status != 200) return Fail(step1);
    const std::string serverNonce = LoginNonce(step1.body);
    if (serverNonce.empty()) return Fail("сервер прислал непонятный ответ на запрос входа");
    const std::string clientNonce = RandomClientNonce();
    const std::string proof =
        LoginProof(model_->Root(), serverNonce, clientNonce, name, passwordHashHexa);
    const Response step2 =
        Send("GET", authUrl + "&Password=" + proof + "&ClientNonce=" + clientNonce, {});
    if (step2.status != 200) return Fail(step2);
    std::string why;
    const std::optional<SessionAnswer> session = ReadSessionAnswer(step2.body, why);
    if (!session) return Fail(std::move(why));
    sessionTimeoutMinutes_ =
        session->timeoutMinutes > 0 ? session->timeoutMinutes : kDefaultSessionTimeoutMinutes;
    logonName_ = session->logonName.empty() ? name : session->logonName;
    // The credentials are stored only on success; SignOut and the re-login in Call use them.
    user_ = name;
    passwordHash_ = passwordHashHexa;
    sessionId_ = session->id;
    privateKey_ = SessionPrivateKey(session->key, passwordHashHexa);
    ownsSession_ = true;
    lastError_.clear();
    return true;
}

void RestClient::SignOut() {
    // A joined session (ownsSession_ false) or no session skips the server call, but the local
    // state below is cleared in every case.
    if (sessionId_ != 0 && ownsSession_) {
        const std::string url = model_->Root() + "/auth?UserName=" + UrlEncode(logonName_) +
                                "&Session=" + std::to_string(sessionId_);
        // A courtesy to the server: a client closing while the network is down must not
        // wait out the full time-outs.
        if (connection_->handle) connection_->SetTimeouts(kSignOutTimeoutMs, kSignOutTimeoutMs);
        // The answer is not examined; a failure only leaves its reason in lastError_.
        Send("GET", SignUrl(url, sessionId_, privateKey_, Tick()), {});
        if (connection_->handle) {
            // Restores the configured limits for the calls that follow.
            connection_->SetTimeouts(options_.sendTimeoutMs, options_.receiveTimeoutMs);
        }
    }
    sessionId_ = 0;
    privateKey_ = 0;
    ownsSession_ = false;
    user_.clear();
    passwordHash_.clear();
    logonName_.clear();
}

bool RestClient::Retrieve(int64_t id, TSQLRecord& record) {
    const TableDef* table = KnownTable(record.TableName());
    if (!table) {
        // ID 0 marks "not filled" for the caller.
        record.ID = 0;
        return false;
    }
    const Response response =
        Call("GET", model_->Root() + "/" + table->name + "/" + std::to_string(id));
    if (response.status != 200 || !RecordFromJson(response.body, record)) {
        record.ID = 0;
        return response.status == 200 ? Fail("запись пришла в непонятном виде") : Fail(response);
    }
    // An answer whose JSON carries no ID gets the requested one.
    if (record.ID == 0) record.ID = id;
    lastError_.clear();
    return true;
}

bool RestClient::Retrieve(const std::string& condition, const BoundValue& value,
                          TSQLRecord& record) {
    // Cleared first, so every false return leaves ID 0.
    record.ID = 0;
    const TableDef* table = KnownTable(record.TableName());
    if (!table) return false;
    std::string where;
    if (!InlineCondition(condition, value, where)) {
        return Fail("в условии должен быть ровно один знак ? вне кавычек: " + condition);
    }
    std::string sql =
        "SELECT " + SimpleColumns(*table) + " FROM " + table->name + " WHERE " + where;
    // The check runs on the condition as written, so text inside the bound value cannot count as a
    // LIMIT.
    if (!HasLimitClause(condition)) sql += " LIMIT 1";
    const std::unique_ptr<TSQLTable> rows = ExecuteList(sql);
    // A successful list with no rows returns false with lastError_ cleared by TableFrom, which
    // RetrieveFirst reads as "no match".
    if (!rows || rows->RowCount() == 0) return false;
    // Row 1, because row 0 holds the column names.
    record.FillRow(*rows, 1);
    return record.ID != 0;
}

int64_t RestClient::Add(TSQLRecord& record) {
    const TableDef* table = KnownTable(record.TableName());
    if (!table) return 0;
    const Response response =
        Call("POST", model_->Root() + "/" + table->name, RecordToJson(record, false));
    // Only a 201 whose Location ends in a positive id counts as success.
    const int64_t id = response.status == 201 ? IdFromLocation(response.location) : 0;
    if (id <= 0) {
        if (response.status == 201)
            Fail("сервер не сообщил номер новой записи");
        else
            Fail(response);
        return 0;
    }
    record.ID = id;
    lastError_.clear();
    return id;
}

bool RestClient::Update(TSQLRecord& record, std::string_view ifMatch) {
    const TableDef* table = KnownTable(record.TableName());
    if (!table) return false;
    if (record.ID <= 0) return Fail("у записи нет номера");
    // The tag is checked before sending, so a malformed tag never reaches the If-Match header.
    if (!ifMatch.empty() && !IsEntityTag(ifMatch)) return Fail("неверная метка версии записи");
    const Response response =
        Call("PUT", model_->Root() + "/" + table->name + "/" + std::to_string(record.ID),
             RecordToJson(record, false), true, ifMatch);
    // 200 and 204 both mean the write was accepted.
    if (response.status != 200 && response.status != 204) {
        return Fail(response);
    }
    lastError_.clear();
    return true;
}

bool RestClient::Delete(std::string_view tableName, int64_t id, std::string_view ifMatch) {
    const TableDef* table = KnownTable(tableName);
    if (!table) return false;
    if (!ifMatch.empty() && !IsEntityTag(ifMatch)) return Fail("неверная метка версии записи");
    const Response response = Call(
        "DELETE", model_->Root() + "/" + table->name + "/" + std::to_string(id), {}, true, ifMatch);
    if (response.status != 200 && response.status != 204) {
        return Fail(response);
    }
    lastError_.clear();
    return true;
}

std::unique_ptr<TSQLTable> RestClient::ExecuteList(const std::string& sql) {
    // The SQL travels as the body of a GET to the root, which Send sends as a custom "GET"
    // carrying that body.
    return TableFrom(Call("GET", model_->Root(), sql));
}

std::unique_ptr<TSQLTable> RestClient::List(std::string_view tableName,
                                            const std::string& selectList,
                                            const std::string& where) {
    const TableDef* table = KnownTable(tableName);
    if (!table) return nullptr;
    // An empty select list falls back to ID plus the simple columns.
    const std::string select = selectList.empty() ? SimpleColumns(*table) : selectList;
    return TableFrom(Call("GET", ListUrl(table->name, select, where)));
}

bool RestClient::FillPrepare(TSQLRecord& record, const std::string& where,
                             const std::string& selectList) {
    std::unique_ptr<TSQLTable> rows = List(record.TableName(), selectList, where);
    if (!rows) return false;
    // The record takes ownership of the rows it will iterate over.
    record.FillPrepare(std::move(rows));
    return true;
}

Outcome<std::unique_ptr<TSQLTable>> RestClient::CallService(std::string_view service,
                                                            const std::string& body) {
    std::unique_ptr<TSQLTable> table =
        TableFrom(Call("POST", model_->Root() + "/" + std::string(service), body));
    const bool ok = table != nullptr;
    return OutcomeOf(ok, std::move(table));
}

Outcome<Done> RestClient::Synchronize() { return OutcomeOf(ServerTimestampSynchronize(), Done{}); }

Outcome<Done> RestClient::SignIn(const std::string& user, const std::string& passwordHashHexa) {
    return OutcomeOf(SetUserHashed(user, passwordHashHexa), Done{});
}

Outcome<std::string> RestClient::RetrieveTagged(int64_t id, TSQLRecord& record) {
    const bool found = Retrieve(id, record);
    // On success the tag is the one from the GET answer, and it may be empty.
    return OutcomeOf(found, lastETag_);
}

Outcome<bool> RestClient::RetrieveFirst(const std::string& condition, const BoundValue& value,
                                        TSQLRecord& record) {
    const bool found = Retrieve(condition, value, record);
    // No row is an answer too: the failed calls are those that left a reason.
    return OutcomeOf(found || lastError_.empty(), found);
}

Outcome<int64_t> RestClient::AddRecord(TSQLRecord& record) {
    const int64_t id = Add(record);
    return OutcomeOf(id != 0, id);
}

Outcome<std::string> RestClient::UpdateRecord(TSQLRecord& record, std::string_view ifMatch) {
    const bool updated = Update(record, ifMatch);
    // The tag of the PUT's answer: the record's new version, when the server sends one.
    return OutcomeOf(updated, lastETag_);
}

Outcome<Done> RestClient::DeleteRecord(std::string_view table, int64_t id,
                                       std::string_view ifMatch) {
    return OutcomeOf(Delete(table, id, ifMatch), Done{});
}

Outcome<std::unique_ptr<TSQLTable>> RestClient::Select(const std::string& sql) {
    std::unique_ptr<TSQLTable> table = ExecuteList(sql);
    const bool ok = table != nullptr;
    return OutcomeOf(ok, std::move(table));
}

Outcome<std::unique_ptr<TSQLTable>> RestClient::SelectRows(std::string_view tableName,
                                                           const std::string& selectList,
                                                           const std::string& where) {
    std::unique_ptr<TSQLTable> table = List(tableName, selectList, where);
    const bool ok = table != nullptr;
    return OutcomeOf(ok, std::move(table));
}

Outcome<std::unique_ptr<TSQLTable>> RestClient::RecordMethod(std::string_view tableName, int64_t id,
                                                             std::string_view method) {
    // When the table is unknown, rows stays null and LastFailure carries the reason KnownTable
    // recorded.
    const TableDef* table = KnownTable(tableName);
    std::unique_ptr<TSQLTable> rows;
    if (table)
        rows = TableFrom(Call("GET", model_->Root() + "/" + table->name + "/" + std::to_string(id) +
                                         "/" + std::string(method)));
    const bool ok = rows != nullptr;
    return OutcomeOf(ok, std::move(rows));
}

}  // namespace orm
