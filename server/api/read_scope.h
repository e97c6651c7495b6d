#pragma once
// Read scope: the session of an organisation's user reads only that organisation's patients,
// whatever its SQL says, and SQLite enforces it. Such sessions read on connections of their
// own, where a TEMP view named Patients shadows main.Patients for every unqualified name and
// keeps the rows whose MO is the organisation set for the statement running; the
// organisation indexes serve that condition; every index of the patients leads with MO, and
// what a statement's program does with them is checked before it runs (scoped_plan.h). The
// authorizer refuses every other read of main.Patients (a schema-qualified name, a subquery or view
// over it). SQLite tells the authorizer which view or CTE a read comes through by its name only,
// and a CTE may take any name, so an organisation's SQL may define none (WITH).
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// The group whose members, like the Admin group's, read the whole register.
inline constexpr std::string_view kRegionGroup = "Region";

// The organisation whose patients alone a session of `group` reads: `organisation` (the one
// whose Login is the user's log-on name; 0 for none), or 0 for the whole register, which the
// Admin and Region groups read.
int64_t ReadScopeOf(std::string_view group, int64_t organisation);

// Whether a read the authorizer is told of (a column of `table` in `database`, reached
// through the view or CTE named `context`, empty for none) reaches main.Patients other than
// through the view: a scoped session's read that must be refused.
bool PassesTheView(std::string_view table, std::string_view database, std::string_view context);

// Whether SQL may define a CTE, which an organisation's SQL may not.
bool MayDefineCte(std::string_view sql);

// The organisation read by the statements of one scoped connection.
class ReadScope {
public:
    ReadScope() = default;
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

    // Adds the scope function and the view to `db`, which must not outlive this object.
    // Until a scope is entered its statements read no patient at all.
    void Install(sqlite3* db);

    // Sets the organisation for the statements run while the guard lives.
    class [[nodiscard]] Guard {
    public:
        Guard(ReadScope& scope, int64_t organisation) : scope_(scope) {
            scope_.organisation_ = organisation;
        }
        ~Guard() { scope_.organisation_ = 0; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        ReadScope& scope_;
    };

private:
    static std::string ViewSql(sqlite3* db);
    static void Current(sqlite3_context* context, int, sqlite3_value**);
    int64_t organisation_ = 0;  // 0: none set
};

}  // namespace server
