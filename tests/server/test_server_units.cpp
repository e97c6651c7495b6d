// Server pieces without HTTP: inlined parameters, collations, SNILS check
// numbers of the demo register, If-Match, the changes of an audit event, the access log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "orm/model.h"
#include "orm/protocol.h"
#include "server/access_log.h"
#include "server/audit.h"
#include "server/checkpointer.h"
#include "server/database.h"
#include "server/demo.h"
#include "server/etag.h"
#include "server/inline_params.h"
#include "server/sessions.h"
#include "server/sql_words.h"
#include "server/upgrade.h"
#include "server/write_values.h"

namespace server {
namespace {

// Each :(value): becomes ? and its value is bound in order: signed integers, decimals with
// exponents or spaces inside the brackets, quoted texts with doubled quotes, NULL, and texts
// behind one of two marker prefixes, the second holding Base64 bytes that become a Blob.
TEST(InlinedParametersTest, ExtractsEachForm) {
    struct Case {
        std::string sql, expected;
        std::vector<SqlValue> values;
    };
    const Case cases[] = {
        {"a=:(123): AND b=:(-5): AND c=:(+7):",
         "a=? AND b=? AND c=?",
         {int64_t{123}, int64_t{-5}, int64_t{7}}},
        {"a=:(12.5): OR a=:(1E20): OR a=:( 2.5e-3 ):", "a=? OR a=? OR a=?", {12.5, 1e20, 2.5e-3}},
        {"a=:('it''s'):", "a=?", {std::string("it's")}},
        {"a=:(\"say \"\"hi\"\"\"):", "a=?", {std::string("say \"hi\"")}},
        {"a=:('x):y'):", "a=?", {std::string("x):y")}},
        {"a=:(NULL):", "a=?", {nullptr}},
        {"a=:('\xEF\xBF\xB1"
         "2024-01-02T10:00:00'):",
         "a=?",
         {std::string("2024-01-02T10:00:00")}},
        {"a=:('\xEF\xBF\xB0"
         "AAFiaW5hcnn/'):",
         "a=?",
         {Blob{std::string("\0\x01"
                           "binary\xff",
                           9)}}},
        {"a=:('Пётр'):", "a=?", {std::string("Пётр")}},
        {"no parameters", "no parameters", {}},
        // Malformed: the SQL stays as written, nothing is bound.
        {"a=:(abc): AND b=:(1):", "a=:(abc): AND b=:(1):", {}},
        {"a=:('open", "a=:('open", {}},
        {"a=:(1", "a=:(1", {}},
        {"a=:('x' y):", "a=:('x' y):", {}},
        {"a=:('\xEF\xBF\xB0"
         "!!'):",
         "a=:('\xEF\xBF\xB0"
         "!!'):",
         {}},
    };
    // One malformed parameter spoils the whole statement: in the first malformed case :(1): stays
    // unbound too, because abc is no value.
    for (const Case& c : cases) {
        const InlinedSql result = ExtractInlinedParameters(c.sql);
        EXPECT_EQ(result.sql, c.expected) << c.sql;
        // The count is asserted before indexing, so a short result stops the case instead of
        // reading past its end.
        ASSERT_EQ(result.values.size(), c.values.size()) << c.sql;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_TRUE(result.values[i] == c.values[i]) << c.sql << " #" << i;
        }
    }
}

// Each value comes out in its column's type; what a column cannot take refuses the body.
TEST(SqlWordsTest, FindsAWordWhereverSqliteCouldTakeItForOne) {
    struct Case {
        const char* sql;
        bool holds;
    };
    // USING or NATURAL counts wherever SQLite could read it as a word, even inside quotes or right
    // after a blob literal or comment. A letter, digit, underscore, $ or non-ASCII byte joined to
    // it makes it part of another word.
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

// Member names match columns in any case (mo), and RowID names the ID column. Digits in a text
// become an integer for MO, and 2^53+1 keeps every digit, so that number is not read through a
// double.
TEST(WriteValuesTest, ConvertsEachValueToItsColumnsType) {
    const auto model = orm::CreateModel();
    const orm::TableDef& patients = *model->FindTable("Patients");
    const orm::TableDef& users = *model->FindTable("AuthUser");
    const int mo = patients.FindColumn("MO"), dr = patients.FindColumn("Dr"),
              fam = patients.FindColumn("Fam"), data = users.FindColumn("Data");
    struct Case {
        const orm::TableDef& table;
        std::string body;
        std::vector<Assignment> expected;
    };
    const Case cases[] = {
        {patients, R"({"mo":"007"})", {{mo, int64_t{7}}}},
        {patients, R"({"MO":-2147483648})", {{mo, int64_t{-2147483648}}}},
        {patients,
         R"({"Fam":"\u0418\u0412","Dr":"2000-02-29T00:00:00","MO":null})",
         {{fam, std::string("ИВ")}, {dr, std::string("2000-02-29T00:00:00")}, {mo, nullptr}}},
        {patients, R"( {"RowID":9007199254740993} )", {{kIdColumn, int64_t{9007199254740993}}}},
        {patients, " \r\n", {}},
        {patients, "{}", {}},
        {users,
         "{\"Data\":\"\xEF\xBF\xB0"
         "AP8=\"}",
         {{data, Blob{std::string("\0\xff", 2)}}}},
    };
    // Each accepted body must give no error; the sizes are asserted equal before columns and
    // values are compared in order.
    for (const Case& c : cases) {
        const WriteValues values = ReadWriteValues(c.table, c.body);
        EXPECT_EQ(values.error, "") << c.body;
        ASSERT_EQ(values.assignments.size(), c.expected.size()) << c.body;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(values.assignments[i].column, c.expected[i].column) << c.body;
            EXPECT_TRUE(values.assignments[i].value == c.expected[i].value) << c.body << " #" << i;
        }
    }
    // Refused: anything but one object, trailing text or a trailing comma, MO one past 2147483647
    // (while -2147483648 was taken), 29 February outside a leap year, year 0000, an ID of null,
    // and an unclosed array.
    for (const char* body : {"5", "\"x\"", "null", "[]", R"({"MO":1}{})", R"({"MO":1,})",
                             R"({"MO":2147483648})", R"({"Dr":"2001-02-29"})",
                             R"({"Dr":"0000-01-01"})", R"({"ID":null})", R"({"Fam":"a","MO":[)"}) {
        const WriteValues values = ReadWriteValues(patients, body);
        EXPECT_NE(values.error, "") << body;
        // A refused body yields no assignments at all; in the last body, Fam is read before the
        // unclosed array and still must not remain.
        EXPECT_TRUE(values.assignments.empty()) << body;
    }
}

// Each text column holds at most its length in characters, however many bytes they take.
TEST(WriteValuesTest, TextIsBoundedInCharactersByItsColumn) {
    const auto model = orm::CreateModel();
    // Every text column of every table in the model is tried, so a text column without a positive
    // maxChars stops the test.
    for (const orm::TableDef& table : model->Tables()) {
        for (const orm::ColumnDef& column : table.columns) {
            if (column.kind != orm::FieldKind::Text) continue;
            ASSERT_GT(column.maxChars, 0u) << table.name << "." << column.name;
            for (const std::string letter : {"Ж", "a", "\u0416", "\u00e9", "😀"}) {
                std::string fits;
                for (size_t i = 0; i < column.maxChars; ++i) fits += letter;
                const std::string body = R"({")" + column.name + R"(":")";
                EXPECT_EQ(ReadWriteValues(table, body + fits + R"("})").error, "")
                    << table.name << "." << column.name << " " << letter;
                // One letter more must be refused with a message naming the limit, and with no
                // assignments kept.
                const WriteValues longer = ReadWriteValues(table, body + fits + letter + R"("})");
                EXPECT_NE(longer.error.find("at most " + std::to_string(column.maxChars)),
                          std::string::npos)
                    << table.name << "." << column.name << " " << letter;
                EXPECT_TRUE(longer.assignments.empty());
            }
        }
    }
}

// The order of a body's members changes nothing: statements built from them are the same.
TEST(WriteValuesTest, ValuesComeInTheModelsOrderWhateverTheBodysOrder) {
    const auto model = orm::CreateModel();
    const orm::TableDef& patients = *model->FindTable("Patients");
    // Six members give 6! = 720 orders through next_permutation, starting from the sorted order of
    // indices.
    const std::vector<std::string> members{R"("Input":"")", R"("Fam":"А")", R"("ID":7)",
                                           R"("MO":1)",     R"("SS":"")",   R"("Dr":"2000-01-01")"};
    std::vector<size_t> order{0, 1, 2, 3, 4, 5};
    std::vector<int> first;
    do {
        std::string body = "{";
        // A comma goes before every member but the first, which is the one met while the body
        // holds only its opening brace.
        for (size_t i : order) body += (body.size() > 1 ? "," : "") + members[i];
        const WriteValues values = ReadWriteValues(patients, body + "}");
        ASSERT_EQ(values.error, "") << body;
        std::vector<int> columns;
        for (const Assignment& assignment : values.assignments)
            columns.push_back(assignment.column);
        if (first.empty()) first = columns;
        EXPECT_EQ(columns, first) << body;
    } while (std::next_permutation(order.begin(), order.end()));
    // The shared order is the model's ascending column order, with the ID column first.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_EQ(first.front(), kIdColumn);
}

TEST(CollationTest, SystemNoCaseFoldsLatinOnly) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    // Latin letters, é and É included, fold to one case; Cyrillic is compared as written, so Демо
    // sorts after ДЕМО, and z sorts before Я.
    for (const Case c : {Case{"Admin", "ADMIN", 0}, Case{"café", "CAFÉ", 0}, Case{"abc", "abd", -1},
                         Case{"ab", "abc", -1}, Case{"Демо", "ДЕМО", 1}, Case{"ДЕМО", "ДЕМО", 0},
                         Case{"", "", 0}, Case{"z", "Я", -1}}) {
        const int result = CompareSystemNoCase(c.a, c.b);
        // Only the sign of the result is compared, not its size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(DemoTest, SnilsCheckNumbers) {
    struct Case {
        const char* nine;
        int check;
    };
    // The cases follow the SNILS rule: the digits are weighted 9 down to 1 and summed; a sum below
    // 100 is the check, 100 or 101 gives 0, and a larger sum is taken modulo 101. For 123456789
    // the sum is 165, and 165 − 101 = 64; for 001326679 it is exactly 100, giving 0.
    for (const Case c :
         {Case{"112233445", 95}, Case{"123456789", 64}, Case{"999999999", 1}, Case{"001326679", 0},
          Case{"001508816", 0}, Case{"006996683", 0}, Case{"001001999", 65}})
        EXPECT_EQ(SnilsCheckNumber(c.nine), c.check) << c.nine;
}

TEST(Base64Test, RoundTrip) {
    // Lengths 0 to 3 cover each amount of Base64 padding; the last input holds a zero byte, so its
    // length of 10 is given.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"),
                                     std::string("abc"), std::string("\0\xff\x10 binary", 10)}) {
        std::string encoded, decoded;
        AppendBase64(encoded, bytes);
        ASSERT_TRUE(Base64Decode(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, bytes);
    }
    std::string out;
    // $ lies outside the Base64 alphabet, so decoding refuses the text.
    EXPECT_FALSE(Base64Decode("ab$c", out));
}

TEST(IfMatchTest, ReadsStarsAndTagListsAndRefusesAnythingElse) {
    const std::string tag = "\"0123abcd\"";
    struct Case {
        std::string header;
        bool valid, matches;
    };
    // A star must stand alone and W/ must be upper case. The last two headers (spaces, comma, tag)
    // are exactly kMaxIfMatchBytes bytes long and one byte over; only the first is read.
    const Case cases[] = {
        {tag, true, true},
        {" \t" + tag + " ", true, true},
        {"*", true, true},
        {" * ", true, true},
        {"\"other\", " + tag, true, true},
        {",, \"other\" ,," + tag + ",", true, true},
        {"\"a,b\", " + tag, true, true},  // a comma inside a tag is part of it
        {"W/" + tag, true, false},        // weak tags never match a write
        {"\"other\"", true, false},
        {"\"\"", true, false},
        {"\"\xd0\x94\"", true, false},  // bytes past ASCII are allowed
        {"", false, false},
        {" , ", false, false},
        {"0123abcd", false, false},
        {"\"0123abcd", false, false},
        {tag + " \"b\"", false, false},
        {tag + "x", false, false},
        {"*, " + tag, false, false},
        {"**", false, false},
        {"W/", false, false},
        {"w/" + tag, false, false},
        {"\"a b\"", false, false},
        {"\"a\x01\"", false, false},
        {"\"a\x7f\"", false, false},
        {"\"a\"\"", false, false},
        {std::string(kMaxIfMatchBytes - tag.size() - 1, ' ') + "," + tag, true, true},
        {std::string(kMaxIfMatchBytes - tag.size(), ' ') + "," + tag, false, false},
    };
    for (const Case& c : cases) {
        const std::optional<IfMatch> parsed = ParseIfMatch(c.header);
        EXPECT_EQ(parsed.has_value(), c.valid) << "[" << c.header << "]";
        // Matches is asked only of a parsed header, so a refused one never matches.
        EXPECT_EQ(parsed && parsed->Matches(tag), c.matches) << "[" << c.header << "]";
    }
}

TEST(EntityTagTest, FollowsTheRecordsContentOnly) {
    const std::string record = R"({"ID":1,"Fam":"ИВАНОВ","MO":1})";
    EXPECT_EQ(EntityTag(record), EntityTag(std::string(record)));
    EXPECT_NE(EntityTag(record), EntityTag(R"({"ID":1,"Fam":"ИВАНОВ","MO":2})"));
    // A number and the same digits as a string give different tags, because their JSON text
    // differs.
    EXPECT_NE(EntityTag(record), EntityTag(R"({"ID":1,"Fam":"ИВАНОВ","MO":"1"})"));
    EXPECT_TRUE(ParseIfMatch(EntityTag(record)).value().Matches(EntityTag(record)));
    // 34 bytes: 32 hex digits between two double quotes.
    EXPECT_EQ(EntityTag(record).size(), 34u);
}

// The first 128 bits of SHA-256 on every thread, as in earlier releases: a tag a client got
// before the server was upgraded still matches after.
TEST(EntityTagTest, IsTheSameOnEveryThreadAndInEveryRelease) {
    const std::string record = R"({"ID":1,"Fam":"ИВАНОВ","MO":1})";
    // 128 bits are the first 32 hex digits of the hash, wrapped in quotes as an entity tag.
    const std::string released = '"' + orm::Sha256Hex(record).substr(0, 32).append(1, '"');
    std::string elsewhere;
    // A fresh thread computes the tag too, so no state kept per thread may change the result.
    std::thread([&] { elsewhere = EntityTag(record); }).join();
    EXPECT_EQ(EntityTag(record), released);
    EXPECT_EQ(elsewhere, released);
}

TEST(AuditChangesTest, ListChangedColumnsWithOldAndNewValues) {
    const std::vector<std::string> columns{"Fam", "Dr", "MO", "Street"};
    struct Case {
        std::vector<std::string> before, after;
        const char* expected;
    };
    // Old and new values come as JSON text per column; an empty list means no record on that side,
    // so each non-null value is set against null. Only columns whose text differs are listed, as
    // [old,new]: a Street null on both sides is left out, while 1 and "1" differ.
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

// A new register in a folder of its own, removed with it.
struct ScratchRegister {
    explicit ScratchRegister(const std::string& name)
        : dir(testing::TempDir() + "/" + name), path(dir + "/register.db") {
        // Anything left from an earlier run is removed before the register is created afresh.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        CreateRegister(path);
    }
    ~ScratchRegister() { std::filesystem::remove_all(dir); }
    const std::string dir, path;
};

// A full queue holds readers back, then refuses them; nothing queued is ever lost.
TEST(AccessLogTest, AFullQueueWaitsThenRefusesAndLosesNothing) {
    const ScratchRegister scratch("access-log-test");
    const std::string& path = scratch.path;
    DbHandle other = OpenDatabase(path, false);
    const auto reads = [&] {
        Statement count(other.get(), "SELECT count(*) FROM Audit WHERE Action = 'read'");
        count.Step();
        return count.Int(0);
    };
    const auto event = [](int64_t id) {
        return AuditEvent{SystemClock::now(), {"ДЕМО", 1, "127.0.0.1"}, "Patients", id, "read"};
    };
    Checkpointer checkpointer(path);
    // At most two events wait in the queue; when it is full, Record waits up to a second before
    // refusing.
    AccessLog log(path,
                  {.maxQueued = 2,
                   .batch = 100,
                   .delay = std::chrono::milliseconds(10),
                   .maxWait = std::chrono::milliseconds(1000)},
                  checkpointer);
    Exec(other.get(), "BEGIN IMMEDIATE");  // the writer waits for the lock
    // Events 1 and 2 fill the queue. The writer then takes them into a batch it cannot write while
    // the other connection holds its lock.
    EXPECT_TRUE(log.Record(event(1)));
    EXPECT_TRUE(log.Record(event(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both taken into a batch
    // With the queue empty again, events 3 and 4 fill it.
    EXPECT_TRUE(log.Record(event(3)));
    EXPECT_TRUE(log.Record(event(4)));
    const auto start = std::chrono::steady_clock::now();
    // Event 5 finds the queue full and is refused after the one-second wait; the 900 ms bound
    // leaves room for timer slack.
    EXPECT_FALSE(log.Record(event(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    Exec(other.get(), "COMMIT");
    EXPECT_TRUE(log.Record(event(6)));  // room again once the batch is written
    // Stop writes what is queued, so five reads are counted, and Record refuses from then on.
    log.Stop();
    EXPECT_EQ(reads(), 5);
    EXPECT_FALSE(log.Record(event(7)));
    Statement ids(other.get(), "SELECT group_concat(RowID) FROM Audit");
    ids.Step();
    // Only the refused event 5 is missing, and the rest are stored in the order they were
    // recorded.
    EXPECT_EQ(ids.Text(0), "1,2,3,4,6");
}

// Whatever a watched connection commits reaches the register file, copied by the
// checkpointer alone, each time the log has grown by its threshold.
TEST(CheckpointerTest, CopiesTheCommitsOfWatchedConnectionsIntoTheRegister) {
    const ScratchRegister scratch("checkpointer-test");
    const std::string& path = scratch.path;
    Checkpointer checkpointer(path);
    DbHandle db = OpenDatabase(path, false);
    Exec(db.get(), "PRAGMA wal_autocheckpoint=0");  // the connection copies nothing itself
    checkpointer.Watch(db.get());
    const auto copiedInTime = [&](uintmax_t size) {
        // The file size is polled every 10 ms for up to ten seconds, because the copy is made
        // apart from the commit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::filesystem::file_size(path) < size && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::file_size(path) >= size;
    };
    // Commits of some 300 pages each: the fourth and the eighth take the log past 1000 more.
    for (const uintmax_t megabytes : {4, 8}) {
        // Each insert stores 1,200,000 random bytes: four commits add about 4.8 MB and the file
        // must reach 4 MB; eight add about 9.6 MB and it must reach 8 MB.
        for (int commit = 0; commit < 4; ++commit)
            Exec(db.get(),
                 "INSERT INTO Options (Name, Value) VALUES ('filler', randomblob(1200000))");
        EXPECT_TRUE(copiedInTime(megabytes * 1000000)) << megabytes << " MB";
    }
}

}  // namespace
}  // namespace server
