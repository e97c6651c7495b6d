// Records: retrieve, add, update and delete of one row; each write in one transaction with
// the checks of the stored row, its tag and its audit event.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orm/protocol.h"
#include "server/api/api_error.h"
#include "server/api/etag.h"
#include "server/api/inline_params.h"
#include "server/api/json_writer.h"
#include "server/api/worker.h"
#include "server/store/audit.h"
#include "server/store/record_numbers.h"
#include "server/store/transaction.h"

namespace server {
namespace {

// Body of the 503 that InWriteTransaction gives for every write while context_.integrity reports
// the register damaged, before any write turn or transaction is taken.
constexpr std::string_view kDamagedText =
    "Реестр на сервере поврежден: изменения не принимаются. Сообщите администратору.";

// "ID,SS,Fam,…": the columns a record answer holds, BLOBs left out as the protocol wants.
std::string RecordColumns(const orm::TableDef& def) {
    // ID always leads, followed by each non-BLOB column in the model's order; columns Fam (text)
    // and Photo (BLOB) give "ID,Fam". Retrieve and ReadStored both build their SELECT from this
    // list, so their JSON answers have the same keys.
    std::string list = "ID";
    for (const orm::ColumnDef& column : def.columns)
        if (column.kind != orm::FieldKind::Blob) list += "," + column.name;
    return list;
}

// Write rules beyond the group's rights: the Admin group writes everything; anyone else
// writes only patients of the organisation whose Login is their log-on name.
bool MayWrite(const SessionInfo& session, Verb verb, int table, int patientsTable) {
    // The group's rights must allow the verb first. Past that, a non-admin session with moId 0
    // writes nothing at all, and one with an organisation writes only the patients table.
    // CheckOrganisation and CheckMayChange then narrow that to its own rows.
    if (!session.rights.Allows(verb, table)) return false;
    return session.isAdmin || (table == patientsTable && session.moId != 0);
}

}  // namespace

ApiResponse Worker::Retrieve(const ApiRequest& request, const SessionInfo& session, int table,
                             int64_t id) {
    if (!MayRead(session, table)) return ErrorResponse(405, "Method Not Allowed");
    // One prepared statement per table, built on first use and kept together with its JSON keys in
    // retrieveKeys_ at the same index.
    Statement& statement = retrieve_[static_cast<size_t>(table)];
    if (!statement) {
        const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
        // The table name is left unqualified, so on a scoped connection it resolves to the TEMP
        // view rather than to main.
        statement = Statement(db_.get(),
                              "SELECT " + RecordColumns(def) + " FROM " + def.name + " WHERE ID=?");
        retrieveKeys_[static_cast<size_t>(table)] = ColumnKeys(statement.get());
    }
    // The cached statement may still hold the previous request's step, so it is reset before the
    // new ID is bound.
    statement.Reset();
    statement.Bind(1, id);
    // The organisation is set only while the guard lives, and the row is stepped inside that span.
    // Once the guard ends, the view on this connection reads no patients.
    const ReadScope::Guard scope = EnterScope(session);
    ApiResponse response;
    try {
        if (!AppendSingleRow(response.body, statement.get(),
                             retrieveKeys_[static_cast<size_t>(table)]))
            return ErrorResponse(404, "Not Found");
    } catch (...) {
        // Resetting before rethrowing keeps the cached statement from being left mid-step for the
        // next request.
        statement.Reset();
        throw;
    }
    statement.Reset();
    // The tag is computed over the exact body sent, which lets a later If-Match be compared with
    // EntityTag of ReadStored's JSON.
    response.etag = EntityTag(response.body);
    // Nobody reads a patient's card unrecorded: the answer waits for its event to be durable.
    if (table == context_.tables.patients)
        response.readEvent = CardReadEvent({session.logonName, session.moId, request.peer}, id);
    return response;
}

std::vector<Assignment> Worker::ReadAssignments(int table, std::string_view body) {
    WriteValues values = ReadWriteValues(context_.model.Tables()[static_cast<size_t>(table)], body);
    // A body the model cannot parse becomes a 400 carrying the parser's own message.
    if (!values.error.empty()) throw ApiError(400, values.error);
    return std::move(values.assignments);
}

void Worker::CheckOrganisation(const SessionInfo& session, int table,
                               const std::vector<Assignment>& values) {
    // For a non-admin writing patients, every MO assignment must be an integer equal to
    // session.moId. A NULL, a text or another organisation's number is refused with 403. Tables
    // other than patients are not checked here.
    if (session.isAdmin || table != context_.tables.patients) return;
    const int moColumn = context_.model.Tables()[static_cast<size_t>(table)].FindColumn("MO");
    for (const Assignment& assignment : values) {
        const auto* mo = std::get_if<int64_t>(&assignment.value);
        if (assignment.column == moColumn && !(mo && *mo == session.moId))
            throw ApiError(403, "Forbidden: patients of another organisation");
    }
}

ApiResponse Worker::Add(const ApiRequest& request, const SessionInfo& session, int table) {
    if (!MayWrite(session, Verb::Post, table, context_.tables.patients))
        return ErrorResponse(403, "Forbidden");
    std::vector<Assignment> values = ReadAssignments(table, request.body);
    CheckOrganisation(session, table, values);
    const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
    // A non-admin's new patient must also name MO, so that together with CheckOrganisation the row
    // always carries the session's own organisation.
    if (!session.isAdmin && table == context_.tables.patients) {
        const int moColumn = def.FindColumn("MO");
        bool hasMo = false;
        for (const Assignment& assignment : values) hasMo = hasMo || assignment.column == moColumn;
        if (!hasMo) return ErrorResponse(403, "Forbidden: a patient needs the organisation MO");
    }
    std::optional<int64_t> chosen;
    // Only the Admin group may fix the ID, and it must lie in 1..kMaxRecordNumber. It is erased
    // from the list so the remaining values bind from parameter 2 onward, after the ID at 1.
    if (!values.empty() && values.front().column == kIdColumn) {  // the ID comes first
        if (!session.isAdmin)
            return ErrorResponse(400, "Bad Request: only the Admin group chooses a record's ID");
        chosen = std::get<int64_t>(values.front().value);
        if (*chosen < 1 || *chosen > kMaxRecordNumber)
            return ErrorResponse(
                400, "Bad Request: ID must lie within 1.." + std::to_string(kMaxRecordNumber));
        values.erase(values.begin());
    }
    std::string names = "ID", marks = "?";
    for (const Assignment& assignment : values) {
        names += "," + def.columns[static_cast<size_t>(assignment.column)].name;
        marks += ",?";
    }
    // The main. prefix writes the table itself, never a TEMP view of the same name.
    const std::string sql =
        "INSERT INTO main." + def.name + " (" + names + ") VALUES (" + marks + ")";
    return InWriteTransaction([&] {
        // The number is drawn inside the write transaction, so it and the insert commit or are
        // dropped together. A number above the limit gives 507, and its status of 300 or more
        // leaves the transaction uncommitted.
        const int64_t id = chosen ? *chosen : NextRecordNumber(table);
        if (id > kMaxRecordNumber)
            return ErrorResponse(507, "Insufficient Storage: the record numbers of " + def.name +
                                          " are used up (the last is " +
                                          std::to_string(kMaxRecordNumber) + ")");
        Statement& insert = Cached(sql);
        insert.Bind(1, id);
        for (size_t i = 0; i < values.size(); ++i)
            BindValue(insert.get(), static_cast<int>(i + 2), values[i].value);
        insert.Step();
        insert.Reset();
        if (table == context_.tables.patients)
            AuditWrite(request, session, id, "add", {}, ReadStored(table, id, 0)->cells);
        Written();
        ApiResponse response;
        response.status = 201;
        response.location = def.name + "/" + std::to_string(id);
        return response;
    });
}

int64_t Worker::NextRecordNumber(int table) {
    // One SQL text per table, built by NextRecordNumberSql from the table name and sequences_. Its
    // single row's first column is the number.
    Statement& next = Cached(
        NextRecordNumberSql(context_.model.Tables()[static_cast<size_t>(table)].name, sequences_));
    next.Step();
    const int64_t id = next.Int(0);
    next.Reset();
    return id;
}

template <class Work>
ApiResponse Worker::InWriteTransaction(Work&& work) {
    // The order is the integrity check first, then the checkpointer's write turn, then the
    // transaction. Only a status below 300 commits. A 4xx/5xx response, or an exception thrown
    // from work, returns without Commit.
    if (context_.integrity.Damaged()) return ErrorResponse(503, kDamagedText);
    const Checkpointer::WriteTurn turn(context_.checkpointer);  // the log may be restarting
    Transaction transaction(db_.get(), Transaction::Kind::Write);
    ApiResponse response = work();
    if (response.status < 300) transaction.Commit();
    return response;
}

std::optional<Worker::StoredRecord> Worker::ReadStored(int table, int64_t id, int64_t moId,
                                                       int64_t readScope) {
    const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
    // main. reads the stored row past any TEMP view.
    const std::string select = "SELECT " + RecordColumns(def) + " FROM main." + def.name;
    // The scoped form seeks through IndexPatientsMOID with the scope's MO as the leading key. Each
    // form is its own cached SQL text and binds its own parameters.
    const bool scoped = readScope != 0 && table == context_.tables.patients;
    // Scoped, the organisation's own entries alone are sought, as its reads seek them.
    Statement& read = Cached(scoped ? select +
                                          " INDEXED BY IndexPatientsMOID WHERE MO=? AND "
                                          "CAST(ID AS INTEGER)=?"
                                    : select + " WHERE ID=?");
    // The column keys are the same for both SQL forms, since the select list is shared, so they
    // are cached per table once.
    std::vector<std::string>& keys = storedKeys_[static_cast<size_t>(table)];
    if (keys.empty()) keys = ColumnKeys(read.get());
    if (scoped)
        read.Bind(1, readScope).Bind(2, id);
    else
        read.Bind(1, id);
    StoredRecord stored;
    if (!AppendSingleRow(stored.json, read.get(), keys)) {
        read.Reset();
        return std::nullopt;
    }
    // Cells start at column 1, leaving out the ID, and feed the audit's before and after.
    for (int column = 1; column < sqlite3_column_count(read.get()); ++column)
        AppendCell(stored.cells.emplace_back(), read.get(), column);
    // The row counts as owned only on the patients table when its MO cell is an integer equal to
    // moId. A NULL MO is never owned.
    stored.ownedBy = table == context_.tables.patients &&
                     sqlite3_column_type(read.get(), patientMoCell_) == SQLITE_INTEGER &&
                     read.Int(patientMoCell_) == moId;
    read.Reset();
    return stored;
}

void Worker::CheckMayChange(const SessionInfo& session, const std::optional<StoredRecord>& stored,
                            const std::optional<IfMatch>& ifMatch) {
    // Only the Admin group writes beyond the patients of its own organisation.
    if (stored && !session.isAdmin && !stored->ownedBy) throw ApiError(403, "Forbidden");
    // Ownership is checked before the tag, so another organisation's row gets 403 whatever
    // If-Match says.
    if (!ifMatch) return;
    // The tag names a record that is gone: told apart from one changed meanwhile.
    if (!stored) throw ApiError(404, "Not Found");
    if (!ifMatch->Matches(EntityTag(stored->json)))
        throw ApiError(412, "Precondition Failed: the record was changed since it was read");
}

ApiResponse Worker::ChangeRow(const ApiRequest& request, const SessionInfo& session, int table,
                              int64_t id, RowChange change, Statement* write) {
    std::optional<IfMatch> ifMatch;
    // A malformed If-Match is refused with 400 before any transaction is opened.
    if (request.ifMatch && !(ifMatch = ParseIfMatch(*request.ifMatch)))
        return ErrorResponse(400,
                             "Bad Request: If-Match must be * or a list of quoted tags of "
                             "at most " +
                                 std::to_string(kMaxIfMatchBytes) + " bytes");
    return InWriteTransaction([&] {
        // A non-admin scoped session looks the row up only among its organisation's entries.
        // Another organisation's patient is then not found, which makes it 404 under If-Match and
        // a no-op otherwise, rather than 403.
        const std::optional<StoredRecord> before =
            ReadStored(table, id, session.moId, session.isAdmin ? 0 : session.readScope);
        CheckMayChange(session, before, ifMatch);
        // A missing row changes nothing and is no error, as with framework servers.
        if (!before || !write) return Ok();
        write->Step();
        write->Reset();
        Written();
        ApiResponse response = Ok();
        if (change == RowChange::Delete) {
            if (table == context_.tables.patients)
                AuditWrite(request, session, id, "delete", before->cells, {});
            return response;
        }
        // The row was just updated in this transaction, so it is read again to give the audit's
        // after-cells and the new tag.
        const std::optional<StoredRecord> after = ReadStored(table, id, session.moId);
        if (table == context_.tables.patients)
            AuditWrite(request, session, id, "update", before->cells, after->cells);
        response.etag = EntityTag(after->json);
        return response;
    });
}

void Worker::AuditWrite(const ApiRequest& request, const SessionInfo& session, int64_t id,
                        const char* action, const std::vector<std::string>& before,
                        const std::vector<std::string>& after) {
    // Every audit event names the Patients table and carries the actor's log-on name, organisation
    // and peer. ChangesJson takes the before and after cells against patientColumns_, and a side
    // is empty for add or delete.
    AppendAuditEvent(Cached(kInsertAuditEvent), {SystemClock::now(),
                                                 {session.logonName, session.moId, request.peer},
                                                 "Patients",
                                                 id,
                                                 action,
                                                 ChangesJson(patientColumns_, before, after)});
}

ApiResponse Worker::Update(const ApiRequest& request, const SessionInfo& session, int table,
                           int64_t id) {
    if (!MayWrite(session, Verb::Put, table, context_.tables.patients))
        return ErrorResponse(403, "Forbidden");
    std::vector<Assignment> values = ReadAssignments(table, request.body);
    CheckOrganisation(session, table, values);
    // The ID comes from the path alone; an ID in the body is dropped.
    std::erase_if(values,
                  [](const Assignment& a) { return a.column == kIdColumn; });  // an ID is ignored
    // With nothing left to set, ChangeRow still runs the ownership and If-Match checks inside a
    // transaction, then answers Ok.
    if (values.empty()) return ChangeRow(request, session, table, id, RowChange::Update, nullptr);
    const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
    // With two values this becomes "UPDATE main.T SET A=?,B=? WHERE ID=?". Values bind at 1 and 2,
    // and the ID binds at 3.
    std::string sql = "UPDATE main." + def.name + " SET ";
    for (size_t i = 0; i < values.size(); ++i)
        sql += (i ? "," : "") + def.columns[static_cast<size_t>(values[i].column)].name + "=?";
    Statement& update = Cached(sql + " WHERE ID=?");
    int index = 1;
    for (const Assignment& assignment : values) BindValue(update.get(), index++, assignment.value);
    update.Bind(index, id);
    return ChangeRow(request, session, table, id, RowChange::Update, &update);
}

ApiResponse Worker::Delete(const ApiRequest& request, const SessionInfo& session, int table,
                           int64_t id) {
    if (!MayWrite(session, Verb::Delete, table, context_.tables.patients))
        return ErrorResponse(403, "Forbidden");
    const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
    Statement& remove = Cached("DELETE FROM main." + def.name + " WHERE ID=?");
    remove.Bind(1, id);
    return ChangeRow(request, session, table, id, RowChange::Delete, &remove);
}

ApiResponse Worker::BlobField(const SessionInfo& session, const ApiRequest& request, int table,
                              int64_t id, const std::string& field) {
    const orm::TableDef& def = context_.model.Tables()[static_cast<size_t>(table)];
    // Only a column the model declares as a BLOB is served here. Any other name, or an unknown
    // one, gives 400.
    const int column = def.FindColumn(field);
    if (column < 0 || def.columns[static_cast<size_t>(column)].kind != orm::FieldKind::Blob)
        return ErrorResponse(400, "Unknown BLOB field " + field);
    const std::string& name = def.columns[static_cast<size_t>(column)].name;
    if (request.method == "PUT") {
        if (!MayWrite(session, Verb::Put, table, context_.tables.patients))
            return ErrorResponse(403, "Forbidden");
        Statement& update = Cached("UPDATE main." + def.name + " SET " + name + "=? WHERE ID=?");
        // The raw request body is stored as the BLOB, passing through ChangeRow's checks and
        // transaction. The audit's cells leave BLOBs out.
        BindValue(update.get(), 1, Blob{std::string(request.body)});
        update.Bind(2, id);
        return ChangeRow(request, session, table, id, RowChange::Update, &update);
    }
    if (request.method != "GET") return ErrorResponse(400, "Bad Request");
    if (!MayRead(session, table)) return ErrorResponse(405, "Method Not Allowed");
    Statement& read = Cached("SELECT " + name + " FROM " + def.name + " WHERE ID=?");
    read.Bind(1, id);
    // A missing row and a NULL BLOB both answer 404.
    if (!read.Step() || sqlite3_column_type(read.get(), 0) == SQLITE_NULL)
        return ErrorResponse(404, "Not Found");
    // SQLite returns a null pointer for a zero-length BLOB, which is answered as an empty body.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read.get(), 0));
    ApiResponse response =
        Ok(bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(read.get(), 0)))
                 : std::string());
    read.Reset();
    response.contentType = "application/octet-stream";
    return response;
}

}  // namespace server
