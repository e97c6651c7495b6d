#pragma once
// Blocking HTTP/1.1 client of the register server (RESTful JSON protocol, root "root").
// One keep-alive connection per client; every call waits for the answer or the time-out.
// Nothing throws: a refused or failed request gives false, id 0 or nullptr.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "orm/model.h"
#include "orm/result_table.h"

namespace orm {

// A value bound to the one "?" of a condition.
using BoundValue = std::variant<int64_t, std::string>;

// ":('text'):" with inner quotes doubled, or ":(123):".
std::string InlineParameter(const BoundValue& value);
// Replaces each "?" outside quotes by the inlined value; false when the counts differ.
bool InlineCondition(const std::string& condition, const BoundValue& value, std::string& out);

struct RestClientOptions {
    int sendTimeoutMs = 30000;
    int receiveTimeoutMs = 30000;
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

    // Logs in with the clear password (UTF-8) or with the stored hash form.
    bool SetUser(const std::string& user, const std::string& password);
    bool SetUserHashed(const std::string& user, const std::string& passwordHashHexa);
    void SignOut();
    bool SignedIn() const { return sessionId_ != 0; }
    const std::string& LogonName() const { return logonName_; }

    // Fills the record; false and ID 0 when the row does not exist or the call failed.
    bool Retrieve(int64_t id, TSQLRecord& record);
    // The first row matching a condition with one "?" bound to `value`.
    bool Retrieve(const std::string& condition, const BoundValue& value, TSQLRecord& record);
    // The new id, 0 on failure; sets record.ID.
    int64_t Add(TSQLRecord& record);
    bool Update(TSQLRecord& record);
    bool Delete(std::string_view table, int64_t id);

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

private:
    struct Response {
        int status = 0;
        std::string body;
        std::string location;
    };
    struct Connection;

    Response Call(const std::string& method, const std::string& url, const std::string& body,
                  bool sign);
    Response Send(const std::string& method, const std::string& url, const std::string& body);
    bool Login(const std::string& user, const std::string& passwordHashHexa);
    uint32_t Tick() const;

    std::string host_, port_;
    std::shared_ptr<const TSQLModel> model_;
    RestClientOptions options_;
    std::unique_ptr<Connection> connection_;
    double serverOffsetSeconds_ = 0;
    int lastStatus_ = 0;

    std::string user_, passwordHash_, logonName_;
    uint32_t sessionId_ = 0;
    uint32_t privateKey_ = 0;
};

}  // namespace orm
