// Every route of the protocol with its failure statuses, against a real velorum-server.
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/server/fixture.h"
#include "tests/server/framework_register.h"

namespace servertest {
namespace {

// Adds only the Sql helper to SmallRegisterTest. Each test here uses that fixture's server and its
// demo, total and admin sessions, and leaves the register as it found it. Tests that need other
// serve options start their own server with StartSmallRegister.
class RoutesTest : public SmallRegisterTest {
protected:
    // GET root with the SQL in the body.
    HttpResponse Sql(Session& session, const std::string& sql) {
        // The statement travels as the body of a GET on root. SelectThroughGetRoot also covers the
        // ?sql= query form of the same route.
        return session.Call("GET", "root", sql);
    }
};

// Checks both sides of GET root/Table/ID: the JSON object of a found row, and the error envelope
// of each failure.
TEST_F(RoutesTest, RetrieveByIdGivesOneObjectInModelOrder) {
    const HttpResponse response = demo->Call("GET", "root/Patients/1");
    ASSERT_EQ(response.status, 200) << response.body;
    // rfind with a start of 0 is a starts-with test. The object must open with ID, SS, Fam and Im
    // in exactly that order, which pins the column order to the model.
    EXPECT_EQ(response.body.rfind(
                  "{\"ID\":1,\"SS\":\"112-233-445 95\",\"Fam\":\"ИВАНОВ\",\"Im\":\"ИВАН\"", 0),
              0u)
        << response.body;
    EXPECT_NE(response.body.find("\"Dr\":\"1970-05-06\""), std::string::npos);
    // An unset date can be stored as empty text or as NULL. The answer keeps the two apart:
    // Uchet_snat comes back as "" and Last_visit as null.
    EXPECT_NE(response.body.find("\"Uchet_snat\":\"\""), std::string::npos);
    EXPECT_NE(response.body.find("\"Last_visit\":null"), std::string::npos);
    EXPECT_NE(response.body.find("\"Input\":\"2024-01-02T10:11:12\"}"), std::string::npos);
    EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(demo->Call("GET", "root/patients/1").status, 200);  // table name in any case

    struct Case {
        const char* target;
        int status;
    };
    // A missing row is 404. An unknown table, a non-numeric or negative ID, and a field path on a
    // column that is not a BLOB are each 400.
    for (const Case c : {Case{"root/Patients/999", 404}, Case{"root/Nothing/1", 400},
                         Case{"root/Patients/abc", 400}, Case{"root/Patients/-1", 400},
                         Case{"root/Patients/1/Fam", 400}}) {
        const HttpResponse failed = demo->Call("GET", c.target);
        EXPECT_EQ(failed.status, c.status) << c.target;
        // The error body is laid out on CRLF-separated lines. Its errorCode always equals the HTTP
        // status, so the expected text is built from c.status.
        EXPECT_NE(failed.body.find("\r\n\"errorCode\":" + std::to_string(c.status) + ",\r\n"),
                  std::string::npos)
            << failed.body;
    }
}

TEST_F(RoutesTest, AddUpdateDeleteRoundTrip) {
    const uint64_t stateBefore =
        std::stoull(demo->Call("GET", "root/MO/1").Header("Server-InternalState"));
    // Street holds escaped quotes and a backslash, so the read back at 219 checks JSON escaping in
    // both directions.
    const HttpResponse added = demo->Call(
        "POST", "root/Patients",
        R"({"SS":"","Fam":"КОВАЛЁВА","Im":"ОЛЬГА","Ot":"","Sex":"Ж","Dr":"1985-06-07","MO":1,"Uchet":1,)"
        R"("Reason":0,"DS":1,"Last_visit":"2024-03-01","Last_stac":"","Uchet_vzat":"2020-01-01",)"
        R"("Uchet_snat":"","Input":"2024-03-01T12:30:45","Street":"Мира \"7\"\\дом"})");
    ASSERT_EQ(added.status, 201) << added.body;
    // A successful add answers 201 with an empty body. The new number is given only in the
    // Location header, as "Patients/N".
    EXPECT_TRUE(added.body.empty());
    const std::string location = added.Header("Location");
    ASSERT_EQ(location.rfind("Patients/", 0), 0u) << location;
    // 9 is the length of "Patients/", so id is the bare number that follows it.
    const std::string id = location.substr(9);
    EXPECT_GT(std::stoull(added.Header("Server-InternalState")), stateBefore);

    HttpResponse read = demo->Call("GET", "root/Patients/" + id);
    ASSERT_EQ(read.status, 200);
    EXPECT_NE(read.body.find("\"Fam\":\"КОВАЛЁВА\""), std::string::npos) << read.body;
    EXPECT_NE(read.body.find("\"Street\":\"Мира \\\"7\\\"\\\\дом\""), std::string::npos)
        << read.body;
    EXPECT_NE(read.body.find("\"Input\":\"2024-03-01T12:30:45\""), std::string::npos);
    EXPECT_NE(read.body.find("\"MO\":1,"), std::string::npos);
    // The unset date is empty text, so Date() of it is NULL.
    const HttpResponse unset = Sql(*demo, "select count(*) as n from patients where id = " + id +
                                              " and Date(Uchet_snat) is null");
    // Every list answer ends in a newline, so exact comparisons include the trailing "\n".
    EXPECT_EQ(unset.body, "[{\"n\":1}]\n");

    const HttpResponse updated = demo->Call("PUT", "root/Patients/" + id,
                                            R"({"ID":12345,"Uchet_snat":"2024-04-05","Reason":1})");
    EXPECT_EQ(updated.status, 200) << updated.body;
    EXPECT_TRUE(updated.body.empty());
    read = demo->Call("GET", "root/Patients/" + id);
    EXPECT_NE(read.body.find("\"ID\":" + id + ","), std::string::npos);
    EXPECT_NE(read.body.find("\"Uchet_snat\":\"2024-04-05\""), std::string::npos);

    EXPECT_EQ(demo->Call("DELETE", "root/Patients/" + id).status, 200);
    // After the delete, the same URI answers 404, as for a number never used.
    EXPECT_EQ(demo->Call("GET", "root/Patients/" + id).status, 404);
    // As framework servers do: absent rows still answer 200 on update and delete.
    EXPECT_EQ(admin->Call("PUT", "root/Patients/" + id, R"({"Fam":"X"})").status, 200);
    EXPECT_EQ(demo->Call("DELETE", "root/Patients/" + id).status, 200);
}

TEST_F(RoutesTest, MalformedWritesChangeNothing) {
    const std::string before = Snapshot(*server);
    struct Case {
        const char *name, *method, *target, *body;
        int status;
    };
    // Every case runs as admin, so each refusal comes from the request's shape, not from missing
    // rights. "column twice" differs only by letter case, so column names match regardless of
    // case. A forced ID that already exists is the only 409. A DELETE with a where query is 403,
    // not 400.
    const Case cases[] = {
        {"bad JSON", "POST", "root/Patients", R"({"Fam":"X","MO":1)", 400},
        {"not an object", "POST", "root/Patients", R"([1,2])", 400},
        {"unknown column", "POST", "root/Patients", R"({"Fam":"X","MO":1,"Nope":1})", 400},
        {"nested value", "POST", "root/Patients", R"({"Fam":{"a":1},"MO":1})", 400},
        {"column twice", "POST", "root/Patients", R"({"Fam":"X","fam":"Y","MO":1})", 400},
        {"existing ID forced", "POST", "root/Patients", R"({"ID":1,"Fam":"X","MO":1})", 409},
        {"text ID", "POST", "root/Patients", R"({"ID":"x","Fam":"X","MO":1})", 400},
        {"update unknown column", "PUT", "root/Patients/1", R"({"Nope":1})", 400},
        {"update bad JSON", "PUT", "root/Patients/1", R"({"Fam":)", 400},
        {"unknown table", "POST", "root/Nothing", R"({"A":1})", 400},
        {"PUT on a table", "PUT", "root/Patients", R"({"Fam":"X"})", 400},
        {"POST on a row", "POST", "root/Patients/1", R"({"Fam":"X"})", 400},
        {"delete by condition", "DELETE", "root/Patients?where=ID%3E0", "", 403},
        {"SQL write through POST root", "POST", "root", "DELETE FROM Patients", 400},
    };
    for (const Case& c : cases) {
        const HttpResponse response = admin->Call(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    }
    EXPECT_EQ(Snapshot(*server), before);
}

TEST_F(RoutesTest, ForcedNewIdAndEmptyBody) {
    // RowID is accepted in place of ID. The forced number 500 comes back in Location as
    // "Options/500".
    const HttpResponse forced =
        admin->Call("POST", "root/Options", R"({"RowID":500,"Name":"A","Value":"1"})");
    ASSERT_EQ(forced.status, 201) << forced.body;
    EXPECT_EQ(forced.Header("Location"), "Options/500");
    // An empty body still adds a row, with every column null. Its number, 501, follows the forced
    // 500, so automatic numbering continues past a chosen number.
    const HttpResponse empty = admin->Call("POST", "root/Options", "");
    ASSERT_EQ(empty.status, 201);
    EXPECT_EQ(admin->Call("GET", "root/" + empty.Header("Location")).body,
              "{\"ID\":501,\"Name\":null,\"Value\":null}");
    // Both rows are removed so that tests sharing the fixture's register still see the table as it
    // was.
    EXPECT_EQ(admin->Call("DELETE", "root/Options/500").status, 200);
    EXPECT_EQ(admin->Call("DELETE", "root/Options/501").status, 200);
}

TEST_F(RoutesTest, ListOneTable) {
    struct Case {
        std::string query, body;
    };
    // Expected answers, assuming Fam of IDs 1, 2 and 3 is ИВАНОВ, ПЕТРОВА and СИДОРОВ. Fam DESC by
    // code point gives 3, 2, 1; startIndex=1 with results=1 then yields ID 2. An empty result
    // comes as an object with fieldCount, values and rowCount instead of an array. The where may
    // carry only ORDER BY and LIMIT, and parameter names match in capitals too.
    const Case cases[] = {
        // Without a sort, in SQLite's order: that of the smallest index, by organisation.
        {"", "[{\"ID\":1},{\"ID\":3},{\"ID\":2}]\n"},
        {"?select=ID%2CFam&where=MO%3D1",
         "[{\"ID\":1,\"Fam\":\"ИВАНОВ\"},{\"ID\":3,\"Fam\":\"СИДОРОВ\"}]\n"},
        {"?select=Fam&where=Fam%3D%3A%28%27%D0%98%D0%92%D0%90%D0%9D%D0%9E%D0%92%27%29%3A",
         "[{\"Fam\":\"ИВАНОВ\"}]\n"},
        {"?select=ID&where=ORDER+BY+ID+DESC+LIMIT+1", "[{\"ID\":3}]\n"},
        {"?select=ID&sort=Fam&dir=DESC&startIndex=1&results=1", "[{\"ID\":2}]\n"},
        {"?select=ID%2CFam&where=ID%3D999",
         "{\"fieldCount\":2,\"values\":[\"ID\",\"Fam\"],\"rowCount\":0}\n"},
        {"?SELECT=ID&WHERE=ID%3D2", "[{\"ID\":2}]\n"},
    };
    for (const Case& c : cases) {
        // The requests run as total, which reads the whole register; with no select, each row
        // gives only its ID.
        const HttpResponse response = total->Call("GET", "root/Patients" + c.query);
        EXPECT_EQ(response.status, 200) << c.query << ": " << response.body;
        EXPECT_EQ(response.body, c.body) << c.query;
    }
    // select=* returns every column in model order, here for a table without organisation rows,
    // read as demo.
    const HttpResponse all = demo->Call("GET", "root/Uchet?select=*");
    EXPECT_EQ(all.body,
              "[{\"ID\":1,\"Name\":\"Д-учет\",\"Abbr\":\"Д\"},{\"ID\":2,\"Name\":\"Архивный\","
              "\"Abbr\":\"А\"}]\n");
    // An unknown column in sort or select is 400. So is a where that smuggles a second statement
    // after a semicolon.
    EXPECT_EQ(demo->Call("GET", "root/Patients?select=ID&sort=Nope").status, 400);
    EXPECT_EQ(demo->Call("GET", "root/Patients?select=Nope").status, 400);
    EXPECT_EQ(demo->Call("GET", "root/Patients?where=ID%3D1%3B+DELETE+FROM+Patients").status, 400);
}

TEST_F(RoutesTest, SelectThroughGetRoot) {
    // The patient list, statistics and check queries exactly as the client sends them.
    const HttpResponse list = Sql(
        *demo,
        "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
        "inner join diagnose d on p.ds = d.id where MO = 1 order by p.id");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.body.rfind("[{\"ID\":1,\"SS\":\"112-233-445 95\",\"Fam\":\"ИВАНОВ\"", 0), 0u)
        << list.body;
    EXPECT_NE(list.body.find("\"Date(uchet_snat)\":null"), std::string::npos);
    struct Case {
        std::string sql, body;
    };
    const Case cases[] = {
        {"select mo.name, count(*) as cnt from patients p inner join mo on p.mo = mo.id where "
         "mo.id = '1'"
         " and (Date(Dr) < Date(\"1901-01-01\") or Date(Dr) > Date() or Date(Dr) is null)",
         "[{\"Name\":null,\"cnt\":0}]\n"},
        {"select count(*) as cnt from patients where Street = \"БОМЖ\"", "[{\"cnt\":0}]\n"},
        {"select count(*) as cnt from patients p inner join mo on p.mo = mo.id where mo.id = '1' "
         "and Date(Input) = Date(\"now\")",
         "[{\"cnt\":0}]\n"},
        {"select count(*) as cnt from (select distinct mo, fam, im, ot, dr from patients) p "
         "inner join mo on p.mo = mo.id where mo.id = '1'",
         "[{\"cnt\":2}]\n"},
        {"select mo.name as mo, count(*) as cnt from (select distinct mo, fam, im, ot, dr from "
         "patients) p "
         "inner join mo on p.mo = mo.id group by mo",
         "[{\"mo\":\"Демо\",\"cnt\":2},{\"mo\":\"Итог\",\"cnt\":1}]\n"},
        // Text columns ignore the case of Latin letters only; Cyrillic compares by code point.
        {"SELECT ID FROM Patients WHERE Fam = 'иванов'",
         "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n"},
        {"SELECT ID FROM MO WHERE Name = 'демо'",
         "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n"},
        {"SELECT count(*) AS n FROM Patients WHERE Sex = 'м'", "[{\"n\":0}]\n"},
        {"  select ID from MO where ID = 37 ;  -- trailing comment\n", "[{\"ID\":37}]\n"},
        {"SELECT 9007199254740993 AS big, 0.3 AS r, 1e20 AS e, 80.0 AS f, NULL AS n, x'00ff' AS b, "
         "'a\"\\\t\x01' AS t FROM MO WHERE ID = 1",
         "[{\"big\":9007199254740993,\"r\":0.3,\"e\":1E20,\"f\":80,\"n\":null,\"b\":\"\xEF\xBF\xB0"
         "AP8=\",\"t\":\"a\\\"\\\\\\t\\u0001\"}]\n"},
    };
    for (const Case& c : cases) {
        const HttpResponse response = Sql(*total, c.sql);
        EXPECT_EQ(response.status, 200) << c.sql << ": " << response.body;
        EXPECT_EQ(response.body, c.body) << c.sql;
    }
    // Latin letters ignore case.
    EXPECT_EQ(Sql(*admin, "SELECT ID FROM AuthUser WHERE LogonName = 'ADMIN'").body,
              "[{\"ID\":1}]\n");
    // Encode puts the statement into the query string; the result matches the body form's answer
    // at 357.
    EXPECT_EQ(demo->Call("GET", "root?sql=" + Encode("SELECT ID FROM MO WHERE ID=37")).body,
              "[{\"ID\":37}]\n");
}

// A value inside :( ): may use single or double quotes, have spaces around it, or be a signed or
// exponent number. Each is bound as a parameter, not pasted into the SQL, so the quote inside 'x''
// OR 1=1 --' stays part of one text value and matches no row.
TEST_F(RoutesTest, InlinedParametersAreBound) {
    struct Case {
        std::string where, body;
    };
    const Case cases[] = {
        {"Fam=:('ИВАНОВ'):", "[{\"ID\":1}]\n"},
        {"Fam=:(\"ИВАНОВ\"):", "[{\"ID\":1}]\n"},
        {"Fam = :(  'ИВАНОВ'  ): AND MO=:(1):", "[{\"ID\":1}]\n"},
        {"ID=:(+2):", "[{\"ID\":2}]\n"},
        {"ID>:(-5): AND ID<:(1.5E0):", "[{\"ID\":1}]\n"},
        {"ID=:(2.5e-3):", "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n"},
        {"Dr=:('\xEF\xBF\xB1"
         "1970-05-06'):",
         "[{\"ID\":1}]\n"},
        {"Fam IS :(null):", "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n"},
        // Quotes and "):" inside a value stay in the value.
        {"Fam=:('O''Brien):x'): OR Fam=:(\"a\"\"):b\"):",
         "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n"},
        {"Fam=:('x'' OR 1=1 --'):", "{\"fieldCount\":1,\"values\":[\"ID\"],\"rowCount\":0}\n"},
    };
    for (const Case& c : cases) {
        const HttpResponse response =
            Sql(*total, "SELECT ID FROM Patients WHERE " + c.where + " ORDER BY ID");
        EXPECT_EQ(response.status, 200) << c.where << ": " << response.body;
        EXPECT_EQ(response.body, c.body) << c.where;
    }
    const HttpResponse blob = Sql(*demo,
                                  "SELECT hex(:('\xEF\xBF\xB0"
                                  "AP8='):) AS h FROM MO WHERE ID=1");
    // The prefixed text, bound through :( ):, reaches SQLite as a BLOB, so hex() gives "00FF".
    // That matches the x'00ff' value the select test returns in the same form.
    EXPECT_EQ(blob.body, "[{\"h\":\"00FF\"}]\n");
    // A malformed parameter leaves the SQL as written; SQLite's own message comes back.
    const HttpResponse malformed = Sql(*demo, "SELECT ID FROM Patients WHERE Fam=:(abc):");
    // Without a valid value inside :( ):, the statement goes to SQLite unchanged, and the parse
    // error is answered as 400.
    EXPECT_EQ(malformed.status, 400);
    EXPECT_NE(malformed.body.find("unrecognized token"), std::string::npos) << malformed.body;
}

TEST_F(RoutesTest, GetRootRunsOneReadOnlySelectOnly) {
    const std::string before = Snapshot(*server);
    const char* refused[] = {
        "SELECT ID FROM MO; DELETE FROM Patients",
        "SELECT ID FROM MO; SELECT ID FROM MO",
        "DELETE FROM Patients",
        "INSERT INTO Options (Name, Value) VALUES ('a','b')",
        "UPDATE Patients SET Fam = 'X'",
        "WITH x AS (SELECT 1) DELETE FROM Patients",
        "CREATE TABLE t (a)",
        "DROP TABLE Options",
        "ATTACH DATABASE '/tmp/velorum-attack.db' AS a",
        "PRAGMA writable_schema = 1",
        "PRAGMA user_version",
        "BEGIN",
        "EXPLAIN SELECT * FROM Patients",
        "REPLACE INTO Options (ID, Name) VALUES (1, 'x')",
        "SELECT load_extension('/tmp/x')",
        "",
        "   ",
        "SELECT * FROM NoSuchTable",
        "SELECT length(randomblob(1000000000)) FROM MO",
        "SELEKT 1",
    };
    for (const char* sql : refused) {
        const HttpResponse response = Sql(*admin, sql);
        EXPECT_EQ(response.status, 400) << sql << ": " << response.body;
        EXPECT_NE(response.body.find("\"errorText\":"), std::string::npos);
    }
    // SQLite's own message is passed through in the error body.
    EXPECT_NE(Sql(*admin, "SELECT Nope FROM Patients").body.find("no such column: Nope"),
              std::string::npos);
    EXPECT_EQ(Snapshot(*server), before);
    // A refused ATTACH must not even have created its target file.
    EXPECT_FALSE(std::ifstream("/tmp/velorum-attack.db").good());
}

TEST_F(RoutesTest, BlobFieldsTravelAsRawBytes) {
    // The explicit length 10 keeps the leading NUL and everything after it: three raw bytes and "
    // binary".
    const std::string bytes("\0\x01\xff binary", 10);
    // A PUT on root/Table/ID/Column stores the raw body in that BLOB column. A GET on the same
    // path returns it with an octet-stream type.
    EXPECT_EQ(admin->Call("PUT", "root/AuthUser/1/Data", bytes).status, 200);
    const HttpResponse read = admin->Call("GET", "root/AuthUser/1/Data");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, bytes);
    EXPECT_EQ(read.Header("Content-Type"), "application/octet-stream");
    // A BLOB never set is 404, and a field path on a text column is 400. For a non-admin, reading
    // AuthUser is 405 and writing it is 403.
    EXPECT_EQ(admin->Call("GET", "root/AuthUser/2/Data").status, 404);  // never set
    EXPECT_EQ(admin->Call("GET", "root/Options/1/Value").status, 400);  // not a BLOB
    EXPECT_EQ(demo->Call("GET", "root/AuthUser/1/Data").status, 405);
    EXPECT_EQ(demo->Call("PUT", "root/AuthUser/2/Data", "x").status, 403);
    // SQLite's hex() of NULL is empty text, so the refused PUT left user 2's Data unset.
    EXPECT_EQ(server->QueryText("SELECT hex(Data) FROM AuthUser WHERE ID=2"), "");
}

TEST_F(RoutesTest, KeepAlivePing) {
    // The keep-alive path answers with a fixed count of 0 and changes nothing.
    const HttpResponse ping = demo->Call("POST", "root/CacheFlush/_ping_");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "{\"count\":0}");
}

TEST(ServerLimits, OversizedRequestsAndSlowStatements) {
    // Each statement may run for 300 ms before it is interrupted.
    auto server = StartSmallRegister({"--statement-time-limit-ms", "300"});
    ASSERT_TRUE(server);
    auto admin = LoggedIn(*server, "Admin");
    const std::string before = Snapshot(*server);
    // A body of about 1.1 million bytes is refused with 413 before it is stored. A 20000-character
    // where is refused with 414.
    const std::string big = R"({"Name":"big","Value":")" + std::string(1100000, 'x') + "\"}";
    EXPECT_EQ(admin->Call("POST", "root/Options", big).status, 413);
    EXPECT_EQ(admin->Call("GET", "root/MO?where=" + std::string(20000, 'a')).status, 414);
    const auto start = std::chrono::steady_clock::now();
    // The recursive CTE has no end, so only the time limit stops it. The answer is 400 naming the
    // interruption, in well under 5 seconds, and the server keeps serving.
    const HttpResponse slow = admin->Call(
        "GET", "root",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT count(*) FROM n, MO");
    EXPECT_EQ(slow.status, 400);
    EXPECT_NE(slow.body.find("interrupted"), std::string::npos) << slow.body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Snapshot(*server), before);
    EXPECT_EQ(admin->Call("GET", "root/MO/1").status, 200);  // the server goes on
}

TEST(ServerLimits, ConcurrentWritersLoseNoAcknowledgedAdd) {
    // Four request threads serve six writers, so adds from different sessions overlap.
    auto server = StartSmallRegister({"--threads", "4"});
    ASSERT_TRUE(server);
    constexpr int kWriters = 6, kAdds = 40;
    std::vector<std::vector<std::string>> locations(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Odd-numbered writers log in as ДЕМО and even-numbered ones as Admin, so both kinds
            // of session write at once.
            Session session(server->BaseUrl(), w % 2 ? "ДЕМО" : "Admin",
                            w % 2 ? "DEMO" : "admin-pass");
            // A writer that cannot log in returns with no adds; its list then fails the size check
            // at 503.
            if (!session.Login()) return;
            for (int i = 0; i < kAdds; ++i) {
                const HttpResponse added =
                    session.Call("POST", "root/Patients",
                                 R"({"Fam":"ПОТОК)" + std::to_string(w) + R"(","Im":")" +
                                     std::to_string(i) + R"(","MO":1})");
                // Each writer appends only to its own vector, chosen by w, so the threads share no
                // container.
                if (added.status == 201)
                    locations[static_cast<size_t>(w)].push_back(added.Header("Location"));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    std::set<std::string> distinct;
    for (const auto& list : locations) {
        // All 40 adds of each writer must have been acknowledged.
        EXPECT_EQ(list.size(), size_t{kAdds});
        distinct.insert(list.begin(), list.end());
    }
    // 240 distinct Locations show that no two acknowledged adds got the same number.
    EXPECT_EQ(distinct.size(), size_t{kWriters * kAdds});
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Patients WHERE Fam LIKE 'ПОТОК%'"),
              kWriters * kAdds);
    // Each acknowledged number must hold exactly one row, so no acknowledged add was lost or
    // overwritten.
    for (const std::string& location : distinct)
        EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Patients WHERE ID=" + location.substr(9)),
                  1);
}

// A register made by a framework server, with its default accounts and the framework's other
// collations; the server upgrades it when it starts.
TEST(FrameworkRegister, IsServedAsItIs) {
    // The register is built the framework's way. The session logs in with its default User account
    // and password.
    ServerProcess server(FrameworkRegister(true));
    Session user(server.BaseUrl(), "User", "synopse");
    ASSERT_TRUE(user.Login()) << user.LoginResponse().body;
    EXPECT_EQ(user.TimeoutMinutes(), 60);
    // Here 'демо' finds 'Демо', unlike on the small register, because this register's collations
    // also ignore the case of Cyrillic letters.
    EXPECT_EQ(user.Call("GET", "root", "SELECT ID FROM MO WHERE Name = 'демо'").body,
              "[{\"ID\":1}]\n");
    EXPECT_EQ(user.Call("GET", "root", "SELECT ID FROM MO ORDER BY FullName").body,
              "[{\"ID\":2},{\"ID\":1}]\n");
    EXPECT_EQ(user.Call("POST", "root/Patients", R"({"Fam":"А","MO":1})").status, 201);
    // The framework's User group gets 405 on AuthUser, like a non-admin on the small register.
    EXPECT_EQ(user.Call("GET", "root/AuthUser/1").status, 405);
}

}  // namespace
}  // namespace servertest
