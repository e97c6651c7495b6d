// The statement cache of a connection on its own: bounded in statements and in memory, the
// least recently used going first, and nothing finalized while a request may use it.
#include <gtest/gtest.h>

#include <string>

#include "server/store/database.h"
#include "server/store/statement_cache.h"

namespace server {
namespace {

std::string Select(int i) { return "SELECT " + std::to_string(i) + " AS n"; }

int64_t ValueOf(Statement& statement) {
    EXPECT_TRUE(statement.Step());
    const int64_t value = statement.Int(0);
    statement.Reset();
    return value;
}

TEST(StatementCacheTest, KeepsTheMostRecentlyUsedWithinItsBounds) {
    const DbHandle db = OpenDatabase(":memory:", true);
    StatementCache cache(db.get(), {.statements = 4, .bytes = size_t{1} << 20});
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ValueOf(cache.Get(Select(i))), i);
    // Until the next trim every statement handed out stays usable.
    EXPECT_EQ(cache.Statements(), 100u);
    sqlite3_stmt* const recent = cache.Get(Select(0)).get();
    cache.Trim();
    EXPECT_EQ(cache.Statements(), 4u);
    EXPECT_EQ(cache.Get(Select(0)).get(), recent);  // used last: kept, not prepared again
    EXPECT_EQ(ValueOf(cache.Get(Select(1))), 1);    // gone, prepared again
    cache.Trim();
    EXPECT_EQ(cache.Statements(), 4u);
}

TEST(StatementCacheTest, KeepsWithinItsMemory) {
    const DbHandle db = OpenDatabase(":memory:", true);
    Exec(db.get(), "CREATE TABLE t (a, b, c, d, e, f, g, h)");
    StatementCache cache(db.get(), {.statements = 1000, .bytes = 64 << 10});
    const std::string columns = "abcdefgh";
    for (int i = 0; i < 256; ++i) {
        std::string sql = "UPDATE t SET ";
        for (size_t c = 0; c < columns.size(); ++c)
            if (i & (1 << c)) sql += std::string(1, columns[c]) + "=?,";
        cache.Get(sql + "a=a WHERE rowid=?").Step();
        cache.Trim();
        EXPECT_LE(cache.Bytes(), size_t{64} << 10);
    }
    EXPECT_GT(cache.Statements(), 1u);
    EXPECT_LT(cache.Statements(), 256u);
}

TEST(StatementCacheTest, RefusesWhatSqliteCannotPrepare) {
    const DbHandle db = OpenDatabase(":memory:", true);
    StatementCache cache(db.get(), {});
    EXPECT_THROW(cache.Get("SELECT FROM"), SqlError);
    EXPECT_EQ(cache.Statements(), 0u);
}

}  // namespace
}  // namespace server
