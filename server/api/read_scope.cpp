#include "server/api/read_scope.h"

#include <string>

#include "orm/protocol.h"
#include "server/api/scoped_plan.h"
#include "server/api/sql_words.h"
#include "server/store/database.h"

namespace server {
namespace {

constexpr std::string_view kView = "Patients";
constexpr std::string_view kScopeFunction = "velorum_read_scope";

}  // namespace

int64_t ReadScopeOf(std::string_view group, int64_t organisation) {
    const bool wholeRegister =
        orm::EqualsNoCase(group, "Admin") || orm::EqualsNoCase(group, kRegionGroup);
    return wholeRegister ? 0 : organisation;
}

bool PassesTheView(std::string_view table, std::string_view database, std::string_view context) {
    // The context is the view's name as the statement spells it, and so is the schema's
    // name of a read of no column (count(*) FROM MAIN.Patients).
    return orm::EqualsNoCase(database, "main") && orm::EqualsNoCase(table, "Patients") &&
           !orm::EqualsNoCase(context, kView);
}

bool MayDefineCte(std::string_view sql) { return HoldsWord(sql, "with"); }

std::string ReadScope::ViewSql(sqlite3* db) {
    // ID is shown as a value, not as the row number, so that no term of a statement seeks the
    // table itself (IndexPatientsMOID finds it instead), and MO as the organisation, so that
    // none seeks another organisation's entries of an index. The function is worked out anew
    // by each statement run, so a statement prepared once and run again never reads with an
    // earlier scope. The likelihood tells the planner that one organisation's patients are a
    // small share of the register, so that it seeks them rather than walk the table.
    const std::string scope = std::string(kScopeFunction) + "()";
    std::string columns;
    Statement info(db, "PRAGMA main.table_info(Patients)");
    while (info.Step()) {
        const std::string name = QuotedName(info.Text(1));
        const std::string value = orm::EqualsNoCase(info.Text(1), "ID")   ? "CAST(ID AS INTEGER)"
                                  : orm::EqualsNoCase(info.Text(1), "MO") ? scope
                                                                          : name;
        columns += (columns.empty() ? "" : ", ") + value + " AS " + name;
    }
    return "CREATE TEMP VIEW " + std::string(kView) + " AS SELECT " + columns +
           " FROM main.Patients WHERE likelihood(MO = " + scope + ", 0.001)";
}

void ReadScope::Install(sqlite3* db) {
    // Innocuous: it changes nothing and tells only the session's own organisation, so views
    // may use it whatever the trusted_schema setting. Deterministic: within one statement run
    // it is a constant, which SQLite then works out once per run instead of once per row.
    const int rc = sqlite3_create_function_v2(db, std::string(kScopeFunction).c_str(), 0,
                                              SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC,
                                              this, Current, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(db));
    ConfigureScopedPlanner(db);
    Exec(db, ViewSql(db).c_str());
}

void ReadScope::Current(sqlite3_context* context, int, sqlite3_value**) {
    const auto* scope = static_cast<const ReadScope*>(sqlite3_user_data(context));
    // NULL equals no MO: without a scope nothing is read.
    if (scope->organisation_ == 0)
        sqlite3_result_null(context);
    else
        sqlite3_result_int64(context, scope->organisation_);
}

}  // namespace server
