// The bounded versions of instr, replace, trim, LIKE and GLOB that client statements use:
// the same answers as SQLite's own on every kind of argument, and an end at the deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "server/api/client_functions.h"
#include "server/store/database.h"

namespace server {
namespace {

// A connection with SQLite's own functions and one with the bounded ones, the same limits on
// both.
class ClientFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (sqlite3* db : {builtin_.get(), bounded_.get()})
            sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternBytes);
        InstallClientFunctions(bounded_.get(), deadline_);
    }

    // quote() of the value of `expression`, or the error it ends with.
    static std::string Evaluate(sqlite3* db, const std::string& expression) {
        try {
            Statement select(db, "SELECT quote(" + expression + ")");
            return select.Step() ? select.Text(0) : "no row";
        } catch (const SqlError& error) {
            return std::string("error: ") + error.what();
        }
    }
    std::string Bounded(const std::string& expression) {
        return Evaluate(bounded_.get(), expression);
    }

    std::atomic<bool> stopping_{false};
    StatementDeadline deadline_{stopping_};
    DbHandle builtin_ = OpenDatabase(":memory:", true), bounded_ = OpenDatabase(":memory:", true);
};

TEST_F(ClientFunctionsTest, AnswerAsSqlitesOwn) {
    const char* const kExpressions[] = {
        // instr: characters, bytes of BLOBs, text and BLOB mixed, malformed UTF-8, NUL
        "instr('abcb','b')", "instr('abc','')", "instr('','a')", "instr(NULL,'a')",
        "instr('a',NULL)", "instr('ЖЖaЖ','a')", "instr('ЖЖaЖ','Ж')", "instr(x'00ff00ff',x'ff')",
        "instr(x'd096d096',x'96')", "instr(x'61d096','Ж')", "instr(123456,45)",
        "instr('aaa','aaaa')", "instr(x'',x'')", "instr(cast(x'80d09661' as text),'a')",
        "instr(cast(x'd096d096' as text),cast(x'96' as text))",
        "instr(cast(x'8061' as text),cast(x'80' as text))", "instr('a'||char(0)||'b','b')",
        "instr(1.5,'.')",
        // replace
        "replace('abcabc','b','XY')", "replace('abc','','x')", "replace(NULL,'a','b')",
        "replace('a',NULL,'b')", "replace('a','a',NULL)", "replace('aaaaa','aa','b')",
        "replace('ЖЖЖ','Ж','ж')", "replace(12321,2,'x')", "replace(x'616263','b','z')",
        "replace('abc',char(0)||'b','y')", "replace('a'||char(0)||'b',char(0),'-')",
        "replace('abc','abcd','x')", "replace(x'',x'',x'')",
        // trim, ltrim and rtrim with a set of characters
        "trim('xxaxx','x')", "ltrim('xyaxy','yx')", "rtrim('ЖaЖЖ','Ж')", "trim(NULL,'x')",
        "trim('a',NULL)", "trim('abc','')", "trim(x'c080c0',cast(x'c080' as text))",
        "trim(cast(x'c08080c080' as text),cast(x'c080c08080' as text))", "trim(' a ',' ')",
        "trim(12321,1)", "trim('aaa','a')", "rtrim('abc'||char(0),char(0))",
        "ltrim('ab'||char(0)||'c','a'||char(0)||'b')",
        // LIKE: ASCII letters in either case, the escape and its errors, malformed UTF-8
        "'abc' LIKE 'a%'", "'ABC' LIKE 'a_c'", "'ЖУК' LIKE 'жук'", "'ЖУК' LIKE 'Ж_К'",
        "'a%c' LIKE 'a\\%c' ESCAPE '\\'", "'abc' LIKE 'a\\%c' ESCAPE '\\'",
        "'a_c' LIKE 'a#_c' ESCAPE '#'", "'abc' LIKE 'abc' ESCAPE 'ab'",
        "'abc' LIKE 'abc' ESCAPE ''", "'abc' LIKE 'abc' ESCAPE NULL", "NULL LIKE 'a'",
        "'a' LIKE NULL", "'abc' LIKE '%' ESCAPE '%'", "'%' LIKE '%%' ESCAPE '%'",
        "'a' LIKE '%' ESCAPE '%'", "'aXb' LIKE 'a_b' ESCAPE '_'", "'a_b' LIKE 'a_b' ESCAPE '_'",
        "'mississippi' LIKE '%iss%ppi'", "'mississippi' LIKE '%iss%pi%x'", "'ab' LIKE '%%_%'",
        "'' LIKE '%'", "'' LIKE '_'", "'Ж' LIKE '_'", "x'ff' LIKE '_'", "x'ffd0' LIKE '__'",
        "NULL LIKE x'61'", "x'61' LIKE NULL", "cast(x'ff' as text) LIKE '_'",
        "cast(x'ffd0' as text) LIKE '__'", "cast(x'e080' as text) LIKE '_'",
        "'abc' LIKE 'ab'||char(0)||'x'", "'ab'||char(0)||'c' LIKE 'ab'", "'abc' LIKE 'a\\'",
        "'abc' LIKE 'abc\\' ESCAPE '\\'", "'abc' LIKE '%c\\' ESCAPE '\\'",
        "'a' LIKE 'Ж' ESCAPE 'Ж'", "'ЖЖ' LIKE 'ЖЖЖ%' ESCAPE 'Ж'", "123 LIKE '1_3'",
        "'aaa' LIKE '%a%a%a%a'", "'ab' LIKE 'A%B'", "'é' LIKE 'É'",
        // GLOB: case, sets with ranges, complements and ']' first, unfinished sets
        "'abc' GLOB 'a*'", "'abc' GLOB 'A*'", "'abc' GLOB 'a?c'", "'abc' GLOB '[a-c]bc'",
        "'abc' GLOB '[^a]bc'", "']' GLOB '[]]'", "'-' GLOB '[a-]'", "'b' GLOB '[a-]'",
        "'abc' GLOB '*[c]'", "'abc' GLOB '*['", "'abc' GLOB 'a[b'", "'a*c' GLOB 'a[*]c'",
        "'Ж' GLOB '[А-Я]'", "'abc' GLOB '*?*'", "'x' GLOB '[^]]'", "']' GLOB '[^]]'",
        "'abcd' GLOB '*b*d'", "'' GLOB '*'", "'' GLOB '?'", "'aaa' GLOB '*a*a*a*a'",
        "'c' GLOB '[a-b-d]'", "'-' GLOB '[a-b-d]'", "'b' GLOB '[z-a]'", "'^' GLOB '[]^]'",
        "'a' GLOB '[]-b]'", "'x' GLOB '*[]'", "x'80' GLOB '[' || x'80' || ']'",
        "cast(x'80' as text) GLOB '[' || cast(x'80' as text) || ']'",
        "cast(x'f09f9880' as text) GLOB '[' || cast(x'f09f987f' as text) || '-'  || "
        "cast(x'f09f9881' as text) || ']'",
        // patterns at and past the length limit
        "'a' LIKE printf('%.*c', 1000, '%')", "'a' LIKE printf('%.*c', 1001, '%')",
        "'a' GLOB printf('%.*c', 1001, '*')"};
    for (const char* expression : kExpressions)
        EXPECT_EQ(Bounded(expression), Evaluate(builtin_.get(), expression)) << expression;
}

// What took SQLite's own functions minutes ends at the deadline; SQLite's own instr took
// 15 s of CPU on the first of these.
TEST_F(ClientFunctionsTest, EndAtTheDeadline) {
    const std::string aaa = "printf('%.*c', 1600000, 'a')";
    EXPECT_EQ(Bounded("instr(" + aaa + ", printf('%.*c', 800000, 'a') || 'b')"), "0");
    EXPECT_EQ(Bounded("length(replace(" + aaa + ", printf('%.*c', 800000, 'a') || 'b', 'x'))"),
              "1600000");
    const std::string slow[] = {
        aaa + " LIKE '%' || printf('%.*c', 990, 'a') || 'b%'",
        aaa + " GLOB '*' || printf('%.*c', 990, 'a') || 'b*'",
        "trim(" + aaa + ", printf('%.*c', 800000, 'b') || 'a')",
        "rtrim(" + aaa + ", printf('%.*c', 800000, 'b') || 'a')",
    };
    for (const std::string& expression : slow) {
        deadline_.Start(std::chrono::milliseconds(100));
        EXPECT_EQ(Bounded(expression), "error: interrupted") << expression.substr(0, 60);
        deadline_.End();
    }
    // When the server stops, at once, whatever time is left.
    stopping_ = true;
    deadline_.Start(std::chrono::hours(1));
    EXPECT_EQ(Bounded(slow[0]), "error: interrupted");
    // Without a deadline (the server's own statements) nothing is stopped.
    deadline_.End();
    EXPECT_EQ(Bounded("trim('xxaxx', 'x')"), "'a'");
}

}  // namespace
}  // namespace server
