/*
 * Api::Begin takes each request: it refuses methods outside the protocol, answers health, and
 * routes everything else through the calling thread's Worker. Worker::Route answers at once or
 * hands back a DeferredSelect, which a later closure runs through RunSelect on a reader Worker.
 * Each thread keeps a plain and a scoped Worker per Api instance, each with its own connection,
 * statement cache, and an authorizer that holds client SQL to reads within the session's rights.
 * Writes go through InWriteTransaction and ChangeRow, which read the stored row, check ownership
 * and If-Match, and record patient changes in the audit trail within the same transaction.
 * FromSqlError maps SQLite failures to HTTP statuses.
 */
#include "server/api.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orm/json.h"
#include "orm/protocol.h"
#include "server/audit.h"
#include "server/client_functions.h"
#include "server/database.h"
#include "server/etag.h"
#include "server/inline_params.h"
#include "server/json_writer.h"
#include "server/query_params.h"
#include "server/read_scope.h"
#include "server/record_numbers.h"
#include "server/scoped_plan.h"
#include "server/snils_check.h"
#include "server/sql_words.h"
#include "server/sqlite_memory.h"
#include "server/statement_cache.h"
#include "server/write_values.h"
#include "velorum/version.h"

namespace server {
namespace {

// The positions of AuthUser and AuthGroup in the model's table list; outside the Admin group,
// neither is readable by a retrieve, a BLOB read or client SQL.
constexpr int kAuthUser = 0, kAuthGroup = 1;
// 32 << 20 is 32 MiB, the largest value a worker's connection allows through SQLITE_LIMIT_LENGTH.
constexpr int kMaxValueBytes = 32 << 20;
constexpr std::string_view kServerName = "velorum-server";
constexpr std::string_view kServerVersion = velorum::kVersion;
// Less free space than this counts as a full disk for the health answer.
constexpr int64_t kDiskFullBytes = int64_t{1} << 20;
constexpr std::string_view kDamagedText =
    "Реестр на сервере поврежден: изменения не принимаются. Сообщите администратору.";
constexpr std::string_view kDiskFullText =
    "На диске сервера нет места: изменения не сохранены. Сообщите администратору.";

// What an unknown name is checked against: a hash no password gives.
constexpr std::string_view kUnknownUserHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Each Api takes the next number. ThisThreadWorker compares it to tell that a thread's workers
// belong to an earlier Api, even when a new Api is built at the same address.
std::atomic<uint64_t> nextInstance{1};

bool IsProtocolMethod(std::string_view method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

// Only the body is set; every other field keeps its ApiResponse default.
ApiResponse Ok(std::string body = {}) {
    ApiResponse response;
    response.body = std::move(body);
    return response;
}

bool ParseId(std::string_view text, int64_t& id) {
    // from_chars accepts a leading '-' but not '+'; id > 0 then rejects negatives and zero. The
    // end check rejects "12a", and an overflow fails through its error code.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() && id > 0;
}

// Only A to Z change, and other bytes pass as they are, so UTF-8 names are left intact: "ADMIN"
// gives "admin".
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

bool StartsWithWordNoCase(std::string_view text, std::string_view word) {
    // A match must end the text or be followed by a non-alphanumeric character: "ORDER BY x"
    // matches ORDER, while "ORDERS" does not.
    return text.size() >= word.size() && orm::EqualsNoCase(text.substr(0, word.size()), word) &&
           (text.size() == word.size() ||
            !std::isalnum(static_cast<unsigned char>(text[word.size()])));
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

ApiResponse FromSqlError(const SqlError& error) {
    // The mask keeps SQLite's primary code from an extended one: SQLITE_CONSTRAINT_UNIQUE (2067)
    // becomes SQLITE_CONSTRAINT (19) and answers 409.
    switch (error.Code() & 0xFF) {
        case SQLITE_FULL:  // the transaction is rolled back: nothing of it is stored
            return ErrorResponse(507, kDiskFullText);
        case SQLITE_CONSTRAINT:
            return ErrorResponse(409, error.what());
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorResponse(408, error.what());
        case SQLITE_NOMEM:
            return ErrorResponse(400, std::string(error.what()) +
                                          ": the statement needs more memory than the server "
                                          "allows");
        // An interrupt comes from the progress handler once the deadline passes, or from
        // StopStatements.
        case SQLITE_INTERRUPT:
            return ErrorResponse(400, std::string(error.what()) + ": statement time limit reached");
        case SQLITE_ERROR:
        case SQLITE_AUTH:
        case SQLITE_RANGE:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
            return ErrorResponse(400, error.what());
        // Codes not listed above are answered as server errors.
        default:
            return ErrorResponse(500, error.what());
    }
}

// Runs `work`, answering a failure it throws with the matching error.
template <class Work>
auto Guarded(Work&& work) -> decltype(work()) {
    // SqlError is caught first, so its code chooses the status; any other exception becomes a 500
    // with its text.
    try {
        return work();
    } catch (const SqlError& error) {
        return FromSqlError(error);
    } catch (const std::exception& error) {
        return ErrorResponse(500, error.what());
    }
}

ApiResponse TooLarge(const AnswerTooLarge& error, size_t maxAnswerBytes) {
    // The MB figure is maxAnswerBytes shifted right by 20: 134217728 reads as 128.
    if (error.why == AnswerTooLarge::Why::Size)
        return ErrorResponse(400, "Bad Request: the answer would pass the server's limit of " +
                                      std::to_string(maxAnswerBytes >> 20) +
                                      " MB; ask for fewer rows or columns");
    // Any other cause means the memory budget, server-wide or per account, is taken; the answer is
    // 503 so the client may retry.
    return ErrorResponse(503,
                         "Service Unavailable: answers on their way to this account, or to all "
                         "clients, hold all the memory the server gives them; try again in a "
                         "moment");
}

// "ID,SS,Fam,…": the columns a record answer holds, BLOBs left out as the protocol wants.
std::string RecordColumns(const orm::TableDef& def) {
    std::string list = "ID";
    for (const orm::ColumnDef& column : def.columns)
        if (column.kind != orm::FieldKind::Blob) list += "," + column.name;
    return list;
}

// Write rules beyond the group's rights: the Admin group writes everything; anyone else
// writes only patients of the organisation whose Login is their log-on name.
bool MayWrite(const SessionInfo& session, Verb verb, int table, int patientsTable) {
    // The group's rights are checked first. After that, a non-admin may write only the patients
    // table, and only with an organisation (moId not 0); a non-admin without one writes nothing.
    if (!session.rights.Allows(verb, table)) return false;
    return session.isAdmin || (table == patientsTable && session.moId != 0);
}

}  // namespace

ApiResponse ErrorResponse(int status, std::string_view text) {
    ApiResponse response;
    response.status = status;
    // The body breaks its lines with CRLF. The text is made valid UTF-8 before it is escaped into
    // the JSON string.
    response.body = "{\r\n\"errorCode\":" + std::to_string(status) + ",\r\n\"errorText\":";
    // The text may echo what the request named, in any bytes.
    const std::string valid = ValidUtf8(text);
    orm::AppendJsonString(response.body, valid);
    response.body += "\r\n}";
    return response;
}

// A client's SELECT as routed, before it runs.
struct DeferredSelect {
    // Held by value, so the session outlives the routing call and is still there when the deferred
    // select runs, perhaps on another thread.
    SessionInfo session;
    std::string sql;
};

// The per-thread side of the API: one database connection with its cached statements and
// the authorizer that keeps client SQL read-only and within the session's rights. A scoped
// worker's connection serves the reads of organisations' sessions, each within its scope.
class Worker {
public:
    // Members are initialised in declaration order: db_ comes before cached_ and sequences_, which
    // read it, and readScope_ and deadline_ come before db_, which uses them.
    Worker(Api& api, bool scoped)
        : api_(api),
          scoped_(scoped),
          deadline_(api.stopping_),
          db_(api.checkpointer_.Connect()),
          cached_(db_.get(), api.config_.statementCache),
          sequences_(HasSequenceTable(db_.get())) {
        // Only scoped workers get the scope function and the plan check; EnterScope refuses a
        // scoped session on a plain worker.
        if (scoped_) {
            readScope_.Install(db_.get());
            planCheck_.emplace(db_.get());
        }
        // The authorizer sees every statement this connection prepares, but Authorize checks only
        // while client_ is set, so the server's own statements pass unchecked.
        sqlite3_set_authorizer(db_.get(), Authorize, this);
        // Every 1000 virtual-machine steps, Progress asks the deadline; a nonzero answer
        // interrupts the statement.
        sqlite3_progress_handler(db_.get(), 1000, Progress, this);
        InstallClientFunctions(db_.get(), deadline_);
        // No single value of a client's statement may grow past this (randomblob(1e9) and the
        // like).
        sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, kMaxValueBytes);
        const std::vector<orm::TableDef>& tables = api.model_->Tables();
        // These per-table vectors are indexed by the model's table number; their statements and
        // keys are filled on first use.
        retrieve_.resize(tables.size());
        retrieveKeys_.resize(tables.size());
        storedKeys_.resize(tables.size());
        patients_ = api.model_->TableIndex("Patients");
        for (const orm::ColumnDef& column : tables[static_cast<size_t>(patients_)].columns)
            if (column.kind != orm::FieldKind::Blob) patientColumns_.push_back(column.name);
        const auto mo = std::find(patientColumns_.begin(), patientColumns_.end(), "MO");
        // The + 1 counts the record's leading ID column: for patient columns SS, Fam, MO, MO sits
        // at index 2 and is result column 3.
        patientMoCell_ = static_cast<int>(mo - patientColumns_.begin()) + 1;
    }

    // The answer, or the client SELECT to run where it holds up no quick request.
    using Routed = std::variant<ApiResponse, DeferredSelect>;
    Routed Route(const ApiRequest& request, std::string_view path, std::string_view query);
    ApiResponse RunSelect(const SessionInfo& session, std::string_view sql);
    sqlite3* Db() { return db_.get(); }
    Statement& Cached(std::string_view sql) { return cached_.Get(sql); }
    // The account a log-on name (or a numeric ID) reaches, with its group.
    std::optional<Account> FindAccount(const std::string& userName);
    // The organisation whose Login is this log-on name; 0 for none.
    int64_t OrganisationOf(const std::string& logonName);

private:
    // Filled by AuthorizeClient while a client statement is prepared; RunSelect reads these flags
    // to choose its error message.
    struct ClientSql {
        const SessionInfo* session = nullptr;
        bool sawSelect = false, readModelTable = false, deniedRights = false;
        std::string denied, deniedFunction;
    };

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

    ApiResponse Retrieve(const ApiRequest& request, const SessionInfo& session, int table,
                         int64_t id);
    Routed List(const SessionInfo& session, int table, const std::vector<QueryParam>& params);
    ApiResponse Add(const ApiRequest& request, const SessionInfo& session, int table);
    ApiResponse Update(const ApiRequest& request, const SessionInfo& session, int table,
                       int64_t id);
    ApiResponse Delete(const ApiRequest& request, const SessionInfo& session, int table,
                       int64_t id);
    // GET or PUT root/<Table>/<id>/<BlobField>: the raw bytes of a BLOB column.
    ApiResponse BlobField(const SessionInfo& session, const ApiRequest& request, int table,
                          int64_t id, const std::string& field);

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
    // Why a write of the stored row is refused, if it is.
    std::optional<ApiResponse> Refusal(const SessionInfo& session,
                                       const std::optional<StoredRecord>& stored,
                                       const std::optional<IfMatch>& ifMatch);
    void AuditWrite(const ApiRequest& request, const SessionInfo& session, int64_t id,
                    const char* action, const std::vector<std::string>& before,
                    const std::vector<std::string>& after);

    // Reads the JSON object of a write; an error response when it is unusable.
    std::optional<ApiResponse> ReadAssignments(int table, std::string_view body,
                                               std::vector<Assignment>& out);
    std::optional<ApiResponse> CheckOrganisation(const SessionInfo& session, int table,
                                                 const std::vector<Assignment>& values);
    // The number a new row of the table gets (past kMaxRecordNumber when none is left).
    int64_t NextRecordNumber(int table);
    // Counts committed writes, with a relaxed increment because only the count matters.
    void Written() { api_.internalState_.fetch_add(1, std::memory_order_relaxed); }

    Api& api_;
    const bool scoped_;
    ReadScope readScope_;         // outlives db_, whose scope function reads it
    StatementDeadline deadline_;  // outlives db_, whose progress handler and functions read it
    DbHandle db_;
    std::optional<ScopedPlanCheck> planCheck_;  // on a scoped connection
    ClientSql* client_ = nullptr;               // set while client SQL is prepared and run
    int patients_ = -1;
    std::vector<std::string> patientColumns_;  // of a record, ID left out
    int patientMoCell_ = 0;                    // the result column of MO in a record
    std::vector<Statement> retrieve_;
    // The column keys of each table's retrieve statement and of ReadStored's statement, filled
    // once per table.
    std::vector<std::vector<std::string>> retrieveKeys_, storedKeys_;
    StatementCache cached_;  // trimmed at the start of each request
    const bool sequences_;   // the register has sqlite_sequence
};

int Worker::Authorize(void* self, int action, const char* a, const char* b, const char* database,
                      const char* context) {
    // With no client statement in hand (the server's own SQL, or while PlanStaysInScope runs),
    // every action is allowed.
    auto* worker = static_cast<Worker*>(self);
    return worker->client_ ? worker->AuthorizeClient(action, a, b, database, context) : SQLITE_OK;
}

int Worker::AuthorizeClient(int action, const char* table, const char* function,
                            const char* database, const char* context) {
    ClientSql& sql = *client_;
    switch (action) {
        case SQLITE_SELECT:
            sql.sawSelect = true;
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            // fts3_tokenizer answers an address in the server's memory; load_extension would
            // run code of a file.
            for (const char* refused : {"fts3_tokenizer", "load_extension"}) {
                // The function name is compared to each refused one with case ignored, and the
                // name is kept for the error message.
                if (function && orm::EqualsNoCase(function, refused)) {
                    sql.deniedFunction = refused;
                    return SQLITE_DENY;
                }
            }
            return SQLITE_OK;
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_READ: {
            const SessionInfo& session = *sql.session;
            // For a session with a read scope, a read that PassesTheView reports is denied and
            // reported as a read of main.Patients.
            if (session.readScope != 0 &&
                PassesTheView(table ? table : "", database ? database : "",
                              context ? context : "")) {
                sql.deniedRights = true;
                sql.denied = "main.Patients";
                return SQLITE_DENY;
            }
            // A table outside the model, such as sqlite_master, is readable by the Admin group
            // only. A model table needs the GET right, and AuthUser and AuthGroup also need Admin.
            const int index = api_.model_->TableIndex(table ? table : "");
            const bool allowed =
                index >= 0 ? session.rights.Allows(Verb::Get, index) &&
                                 (session.isAdmin || (index != kAuthUser && index != kAuthGroup))
                           : session.isAdmin;
            if (!allowed) {
                sql.deniedRights = true;
                sql.denied = table ? table : "";
                return SQLITE_DENY;
            }
            // Records that a model table was read, which RunSelect needs for sessions without
            // kSelectWithoutTable.
            if (index >= 0) sql.readModelTable = true;
            return SQLITE_OK;
        }
        default:
            sql.denied = "write";
            return SQLITE_DENY;
    }
}

bool Worker::PlanStaysInScope(std::string_view statement, const std::vector<SqlValue>& values) {
    // The check reads the schema, which the client's statement may not.
    ClientSql* const client = std::exchange(client_, nullptr);
    // client_ is cleared while the check prepares its own statements, so the authorizer lets them
    // read the schema, and it is restored before returning.
    const bool allowed = planCheck_->Allows(statement, values);
    client_ = client;
    return allowed;
}

ReadScope::Guard Worker::EnterScope(const SessionInfo& session) {
    // A session without a scope gets a guard with scope 0 on either kind of worker.
    if (session.readScope != 0 && !scoped_)
        throw std::logic_error("an organisation's read reached a connection without its scope");
    return ReadScope::Guard(readScope_, session.readScope);
}

int Worker::Progress(void* self) { return static_cast<Worker*>(self)->deadline_.Passed(); }

// Keeps the connection in Api's running_ set, under runningMutex_, for as long as the object
// lives, so StopStatements can interrupt the statement running on it.
class Worker::Running {
public:
    Running(Api& api, sqlite3* db) : api_(api), db_(db) {
        std::lock_guard lock(api_.runningMutex_);
        api_.running_.insert(db_);
    }
    ~Running() {
        std::lock_guard lock(api_.runningMutex_);
        api_.running_.erase(db_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    Api& api_;
    sqlite3* db_;
};

ApiResponse Worker::RunSelect(const SessionInfo& session, std::string_view text) {
    // Once stopping has begun, no new client statement starts.
    if (api_.stopping_.load())
        return ErrorResponse(503, "Service Unavailable: the server is stopping");
    // Registered before the statement is prepared, so an interrupt from StopStatements can reach
    // it from then on.
    const Running running(api_, db_.get());
    if (Trim(text).empty()) return ErrorResponse(400, "Bad Request: no SQL statement");
    // Values written inline in the SQL are taken out and bound as parameters further down.
    const InlinedSql inlined = ExtractInlinedParameters(text);
    if (!session.isAdmin && MayJoinByColumnNames(inlined.sql))
        return ErrorResponse(400,
                             "Bad Request: joins by NATURAL or USING are not served; join with ON");
    if (session.readScope != 0 && MayDefineCte(inlined.sql))
        return ErrorResponse(400, "Bad Request: an organisation's statements may not use WITH");
    // The guard lives to the end of the call, so the whole statement runs within the session's
    // scope.
    const ReadScope::Guard scope = EnterScope(session);
    const Checkpointer::StatementTurn turn(api_.checkpointer_);  // outlives the statement
    // From here on, the authorizer checks what is prepared against this session.
    ClientSql check;
    check.session = &session;
    client_ = &check;
    // On every return its destructor finalises the statement, clears client_ so later server
    // statements pass unchecked, and ends the deadline.
    struct Finish {
        Worker& w;
        sqlite3_stmt* stmt = nullptr;
        ~Finish() {
            sqlite3_finalize(stmt);
            w.client_ = nullptr;
            w.deadline_.End();
        }
    } finish{*this};
    const char* tail = nullptr;
    const std::string& sql = inlined.sql;
    // Only the first statement is prepared; tail points just past it.
    int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0,
                                &finish.stmt, &tail);
    // A failed prepare is explained by what the authorizer saw, in this order: a refused function
    // (400), missing read rights (405), a denied write (400), and otherwise SQLite's own message.
    if (rc != SQLITE_OK) {
        if (!check.deniedFunction.empty())
            return ErrorResponse(
                400, "Bad Request: the function " + check.deniedFunction + " is not served");
        if (check.deniedRights)
            return ErrorResponse(405, "Method Not Allowed: no read access to " + check.denied);
        if (!check.denied.empty())
            return ErrorResponse(400,
                                 std::string("Only one read-only SELECT statement is accepted: ") +
                                     sqlite3_errmsg(db_.get()));
        return ErrorResponse(400, sqlite3_errmsg(db_.get()));
    }
    // Text holding only blanks or comments prepares to no statement.
    if (!finish.stmt) return ErrorResponse(400, "Bad Request: no SQL statement");
    // The authorizer must have seen a SELECT, the statement must be read-only, and EXPLAIN is
    // refused.
    if (!check.sawSelect || !sqlite3_stmt_readonly(finish.stmt) ||
        sqlite3_stmt_isexplain(finish.stmt))
        return ErrorResponse(400, "Only one read-only SELECT statement is accepted");
    // The text of the first statement alone, as the plan check receives it.
    const std::string_view statement(sql.data(), static_cast<size_t>(tail - sql.data()));
    // Anything after the statement must be blank, comments or semicolons.
    const char* end = sql.data() + sql.size();
    // Each remaining piece must prepare to no statement. For "SELECT 1; -- x", the rest "; -- x"
    // yields none and passes. When rest equals tail, no progress was made and the loop stops.
    while (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* rest = nullptr;
        rc = sqlite3_prepare_v3(db_.get(), tail, static_cast<int>(end - tail), 0, &next, &rest);
        sqlite3_finalize(next);
        if (rc != SQLITE_OK || next)
            return ErrorResponse(400, "Only one SQL statement is accepted");
        if (rest == tail) break;
        tail = rest;
    }
    // A statement that reads no model table, such as SELECT 1, needs the Admin group or the
    // kSelectWithoutTable right.
    if (!check.readModelTable && !session.isAdmin &&
        !(session.rights.flags & AccessRights::kSelectWithoutTable))
        return ErrorResponse(405, "Method Not Allowed: SELECT without a table");
    if (session.readScope != 0 && !PlanStaysInScope(statement, inlined.values))
        return ErrorResponse(400,
                             "Bad Request: an organisation's statement must find its patients by "
                             "its own columns; this one would walk the patients of the register");
    // Only as many values are bound as the statement has parameters; any more inlined values are
    // ignored.
    const int count = sqlite3_bind_parameter_count(finish.stmt);
    for (size_t i = 0; i < inlined.values.size() && static_cast<int>(i) < count; ++i)
        BindValue(finish.stmt, static_cast<int>(i + 1), inlined.values[i]);
    // The deadline starts after preparation and the checks, so the time limit counts only the
    // running of the statement.
    deadline_.Start(std::chrono::milliseconds(api_.config_.statementTimeLimitMs));
    ApiResponse response;
    // The charge takes the answer's bytes from the memory budget as rows are written, and holds
    // them until the response is gone.
    response.charge = AnswerCharge(api_.answerMemory_, session.userId);
    try {
        AppendResultTable(response.body, finish.stmt,
                          {api_.config_.maxAnswerBytes, &response.charge});
    } catch (const SqlError& error) {
        return FromSqlError(error);
    } catch (const AnswerTooLarge& error) {
        return TooLarge(error, api_.config_.maxAnswerBytes);
    }
    return response;
}

ApiResponse Worker::Retrieve(const ApiRequest& request, const SessionInfo& session, int table,
                             int64_t id) {
    // The same read rule as the authorizer's, so a retrieve reaches no more than client SQL would.
    if (!session.rights.Allows(Verb::Get, table) ||
        (!session.isAdmin && (table == kAuthUser || table == kAuthGroup)))
        return ErrorResponse(405, "Method Not Allowed");
    Statement& statement = retrieve_[static_cast<size_t>(table)];
    // Each table's statement is prepared once per worker and kept; its column keys are taken when
    // it is prepared.
    if (!statement) {
        const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
        statement = Statement(db_.get(),
                              "SELECT " + RecordColumns(def) + " FROM " + def.name + " WHERE ID=?");
        retrieveKeys_[static_cast<size_t>(table)] = ColumnKeys(statement.get());
    }
    // Reset before binding, so a statement left part-way by an earlier use starts clean.
    statement.Reset();
    statement.Bind(1, id);
    // The scope is entered after binding but before the step, so the row is read within the
    // session's scope.
    const ReadScope::Guard scope = EnterScope(session);
    ApiResponse response;
    try {
        // A false result means there is no row, answered as 404.
        if (!AppendSingleRow(response.body, statement.get(),
                             retrieveKeys_[static_cast<size_t>(table)]))
            return ErrorResponse(404, "Not Found");
    } catch (const SqlError& error) {
        // Reset after a failure, so the kept statement can be used again.
        statement.Reset();
        return FromSqlError(error);
    }
    statement.Reset();
    // The tag is computed from the exact body sent, and ChangeRow compares If-Match against
    // EntityTag of ReadStored's JSON of the same row.
    response.etag = EntityTag(response.body);
    // Nobody reads a patient's card unrecorded: the answer waits for its event to be durable.
    if (table == patients_)
        response.readEvent = AuditEvent{SystemClock::now(),
                                        {session.logonName, session.moId, request.peer},
                                        "Patients",
                                        id,
                                        "read"};
    return response;
}

Worker::Routed Worker::List(const SessionInfo& session, int table,
                            const std::vector<QueryParam>& params) {
    const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
    // An empty select gives ID alone, and "*" gives ID with every non-BLOB column. Any other text
    // goes into the SQL as given and is checked by the authorizer when RunSelect prepares it.
    std::string select(Trim(ParamOr(params, "select")));
    if (select.empty()) {
        select = "ID";
    } else if (select == "*") {
        select = "ID";
        for (const orm::ColumnDef& column : def.columns)
            if (column.kind != orm::FieldKind::Blob) select += "," + column.name;
    }
    std::string sql = "SELECT " + select + " FROM " + def.name;
    const std::string whereText = ParamOr(params, "where");
    const std::string_view where = Trim(whereText);
    // A where text that begins with a clause word is appended without WHERE: "ORDER BY Fam" gives
    // "SELECT ID FROM T ORDER BY Fam".
    if (!where.empty()) {
        bool clause = false;
        for (std::string_view word :
             {"ORDER", "GROUP", "LIMIT", "OFFSET", "LEFT", "RIGHT", "INNER", "OUTER", "JOIN"})
            clause = clause || StartsWithWordNoCase(where, word);
        sql += clause ? " " : " WHERE ";
        sql += where;
    }
    const std::string sort(Trim(ParamOr(params, "sort")));
    if (!sort.empty()) {
        // Only ID, in any case, or a column of the table can be a sort column.
        if (!orm::EqualsNoCase(sort, "ID") && def.FindColumn(sort) < 0)
            return ErrorResponse(400, "Unknown sort column " + sort);
        sql += " ORDER BY " + sort;
        // Only "DESC", in any case, sorts descending; any other value leaves the order ascending.
        if (orm::EqualsNoCase(ParamOr(params, "dir"), "DESC")) sql += " DESC";
    }
    const std::string results = ParamOr(params, "results"), start = ParamOr(params, "startIndex");
    // results must be a positive number, and startIndex must be "0" or positive. Without results,
    // the limit stays -1, which SQLite reads as no limit: results=20 with startIndex=40 gives
    // LIMIT 20 OFFSET 40.
    if (!results.empty() || !start.empty()) {
        int64_t limit = -1, offset = 0;
        if ((!results.empty() && !ParseId(results, limit)) ||
            (!start.empty() && start != "0" && !ParseId(start, offset)))
            return ErrorResponse(400, "Bad paging parameters");
        sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    }
    // Returned deferred, so the listing runs through RunSelect with all its checks, time limit and
    // memory budget.
    return DeferredSelect{session, std::move(sql)};
}

std::optional<ApiResponse> Worker::ReadAssignments(int table, std::string_view body,
                                                   std::vector<Assignment>& out) {
    WriteValues values = ReadWriteValues(api_.model_->Tables()[static_cast<size_t>(table)], body);
    if (!values.error.empty()) return ErrorResponse(400, values.error);
    out = std::move(values.assignments);
    return std::nullopt;
}

std::optional<ApiResponse> Worker::CheckOrganisation(const SessionInfo& session, int table,
                                                     const std::vector<Assignment>& values) {
    // Only a non-admin's write to patients is checked. Each MO value must be an integer equal to
    // the session's organisation, so a text "5" is refused.
    if (session.isAdmin || table != patients_) return std::nullopt;
    const int moColumn = api_.model_->Tables()[static_cast<size_t>(table)].FindColumn("MO");
    for (const Assignment& assignment : values) {
        const auto* mo = std::get_if<int64_t>(&assignment.value);
        if (assignment.column == moColumn && !(mo && *mo == session.moId))
            return ErrorResponse(403, "Forbidden: patients of another organisation");
    }
    return std::nullopt;
}

ApiResponse Worker::Add(const ApiRequest& request, const SessionInfo& session, int table) {
    if (!MayWrite(session, Verb::Post, table, patients_)) return ErrorResponse(403, "Forbidden");
    std::vector<Assignment> values;
    if (auto error = ReadAssignments(table, request.body, values)) return std::move(*error);
    if (auto error = CheckOrganisation(session, table, values)) return std::move(*error);
    const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
    // Beyond CheckOrganisation, a non-admin's new patient must name MO at all.
    if (!session.isAdmin && table == patients_) {
        const int moColumn = def.FindColumn("MO");
        bool hasMo = false;
        for (const Assignment& assignment : values) hasMo = hasMo || assignment.column == moColumn;
        if (!hasMo) return ErrorResponse(403, "Forbidden: a patient needs the organisation MO");
    }
    std::optional<int64_t> chosen;
    if (!values.empty() && values.front().column == kIdColumn) {  // the ID comes first
        if (!session.isAdmin)
            return ErrorResponse(400, "Bad Request: only the Admin group chooses a record's ID");
        // The ID is read as an integer here; ReadWriteValues gives it first, as the condition
        // above expects.
        chosen = std::get<int64_t>(values.front().value);
        if (*chosen < 1 || *chosen > kMaxRecordNumber)
            return ErrorResponse(
                400, "Bad Request: ID must lie within 1.." + std::to_string(kMaxRecordNumber));
        // The ID is taken out of the values, so the insert names it once, at the first
        // placeholder.
        values.erase(values.begin());
    }
    std::string names = "ID", marks = "?";
    for (const Assignment& assignment : values) {
        names += "," + def.columns[static_cast<size_t>(assignment.column)].name;
        marks += ",?";
    }
    // The statement is cached by its text, so adds that name the same columns reuse it.
    const std::string sql =
        "INSERT INTO main." + def.name + " (" + names + ") VALUES (" + marks + ")";
    try {
        return InWriteTransaction([&] {
            // The number is taken inside the BEGIN IMMEDIATE transaction, which holds the write
            // lock, so no other write can take the same number first.
            const int64_t id = chosen ? *chosen : NextRecordNumber(table);
            // NextRecordNumber answers past kMaxRecordNumber when the numbers are used up; the 507
            // status also rolls the transaction back.
            if (id > kMaxRecordNumber)
                return ErrorResponse(507, "Insufficient Storage: the record numbers of " +
                                              def.name + " are used up (the last is " +
                                              std::to_string(kMaxRecordNumber) + ")");
            Statement& insert = Cached(sql);
            insert.Bind(1, id);
            for (size_t i = 0; i < values.size(); ++i)
                BindValue(insert.get(), static_cast<int>(i + 2), values[i].value);
            insert.Step();
            insert.Reset();
            // The event's after side is read back from the stored row, so the trail holds the
            // values as stored.
            if (table == patients_)
                AuditWrite(request, session, id, "add", {}, ReadStored(table, id, 0)->cells);
            Written();
            ApiResponse response;
            response.status = 201;
            // For example "Patients/42".
            response.location = def.name + "/" + std::to_string(id);
            return response;
        });
    } catch (const SqlError& error) {
        return FromSqlError(error);
    }
}

int64_t Worker::NextRecordNumber(int table) {
    // The SQL depends on whether the register has sqlite_sequence, as found when the worker was
    // built.
    Statement& next = Cached(
        NextRecordNumberSql(api_.model_->Tables()[static_cast<size_t>(table)].name, sequences_));
    next.Step();
    const int64_t id = next.Int(0);
    next.Reset();
    return id;
}

template <class Work>
ApiResponse Worker::InWriteTransaction(Work&& work) {
    // A damaged register refuses writes before any transaction begins.
    if (api_.integrity_.Damaged()) return ErrorResponse(503, kDamagedText);
    // IMMEDIATE takes the write lock at once, so the rows read inside the transaction cannot
    // change before the write.
    Cached("BEGIN IMMEDIATE").Step();
    try {
        ApiResponse response = work();
        // Any status of 300 or more rolls back, so an answer such as 412 or 507 stores nothing.
        Cached(response.status < 300 ? "COMMIT" : "ROLLBACK").Step();
        return response;
    } catch (...) {
        // Rolls back directly on the connection, then rethrows, so the caller maps the error.
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<Worker::StoredRecord> Worker::ReadStored(int table, int64_t id, int64_t moId,
                                                       int64_t readScope) {
    const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
    const std::string select = "SELECT " + RecordColumns(def) + " FROM main." + def.name;
    // The scoped form, with INDEXED BY and MO=?, is used only for patients read on behalf of an
    // organisation's session.
    const bool scoped = readScope != 0 && table == patients_;
    // Scoped, the organisation's own entries alone are sought, as its reads seek them.
    Statement& read = Cached(scoped ? select +
                                          " INDEXED BY IndexPatientsMOID WHERE MO=? AND "
                                          "CAST(ID AS INTEGER)=?"
                                    : select + " WHERE ID=?");
    // Both forms select the same columns, so one set of keys per table serves both.
    std::vector<std::string>& keys = storedKeys_[static_cast<size_t>(table)];
    if (keys.empty()) keys = ColumnKeys(read.get());
    if (scoped)
        read.Bind(1, readScope).Bind(2, id);
    else
        read.Bind(1, id);
    StoredRecord stored;
    // No row, or another organisation's patient under a scope, gives nullopt.
    if (!AppendSingleRow(stored.json, read.get(), keys)) {
        read.Reset();
        return std::nullopt;
    }
    // Column 0 is the ID, so the cells start at column 1, in the order of the record's columns.
    for (int column = 1; column < sqlite3_column_count(read.get()); ++column)
        AppendCell(stored.cells.emplace_back(), read.get(), column);
    // Owned only when MO is an integer equal to the session's organisation.
    stored.ownedBy = table == patients_ &&
                     sqlite3_column_type(read.get(), patientMoCell_) == SQLITE_INTEGER &&
                     read.Int(patientMoCell_) == moId;
    read.Reset();
    return stored;
}

// The checks run in this order: another organisation's row (403), no If-Match (nothing to check),
// a row that is gone (404), a changed row (412).
std::optional<ApiResponse> Worker::Refusal(const SessionInfo& session,
                                           const std::optional<StoredRecord>& stored,
                                           const std::optional<IfMatch>& ifMatch) {
    // Only the Admin group writes beyond the patients of its own organisation.
    if (stored && !session.isAdmin && !stored->ownedBy) return ErrorResponse(403, "Forbidden");
    if (!ifMatch) return std::nullopt;
    // The tag names a record that is gone: told apart from one changed meanwhile.
    if (!stored) return ErrorResponse(404, "Not Found");
    // The stored row's JSON has the same shape as a retrieve's body, so a tag taken from a
    // retrieve matches while the row is unchanged.
    if (!ifMatch->Matches(EntityTag(stored->json)))
        return ErrorResponse(412, "Precondition Failed: the record was changed since it was read");
    return std::nullopt;
}

ApiResponse Worker::ChangeRow(const ApiRequest& request, const SessionInfo& session, int table,
                              int64_t id, RowChange change, Statement* write) {
    std::optional<IfMatch> ifMatch;
    // A malformed If-Match is refused before any transaction begins.
    if (request.ifMatch && !(ifMatch = ParseIfMatch(*request.ifMatch)))
        return ErrorResponse(400,
                             "Bad Request: If-Match must be * or a list of quoted tags of "
                             "at most " +
                                 std::to_string(kMaxIfMatchBytes) + " bytes");
    try {
        return InWriteTransaction([&] {
            // A non-admin reads through the session's scope, so another organisation's patient
            // counts as missing.
            const std::optional<StoredRecord> before =
                ReadStored(table, id, session.moId, session.isAdmin ? 0 : session.readScope);
            if (auto refused = Refusal(session, before, ifMatch)) return std::move(*refused);
            // A missing row changes nothing and is no error, as with framework servers.
            if (!before || !write) return Ok();
            // The write statement was bound by the caller before the transaction began.
            write->Step();
            write->Reset();
            Written();
            ApiResponse response = Ok();
            if (change == RowChange::Delete) {
                if (table == patients_)
                    AuditWrite(request, session, id, "delete", before->cells, {});
                return response;
            }
            // Read back after the update, without a scope, to give the trail's after side and the
            // new tag.
            const std::optional<StoredRecord> after = ReadStored(table, id, session.moId);
            if (table == patients_)
                AuditWrite(request, session, id, "update", before->cells, after->cells);
            // The new tag lets the client send its next update with If-Match without reading the
            // record again.
            response.etag = EntityTag(after->json);
            return response;
        });
    } catch (const SqlError& error) {
        return FromSqlError(error);
    }
}

void Worker::AuditWrite(const ApiRequest& request, const SessionInfo& session, int64_t id,
                        const char* action, const std::vector<std::string>& before,
                        const std::vector<std::string>& after) {
    // patientColumns_ names the cells in the order ReadStored gives them, which ChangesJson needs
    // to pair before and after values.
    AppendAuditEvent(Cached(kInsertAuditEvent), {SystemClock::now(),
                                                 {session.logonName, session.moId, request.peer},
                                                 "Patients",
                                                 id,
                                                 action,
                                                 ChangesJson(patientColumns_, before, after)});
}

ApiResponse Worker::Update(const ApiRequest& request, const SessionInfo& session, int table,
                           int64_t id) {
    if (!MayWrite(session, Verb::Put, table, patients_)) return ErrorResponse(403, "Forbidden");
    std::vector<Assignment> values;
    if (auto error = ReadAssignments(table, request.body, values)) return std::move(*error);
    if (auto error = CheckOrganisation(session, table, values)) return std::move(*error);
    std::erase_if(values,
                  [](const Assignment& a) { return a.column == kIdColumn; });  // an ID is ignored
    // With nothing to set, ChangeRow still checks the row and If-Match, then answers without
    // writing.
    if (values.empty()) return ChangeRow(request, session, table, id, RowChange::Update, nullptr);
    const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
    std::string sql = "UPDATE main." + def.name + " SET ";
    // For example "UPDATE main.Patients SET Fam=?,MO=? WHERE ID=?"; the ID is bound after the
    // values.
    for (size_t i = 0; i < values.size(); ++i)
        sql += (i ? "," : "") + def.columns[static_cast<size_t>(values[i].column)].name + "=?";
    try {
        Statement& update = Cached(sql + " WHERE ID=?");
        int index = 1;
        for (const Assignment& assignment : values)
            BindValue(update.get(), index++, assignment.value);
        update.Bind(index, id);
        return ChangeRow(request, session, table, id, RowChange::Update, &update);
    } catch (const SqlError& error) {
        return FromSqlError(error);
    }
}

ApiResponse Worker::Delete(const ApiRequest& request, const SessionInfo& session, int table,
                           int64_t id) {
    if (!MayWrite(session, Verb::Delete, table, patients_)) return ErrorResponse(403, "Forbidden");
    const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
    try {
        // Deleting by ID alone; ChangeRow checks ownership and If-Match before the step.
        Statement& remove = Cached("DELETE FROM main." + def.name + " WHERE ID=?");
        remove.Bind(1, id);
        return ChangeRow(request, session, table, id, RowChange::Delete, &remove);
    } catch (const SqlError& error) {
        return FromSqlError(error);
    }
}

ApiResponse Worker::BlobField(const SessionInfo& session, const ApiRequest& request, int table,
                              int64_t id, const std::string& field) {
    const orm::TableDef& def = api_.model_->Tables()[static_cast<size_t>(table)];
    const int column = def.FindColumn(field);
    // The field must name a BLOB column of the table.
    if (column < 0 || def.columns[static_cast<size_t>(column)].kind != orm::FieldKind::Blob)
        return ErrorResponse(400, "Unknown BLOB field " + field);
    const std::string& name = def.columns[static_cast<size_t>(column)].name;
    try {
        // A PUT stores the raw body as the BLOB through ChangeRow, so ownership and If-Match apply
        // as for any update.
        if (request.method == "PUT") {
            if (!MayWrite(session, Verb::Put, table, patients_))
                return ErrorResponse(403, "Forbidden");
            Statement& update =
                Cached("UPDATE main." + def.name + " SET " + name + "=? WHERE ID=?");
            BindValue(update.get(), 1, Blob{std::string(request.body)});
            update.Bind(2, id);
            return ChangeRow(request, session, table, id, RowChange::Update, &update);
        }
        // Methods other than GET and PUT are refused.
        if (request.method != "GET") return ErrorResponse(400, "Bad Request");
        if (!session.rights.Allows(Verb::Get, table) ||
            (!session.isAdmin && (table == kAuthUser || table == kAuthGroup)))
            return ErrorResponse(405, "Method Not Allowed");
        Statement& read = Cached("SELECT " + name + " FROM " + def.name + " WHERE ID=?");
        read.Bind(1, id);
        // A missing row and a NULL BLOB both answer 404.
        if (!read.Step() || sqlite3_column_type(read.get(), 0) == SQLITE_NULL)
            return ErrorResponse(404, "Not Found");
        // SQLite can give a null pointer for a zero-length BLOB; that answers an empty body.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read.get(), 0));
        ApiResponse response =
            Ok(bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(read.get(), 0)))
                     : std::string());
        // The bytes were copied first, because the pointer is no longer valid once the statement
        // is reset.
        read.Reset();
        response.contentType = "application/octet-stream";
        return response;
    } catch (const SqlError& error) {
        return FromSqlError(error);
    }
}

Worker::Routed Worker::Route(const ApiRequest& request, std::string_view path,
                             std::string_view query) {
    cached_.Trim();  // between requests: no cached statement is in use
    std::vector<std::string> segments;
    // The path is split at each '/', and each part is URL-decoded: "root/Patients/5" gives root,
    // Patients, 5.
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        segments.push_back(orm::UrlDecode(path.substr(start, slash - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A trailing slash does not count as an empty segment.
    if (!segments.empty() && segments.back().empty()) segments.pop_back();
    if (segments.empty() || !orm::EqualsNoCase(segments[0], api_.model_->Root()))
        return ErrorResponse(404, "Not Found");
    // timestamp and auth are served before the signature check, since a client needs them before
    // it has a session.
    if (segments.size() >= 2 && orm::EqualsNoCase(segments[1], "timestamp")) {
        ApiResponse response = Ok(std::to_string(orm::TimeLogNowUtc()));
        response.contentType = "text/plain; charset=UTF-8";
        return response;
    }
    if (segments.size() == 2 && orm::EqualsNoCase(segments[1], "auth"))
        return api_.Auth(*this, request, query);

    SessionInfo session;
    size_t signedLength = 0;
    // Every other route needs a valid signed session.
    if (api_.sessions_.Verify(request.target, session, signedLength) != SessionStore::Check::Ok)
        return ErrorResponse(403, "Authentication Failed: Invalid signature (0)");
    // Only the signed part of the query counts.
    const size_t queryStart = path.size() + 1;
    // Only the query bytes between the '?' and signedLength are parsed, so parameters after the
    // signed part are ignored.
    const std::vector<QueryParam> params = ParseQuery(
        signedLength > queryStart ? request.target.substr(queryStart, signedLength - queryStart)
                                  : std::string_view());
    const std::string_view method = request.method;
    // GET on the root alone runs client SQL: the sql parameter when the body is blank, otherwise
    // the body itself.
    if (segments.size() == 1) {
        if (method != "GET")
            return ErrorResponse(400, "Only one read-only SELECT statement is accepted");
        if (const std::string* sql = FindParam(params, "sql"); sql && Trim(request.body).empty()) {
            // SQL in the URL needs the Admin group or the kSqlInUrl right.
            if (!session.isAdmin && !(session.rights.flags & AccessRights::kSqlInUrl))
                return ErrorResponse(405, "Method Not Allowed: SQL in the URL");
            return DeferredSelect{session, *sql};
        }
        return DeferredSelect{session, std::string(request.body)};
    }
    // Answered with a fixed count.
    if (orm::EqualsNoCase(segments[1], "CacheFlush")) return Ok("{\"count\":0}");
    if (segments.size() == 2 && orm::EqualsNoCase(segments[1], kSnilsCheckRoute))
        return api_.snilsChecks_->Answer(Db(), request, session, api_.integrity_.Damaged());
    const int table = api_.model_->TableIndex(segments[1]);
    if (table < 0) return ErrorResponse(400, "Unknown table " + segments[1]);
    // The table alone: GET lists, POST adds, and DELETE without an ID is refused.
    if (segments.size() == 2) {
        if (method == "GET") return List(session, table, params);
        if (method == "POST") return Add(request, session, table);
        if (method == "DELETE")
            return ErrorResponse(403, "Forbidden: delete by condition is not served");
        return ErrorResponse(400, "Bad Request");
    }
    int64_t id = 0;
    // Four segments address a BLOB field of a record.
    if (segments.size() == 4 && ParseId(segments[2], id))
        return BlobField(session, request, table, id, segments[3]);
    if (segments.size() != 3 || !ParseId(segments[2], id)) return ErrorResponse(400, "Bad Request");
    // A retrieve runs on the worker that matches the session, so a scoped session reads on a
    // scoped connection.
    if (method == "GET") return api_.Reader(session).Retrieve(request, session, table, id);
    if (method == "PUT") return Update(request, session, table, id);
    if (method == "DELETE") return Delete(request, session, table, id);
    return ErrorResponse(400, "Bad Request");
}

// The model built for model_ also supplies the Patients table and its index to SnilsChecks.
Api::Api(ApiConfig config, const Clock& clock)
    : config_(std::move(config)),
      model_(orm::CreateModel()),
      sessions_(clock, config_.maxSessionsPerAccount),
      throttle_(clock),
      answerMemory_(config_.answerMemoryBytes, config_.answerMemoryPerAccountBytes),
      diskRoom_(config_.dbPath, {ReserveBytes(config_.maxLogBytes), config_.freeSpaceWarningBytes}),
      integrity_(config_.dbPath),
      checkpointer_(config_.dbPath, {config_.durability, config_.maxLogBytes,
                                     std::chrono::milliseconds(config_.statementTimeLimitMs)}),
      journal_(config_.dbPath, config_.readJournal, checkpointer_),
      snilsChecks_(std::make_unique<SnilsChecks>(
          clock, model_->Tables()[static_cast<size_t>(model_->TableIndex("Patients"))],
          model_->TableIndex("Patients"))),
      instance_(nextInstance++) {
    // One statement must not take the machine's memory: past this, SQLite fails the
    // allocation and the statement ends with an error (the limit is the process's).
    LimitSqliteMemory(static_cast<int64_t>(config_.sqliteMemoryBytes));
}

Api::~Api() = default;

Worker& Api::ThisThreadWorker(bool scoped) {
    struct Slot {
        uint64_t instance = 0;
        std::unique_ptr<Worker> plain, scoped;
    };
    // One slot per thread, shared by every Api. A different instance number means the workers
    // belong to an earlier Api, so they and their connections are dropped before new ones are
    // built.
    thread_local Slot slot;
    if (slot.instance != instance_) {
        slot.plain.reset();
        slot.scoped.reset();
        slot.instance = instance_;
    }
    std::unique_ptr<Worker>& worker = scoped ? slot.scoped : slot.plain;
    // Each kind of worker, with its connection, is made only when the thread first needs it.
    if (!worker) worker = std::make_unique<Worker>(*this, scoped);
    return *worker;
}

// A session with a read scope gets the scoped worker.
Worker& Api::Reader(const SessionInfo& session) { return ThisThreadWorker(session.readScope != 0); }

void Api::Record(const AuditEvent& event, std::function<void(std::optional<ApiResponse>)> done) {
    // `done` is called once with the outcome: nullopt when the event is durable, or an error
    // response otherwise.
    journal_.Append(event, [done = std::move(done)](AccessJournal::Outcome outcome) {
        using Outcome = AccessJournal::Outcome;
        switch (outcome) {
            case Outcome::Durable:
                return done(std::nullopt);
            case Outcome::NoSpace:
                return done(ErrorResponse(
                    507,
                    "Insufficient Storage: на диске сервера нет места, чтобы записать "
                    "просмотр карточки в журнал, поэтому карточка не открыта. Сообщите "
                    "администратору сервера."));
            case Outcome::Failed:
                return done(ErrorResponse(503,
                                          "Service Unavailable: the journal of reads cannot be "
                                          "written; try again in a moment"));
            case Outcome::TooFar:
                return done(ErrorResponse(503,
                                          "Service Unavailable: the audit trail cannot keep up; "
                                          "try again in a moment"));
            case Outcome::Stopped:
                return done(ErrorResponse(503, "Service Unavailable: the server is stopping"));
        }
    });
}

void Api::StopStatements() {
    // stopping_ is set first, so RunSelect refuses new statements; then each registered running
    // statement is interrupted under the lock.
    stopping_ = true;
    std::lock_guard lock(runningMutex_);
    for (sqlite3* db : running_) sqlite3_interrupt(db);
}

ApiStart Api::Begin(const ApiRequest& request) {
    if (!IsProtocolMethod(request.method)) {
        ApiResponse refused =
            ErrorResponse(405, "Method Not Allowed: " + std::string(request.method));
        // The 405 answer lists the methods that are served.
        refused.allow = kProtocolMethods;
        return refused;
    }
    return Guarded([&]() -> ApiStart {
        const size_t question = request.target.find('?');
        const std::string_view path = request.target.substr(0, question);
        // health is matched exactly and is served without a session.
        if (path == "health" && request.method == "GET") return Health();
        const std::string_view query = question == std::string_view::npos
                                           ? std::string_view()
                                           : request.target.substr(question + 1);
        // Routing runs on this thread's plain worker; a scoped session's reads are sent to its own
        // worker later through Reader.
        Worker::Routed routed = ThisThreadWorker(false).Route(request, path, query);
        if (auto* response = std::get_if<ApiResponse>(&routed)) return std::move(*response);
        DeferredSelect select = std::get<DeferredSelect>(std::move(routed));
        const uint32_t session = select.session.id;
        const int64_t account = select.session.userId;
        // The closure holds the select by value and may run on another thread, where Reader picks
        // that thread's worker.
        return DeferredRequest{
            session, account, [this, select = std::move(select)] {
                return Guarded([&]() -> ApiResponse {
                    return Reader(select.session).RunSelect(select.session, select.sql);
                });
            }};
    });
}

ApiResponse Api::Auth(Worker& worker, const ApiRequest& request, std::string_view query) {
    const AuthParameters auth = ReadAuthParameters(query);
    // An empty user name is refused. A session parameter means logout. Without a password, or with
    // a client nonce of 32 characters or fewer, the server's nonce is answered; anything else is a
    // login.
    if (auth.userName.empty()) return ErrorResponse(400, "Bad Request: no user name");
    if (auth.session || auth.sessionHex) return Logout(request, auth);
    if (auth.password.empty() || auth.clientNonce.size() <= 32)
        return Ok("{\"result\":\"" + sessions_.Nonce() + "\"}");
    return Login(worker, request, auth);
}

ApiResponse Api::Logout(const ApiRequest& request, const AuthParameters& auth) {
    SessionInfo session;
    size_t signedLength = 0;
    uint32_t id = 0;
    // The session is given either in decimal or as eight hex digits.
    const bool parsed =
        auth.session
            ? std::from_chars(auth.session->data(), auth.session->data() + auth.session->size(), id)
                      .ec == std::errc()
            : orm::ParseHex8(*auth.sessionHex, id);
    // Every failure gives the same 403: a bad signature, an unreadable ID, an ID other than the
    // signed session's, or a Remove that fails.
    if (sessions_.Verify(request.target, session, signedLength) != SessionStore::Check::Ok ||
        !parsed || session.id != id || !sessions_.Remove(id, auth.userName))
        return ErrorResponse(403, "Authentication Failed: Invalid signature (0)");
    return Ok();
}

std::optional<Account> Worker::FindAccount(const std::string& userName) {
    constexpr std::string_view kUserColumns =
        "SELECT u.ID, u.LogonName, u.DisplayName, u.PasswordHashHexa, g.ID, g.Ident, "
        "g.SessionTimeout, g.AccessRights FROM AuthUser u JOIN AuthGroup g ON g.ID = "
        "u.GroupRights ";
    // As framework servers do, a numeric name is tried as an ID first.
    Statement* user = nullptr;
    int64_t numericId = 0;
    // A numeric name is looked up as an ID first; when no row has that ID, the lookup falls back
    // to the logon name.
    if (ParseId(userName, numericId)) {
        user = &Cached(std::string(kUserColumns) + "WHERE u.ID=?");
        user->Bind(1, numericId);
        if (!user->Step()) user = nullptr;
    }
    if (!user) {
        user = &Cached(std::string(kUserColumns) + "WHERE u.LogonName=?");
        user->Bind(1, userName);
        if (!user->Step()) {
            user->Reset();
            return std::nullopt;
        }
    }
    Account account;
    account.info.userId = user->Int(0);
    account.info.logonName = user->Text(1);
    account.display = user->Text(2);
    account.hash = user->Text(3);
    account.info.groupId = user->Int(4);
    account.group = user->Text(5);
    // Admin status is decided by the group's Ident, with case ignored.
    account.info.isAdmin = orm::EqualsNoCase(account.group, "Admin");
    account.timeoutMinutes = static_cast<int>(user->Int(6));
    account.info.rights = AccessRights::Parse(user->Text(7));
    user->Reset();
    return account;
}

int64_t Worker::OrganisationOf(const std::string& logonName) {
    // The lowest ID wins when several organisations share a Login; none gives 0.
    Statement& mo = Cached("SELECT ID FROM MO WHERE Login=? ORDER BY ID LIMIT 1");
    mo.Bind(1, logonName);
    const int64_t id = mo.Step() ? mo.Int(0) : 0;
    mo.Reset();
    return id;
}

ApiResponse Api::Login(Worker& worker, const ApiRequest& request, const AuthParameters& auth) {
    const auto tooMany = [] {
        return ErrorResponse(403,
                             "Authentication Failed: too many failed attempts, try again later");
    };
    // The address is checked before any lookup, so a throttled address causes no database work.
    if (throttle_.AddressWait(request.peer) > Clock::duration::zero()) return tooMany();
    std::optional<Account> account = worker.FindAccount(auth.userName);
    // Failures count against the row reached, however its name or number was spelt.
    const std::string key = account ? "#" + std::to_string(account->info.userId)
                                    : "?" + LowerAscii(auth.userName.substr(0, 64));
    // The key is "#17" for a found account, or "?" followed by at most the first 64 bytes of the
    // lowercased name, so spellings of one unknown name share a count.
    if (throttle_.Wait(key, request.peer) > Clock::duration::zero()) return tooMany();
    // An unknown name costs the same work as a known one and gets the same answer, so that
    // names cannot be listed.
    const bool proven = account ? ProofMatches(auth, account->info.logonName, account->hash)
                                : ProofMatches(auth, auth.userName, kUnknownUserHash);
    if (!account || !proven) {
        throttle_.Failed(key, request.peer);
        return ErrorResponse(403, "Authentication Failed: Invalid password (3)");
    }
    throttle_.Succeeded(key);
    // Looked up only now: work done for known names alone would tell them apart by time.
    account->info.moId = worker.OrganisationOf(account->info.logonName);
    // The read scope is derived from the group and the organisation just found.
    account->info.readScope = ReadScopeOf(account->group, account->info.moId);
    return Welcome(std::move(*account));
}

bool Api::ProofMatches(const AuthParameters& auth, std::string_view logonName,
                       std::string_view hash) const {
    bool proven = false;
    // The proof is computed against both the current and the previous nonce, and both comparisons
    // run every time.
    for (bool previous : {false, true}) {
        const std::string expected = orm::LoginProof(model_->Root(), sessions_.Nonce(previous),
                                                     auth.clientNonce, logonName, hash);
        // The comparison comes before `|| proven`, so the second comparison runs even when the
        // first matched.
        proven = orm::EqualsNoCase(expected, auth.password) || proven;
    }
    // A proof must also be 64 characters long, and the account's hash must not be empty.
    return proven && auth.password.size() == 64 && !hash.empty();
}

ApiResponse Api::Health() {
    std::string good, failed;
    // ORDER BY ID lets a later row of either name replace an earlier one; a name with no row stays
    // "".
    Statement& backups = ThisThreadWorker(false).Cached(
        "SELECT Name, Value FROM Options WHERE Name IN ('LastBackup', 'LastBackupFailure') "
        "ORDER BY ID");
    while (backups.Step()) (backups.Text(0) == "LastBackup" ? good : failed) = backups.Text(1);
    backups.Reset();
    const int64_t free = diskRoom_.Free();
    // A negative free-space figure is not counted as a full disk.
    const bool diskFull = free >= 0 && free < kDiskFullBytes;
    // Writing is possible only when the register is intact, the disk is not full and the server is
    // not stopping.
    const bool canWrite = !integrity_.Damaged() && !diskFull && !stopping_.load();
    // Both rows begin with their time, in one shape: the later sorts last.
    const bool lastFailed = failed.substr(0, 20) > good.substr(0, 20);
    std::string body =
        std::string("{\"canWrite\":") + (canWrite ? "true" : "false") + ",\"integrity\":\"" +
        integrity_.Name() + "\",\"diskFull\":" + (diskFull ? "true" : "false") +
        ",\"freeBytes\":" + std::to_string(free) +
        ",\"logBytes\":" + std::to_string(checkpointer_.LogBytes()) +
        ",\"readEventsWaiting\":" + std::to_string(journal_.Waiting()) +
        ",\"lastBackupFailed\":" + (lastFailed ? "true" : "false") + ",\"lastGoodBackup\":";
    orm::AppendJsonString(body, good);
    body += ",\"lastBackupFailure\":";
    orm::AppendJsonString(body, failed);
    body += "}";
    ApiResponse response = Ok(std::move(body));
    // 503 lets a monitor see that writes are not being accepted.
    response.status = canWrite ? 200 : 503;
    return response;
}

ApiResponse Api::Welcome(Account account) {
    // These values are copied before the session store takes the account's info by move.
    const int64_t logonId = account.info.userId, groupId = account.info.groupId;
    const std::string logonName = account.info.logonName;
    const SessionStore::Created created =
        sessions_.Create(std::move(account.info), account.hash, account.timeoutMinutes);
    std::string body = "{\"result\":";
    orm::AppendJsonString(body, created.sessionKey);
    body += ",\"logonid\":" + std::to_string(logonId) + ",\"logonname\":";
    orm::AppendJsonString(body, logonName);
    body += ",\"logondisplay\":";
    orm::AppendJsonString(body, account.display);
    body += ",\"logongroup\":" + std::to_string(groupId) +
            ",\"timeout\":" + std::to_string(created.timeoutMinutes) + ",\"server\":\"" +
            std::string(kServerName) + "\",\"version\":\"" + std::string(kServerVersion) + "\"}";
    return Ok(std::move(body));
}

}  // namespace server
