// The REST client's parts that need no real server: inlined parameters, signed list URLs,
// the login answer handling and the exact request targets, checked against a canned
// responder on a loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "orm/protocol.h"
#include "orm/rest_client.h"

using namespace orm;

namespace {

// One request as the canned server parsed it; the target keeps its query string still encoded.
struct Request {
    std::string method, target, head, body;  // head: the request line and the headers
};
// What the canned server sends for one request. The constructor's three fields make an ordinary
// response with a Content-Length.
struct Reply {
    Reply(int status = 200, std::string body = {}, std::string extraHeaders = {})
        : status(status), body(std::move(body)), extraHeaders(std::move(extraHeaders)) {}

    int status;
    std::string body;
    std::string extraHeaders;
    std::string raw;      // when set, sent as it is in place of status, headers and body
    std::string repeat;   // then sent over and over until the client hangs up
    bool hangUp = false;  // the connection is closed after the reply
};

// Answers HTTP/1.1 requests on one keep-alive connection at a time with `handler`.
class CannedServer {
public:
    // Binds to loopback with port 0 from the zeroed address, reads back the port the system chose,
    // and serves on a thread of its own.
    explicit CannedServer(std::function<Reply(const Request&)> handler)
        : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    // Shutting the listener down makes the blocked accept in Serve fail, which ends the thread so
    // the join can return.
    ~CannedServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string Port() const { return std::to_string(port_); }
    // A copy is taken under the lock because the serving thread appends while tests read.
    std::vector<Request> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Connections are served one after another: a second client is accepted only after the first
    // hangs up, which is why tests scope their clients.
    void Serve() {
        for (;;) {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string buffer;
            Request request;
            // Several requests may come over one keep-alive connection. Each is recorded before
            // the handler runs, so it is counted even when the reply hangs up.
            while (ReadRequest(connection, buffer, request)) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                const Reply reply = handler_(request);
                // A failed send, or a reply marked hangUp, closes the connection.
                if (!Send(connection, reply)) break;
            }
            close(connection);
        }
    }
    // False when the connection is to be closed.
    static bool Send(int connection, const Reply& reply) {
        // Unless raw is set, the response is a status line with reason "X", a Content-Length from
        // the body, the extra headers (each ending in CRLF), a blank line and the body.
        const std::string text =
            !reply.raw.empty() ? reply.raw
                               : "HTTP/1.1 " + std::to_string(reply.status) +
                                     " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                     "\r\n" + reply.extraHeaders + "\r\n" + reply.body;
        // MSG_NOSIGNAL keeps a client that has hung up from raising SIGPIPE in the test process.
        if (send(connection, text.data(), text.size(), MSG_NOSIGNAL) < 0) return false;
        // With repeat set, the loop ends only when a send fails, that is once the client closes.
        while (!reply.repeat.empty()) {
            if (send(connection, reply.repeat.data(), reply.repeat.size(), MSG_NOSIGNAL) < 0)
                return false;
        }
        return !reply.hangUp;
    }
    // Reads until the headers end, then until the Content-Length body is complete; bytes past this
    // request stay in buffer for the next one.
    static bool ReadRequest(int connection, std::string& buffer, Request& request) {
        size_t headerEnd;
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore(connection, buffer)) return false;
        }
        const std::string head = buffer.substr(0, headerEnd);
        // The method and target are the first two space-separated words of the request line.
        const size_t space1 = head.find(' '), space2 = head.find(' ', space1 + 1);
        request.method = head.substr(0, space1);
        request.target = head.substr(space1 + 1, space2 - space1 - 1);
        request.head = head;
        size_t length = 0;
        const size_t field = head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". Without that exact spelling, the body is taken
        // as empty.
        if (field != std::string::npos) length = std::stoul(head.substr(field + 16));
        while (buffer.size() < headerEnd + 4 + length) {
            if (!ReadMore(connection, buffer)) return false;
        }
        request.body = buffer.substr(headerEnd + 4, length);
        // Only this request is removed from the buffer, so any bytes already sent for the next one
        // are kept.
        buffer.erase(0, headerEnd + 4 + length);
        return true;
    }
    static bool ReadMore(int connection, std::string& buffer) {
        char chunk[4096];
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        // A closed peer (0) and an error alike end the connection.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    std::function<Reply(const Request&)> handler_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// The nonce the login handlers give at step 1.
const std::string kServerNonce(64, 'a');
// A session answer of the form id+key; its id 123 appears as 0000007b at the start of each
// signature.
const std::string kSessionKey = "123+ABCDEF0123456789ABCDEF0123456789";

// Value of one query parameter of a request target, still encoded.
std::string QueryValue(const std::string& target, const std::string& name) {
    // Gives the text up to the next '&' or the end of the target, or empty when the parameter is
    // absent.
    const size_t start = target.find(name + "=");
    if (start == std::string::npos) return {};
    const size_t end = target.find('&', start);
    return target.substr(start + name.size() + 1, end == std::string::npos
                                                      ? std::string::npos
                                                      : end - start - name.size() - 1);
}

// A login handler: step 1 gives the nonce, step 2 the given session answer.
std::function<Reply(const Request&)> LoginHandler(std::string sessionAnswer,
                                                  std::string otherBody = "[]") {
    // Only unsigned targets under /root/auth? are login steps, told apart by the Password
    // parameter; every other request gets otherBody.
    return [=](const Request& request) -> Reply {
        if (request.target.rfind("/root/auth?", 0) == 0 &&
            request.target.find("session_signature") == std::string::npos) {
            const bool step2 = request.target.find("&Password=") != std::string::npos;
            return {200, step2 ? sessionAnswer : "{\"result\":\"" + kServerNonce + "\"}", {}};
        }
        return {200, otherBody, {}};
    };
}

}  // namespace

TEST(InlineCondition, BindsTheOneQuestionMarkOutsideLiterals) {
    struct Case {
        std::string condition;
        BoundValue value;
        std::string expected;
    };
    // The one '?' outside quotes becomes the value in :( ): form. Text is single-quoted with its
    // inner quotes doubled, and integers are written bare.
    const Case cases[] = {
        {"Login=?", std::string("ДЕМО"), "Login=:('ДЕМО'):"},
        {"Name = ?", std::string("O'Brien"), "Name = :('O''Brien'):"},
        {"Name=?", std::string("a'):b"), "Name=:('a''):b'):"},
        {"Name=?", std::string("say \"hi\""), "Name=:('say \"hi\"'):"},
        {"Name=?", std::string(), "Name=:(''):"},
        {"ID=?", int64_t{123}, "ID=:(123):"},
        {"ID>?", int64_t{-5}, "ID>:(-5):"},
        {"Name='?' and ID=?", int64_t{7}, "Name='?' and ID=:(7):"},
        {"Name=\"a?b\" and ID=?", int64_t{7}, "Name=\"a?b\" and ID=:(7):"},
        {"Name='it''s ?' and ID=?", int64_t{7}, "Name='it''s ?' and ID=:(7):"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(InlineCondition(c.condition, c.value, out)) << c.condition;
        EXPECT_EQ(out, c.expected) << c.condition;
    }
    // A condition with no placeholder, with a placeholder only inside quotes, or with two
    // placeholders is refused, and out is left as it was.
    for (const char* bad : {"Login=Name", "Name='?'", "ID=? or ID=?", "Name=\"?\""}) {
        std::string out = "kept";
        EXPECT_FALSE(InlineCondition(bad, int64_t{1}, out)) << bad;
        EXPECT_EQ(out, "kept");
    }
}

TEST(RestClientUrls, ListUrlIsEncodedAndSignedAsSent) {
    const std::string url = ListUrl("Patient", "ID,Name", "Name=:('A'):");
    EXPECT_EQ(url, "root/Patient?select=ID%2CName&where=Name%3D%3A%28%27A%27%29%3A");
    const uint32_t key = SessionPrivateKey(kSessionKey, PasswordHashHexa("synopse"));
    // The signature covers the URL in its encoded form, matching the vector in the protocol tests.
    EXPECT_EQ(SignUrl(url, 123, key, 0x1e240), url + "&session_signature=0000007b0001e240d1acfdc8");
    EXPECT_EQ(ListUrl("MO", "ID", ""), "root/MO?select=ID");
    EXPECT_EQ(ListUrl("MO", "ID", "Login='Ё б'"),
              "root/MO?select=ID&where=Login%3D%27%D0%81%20%D0%B1%27");
}

// How soon: bash bench/run bench_limits.
TEST(RestClientOffline, ServerDownFailsEverywhere) {
    // A port that was free a moment ago: the connection is refused.
    std::string port;
    {
        // The server is destroyed at the end of the block, leaving a port nobody listens on.
        CannedServer closed([](const Request&) { return Reply{}; });
        port = closed.Port();
    }
    RestClient client("127.0.0.1", port, CreateModel());
    EXPECT_FALSE(client.ServerTimestampSynchronize());
    EXPECT_FALSE(client.SetUser("ДЕМО", "DEMO"));
    TSQLMO mo;
    // On failure Retrieve resets mo.ID to 0, so an earlier ID never passes for a found record.
    mo.ID = 5;
    EXPECT_FALSE(client.Retrieve(1, mo));
    EXPECT_EQ(mo.ID, 0);
    mo.ID = 5;
    EXPECT_FALSE(client.Retrieve("Login=?", std::string("ДЕМО"), mo));
    EXPECT_EQ(mo.ID, 0);
    EXPECT_EQ(client.Add(mo), 0);
    mo.ID = 1;
    EXPECT_FALSE(client.Update(mo));
    EXPECT_FALSE(client.Delete("MO", 1));
    EXPECT_EQ(client.ExecuteList("select 1"), nullptr);
    EXPECT_EQ(client.List("MO", ""), nullptr);
    EXPECT_FALSE(client.FillPrepare(mo));
    // With no HTTP answer the status stays 0, while LastError still says why.
    EXPECT_EQ(client.LastStatus(), 0);
    EXPECT_FALSE(client.LastError().empty());
}

TEST(RestClientOffline, RefusesAddressesThatWouldRedirectTheRequest) {
    // The address comes from an editable settings file; none of these may reach a URL.
    CannedServer server([](const Request&) { return Reply{}; });
    // Each pair would put a path, user info, a fragment, or an empty, non-numeric, zero or
    // out-of-range port into the URL. The client refuses them before connecting, as the empty
    // request list shows.
    const std::pair<std::string, std::string> addresses[] = {
        {"", server.Port()},
        {"127.0.0.1/evil?", server.Port()},
        {"user@127.0.0.1", server.Port()},
        {"127.0.0.1#x", server.Port()},
        {"127.0.0.1", ""},
        {"127.0.0.1", "80/x"},
        {"127.0.0.1", "0"},
        {"127.0.0.1", "70000"},
    };
    for (const auto& [host, port] : addresses) {
        RestClient client(host, port, CreateModel());
        EXPECT_FALSE(client.ServerTimestampSynchronize()) << host << ":" << port;
        EXPECT_NE(client.LastError().find("неверный адрес"), std::string::npos) << host;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(RestClientOffline, LoginProofSignaturesAndRequestTargets) {
    // The session answer carries extra members that the client ignores; every other request gets a
    // table with no rows.
    CannedServer server(LoginHandler("{\"result\":\"" + kSessionKey +
                                         "\",\"logonid\":3,\"logonname\":\"User\",\"logongroup\":3,"
                                         "\"data\":\"eA==\",\"soa\":{\"x\":[1]},\"server\":\"s\"}",
                                     "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}"));
    RestClient client("127.0.0.1", server.Port(), CreateModel());
    // The user name is trimmed before it is sent, as requests[0] shows.
    ASSERT_TRUE(client.SetUser(" User ", "synopse")) << client.LastError();
    EXPECT_EQ(client.LogonName(), "User");
    EXPECT_EQ(client.SessionTimeoutMinutes(), 60);  // no "timeout" member

    const std::string hash = PasswordHashHexa("synopse");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/root/auth?UserName=User");
    const std::string clientNonce = QueryValue(requests[1].target, "ClientNonce");
    EXPECT_EQ(clientNonce.size(), 64u);
    // The proof is recomputed from the client nonce actually sent, so the random nonce needs no
    // fixing in the test.
    EXPECT_EQ(QueryValue(requests[1].target, "Password"),
              LoginProof("root", kServerNonce, clientNonce, "User", hash));

    auto table = client.List("Patients", "ID,Fam", "Fam=:('Ёлкин'):");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->RowCount(), 0);
    // ExecuteList sends its SQL as the body of a GET.
    auto sql = client.ExecuteList("select id from patients where fam like \"Ё%\"");
    ASSERT_TRUE(sql);
    requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].body, "select id from patients where fam like \"Ё%\"");
    const uint32_t key = SessionPrivateKey(kSessionKey, hash);
    for (const Request& request : {requests[2], requests[3]}) {
        // The signature covers the target exactly as it went on the wire.
        const size_t at = request.target.find("session_signature=");
        ASSERT_NE(at, std::string::npos) << request.target;
        // Runs from after the leading slash to before the '?' or '&' that comes ahead of the
        // parameter; 18 is the length of "session_signature=".
        const std::string signedPart = request.target.substr(1, at - 2);
        const std::string signature = request.target.substr(at + 18);
        // Twenty-four hex digits: session id, time stamp and signature, eight each.
        ASSERT_EQ(signature.size(), 24u);
        EXPECT_EQ(signature.substr(0, 8), "0000007b");
        EXPECT_EQ(signature.substr(16), Hex8(UriSignature(key, signature.substr(8, 8), signedPart)))
            << request.target;
    }
    // The list target is ListUrl's output with a slash in front and the signature appended.
    EXPECT_EQ(requests[2].target.substr(0, requests[2].target.find("&session_signature")),
              "/" + ListUrl("Patients", "ID,Fam", "Fam=:('Ёлкин'):"));
}

TEST(RestClientOffline, RefusesUnusableLoginAnswers) {
    // The answers are: an unknown algorithm, a result without '+', session id 0, a session id too
    // large for 32 bits, a JSON array, and text that is no JSON.
    const std::string answers[] = {
        "{\"result\":\"" + kSessionKey + "\",\"algo\":\"crc32c\",\"timeout\":10}",
        "{\"result\":\"nokey\",\"timeout\":10}",
        "{\"result\":\"0+ABCDEF\",\"timeout\":10}",
        "{\"result\":\"99999999999+ABCDEF\",\"timeout\":10}",
        "[1,2]",
        "not json",
    };
    for (const std::string& answer : answers) {
        // A fresh server per answer, since a server serves one connection at a time.
        CannedServer server(LoginHandler(answer));
        RestClient client("127.0.0.1", server.Port(), CreateModel());
        EXPECT_FALSE(client.SetUser("User", "synopse")) << answer;
        EXPECT_FALSE(client.SignedIn()) << answer;
        EXPECT_FALSE(client.LastError().empty()) << answer;
    }
}

TEST(RestClientOffline, AddNeedsCreatedAndALocation) {
    struct Case {
        Reply reply;
        int64_t id;
    };
    // Add takes the ID from the last segment of the Location header, with or without the root
    // prefix, and only on a 201 answer. Anything else gives 0 and leaves mo.ID at 0.
    const Case cases[] = {
        {{201, "", "Location: MO/42\r\n"}, 42},
        {{201, "", "Location: root/MO/7\r\n"}, 7},
        {{201, "", ""}, 0},
        {{201, "", "Location: MO/x\r\n"}, 0},
        {{200, "", "Location: MO/42\r\n"}, 0},
        {{403, "{\"errorCode\":403,\"errorText\":\"Forbidden\"}", ""}, 0},
    };
    for (const Case& c : cases) {
        CannedServer server([&](const Request&) { return c.reply; });
        RestClient client("127.0.0.1", server.Port(), CreateModel());
        TSQLMO mo;
        mo.Name = "ГБУЗ \"ОНД\"";
        EXPECT_EQ(client.Add(mo), c.id) << c.reply.extraHeaders;
        EXPECT_EQ(mo.ID, c.id);
        const auto requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].method, "POST");
        // The POST body holds every column but ID, with the quotes in the name escaped.
        EXPECT_EQ(requests[0].body,
                  "{\"Name\":\"ГБУЗ \\\"ОНД\\\"\",\"FullName\":\"\",\"Address\":\"\","
                  "\"Region\":\"\",\"Login\":\"\"}");
    }
}

// A tag is kept only when it is well-formed, and sent only with the write that asks for it.
TEST(RestClientHostile, KeepsWellFormedTagsAndSendsThemOnlyWhenAsked) {
    struct Case {
        std::string header, kept;
    };
    const std::string longTag = "\"" + std::string(300, 'a') + "\"";
    // A tag is kept when the header name is in any case, spaces surround the value, or it has a W/
    // prefix. An unquoted tag, a spaced tag, one with an extra quote, and one of 300 characters
    // are dropped.
    const Case cases[] = {
        {"ETag: \"0123abcd\"\r\n", "\"0123abcd\""},
        {"ETag: W/\"0123abcd\"\r\n", "W/\"0123abcd\""},
        {"etag:   \"x,y\"  \r\n", "\"x,y\""},
        {"", ""},
        {"ETag: 0123abcd\r\n", ""},
        {"ETag: \"a b\"\r\n", ""},
        {"ETag: \"a\"\"\r\n", ""},
        {"ETag: " + longTag + "\r\n", ""},
    };
    for (const Case& c : cases) {
        CannedServer server([&](const Request&) { return Reply{200, "{\"ID\":1}", c.header}; });
        RestClient client("127.0.0.1", server.Port(), CreateModel());
        TSQLMO mo;
        ASSERT_TRUE(client.Retrieve(1, mo)) << c.header;
        EXPECT_EQ(client.LastETag(), c.kept) << c.header;
        // The update's answer carries the same header, so LastETag shows the same filtering again.
        EXPECT_TRUE(client.Update(mo));
        EXPECT_EQ(client.LastETag(), c.kept) << "an update answer's tag: " << c.header;
    }

    // This server answers 412 exactly to the requests that carry the tag "stale".
    CannedServer server([](const Request& request) {
        return Reply{request.head.find("\"stale\"") != std::string::npos ? 412 : 200};
    });
    RestClient client("127.0.0.1", server.Port(), CreateModel());
    TSQLMO mo;
    mo.ID = 1;
    EXPECT_TRUE(client.Update(mo, "\"fresh\""));
    EXPECT_FALSE(client.Update(mo, "\"stale\""));
    EXPECT_EQ(client.LastStatus(), 412);
    EXPECT_FALSE(client.Delete("MO", 1, "\"stale\""));
    EXPECT_EQ(client.LastStatus(), 412);
    // Without a tag, no If-Match is sent and the delete goes through.
    EXPECT_TRUE(client.Delete("MO", 1));
    EXPECT_TRUE(client.Update(mo));
    // A tag that is none never leaves the client: it could carry a header of its own.
    EXPECT_FALSE(client.Update(mo, "\"a\"\r\nX-Other: 1"));
    // A tag without quotes is refused inside the client as well.
    EXPECT_FALSE(client.Delete("MO", 1, "fresh"));
    const auto requests = server.Requests();
    // Five requests reach the server; the two writes with malformed tags never leave the client.
    ASSERT_EQ(requests.size(), 5u);
    // The If-Match expected on each request in turn; null means the header must be absent.
    const char* const sent[] = {"If-Match: \"fresh\"", "If-Match: \"stale\"", "If-Match: \"stale\"",
                                nullptr, nullptr};
    for (size_t i = 0; i < requests.size(); ++i) {
        const size_t at = requests[i].head.find("If-Match");
        if (sent[i]) {
            EXPECT_NE(requests[i].head.find(sent[i]), std::string::npos) << requests[i].head;
        } else {
            EXPECT_EQ(at, std::string::npos) << requests[i].head;
        }
    }
}

TEST(RestClientOffline, LogsInAgainOnceAfterASessionRefusal) {
    int recordCalls = 0;
    const auto login = LoginHandler("{\"result\":\"" + kSessionKey + "\",\"timeout\":10}");
    // POSTs get a plain Forbidden, the first read of record 1 gets an invalid-signature refusal,
    // and every read of record 2 gets an authentication refusal.
    CannedServer server([&](const Request& request) -> Reply {
        if (request.target.rfind("/root/auth", 0) == 0) return login(request);
        if (request.method == "POST") {
            return {403, "{\r\n\"errorCode\":403,\r\n\"errorText\":\"Forbidden\"\r\n}", {}};
        }
        if (request.target.rfind("/root/MO/1?", 0) == 0 && ++recordCalls == 1) {
            return {403,
                    "{\"errorCode\":403,\"errorText\":\"Authentication Failed: Invalid "
                    "signature (0)\"}",
                    {}};
        }
        if (request.target.rfind("/root/MO/2?", 0) == 0) {
            return {403, "{\"errorCode\":403,\"errorText\":\"Authentication Failed\"}", {}};
        }
        return {200, "{\"ID\":1,\"Name\":\"МО\"}", {}};
    });
    RestClient client("127.0.0.1", server.Port(), CreateModel());
    ASSERT_TRUE(client.SetUser("User", "synopse"));
    EXPECT_EQ(client.SessionTimeoutMinutes(), 10);
    auto authCalls = [&] {
        int n = 0;
        // Counts every request to /root/auth; each login is two of them.
        for (const Request& r : server.Requests()) n += r.target.rfind("/root/auth", 0) == 0;
        return n;
    };

    TSQLMO mo;
    EXPECT_TRUE(client.Retrieve(1, mo));  // 403, login (2 steps), repeated call
    EXPECT_EQ(mo.Name, "МО");
    // Two logins of two steps each: the one in SetUser and the one after the refusal.
    EXPECT_EQ(authCalls(), 4);
    EXPECT_EQ(recordCalls, 2);

    EXPECT_FALSE(client.Retrieve(2, mo));  // refused again after the new login: no loop
    // One more login for record 2; its second refusal is returned instead of retried.
    EXPECT_EQ(authCalls(), 6);

    EXPECT_EQ(client.Add(mo), 0);  // "Forbidden" refuses the write itself: no new login
    EXPECT_EQ(authCalls(), 6);
    EXPECT_EQ(client.LastStatus(), 403);
    EXPECT_NE(client.LastError().find("Forbidden"), std::string::npos);
}

TEST(RestClientOffline, StalledServerHitsTheTimeOuts) {
    const auto login = LoginHandler("{\"result\":\"" + kSessionKey + "\",\"timeout\":10}");
    CannedServer server([&](const Request& request) -> Reply {
        if (request.target.find("Session=") == std::string::npos &&
            request.target.rfind("/root/auth", 0) == 0) {
            return login(request);
        }
        // Every request other than an unsigned login waits 1.5 s, longer than the client's options
        // allow.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return {200, "[]", {}};
    });
    auto client = std::make_unique<RestClient>("127.0.0.1", server.Port(), CreateModel(),
                                               RestClientOptions{200, 300});
    ASSERT_TRUE(client->SetUser("User", "synopse"));
    auto started = std::chrono::steady_clock::now();
    // No answer comes in time, so the call gives null with status 0.
    EXPECT_EQ(client->ExecuteList("select 1"), nullptr);
    EXPECT_EQ(client->LastStatus(), 0);
    // The call ends well before the server's 1.5 s delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));

    // Closing signs out, but does not wait out the full time-outs for a silent server.
    started = std::chrono::steady_clock::now();
    client.reset();
    // The sign-out on reset meets the same delay and must still end within the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST(RestClientOffline, RetrieveByConditionSendsOneLimitedSelect) {
    CannedServer server([](const Request&) -> Reply {
        return {200, "[{\"ID\":37,\"Name\":\"МО\",\"Login\":\"ДЕМО\"}]", {}};
    });
    RestClient client("127.0.0.1", server.Port(), CreateModel());
    TSQLMO mo;
    ASSERT_TRUE(client.Retrieve("Login=?", std::string("ДЕМО"), mo));
    EXPECT_EQ(mo.ID, 37);
    EXPECT_EQ(mo.Login, "ДЕМО");
    // "limit" inside a quoted literal does not count, so LIMIT 1 is still appended; a condition
    // that ends in its own limit gets none added.
    EXPECT_TRUE(client.Retrieve("Name='no limit' and Login=?", std::string("x"), mo));
    EXPECT_TRUE(client.Retrieve("Login=? limit 1", std::string("x"), mo));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    // A retrieve by condition is a GET to the root, with a SELECT of all the table's columns in
    // the body.
    EXPECT_EQ(requests[0].target, "/root");
    EXPECT_EQ(
        requests[0].body,
        "SELECT ID,Name,FullName,Address,Region,Login FROM MO WHERE Login=:('ДЕМО'): LIMIT 1");
    EXPECT_EQ(requests[1].body.substr(requests[1].body.size() - 8), " LIMIT 1");
    EXPECT_EQ(requests[2].body.substr(requests[2].body.find("WHERE")),
              "WHERE Login=:('x'): limit 1");
}

namespace {

// A million open brackets: far deeper than any answer, deep enough to overflow the stack
// of a recursive reader.
const std::string kDeep(size_t{1} << 20, '[');
// An unclosed chain of 200000 objects, each opening an errorText member, aimed at the readers of
// error bodies.
const std::string kDeepObject = [] {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "{\"errorText\":";
    return text;
}();

// Answers both login steps with `step1` and `step2` and every other request with `other`.
std::function<Reply(const Request&)> Answers(Reply step1, Reply step2, Reply other) {
    return [=](const Request& request) {
        // Only targets starting with /root/auth? count as login steps.
        if (request.target.rfind("/root/auth?", 0) != 0) return other;
        return request.target.find("&Password=") != std::string::npos ? step2 : step1;
    };
}

const Reply kNonce{200, "{\"result\":\"" + kServerNonce + "\"}"};
const Reply kSession{200, "{\"result\":\"" + kSessionKey + "\",\"timeout\":10}"};

// Sends the raw text and then hangs up; with repeat set, it first streams the repeat until the
// client stops reading.
Reply Raw(std::string text, std::string repeat = {}) {
    Reply reply;
    reply.raw = std::move(text);
    reply.repeat = std::move(repeat);
    reply.hangUp = true;
    return reply;
}

}  // namespace

TEST(RestClientHostile, EveryUnusableAnswerFailsWithAReason) {
    using Operation = std::function<bool(RestClient&)>;
    const Operation timestamp = [](RestClient& c) { return c.ServerTimestampSynchronize(); };
    const Operation login = [](RestClient& c) { return c.SetUser("User", "synopse"); };
    const Operation record = [](RestClient& c) {
        TSQLMO mo;
        return c.Retrieve(1, mo);
    };
    const Operation list = [](RestClient& c) { return c.ExecuteList("select 1") != nullptr; };
    const Operation signedList = [&](RestClient& c) { return login(c) && list(c); };
    // 64 KiB of filler, which is 0x10000 bytes: the size written as "10000" in hex in the endless
    // chunked case.
    const std::string chunk(64 << 10, 'x');
    struct Case {
        const char* what;
        std::function<Reply(const Request&)> server;
        Operation operation;
        const char* error;  // a part of LastError
        RestClientOptions options = {};
    };
    // Error bodies that nest too deep fail with a message naming the HTTP status. Endless or
    // oversized bodies hit the size limit, either 1 MB from the options or 512 MB by default.
    // Endless headers, and a body shorter than its declared length, end as no answer.
    const Case cases[] = {
        {"deep time stamp error", Answers(kNonce, kSession, {500, kDeep}), timestamp,
         "ответ сервера 500"},
        {"deep nonce", Answers({200, kDeep}, kSession, {}), login, "непонятный ответ"},
        {"deep nonce error", Answers({400, kDeepObject}, kSession, {}), login, "сервера 400"},
        {"deep session", Answers(kNonce, {200, kDeep}, {}), login, "непонятный ответ"},
        {"deep session error", Answers(kNonce, {403, kDeepObject}, {}), login, "сервера 403"},
        {"deep record", Answers(kNonce, kSession, {200, "{\"Name\":" + kDeep}), record,
         "запись пришла в непонятном виде"},
        {"deep record error", Answers(kNonce, kSession, {404, kDeep}), record, "сервера 404"},
        {"deep list", Answers(kNonce, kSession, {200, kDeep}), list, "непонятном виде"},
        {"deep list error", Answers(kNonce, kSession, {400, kDeepObject}), list, "сервера 400"},
        {"deep session refusal", Answers(kNonce, kSession, {403, kDeepObject}), signedList,
         "сервера 403"},
        {"truncated list", Answers(kNonce, kSession, {200, "[{\"ID\":1},{\"ID\""}), list,
         "непонятном виде"},
        {"nonce in invalid UTF-8", Answers({200, "{\"result\":\"\xff\xfe\"}"}, kSession, {}), login,
         "непонятный ответ"},
        {"endless answer",
         Answers(kNonce, kSession,
                 Raw("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "10000\r\n" + chunk + "\r\n")),
         list,
         "длиннее допустимых 1 МБ",
         {30000, 30000, size_t{1} << 20}},
        {"answer without a length over the limit",
         Answers(kNonce, kSession, Raw("HTTP/1.1 200 X\r\nConnection: close\r\n\r\n", chunk)),
         list,
         "длиннее допустимых 1 МБ",
         {30000, 30000, size_t{1} << 20}},
        {"length over the default limit",
         Answers(kNonce, kSession, Raw("HTTP/1.1 200 X\r\nContent-Length: 536870913\r\n\r\n[]")),
         list, "длиннее допустимых 512 МБ"},
        {"length beyond any number",
         Answers(kNonce, kSession,
                 Raw("HTTP/1.1 200 X\r\nContent-Length: 99999999999999999999999\r\n\r\n[]")),
         list, "длиннее допустимых 512 МБ"},
        {"endless headers",
         Answers(kNonce, kSession,
                 Raw("HTTP/1.1 200 X\r\n", "X-Filler: " + chunk.substr(0, 1000) + "\r\n")),
         list, "нет ответа сервера"},
        {"length that lies",
         Answers(kNonce, kSession,
                 Raw("HTTP/1.1 200 X\r\nContent-Length: "
                     "1000\r\n\r\n[{\"ID\":1}]")),
         list, "нет ответа сервера"},
    };
    for (const Case& c : cases) {
        CannedServer server(c.server);
        // A server per case; each client is gone before the next server starts.
        RestClient client("127.0.0.1", server.Port(), CreateModel(), c.options);
        EXPECT_FALSE(c.operation(client)) << c.what;
        EXPECT_NE(client.LastError().find(c.error), std::string::npos)
            << c.what << ": " << client.LastError();
    }
}

TEST(RestClientHostile, KeepsTextInInvalidUtf8AsSent) {
    // One stored text with a stray byte must not make a whole list unreadable: the cells
    // keep their bytes, and the window replaces what is no UTF-8 when it shows them.
    CannedServer server([](const Request&) -> Reply {
        return {200, "[{\"ID\":1,\"Name\":\"\xd0\x90\xff\"}]"};
    });
    RestClient client("127.0.0.1", server.Port(), CreateModel());
    const auto table = client.ExecuteList("select ID,Name from MO");
    ASSERT_TRUE(table) << client.LastError();
    // The cell keeps the bytes exactly as received.
    EXPECT_EQ(table->Get(1, 1), "\xd0\x90\xff");
}

TEST(RestClientHostile, AnswerUpToTheLimitIsAccepted) {
    // A thousand rows, each with a 1000-character name, so the body is about a megabyte.
    const std::string name(1000, 'x');
    std::string body = "[";
    for (int i = 0; i < 1000; ++i) body += "{\"Name\":\"" + name + "\"},";
    body.back() = ']';
    CannedServer server([&](const Request&) -> Reply { return {200, body}; });
    // The answer and the table read from it share the limit.
    {
        // Three times the body's size is room enough for both the answer and the table built from
        // it.
        RestClient roomy("127.0.0.1", server.Port(), CreateModel(),
                         {30000, 30000, 3 * body.size()});
        const auto table = roomy.ExecuteList("select Name from MO");
        ASSERT_TRUE(table) << roomy.LastError();
        EXPECT_EQ(table->RowCount(), 1000);
    }  // the canned server serves one connection at a time
    {
        // A limit of exactly the body's size admits the answer but not the table built from it.
        RestClient exact("127.0.0.1", server.Port(), CreateModel(), {30000, 30000, body.size()});
        EXPECT_FALSE(exact.ExecuteList("select Name from MO"));
        EXPECT_EQ(exact.LastError(), "таблица результата заняла бы в памяти больше допустимых " +
                                         std::to_string(body.size()) + " байт");
    }
    // One byte less and the answer itself is refused, before any table is built.
    RestClient smaller("127.0.0.1", server.Port(), CreateModel(), {30000, 30000, body.size() - 1});
    EXPECT_FALSE(smaller.ExecuteList("select Name from MO"));
    EXPECT_EQ(smaller.LastError(),
              "ответ сервера длиннее допустимых " + std::to_string(body.size() - 1) + " байт");
}

// One-letter values take four bytes of the answer and ten times that in the table: the table
// counts against the limit, so an answer well within it can still be refused.
TEST(RestClientHostile, CellsCountAgainstTheLimit) {
    std::string body = "{\"fieldCount\":1,\"values\":[\"v\"";
    // Each ,"a" is four bytes, so the values make about 400000 bytes of answer: under 1 MiB as an
    // answer but not as a table, and under 8 MiB either way.
    for (int i = 0; i < 100000; ++i) body += ",\"a\"";
    body += "]}";
    CannedServer server([&](const Request&) -> Reply { return {200, body}; });
    {
        RestClient small("127.0.0.1", server.Port(), CreateModel(), {30000, 30000, 1 << 20});
        EXPECT_FALSE(small.ExecuteList("select v from t"));
        EXPECT_EQ(small.LastError(),
                  "таблица результата заняла бы в памяти больше допустимых 1 МБ");
    }
    RestClient large("127.0.0.1", server.Port(), CreateModel(), {30000, 30000, 8 << 20});
    const auto table = large.ExecuteList("select v from t");
    ASSERT_TRUE(table) << large.LastError();
    EXPECT_EQ(table->RowCount(), 100000);
}

namespace {

// `piece` repeated `times` over, gzipped.
std::string Gzip(const std::string& piece, size_t times = 1) {
    z_stream stream{};
    // Window bits of 15 + 16 make deflate write a gzip wrapper.
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[1 << 16];
    for (size_t i = 0; i < times; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(piece.size());
        // Only the last piece finishes the stream, so the output is one gzip member.
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained while deflate fills the whole buffer; a buffer left with space means
        // it has nothing more to give for this input.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace

// The client asks for compressed answers and counts what it decodes against its cap: a list
// within the cap is read, a decoded size past it and a small bomb are refused as they arrive.
TEST(RestClientHostile, CompressedAnswersCountTheirDecodedBytes) {
    std::string list = "[";
    for (int i = 0; i < 2000; ++i) list += "{\"ID\":" + std::to_string(i) + ",\"Name\":\"МО\"},";
    list.back() = ']';
    // 256 pieces of 1 MiB of spaces decode to 256 MiB, but compress far below the 1 MiB cap.
    const std::string bomb = Gzip(std::string(size_t{1} << 20, ' '), 256);
    const struct Case {
        const char* what;
        std::string compressed;
        size_t cap;
        bool read;
    } cases[] = {
        {"list within the cap", Gzip(list), 8 * list.size(), true},
        {"decoded list past the cap", Gzip(list), list.size() - 1, false},
        {"bomb of 256 MB", bomb, size_t{1} << 20, false},
    };
    for (const Case& c : cases) {
        // Every compressed body is under its cap, so only the decoded bytes can go past it.
        ASSERT_LT(c.compressed.size(), c.cap) << c.what;
        CannedServer server([&](const Request&) -> Reply {
            return {200, c.compressed, "Content-Encoding: gzip\r\n"};
        });
        RestClient client("127.0.0.1", server.Port(), CreateModel(), {30000, 30000, c.cap});
        const auto table = client.ExecuteList("select ID, Name from MO");
        EXPECT_EQ(table != nullptr, c.read) << c.what << ": " << client.LastError();
        if (table) {
            EXPECT_EQ(table->RowCount(), 2000) << c.what;
        } else {
            const std::string cap =
                c.cap % (1 << 20) ? std::to_string(c.cap) + " байт" : std::string("1 МБ");
            EXPECT_EQ(client.LastError(), "ответ сервера длиннее допустимых " + cap) << c.what;
        }
        ASSERT_EQ(server.Requests().size(), 1u);
        // The client asks for gzip and deflate on its request.
        EXPECT_NE(server.Requests()[0].head.find("\r\nAccept-Encoding: gzip, deflate"),
                  std::string::npos)
            << server.Requests()[0].head;
    }
}
