#pragma once
// Blocking HTTP/1.1 client of the register server (RESTful JSON protocol, root "root").
// One keep-alive connection per client; every call waits for the answer or the time-out.
// Nothing throws: a refused or failed request gives false, id 0 or nullptr. A client is
// used by one thread at a time; threads that work in parallel each take their own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orm/model.h"
#include "orm/outcome.h"
#include "orm/result_table.h"

namespace orm {

// A value bound to the one "?" of a condition.
using BoundValue = std::variant<int64_t, std::string>;

// ":('text'):" with inner quotes doubled, or ":(123):".
std::string InlineParameter(const BoundValue& value);
// Replaces the one "?" outside quoted literals by the inlined value; false when the
// condition holds no such "?" or more than one.
bool InlineCondition(const std::string& condition, const BoundValue& value, std::string& out);
// "root/<Table>?select=…&where=…" with both values percent-encoded (the text that is signed).
std::string ListUrl(std::string_view table, std::string_view selectList, std::string_view where);

// Connecting and sending must finish within the send time-out; an answer that stays silent
// for the receive time-out is dropped, and no exchange lasts longer than both together.
// An answer longer than `maxAnswerBytes` is refused as it arrives (or at once, when its
// Content-Length says so): a hostile or broken server cannot make the client's memory grow
// without end. The client asks for compressed answers (gzip or deflate); the limit counts the
// decoded bytes. The default lies far above the largest list of a real register.
// With `tls` the client speaks HTTPS (TLS 1.2 or newer) and always checks the server's
// certificate and host name, against the CA certificates of `caFile` or, when it is empty,
// those of the system; plain HTTP is the default, as framework servers speak it.
struct RestClientOptions {
    int sendTimeoutMs = 30000;
    int receiveTimeoutMs = 30000;
    size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
    bool tls = false;
    std::string caFile = {};

    static constexpr size_t kDefaultMaxAnswerBytes = size_t{512} << 20;
};

class RestClient {
public:
    RestClient(std::string host, std::string port, std::shared_ptr<const TSQLModel> model,
               RestClientOptions options = {});
    ~RestClient();  // signs out an open session
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    const TSQLModel& Model() const { return *model_; }

    // Asks the server's time stamp; true when it answered 200 with a non-empty value.
    bool ServerTimestampSynchronize();
    // Offset of the server clock from the local one, in seconds (after synchronising).
    double ServerTimeOffsetSeconds() const { return serverOffsetSeconds_; }

    // Logs in with the clear password (UTF-8) or with the stored hash form. The login proof
    // hashes the name as typed (trimmed): the server checks it against its stored spelling,
    // so a name typed in another letter case is refused, as with the framework's clients.
    // After a lost session (403) the next call logs in again once with these credentials.
    bool SetUser(const std::string& user, const std::string& password);
    bool SetUserHashed(const std::string& user, const std::string& passwordHashHexa);
    void SignOut();
    bool SignedIn() const { return sessionId_ != 0; }
    const std::string& LogonName() const { return logonName_; }

    // A signed-in session, for a second connection to sign its requests with: several
    // threads then work for one login, each on a connection of its own. Every request carries
    // a tick of one monotonic clock, so the server's window of 5 s on old ticks only bites a
    // request that took that long to reach it; it is then refused as a lost session, and that
    // connection logs in again with the credentials.
    struct SharedSession {
        std::string user, passwordHash, logonName;
        uint32_t id = 0, privateKey = 0;
        int timeoutMinutes = 0;
    };
    SharedSession ShareSession() const;
    // Signs the requests with the session of another connection, which alone signs it out; a
    // session this connection opens itself later (after a lost one) is its own again.
    void JoinSession(const SharedSession& session);
    // While `*abort` is true every transfer stops at once and its call fails: a thread that
    // shuts down need not wait out a slow answer. The flag must outlive the client.
    void SetAbortFlag(const std::atomic<bool>* abort);

    // Fills the record; false and ID 0 when the row does not exist or the call failed.
    // LastETag() then holds the record's tag, when the server sends one.
    bool Retrieve(int64_t id, TSQLRecord& record);
    // The first row matching a condition with one "?" bound to `value`.
    bool Retrieve(const std::string& condition, const BoundValue& value, TSQLRecord& record);
    // The new id, 0 on failure; sets record.ID.
    int64_t Add(TSQLRecord& record);
    // With a tag (from LastETag() after the record was retrieved), the server writes only
    // while the stored record is still the one of that tag: otherwise the call fails with
    // LastStatus() 412, or 404 when the record is gone, and nothing changes. Without a tag
    // the write happens whatever changed meanwhile, as with the framework's clients.
    bool Update(TSQLRecord& record, std::string_view ifMatch = {});
    bool Delete(std::string_view table, int64_t id, std::string_view ifMatch = {});

    // One read-only SELECT; the table's row 0 holds the column names.
    std::unique_ptr<TSQLTable> ExecuteList(const std::string& sql);
    // Rows of one table: `selectList` (empty: ID and all simple columns) and an optional
    // WHERE fragment.
    std::unique_ptr<TSQLTable> List(std::string_view table, const std::string& selectList,
                                    const std::string& where = {});
    // Prepares `record` to iterate (FillOne) over the rows of its table.
    bool FillPrepare(TSQLRecord& record, const std::string& where = {},
                     const std::string& selectList = {});

    // Status of the last request (0 when no answer came).
    int LastStatus() const { return lastStatus_; }
    // The entity tag of the last answer: the version of the record retrieved by id or just
    // updated. Empty when the answer carried none (framework servers send none) or none came.
    const std::string& LastETag() const { return lastETag_; }
    // Why the last operation failed, for the maintainer's eyes; empty after a success.
    const std::string& LastError() const { return lastError_; }
    // Why the secure connection failed on the last request, for the user's eyes: the
    // server's certificate, the CA file or the TLS handshake; empty when it did not fail so.
    const std::string& LastTlsError() const { return lastTlsError_; }
    // The session time-out the server announced at login, in minutes.
    int SessionTimeoutMinutes() const { return sessionTimeoutMinutes_; }

    // The calls above with their outcome: the value, or the failure with the status and the
    // texts (404 for a record that is not there).
    Outcome<Done> Synchronize();
    Outcome<Done> SignIn(const std::string& user, const std::string& passwordHashHexa);
    Outcome<std::string> RetrieveTagged(int64_t id, TSQLRecord& record);  // the record's tag
    // True with the first matching row in `record`, false when no row matches.
    Outcome<bool> RetrieveFirst(const std::string& condition, const BoundValue& value,
                                TSQLRecord& record);
    Outcome<int64_t> AddRecord(TSQLRecord& record);                                   // the new id
    Outcome<std::string> UpdateRecord(TSQLRecord& record, std::string_view ifMatch);  // new tag
    Outcome<Done> DeleteRecord(std::string_view table, int64_t id, std::string_view ifMatch);
    Outcome<std::unique_ptr<TSQLTable>> Select(const std::string& sql);
    Outcome<std::unique_ptr<TSQLTable>> SelectRows(std::string_view table,
                                                   const std::string& selectList,
                                                   const std::string& where = {});
    // The result table of a method of one record: GET root/<Table>/<id>/<method> (404 when
    // the server has no such record, or not for this user).
    Outcome<std::unique_ptr<TSQLTable>> RecordMethod(std::string_view table, int64_t id,
                                                     std::string_view method);
    // POST root/<service> with `body`; the result table the service answers.
    Outcome<std::unique_ptr<TSQLTable>> CallService(std::string_view service,
                                                    const std::string& body);

private:
    struct Response {
        int status = 0;  // 0 when no answer came
        LargeString body;
        std::string location, etag;
    };
    struct Connection;

    // A signed call (after a 403 it logs in again once and repeats the call), or a plain one.
    Response Call(const char* method, const std::string& url, const std::string& body = {},
                  bool sign = true, std::string_view ifMatch = {});
    Response Send(const char* method, const std::string& url, const std::string& body,
                  std::string_view ifMatch = {});
    bool Login(const std::string& user, const std::string& passwordHashHexa);
    bool Fail(std::string why);
    bool Fail(const Response& response);  // the status and the server's error text
    Failure LastFailure() const;
    template <class T>
    Outcome<T> OutcomeOf(bool ok, T value) const {
        if (ok) return Outcome<T>(std::move(value));
        return LastFailure();
    }
    std::unique_ptr<TSQLTable> TableFrom(Response response);
    const TableDef* KnownTable(std::string_view table);

    std::string host_, port_;
    std::shared_ptr<const TSQLModel> model_;
    RestClientOptions options_;
    std::unique_ptr<Connection> connection_;
    double serverOffsetSeconds_ = 0;
    int lastStatus_ = 0;
    std::string lastError_, lastTlsError_, lastETag_, lastServerText_;
    int sessionTimeoutMinutes_ = 0;

    // The credentials of the last login, kept to log in again when a session is lost.
    std::string user_, passwordHash_, logonName_;
    uint32_t sessionId_ = 0;
    uint32_t privateKey_ = 0;
    bool ownsSession_ = false;  // signs the session out when it ends
};

}  // namespace orm
