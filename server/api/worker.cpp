/*
 * Holds the worker's connection setup, the read rule it shares across routes, and small parsing
 * helpers. The constructor connects, installs the read scope and plan check on scoped workers,
 * then hooks the authorizer, progress handler and client functions, and caps value length. It also
 * records the patient columns other than BLOBs and the cell of MO among them. RunningStatements
 * tracks connections under a mutex, so that InterruptAll can reach every statement in flight.
 */
#include "server/api/worker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "server/store/record_numbers.h"

namespace server {
namespace {

// No single value of a client's statement may grow past this (randomblob(1e9) and the like).
constexpr int kMaxValueBytes = 32 << 20;

}  // namespace

bool ParseId(std::string_view text, int64_t& id) {
    // from_chars accepts no leading '+' or white space. The full text must be consumed, so "12a"
    // and " 12" fail, and so do zero and negative numbers.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() && id > 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

void RunningStatements::Add(sqlite3* db) {
    std::lock_guard lock(mutex_);
    running_.insert(db);
}

void RunningStatements::Remove(sqlite3* db) {
    std::lock_guard lock(mutex_);
    running_.erase(db);
}

void RunningStatements::InterruptAll() {
    std::lock_guard lock(mutex_);
    // The lock keeps a connection from being removed, and so possibly closed, while it is being
    // interrupted.
    for (sqlite3* db : running_) sqlite3_interrupt(db);
}

RuleTables::RuleTables(const orm::TSQLModel& model)
    : authUser(model.TableIndex("AuthUser")),
      authGroup(model.TableIndex("AuthGroup")),
      patients(model.TableIndex("Patients")) {}

Worker::Worker(const WorkerContext& context, bool scoped)
    : context_(context),
      scoped_(scoped),
      deadline_(context.stopping),
      db_(context.checkpointer.Connect()),
      cached_(db_.get(), context.config.statementCache),
      sequences_(HasSequenceTable(db_.get())) {
    if (scoped_) {
        readScope_.Install(db_.get());
        planCheck_.emplace(db_.get());
    }
    sqlite3_set_authorizer(db_.get(), Authorize, this);
    // SQLite calls Progress every 1000 virtual machine steps. A nonzero return, once the deadline
    // has passed, aborts the statement as interrupted.
    sqlite3_progress_handler(db_.get(), 1000, Progress, this);
    InstallClientFunctions(db_.get(), deadline_);
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    const std::vector<orm::TableDef>& tables = context.model.Tables();
    retrieve_.resize(tables.size());
    retrieveKeys_.resize(tables.size());
    storedKeys_.resize(tables.size());
    for (const orm::ColumnDef& column :
         tables[static_cast<size_t>(context.tables.patients)].columns)
        if (column.kind != orm::FieldKind::Blob) patientColumns_.push_back(column.name);
    const auto mo = std::find(patientColumns_.begin(), patientColumns_.end(), "MO");
    // The cell is one past MO's index among patientColumns_.
    patientMoCell_ = static_cast<int>(mo - patientColumns_.begin()) + 1;
}

bool Worker::MayRead(const SessionInfo& session, int table) const {
    // Admins read every table their rights allow. Other sessions never read the AuthUser or
    // AuthGroup tables, whatever their rights say.
    return session.rights.Allows(Verb::Get, table) &&
           (session.isAdmin ||
            (table != context_.tables.authUser && table != context_.tables.authGroup));
}

ReadScope::Guard Worker::EnterScope(const SessionInfo& session) {
    // An unscoped session (readScope 0) may run on any worker. A scoped one is refused here unless
    // the connection has the scope installed.
    if (session.readScope != 0 && !scoped_)
        throw std::logic_error("an organisation's read reached a connection without its scope");
    return ReadScope::Guard(readScope_, session.readScope);
}

int Worker::Progress(void* self) { return static_cast<Worker*>(self)->deadline_.Passed(); }

}  // namespace server
