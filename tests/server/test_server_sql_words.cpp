// Words of a client's SQL as SQLite would read them.
#include <gtest/gtest.h>

#include "server/api/sql_words.h"

namespace server {
namespace {

TEST(SqlWordsTest, FindsAWordWhereverSqliteCouldTakeItForOne) {
    struct Case {
        const char* sql;
        bool holds;
    };
    // USING or NATURAL counts wherever SQLite could read it as a word: in any case, inside quotes,
    // after a blob literal, a bracket or a comment. A letter, digit, underscore, $ or non-ASCII
    // byte joined to it makes it part of another word.
    for (const Case c : {Case{"a JOIN b USING (ID)", true}, Case{"a natural join b", true},
                         Case{"x'00'Using(ID)", true}, Case{"(a)NATURAL\tJOIN", true},
                         Case{"using", true}, Case{"WHERE s = 'using'", true},
                         Case{"WHERE \"natural\" = 1", true}, Case{"/*c*/using--", true},
                         Case{"confusing", false}, Case{"naturally", false}, Case{"_using", false},
                         Case{"using_", false}, Case{"$using", false}, Case{"9using", false},
                         Case{"\xD0\x9Fusing", false}, Case{"usin g", false}, Case{"", false}})
        EXPECT_EQ(MayJoinByColumnNames(c.sql), c.holds) << c.sql;
    EXPECT_TRUE(HoldsWord("With x AS (SELECT 1) SELECT * FROM x", "with"));
    // Square brackets quote an identifier, yet the word inside still counts; without only starts
    // with it.
    EXPECT_TRUE(HoldsWord("SELECT 1 FROM [with]", "with"));
    EXPECT_FALSE(HoldsWord("SELECT 1 FROM without", "with"));
}

}  // namespace
}  // namespace server
