// Client SQL: the authorizer that keeps a client's statement read-only and within its
// session's rights, the checks of its text and plan, and its run into a result table.
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "orm/protocol.h"
#include "server/api/inline_params.h"
#include "server/api/json_writer.h"
#include "server/api/sql_words.h"
#include "server/api/worker.h"

namespace server {
namespace {

// Matches only a whole leading word, ignoring case: "order by Name" starts with ORDER, but
// "ORDERS" and "Orderly" do not, because a letter or digit may not follow.
bool StartsWithWordNoCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && orm::EqualsNoCase(text.substr(0, word.size()), word) &&
           (text.size() == word.size() ||
            !std::isalnum(static_cast<unsigned char>(text[word.size()])));
}

}  // namespace

// This static entry point casts the authorizer's user data back to the Worker. While client_ is
// null, as during PlanStaysInScope, every action is allowed.
int Worker::Authorize(void* self, int action, const char* a, const char* b, const char* database,
                      const char* context) {
    auto* worker = static_cast<Worker*>(self);
    return worker->client_ ? worker->AuthorizeClient(action, a, b, database, context) : SQLITE_OK;
}

// Each denial also records why in the ClientSql, because SQLITE_DENY only makes sqlite3_prepare_v3
// fail and RunSelect reads these fields to pick its message.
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
                // Function may be null, so it is tested before the case-insensitive comparison;
                // the refused name is kept for the answer.
                if (function && orm::EqualsNoCase(function, refused)) {
                    sql.deniedFunction = refused;
                    return SQLITE_DENY;
                }
            }
            return SQLITE_OK;
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_READ: {
            // In a scoped session a read that PassesTheView reports is denied first, and the fixed
            // name main.Patients is given whatever table was read.
            const SessionInfo& session = *sql.session;
            if (session.readScope != 0 &&
                PassesTheView(table ? table : "", database ? database : "",
                              context ? context : "")) {
                sql.deniedRights = true;
                sql.denied = "main.Patients";
                return SQLITE_DENY;
            }
            // A table of the model needs MayRead; a table outside the model, for example a schema
            // table, is readable only by an admin. readModelTable lets RunSelect demand that a
            // model table was read.
            const int index = context_.model.TableIndex(table ? table : "");
            const bool allowed = index >= 0 ? MayRead(session, index) : session.isAdmin;
            if (!allowed) {
                sql.deniedRights = true;
                sql.denied = table ? table : "";
                return SQLITE_DENY;
            }
            if (index >= 0) sql.readModelTable = true;
            return SQLITE_OK;
        }
        default:
            // Any action not handled above is refused. The non-empty denied marks the failure as
            // an attempt other than a plain read.
            sql.denied = "write";
            return SQLITE_DENY;
    }
}

bool Worker::PlanStaysInScope(std::string_view statement, const std::vector<SqlValue>& values) {
    // The check reads the schema, which the client's statement may not.
    ClientSql* const client = std::exchange(client_, nullptr);
    const bool allowed = planCheck_->Allows(statement, values);
    client_ = client;
    return allowed;
}

// Adds the connection to the running set for exactly the scope of one statement; copying is
// deleted so every Add meets one Remove.
class Worker::Running {
public:
    Running(RunningStatements& running, sqlite3* db) : running_(running), db_(db) {
        running_.Add(db_);
    }
    ~Running() { running_.Remove(db_); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    RunningStatements& running_;
    sqlite3* db_;
};

ApiResponse Worker::RunSelect(const SessionInfo& session, std::string_view text) {
    // A stopping server refuses before the connection is registered as running.
    if (context_.stopping.load())
        return ErrorResponse(503, "Service Unavailable: the server is stopping");
    const Running running(context_.running, db_.get());
    if (Trim(text).empty()) return ErrorResponse(400, "Bad Request: no SQL statement");
    const InlinedSql inlined = ExtractInlinedParameters(text);
    if (!session.isAdmin && MayJoinByColumnNames(inlined.sql))
        return ErrorResponse(400,
                             "Bad Request: joins by NATURAL or USING are not served; join with ON");
    if (session.readScope != 0 && MayDefineCte(inlined.sql))
        return ErrorResponse(400, "Bad Request: an organisation's statements may not use WITH");
    // Scope and turn are declared before finish, so they are destroyed after it and the statement
    // is finalized while both still hold.
    const ReadScope::Guard scope = EnterScope(session);
    const Checkpointer::StatementTurn turn(context_.checkpointer);  // outlives the statement
    ClientSql check;
    check.session = &session;
    client_ = &check;
    struct Finish {
        Worker& w;
        sqlite3_stmt* stmt = nullptr;
        // Runs on every return and on an exception from AppendResultTable: sqlite3_finalize
        // accepts null, and clearing client_ and ending the deadline leave the worker unlimited
        // for server SQL.
        ~Finish() {
            sqlite3_finalize(stmt);
            w.client_ = nullptr;
            w.deadline_.End();
        }
    } finish{*this};
    const char* tail = nullptr;
    const std::string& sql = inlined.sql;
    int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0,
                                &finish.stmt, &tail);
    // The authorizer ran during prepare, so its flags explain a failure: a refused function first,
    // then missing rights, then any other denial, and otherwise SQLite's own message.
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
    // SQLite returns no statement for text holding only blanks or comments.
    if (!finish.stmt) return ErrorResponse(400, "Bad Request: no SQL statement");
    if (!check.sawSelect || !sqlite3_stmt_readonly(finish.stmt) ||
        sqlite3_stmt_isexplain(finish.stmt))
        return ErrorResponse(400, "Only one read-only SELECT statement is accepted");
    // Only the first statement's text, up to tail, goes to the plan check.
    const std::string_view statement(sql.data(), static_cast<size_t>(tail - sql.data()));
    // Anything after the statement must be blank, comments or semicolons.
    const char* end = sql.data() + sql.size();
    // Each remaining piece must prepare to no statement. "SELECT 1; ; -- x" leaves " ; -- x",
    // which yields none and advances rest to the end; if rest stops moving, the loop breaks.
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
    // A SELECT that read no model table, such as "SELECT 1", needs an admin or the
    // kSelectWithoutTable right.
    if (!check.readModelTable && !session.isAdmin &&
        !(session.rights.flags & AccessRights::kSelectWithoutTable))
        return ErrorResponse(405, "Method Not Allowed: SELECT without a table");
    if (session.readScope != 0 && !PlanStaysInScope(statement, inlined.values))
        return ErrorResponse(400,
                             "Bad Request: an organisation's statement must find its patients by "
                             "its own columns; this one would walk the patients of the register");
    // Binding stops at whichever count is smaller: extra values are ignored and unbound parameters
    // read as NULL.
    const int count = sqlite3_bind_parameter_count(finish.stmt);
    for (size_t i = 0; i < inlined.values.size() && static_cast<int>(i) < count; ++i)
        BindValue(finish.stmt, static_cast<int>(i + 1), inlined.values[i]);
    // The limit starts only now, so preparing and checking are not charged to the statement;
    // finish ends it.
    deadline_.Start(std::chrono::milliseconds(context_.config.statementTimeLimitMs));
    ApiResponse response;
    // The answer's memory is charged to this user, and the result table is built within
    // maxAnswerBytes.
    response.charge = AnswerCharge(context_.answerMemory, session.userId);
    AppendResultTable(response.body, finish.stmt,
                      {context_.config.maxAnswerBytes, &response.charge});
    return response;
}

// Only builds SELECT text from the query parameters and returns it for deferred running; select
// and where are inserted as given, and only sort is checked against the table.
Routed Worker::List(const SessionInfo& session, int table, const std::vector<QueryParam>& params) {
    const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
    std::string select(Trim(ParamOr(params, "select")));
    if (select.empty()) {
        select = "ID";
    } else if (select == "*") {
        // "*" becomes ID plus every column that is not a blob: columns Name (text) and Photo
        // (blob) give "ID,Name".
        select = "ID";
        for (const orm::ColumnDef& column : def.columns)
            if (column.kind != orm::FieldKind::Blob) select += "," + column.name;
    }
    std::string sql = "SELECT " + select + " FROM " + def.name;
    const std::string whereText = ParamOr(params, "where");
    const std::string_view where = Trim(whereText);
    if (!where.empty()) {
        bool clause = false;
        for (std::string_view word :
             {"ORDER", "GROUP", "LIMIT", "OFFSET", "LEFT", "RIGHT", "INNER", "OUTER", "JOIN"})
            clause = clause || StartsWithWordNoCase(where, word);
        // A where that opens with a clause word is appended without WHERE: "ORDER BY Name" gives
        // "SELECT ID FROM T ORDER BY Name", while "Name='x'" gives "... WHERE Name='x'".
        sql += clause ? " " : " WHERE ";
        sql += where;
    }
    const std::string sort(Trim(ParamOr(params, "sort")));
    if (!sort.empty()) {
        if (!orm::EqualsNoCase(sort, "ID") && def.FindColumn(sort) < 0)
            return ErrorResponse(400, "Unknown sort column " + sort);
        sql += " ORDER BY " + sort;
        // Only DESC, in any case, reverses the order; any other dir value leaves it ascending.
        if (orm::EqualsNoCase(ParamOr(params, "dir"), "DESC")) sql += " DESC";
    }
    const std::string results = ParamOr(params, "results"), start = ParamOr(params, "startIndex");
    if (!results.empty() || !start.empty()) {
        // A LIMIT of -1 means no limit to SQLite. results=20 with startIndex=40 gives " LIMIT 20
        // OFFSET 40", and startIndex=10 alone gives " LIMIT -1 OFFSET 10"; "0" is accepted without
        // parsing.
        int64_t limit = -1, offset = 0;
        if ((!results.empty() && !ParseId(results, limit)) ||
            (!start.empty() && start != "0" && !ParseId(start, offset)))
            return ErrorResponse(400, "Bad paging parameters");
        sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    }
    return DeferredSelect{session, std::move(sql)};
}

}  // namespace server
