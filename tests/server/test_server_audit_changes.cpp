// The changes an audit event lists: each changed column with its old and new value.
#include <gtest/gtest.h>

#include "server/store/audit.h"

namespace server {
namespace {

// The values are JSON literals. Unchanged columns are left out. An empty before list gives an add
// and an empty after list a delete, and both skip null values, so Street never appears. The number
// 1 and the string "1" count as different values.
TEST(AuditChangesTest, ListChangedColumnsWithOldAndNewValues) {
    const std::vector<std::string> columns{"Fam", "Dr", "MO", "Street"};
    struct Case {
        std::vector<std::string> before, after;
        const char* expected;
    };
    const Case cases[] = {
        {{"\"А\"", "\"2001-02-03\"", "1", "null"},
         {"\"Б\"", "\"2001-02-03\"", "1", "\"\""},
         R"({"Fam":["А","Б"],"Street":[null,""]})"},
        {{"\"А\"", "\"\"", "1", "null"}, {"\"А\"", "\"\"", "1", "null"}, "{}"},
        {{}, {"\"А\"", "\"\"", "1", "null"}, R"({"Fam":[null,"А"],"Dr":[null,""],"MO":[null,1]})"},
        {{"\"А\"", "\"\"", "1", "null"}, {}, R"({"Fam":["А",null],"Dr":["",null],"MO":[1,null]})"},
        {{"1", "null", "null", "null"}, {"\"1\"", "null", "null", "null"}, R"({"Fam":[1,"1"]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChangesJson(columns, c.before, c.after), c.expected);
}

}  // namespace
}  // namespace server
