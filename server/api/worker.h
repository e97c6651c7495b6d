#pragma once
// The per-thread side of the API: one database connection with its cached statements and
// the authorizer that keeps client SQL read-only and within the session's rights. A scoped
// worker's connection serves the reads of organisations' sessions, each within its scope.
// Its work lies in files by job: client SQL, records, login.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/model.h"
#include "server/api/api.h"
#include "server/api/client_functions.h"
#include "server/api/etag.h"
#include "server/api/inline_params.h"
#include "server/api/query_params.h"
#include "server/api/read_scope.h"
#include "server/api/scoped_plan.h"
#include "server/api/worker_context.h"
#include "server/api/write_values.h"
#include "server/store/database.h"
#include "server/store/statement_cache.h"

namespace server {

// A positive decimal number, as a request names a record or an account; false for any other
// text.
bool ParseId(std::string_view text, int64_t& id);
// `text` without the white space around it.
std::string_view Trim(std::string_view text);

class Worker {
public:
    Worker(const WorkerContext& context, bool scoped);

    // Call at the start of each request: no cached statement is in use between requests.
    void BeginRequest() { cached_.Trim(); }
    Statement& Cached(std::string_view sql) { return cached_.Get(sql); }
    // The worker's connection, for the routes that answer from it in a file of their own.
    sqlite3* Db() { return db_.get(); }

    // Client SQL.
    ApiResponse RunSelect(const SessionInfo& session, std::string_view sql);
    // GET root/<Table>: the statement of a list, run as client SQL.
    Routed List(const SessionInfo& session, int table, const std::vector<QueryParam>& params);

    // Records.
    ApiResponse Retrieve(const ApiRequest& request, const SessionInfo& session, int table,
                         int64_t id);
    ApiResponse Add(const ApiRequest& request, const SessionInfo& session, int table);
    ApiResponse Update(const ApiRequest& request, const SessionInfo& session, int table,
                       int64_t id);
    ApiResponse Delete(const ApiRequest& request, const SessionInfo& session, int table,
                       int64_t id);
    // GET or PUT root/<Table>/<id>/<BlobField>: the raw bytes of a BLOB column.
    ApiResponse BlobField(const SessionInfo& session, const ApiRequest& request, int table,
                          int64_t id, const std::string& field);

    // Login.
    // The account a log-on name (or a numeric ID) reaches, with its group.
    std::optional<Account> FindAccount(const std::string& userName);
    // The organisation whose Login is this log-on name; 0 for none.
    int64_t OrganisationOf(const std::string& logonName);

private:
    struct ClientSql {
        const SessionInfo* session = nullptr;
        bool sawSelect = false, readModelTable = false, deniedRights = false;
        std::string denied, deniedFunction;
    };

    // The read rule of records and client SQL alike: the group's rights, and the accounts'
    // tables for the Admin group only.
    bool MayRead(const SessionInfo& session, int table) const;

    static int Authorize(void* self, int action, const char* a, const char* b, const char* database,
                         const char* context);
    int AuthorizeClient(int action, const char* table, const char* function, const char* database,
                        const char* context);
    // Whether the program of a scoped session's statement stays within its organisation's
    // entries of the patients.
    bool PlanStaysInScope(std::string_view statement, const std::vector<SqlValue>& values);
    // The session's scope on this connection, for the statements run while the guard lives.
    ReadScope::Guard EnterScope(const SessionInfo& session);
    static int Progress(void* self);
    // Keeps the connection where StopStatements finds it while a client statement runs.
    class Running;

    // A record as stored in the main database, read inside a write transaction.
    struct StoredRecord {
        std::string json;                // as a retrieve answers it, the base of its tag
        std::vector<std::string> cells;  // each column's JSON value, ID left out
        bool ownedBy = false;            // a patient of the session's organisation
    };

    // Runs `work` in one write transaction: committed when it answers with success, rolled
    // back when it answers with an error or throws.
    template <class Work>
    ApiResponse InWriteTransaction(Work&& work);
    // Updates (with `write`, bound already; none changes nothing) or deletes one stored row,
    // in one transaction with the checks of the row and of the request's If-Match, and with
    // its audit event.
    enum class RowChange { Update, Delete };
    ApiResponse ChangeRow(const ApiRequest& request, const SessionInfo& session, int table,
                          int64_t id, RowChange change, Statement* write);
    // The row; for a session of `readScope` (not 0) only a patient of that organisation, so
    // that another's answers as no row at all, and in the same time.
    std::optional<StoredRecord> ReadStored(int table, int64_t id, int64_t moId,
                                           int64_t readScope = 0);
    // Throws the refusal of a write of the stored row, if it is refused.
    void CheckMayChange(const SessionInfo& session, const std::optional<StoredRecord>& stored,
                        const std::optional<IfMatch>& ifMatch);
    void AuditWrite(const ApiRequest& request, const SessionInfo& session, int64_t id,
                    const char* action, const std::vector<std::string>& before,
                    const std::vector<std::string>& after);

    // Reads the JSON object of a write; throws ApiError when it is unusable.
    std::vector<Assignment> ReadAssignments(int table, std::string_view body);
    // Throws ApiError when the values put a patient in another organisation than the session's.
    void CheckOrganisation(const SessionInfo& session, int table,
                           const std::vector<Assignment>& values);
    // The number a new row of the table gets (past kMaxRecordNumber when none is left).
    int64_t NextRecordNumber(int table);
    void Written() { context_.internalState.fetch_add(1, std::memory_order_relaxed); }

    const WorkerContext& context_;
    const bool scoped_;
    ReadScope readScope_;         // outlives db_, whose scope function reads it
    StatementDeadline deadline_;  // outlives db_, whose progress handler and functions read it
    DbHandle db_;
    std::optional<ScopedPlanCheck> planCheck_;  // on a scoped connection
    ClientSql* client_ = nullptr;               // set while client SQL is prepared and run
    std::vector<std::string> patientColumns_;   // of a record, ID left out
    int patientMoCell_ = 0;                     // the result column of MO in a record
    std::vector<Statement> retrieve_;
    std::vector<std::vector<std::string>> retrieveKeys_, storedKeys_;
    StatementCache cached_;  // trimmed at the start of each request
    const bool sequences_;   // the register has sqlite_sequence
};

}  // namespace server
