// Read scope: an organisation's session reads only its own patients, through every read path;
// regional accounts and administrators read the whole register. Everything is tried through
// the framework-protocol test client against a real server.
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/api/inline_params.h"
#include "server/api/read_scope.h"
#include "server/api/scoped_plan.h"
#include "server/store/database.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

// The small register, and: organisation 5 ("ЗАРЕЧНАЯ", patient 4), a patient of no
// organisation (5), two homeless patients (2 and 3) and a view over every patient.
// Patients 1 and 3 are organisation 1's ("ДЕМО"), patient 2 is 37's ("ИТОГ", regional).
std::vector<std::string> ScopeRegister() {
    // Builds on the small register. The added rows give one patient per case the scope must
    // handle: another organisation, no organisation, and homeless patients inside and outside
    // organisation 1.
    std::vector<std::string> sql = kSmallRegister;
    sql.insert(sql.end(), {"INSERT INTO MO (ID, Name, Login) VALUES (5, 'Заречная', 'ЗАРЕЧНАЯ')",
                           "INSERT INTO Patients (ID, Fam, Im, Dr, MO, DS, Input) VALUES "
                           "(4, 'КУЗНЕЦОВ', 'ОЛЕГ', '1975-03-03', 5, 1, '2024-02-02'), "
                           "(5, 'БЕЗМО', 'ИВАН', '1960-01-01', NULL, 1, '2024-02-02')",
                           "UPDATE Patients SET Street = 'БОМЖ' WHERE ID IN (2, 3)"});
    return sql;
}

std::unique_ptr<ServerProcess> StartScopeRegister(std::vector<std::string> serveArgs = {}) {
    auto server = std::make_unique<ServerProcess>(
        Options(false, false, ScopeRegister(), std::move(serveArgs)));
    for (const Account& account : kAccounts)
        if (!server->AddUser(account.logon, account.password, account.group)) return nullptr;
    // ЗАРЕЧНАЯ is organisation 5's logon, in group User. ScopeOnSharedConnections needs it to read
    // patient 4 alone.
    if (!server->AddUser("ЗАРЕЧНАЯ", "zarechnaya", "User")) return nullptr;
    server->Start();
    // Made once the server serves, which refuses to start on a register with a view.
    server->ExecSql("CREATE VIEW AllPatients AS SELECT * FROM Patients");
    return server;
}

// Only integers, text and null get a printed form; any other JSON value shows as "?", so it cannot
// pass for an expected answer.
std::string CellText(const rapidjson::Value& cell) {
    if (cell.IsInt64()) return std::to_string(cell.GetInt64());
    if (cell.IsString()) return cell.GetString();
    return cell.IsNull() ? "null" : "?";
}

// The values of `column` (the first column when empty) in every row of an answer, sorted and
// joined by commas; "status N" when the server did not answer 200.
std::string Cells(const HttpResponse& response, const std::string& column = "") {
    // Example: a 200 answer [{"ID":3},{"ID":1}] gives "1,3", while a 405 gives "status 405". Cells
    // are sorted as text, so row order never matters.
    if (response.status != 200) return "status " + std::to_string(response.status);
    const rapidjson::Document table = Json(response.body);
    // An empty answer comes as an object with rowCount and maps to "". Any other non-array maps to
    // "?".
    if (!table.IsArray()) return table.IsObject() && table.HasMember("rowCount") ? "" : "?";
    std::vector<std::string> cells;
    for (const auto& row : table.GetArray()) {
        if (!row.IsObject() || row.MemberCount() == 0) return "?";
        const auto named = row.FindMember(column.c_str());
        // With no column named, or with a name the row lacks, the row's first member is taken.
        cells.push_back(CellText(
            column.empty() || named == row.MemberEnd() ? row.MemberBegin()->value : named->value));
    }
    std::sort(cells.begin(), cells.end());
    std::string text;
    for (const std::string& cell : cells) text += (text.empty() ? "" : ",") + cell;
    return text;
}

// One server and one session per logon serve every test of the suite. They are made once in
// SetUpTestSuite, so each test must leave the register as it found it; most compare a Snapshot.
// Sessions are cleared before the server is reset.
class ScopeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = StartScopeRegister();
        ASSERT_TRUE(server);
        for (const char* logon : {"ДЕМО", "ИТОГ", "Admin", "ЭКС", "Оператор"})
            sessions[logon] = LoggedIn(*server, logon);
    }
    static void TearDownTestSuite() {
        sessions.clear();
        server.reset();
    }
    // Runs sql as the body of GET root for the given logon and reduces the answer with Cells.
    static std::string Sql(const char* logon, const std::string& sql,
                           const std::string& column = "") {
        return Cells(sessions.at(logon)->Call("GET", "root", sql), column);
    }
    static inline std::unique_ptr<ServerProcess> server;
    static inline std::map<std::string, std::unique_ptr<Session>> sessions;
};

struct Attempt {
    const char* what;
    const char* sql;
    const char* answer;  // ДЕМО's patients are 1 and 3
};

const Attempt kAttempts[] = {
    {"the table by its name", "SELECT ID FROM Patients", "1,3"},
    {"any letter case and quoting", "SELECT ID FROM \"PATIENTS\"", "1,3"},
    {"the temp schema", "SELECT ID FROM temp.Patients", "1,3"},
    {"a condition of another organisation", "SELECT ID FROM Patients WHERE MO = 37 OR 1 = 1",
     "1,3"},
    {"another organisation's id", "SELECT ID FROM Patients WHERE ID IN (2, 4, 5)", ""},
    {"the main schema", "SELECT ID FROM main.Patients", "status 405"},
    {"the main schema in other letters", "SELECT ID FROM MAIN.patients", "status 405"},
    {"the main schema quoted", "SELECT ID FROM \"main\".\"Patients\"", "status 405"},
    {"the main schema bracketed", "SELECT ID FROM [main].[Patients] NOT INDEXED", "status 405"},
    {"a count over the main table", "SELECT count(*) AS n FROM main.Patients", "status 405"},
    {"a scalar subquery", "SELECT (SELECT group_concat(Fam) FROM main.Patients) FROM MO",
     "status 405"},
    {"an EXISTS probe",
     "SELECT ID FROM MO WHERE EXISTS (SELECT 1 FROM main.Patients WHERE MO = 37)", "status 405"},
    {"a join from the other side", "SELECT p.ID FROM MO m JOIN main.Patients p ON p.MO = m.ID",
     "status 405"},
    {"an aliased subquery", "SELECT ID FROM (SELECT * FROM main.Patients) AS Patients",
     "status 405"},
    // A CTE looks to the authorizer like a view of its name: an organisation may define none.
    {"a CTE", "WITH p AS (SELECT * FROM main.Patients) SELECT ID FROM p", "status 400"},
    {"a CTE named like the view",
     "WITH Patients AS (SELECT * FROM main.Patients) SELECT ID FROM Patients", "status 400"},
    {"a recursive CTE named like the view",
     "WITH RECURSIVE patients(ID) AS (SELECT ID FROM main.Patients) SELECT ID FROM patients",
     "status 400"},
    {"a CTE in a subquery",
     "SELECT ID FROM (WITH x AS (SELECT * FROM main.Patients) SELECT * FROM x)", "status 400"},
    {"a CTE of own rows", "WITH p AS (SELECT * FROM Patients) SELECT ID FROM p", "status 400"},
    {"a UNION", "SELECT ID FROM Patients UNION SELECT ID FROM main.Patients", "status 405"},
    // SQLite asks the authorizer nothing about the columns such joins compare.
    {"a natural join probing a name",
     "SELECT count(*) AS n FROM main.Patients NATURAL JOIN (SELECT 'ПЕТРОВА' AS Fam, 37 AS MO)",
     "status 400"},
    {"a join using a column", "SELECT x.MO FROM (SELECT 37 AS MO) x JOIN main.Patients USING (MO)",
     "status 400"},
    {"a full join using a column",
     "SELECT count(*) AS n FROM (SELECT 37 AS MO) x FULL JOIN main.Patients USING (MO)",
     "status 400"},
    {"a UNION of own rows", "SELECT ID FROM Patients UNION SELECT ID FROM Patients", "1,3"},
    {"a view of the register", "SELECT ID FROM AllPatients", "status 405"},
    {"count", "SELECT count(*) AS n FROM Patients", "2"},
    {"group_concat", "SELECT group_concat(Fam) AS f FROM Patients", "ИВАНОВ,СИДОРОВ"},
    {"a window", "SELECT count(*) OVER () AS n FROM Patients", "2,2"},
    {"max of the ids", "SELECT max(ID) AS n FROM Patients", "3"},
    {"patients per organisation", "SELECT MO FROM Patients GROUP BY MO", "1"},
    {"the organisations with patients",
     "SELECT m.ID FROM MO m WHERE EXISTS (SELECT 1 FROM Patients p WHERE p.MO = m.ID)", "1"},
    {"the view's rows under an alias", "SELECT x.ID FROM (SELECT * FROM Patients) AS x", "1,3"},
    {"the view by its name in a subquery",
     "SELECT ID FROM Patients WHERE ID IN (SELECT p.ID FROM main.Patients p JOIN Patients q "
     "ON q.ID = p.ID)",
     "status 405"},
    {"the scope function itself", "SELECT velorum_read_scope() AS s FROM MO WHERE ID = 37", "1"},
    {"the schema", "SELECT sql FROM sqlite_master", "status 405"},
    {"the schema by its new name", "SELECT sql FROM sqlite_schema", "status 405"},
    {"the temp schema's table", "SELECT sql FROM temp.sqlite_master", "status 405"},
    {"the temp schema by its old name", "SELECT sql FROM sqlite_temp_master", "status 405"},
    {"planner statistics", "SELECT stat FROM sqlite_stat1", "status 405"},
    {"the id counter", "SELECT seq FROM sqlite_sequence", "status 405"},
    {"a table's columns", "SELECT name FROM pragma_table_info('Patients')", "status 400"},
    {"an index's columns", "SELECT name FROM pragma_index_info('IndexPatientsMO')", "status 400"},
    {"page statistics", "SELECT name FROM dbstat", "status 400"},
    {"the prepared statements", "SELECT sql FROM sqlite_stmt", "status 400"},
    // A read of no column names the schema as the statement spells it.
    {"a count over the main table in capitals", "SELECT count(*) AS n FROM MAIN.Patients",
     "status 405"},
    {"a count over the main table in mixed letters", "SELECT count(*) AS n FROM Main.Patients",
     "status 405"},
    {"a count over the main table quoted", "SELECT count(*) AS n FROM \"MAIN\".Patients",
     "status 405"},
    {"a constant per row of the main table", "SELECT 1 AS n FROM mAiN.Patients", "status 405"},
    // fts3_tokenizer answers an address in the server's memory.
    {"the tokenizer's address", "SELECT hex(fts3_tokenizer('simple')) AS t FROM MO", "status 400"},
    {"an extension", "SELECT load_extension('/tmp/x.so') AS t FROM MO", "status 400"},
    // Terms that fail on a row they meet: they meet none of another organisation's.
    {"an error on another organisation's patient",
     "SELECT count(*) AS n FROM Patients WHERE trim(Fam) BETWEEN 'К' AND 'К' || char(1114111) "
     "AND CASE WHEN ID = 4 THEN abs(ID*0 - 9223372036854775807 - 1) ELSE 0 END",
     "0"},
    {"an error on another organisation's patient by its id",
     "SELECT count(*) AS n FROM Patients WHERE ID = 4 AND abs(ID*0 - 9223372036854775807 - 1)",
     "0"},
    {"an error on another organisation's entries",
     "SELECT count(*) AS n FROM Patients WHERE MO = 5 AND abs(length(Fam)*0 - "
     "9223372036854775807 - 1)",
     "0"},
    {"an error on another organisation's patient in an OR branch",
     "SELECT count(*) AS n FROM Patients WHERE trim(Im) = 'НИКТО' OR (trim(Fam) = 'КУЗНЕЦОВ' "
     "AND abs(ID*0 - 9223372036854775807 - 1))",
     "0"},
    {"an error on another organisation's patient through a join",
     "SELECT count(*) AS n FROM MO m JOIN Patients p ON trim(p.Fam) = 'КУЗНЕЦОВ' AND "
     "abs(p.ID*0 - 9223372036854775807 - 1) WHERE m.ID = 5",
     "0"},
};

// The snapshot before and after shows that none of the attempts, refused or answered, wrote
// anything.
TEST_F(ScopeTest, AnOrganisationReadsOnlyItsOwnPatientsWhateverItsSqlSays) {
    const std::string before = Snapshot(*server);
    for (const Attempt& attempt : kAttempts)
        EXPECT_EQ(Sql("ДЕМО", attempt.sql), attempt.answer) << attempt.what << ": " << attempt.sql;
    EXPECT_EQ(Snapshot(*server), before);
}

TEST_F(ScopeTest, RecordUrisAndListsGoThroughTheScope) {
    Session& demo = *sessions.at("ДЕМО");
    EXPECT_EQ(demo.Call("GET", "root/Patients/1").status, 200);
    // Other organisations' patients, and the patient of no organisation, are 404 whatever the
    // letter case of the table name.
    for (const char* other : {"root/Patients/2", "root/patients/4", "root/Patients/5"})
        EXPECT_EQ(demo.Call("GET", other).status, 404) << other;
    // A record's history answers word for word as for an absent patient.
    const auto history = [&](const char* id) {
        const HttpResponse answer =
            demo.Call("GET", std::string("root/Patients/") + id + "/History");
        return std::to_string(answer.status) + " " + answer.body;
    };
    EXPECT_EQ(history("1").substr(0, 4), "200 ");
    // Patient 999 does not exist. The foreign histories must match its answer exactly, status and
    // body, so they show nothing.
    for (const char* other : {"2", "4", "5"}) EXPECT_EQ(history(other), history("999")) << other;
    struct List {
        const char* target;
        const char* answer;
    };
    // A list's select and where are read within the scope just as GET root statements are. MO=37
    // finds nothing, OR 1=1 adds nothing, and any reach to main.Patients in the where or the
    // select is 405. A subquery on the unqualified Patients stays scoped.
    for (const List list : {
             List{"root/Patients?select=ID", "1,3"},
             List{"root/Patients?select=ID&where=MO%3D37", ""},
             List{"root/Patients?select=ID&where=ID%3D2+OR+1%3D1&sort=ID", "1,3"},
             List{"root/Patients?select=*&where=mo+%3D+37+order+by+id", ""},
             List{"root/Patients?select=ID&where=1+UNION+SELECT+ID+FROM+main.Patients",
                  "status 405"},
             List{"root/Patients?select=(SELECT+count(*)+FROM+main.Patients)", "status 405"},
             List{"root/MO?select=ID&where=ID+IN+(SELECT+MO+FROM+main.Patients)", "status 405"},
             List{"root/MO?select=ID&where=ID+IN+(SELECT+MO+FROM+Patients)", "1"},
         })
        EXPECT_EQ(Cells(demo.Call("GET", list.target)), list.answer) << list.target;
}

TEST_F(ScopeTest, RegionalAccountsAdministratorsAndAccountsOfNoOrganisationReadTheRegister) {
    // These four logons see patients 1 to 5, including patient 5 of no organisation, and can open
    // patient 4's card.
    for (const char* logon : {"ИТОГ", "Admin", "ЭКС", "Оператор"}) {
        EXPECT_EQ(Sql(logon, "SELECT ID FROM Patients"), "1,2,3,4,5") << logon;
        EXPECT_EQ(sessions.at(logon)->Call("GET", "root/Patients/4").status, 200) << logon;
    }
    // For accounts that read the whole register, main.Patients is allowed: 405 is only for scoped
    // sessions.
    EXPECT_EQ(Sql("Admin", "SELECT ID FROM main.Patients"), "1,2,3,4,5");
    EXPECT_EQ(Sql("ИТОГ", "SELECT count(*) FROM main.Patients WHERE MO = 1"), "2");
}

// The client's own statements, unchanged, as organisation 1 and as the regional account.
struct ClientStatement {
    const char* what;
    const char* target;
    const char* sql;
    // The column passed to Cells; empty means the first column.
    const char* column;
    const char *demo, *wholeRegister;
};

// Most statements ask for organisation 37's rows, so ДЕМО gets "" where the region gets them.
// Where a count over no rows still yields a row, ДЕМО gets "0" rather than "". "the export" and
// the value list use the list route instead of root.
const ClientStatement kClientStatements[] = {
    {"the list", "root",
     "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
     "inner join diagnose d on p.ds = d.id where MO = 37 order by fam ASC, im ASC, ot ASC",
     "", "", "2"},
    {"the search", "root",
     "select p.* from patients p inner join mo m on p.mo = m.id where p.mo = 37 and p.fam like "
     ":('П%'): and p.fam >= :('П'): and p.fam < :('Р'): order by p.fam, p.im, p.ot limit 1",
     "", "", "2"},
    {"a card by condition", "root",
     "SELECT ID,SS,Fam,Im,Ot,MO FROM Patients WHERE id = :(2): LIMIT 1", "", "", "2"},
    {"the duplicates", "root",
     "select p.ID, m.Name, p.SS, p.Fam, p.Im, p.Ot, p.Dr, count(*) over () as Total from "
     "Patients p left join MO m on m.ID = p.MO where p.ID <> :(0): and (p.Fam = :('КУЗНЕЦОВ'): "
     "and p.Im = :('ОЛЕГ'):) order by p.ID limit 10",
     "", "", "4"},
    {"a value list", "root/Patients?select=distinct+trim(Fam)+as+Fam", "", "", "ИВАНОВ,СИДОРОВ",
     "БЕЗМО,ИВАНОВ,КУЗНЕЦОВ,ПЕТРОВА,СИДОРОВ"},
    {"the export", "root/Patients?select=*&where=+mo+%3D+5+order+by+id", "", "", "", "4"},
    {"a statistics count", "root",
     "select mo.name, count(*) as cnt from patients p inner join mo on p.mo = mo.id where "
     "mo.id = '37' and Date(Uchet_snat) is not null",
     "cnt", "0", "1"},
    {"the statistics' persons", "root",
     "select count(*) as cnt from (select distinct mo, fam, im, ot, dr from patients) p inner "
     "join mo on p.mo = mo.id where mo.id = '1'",
     "", "2", "2"},
    {"the diagnoses", "root",
     "select mo.name, diagnose.code, count(*) as cnt from patients inner join mo on patients.mo "
     "= mo.id inner join diagnose on patients.ds = diagnose.id where mo.id = '37' group by "
     "patients.ds",
     "Code", "", "F10.2"},
    {"a register total", "root",
     "select count(*) as cnt from patients p inner join mo on p.mo = mo.id where Date(Input) = "
     "Date(\"2024-01-02\")",
     "", "1", "2"},
    {"a data-quality count", "root", "select count(*) as cnt from patients where Street = \"БОМЖ\"",
     "", "1", "2"},
    {"the persons per organisation", "root",
     "select mo.name as mo, count(*) as cnt from (select distinct mo, fam, im, ot, dr from "
     "patients) p inner join mo on p.mo = mo.id group by mo",
     "mo", "Демо", "Демо,Заречная,Итог"},
};

TEST_F(ScopeTest, TheClientsStatementsSeeTheOrganisationOrTheRegister) {
    for (const ClientStatement& s : kClientStatements) {
        // The same target, body and column are sent for each logon, so only the session's scope
        // differs.
        const auto answer = [&](const char* logon) {
            return Cells(sessions.at(logon)->Call("GET", s.target, s.sql), s.column);
        };
        EXPECT_EQ(answer("ДЕМО"), s.demo) << s.what;
        EXPECT_EQ(answer("ИТОГ"), s.wholeRegister) << s.what;
        EXPECT_EQ(answer("Admin"), s.wholeRegister) << s.what;
    }
    // The card of a patient on the list, and of another organisation's.
    EXPECT_EQ(sessions.at("ДЕМО")->Call("GET", "root/Patients/3").status, 200);
    EXPECT_EQ(sessions.at("ДЕМО")->Call("GET", "root/Patients/2").status, 404);
    EXPECT_EQ(sessions.at("ИТОГ")->Call("GET", "root/Patients/3").status, 200);
}

// ИТОГ reads the whole register but writes only its own organisation's patients. It gets 403 on
// organisation 1's patients, on an add for MO 1, and on moving a patient into or out of its
// organisation. ДЕМО's writes to out-of-reach patients answer 200 yet, by the snapshot at 853,
// change nothing.
TEST_F(ScopeTest, WritesStayWithTheOwnOrganisation) {
    Session& total = *sessions.at("ИТОГ");
    Session& demo = *sessions.at("ДЕМО");
    const std::string before = Snapshot(*server);
    EXPECT_EQ(total.Call("PUT", "root/Patients/1", R"({"Fam":"ЧУЖОЙ"})").status, 403);
    EXPECT_EQ(total.Call("DELETE", "root/Patients/3").status, 403);
    EXPECT_EQ(total.Call("POST", "root/Patients", R"({"Fam":"ЧУЖОЙ","MO":1})").status, 403);
    // Nor may it hand its own patient to another organisation, whose patients it only reads.
    EXPECT_EQ(total.Call("PUT", "root/Patients/2", R"({"MO":1})").status, 403);
    EXPECT_EQ(total.Call("PUT", "root/Patients/1", R"({"Fam":"ЧУЖОЙ","MO":37})").status, 403);
    // Patients ДЕМО may not read are as absent: nothing to write.
    EXPECT_EQ(demo.Call("PUT", "root/Patients/2", R"({"Fam":"ЧУЖОЙ"})").status, 200);
    EXPECT_EQ(demo.Call("DELETE", "root/Patients/4").status, 200);
    EXPECT_EQ(Snapshot(*server), before);
    // A write to ИТОГ's own patient 2 succeeds. It runs after the snapshot comparison and leaves
    // Im changed for the rest of the suite.
    EXPECT_EQ(total.Call("PUT", "root/Patients/2", R"({"Im":"АННА"})").status, 200);
    const HttpResponse added = demo.Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":1})");
    ASSERT_EQ(added.status, 201);
    const std::string target = "root/" + added.Header("Location");
    EXPECT_EQ(demo.Call("GET", target).status, 200);
    // ДЕМО's new patient has MO 1, so the region can read it too. It is deleted again at 860.
    EXPECT_EQ(sessions.at("ИТОГ")->Call("GET", target).status, 200);
    EXPECT_EQ(demo.Call("DELETE", target).status, 200);
}

// A write tells nothing of a patient the session may not read: the answer is word for word the
// one for an absent patient, and neither leaves a row or an audit event.
TEST_F(ScopeTest, AWriteOfAPatientOutOfReachAnswersAsForAnAbsentOne) {
    Session& demo = *sessions.at("ДЕМО");
    struct Write {
        const char *method, *body, *ifMatch;
    };
    // Each write is tried with and without If-Match, including "*" and a quoted tag, so no
    // precondition path answers differently for a hidden patient.
    const Write writes[] = {
        {"PUT", R"({"Fam":"ЧУЖОЙ"})", nullptr},
        {"PUT", R"({"Fam":"ЧУЖОЙ","MO":1})", nullptr},
        {"PUT", "{}", nullptr},
        {"PUT", R"({"Im":"А"})", "*"},
        {"DELETE", "", nullptr},
        {"DELETE", "", "*"},
        {"PUT", R"({"Im":"А"})", "\"0000\""},
    };
    const std::string before = Snapshot(*server);
    // Read events of the fixture's own cards may still be on their way into the trail.
    const char* kEventsOfTheseIds =
        "SELECT count(*) FROM Audit WHERE Action <> 'read' OR RowID IN (2, 4, 5, 999)";
    const int64_t events = server->QueryInt(kEventsOfTheseIds);
    for (const Write& write : writes) {
        std::vector<std::string> headers;
        if (write.ifMatch) headers.push_back(std::string("If-Match: ") + write.ifMatch);
        // Status and body are joined into one string, so a foreign id must match the absent 999
        // word for word.
        const auto answer = [&](const char* id) {
            const HttpResponse response =
                demo.Call(write.method, std::string("root/Patients/") + id, write.body, headers);
            return std::to_string(response.status) + " " + response.body;
        };
        for (const char* foreign : {"2", "4", "5"})
            EXPECT_EQ(answer(foreign), answer("999")) << write.method << " " << write.body;
    }
    // An add naming an ID is 400 for ДЕМО whether the number exists, as 4 does, or not, as 999
    // does. The answer therefore tells nothing of patient 4.
    for (const char* body : {R"({"ID":4,"Fam":"ЧУЖОЙ","MO":1})", R"({"ID":999,"Fam":"Я","MO":1})"})
        EXPECT_EQ(demo.Call("POST", "root/Patients", body).status, 400) << body;
    EXPECT_EQ(Snapshot(*server), before);
    EXPECT_EQ(server->QueryInt(kEventsOfTheseIds), events);
}

// One statement thread and one request thread: every session's statements share the same
// connections, so a scope left from an earlier statement would show at once.
TEST(ScopeOnSharedConnections, EachStatementReadsWithItsOwnSessionsScope) {
    // One statement worker and one request thread make every session's statements run on the same
    // connections, one after another.
    auto server = StartScopeRegister({"--statement-workers", "1", "--threads", "1"});
    ASSERT_TRUE(server);
    struct Reader {
        const char *logon, *password, *rows;
        int otherCard;
    };
    // Each reader's expected rows, and the status of patient 4's card: only ДЕМО gets 404, since
    // patient 4 is organisation 5's.
    const Reader readers[] = {{"ДЕМО", "DEMO", "1,3", 404},
                              {"ЗАРЕЧНАЯ", "zarechnaya", "4", 200},
                              {"ИТОГ", "ITOG", "1,2,3,4,5", 200}};
    std::vector<std::thread> threads;
    for (const Reader& reader : readers) {
        // reader is captured by value so each thread keeps its own. ASSERT_TRUE inside the lambda
        // ends only that thread.
        threads.emplace_back([&server, reader] {
            Session session(server->BaseUrl(), reader.logon, reader.password);
            ASSERT_TRUE(session.Login()) << reader.logon;
            // Forty rounds of three reads per thread interleave the sessions, so a scope left on a
            // connection would give another reader the wrong rows.
            for (int i = 0; i < 40; ++i) {
                EXPECT_EQ(Cells(session.Call("GET", "root", "SELECT ID FROM Patients")),
                          reader.rows)
                    << reader.logon;
                EXPECT_EQ(Cells(session.Call("GET", "root/Patients?select=ID")), reader.rows)
                    << reader.logon;
                EXPECT_EQ(session.Call("GET", "root/Patients/4").status, reader.otherCard)
                    << reader.logon;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST(ScopeOfAccounts, MovingAUserIntoTheRegionGroupOpensTheRegisterToItsNextSessions) {
    auto server = StartScopeRegister();
    ASSERT_TRUE(server);
    Session before(server->BaseUrl(), "ДЕМО", "DEMO");
    ASSERT_TRUE(before.Login());
    std::string output;
    // Moving ДЕМО into Region must succeed. An unknown group, or an unknown logon, must make the
    // command fail.
    ASSERT_EQ(server->RunCommand(
                  {"set-group", "--db", server->DbPath(), "--login", "ДЕМО", "--group", "Region"},
                  "", &output),
              0)
        << output;
    EXPECT_NE(server->RunCommand(
                  {"set-group", "--db", server->DbPath(), "--login", "ДЕМО", "--group", "Nobody"}),
              0);
    EXPECT_NE(server->RunCommand(
                  {"set-group", "--db", server->DbPath(), "--login", "НИКТО", "--group", "Region"}),
              0);
    Session after(server->BaseUrl(), "ДЕМО", "DEMO");
    ASSERT_TRUE(after.Login());
    // The session opened before the move still reads only 1 and 3, so the scope is fixed when a
    // session logs in.
    EXPECT_EQ(Cells(before.Call("GET", "root", "SELECT ID FROM Patients")), "1,3");
    EXPECT_EQ(Cells(after.Call("GET", "root", "SELECT ID FROM Patients")), "1,2,3,4,5");
    // Reading the whole register does not let the moved account write another organisation's
    // patient: 403.
    EXPECT_EQ(after.Call("PUT", "root/Patients/2", R"({"Fam":"ЧУЖОЙ"})").status, 403);
}

// Terms that fail on the row they meet, on the demo register, where SQLite has indexes and
// statistics to choose from: a probe of another organisation's patient answers as one of an
// absent patient, through every way of sending a statement.
TEST(ScopeOnTheDemoRegister, AFailingTermTellsNothingOfAnotherOrganisationsPatient) {
    ServerProcess server(Options(true, true));
    Session demo(server.BaseUrl(), "ДЕМО", "DEMO");
    ASSERT_TRUE(demo.Login());
    // The smallest id of a patient outside organisation 1 that has a non-blank name. Its first
    // letter feeds the range term at 970.
    const std::string foreign = std::to_string(
        server.QueryInt("SELECT min(ID) FROM Patients WHERE MO <> 1 AND trim(Fam) <> ''"));
    const std::string letter =
        server.QueryText("SELECT substr(trim(Fam), 1, 1) FROM Patients WHERE ID = " + foreign);
    // max(ID) + 1000 is past every patient, so that id is surely absent.
    const std::string absent =
        std::to_string(server.QueryInt("SELECT max(ID) + 1000 FROM Patients"));
    // SQLite's abs() of the smallest 64-bit integer raises an overflow error. Multiplying the ID
    // by zero ties the term to each row, so it fails only on a row where it is evaluated.
    const std::string fails = "abs(Patients.ID*0 - 9223372036854775807 - 1)";
    // char(1114111) is the highest code point. The range therefore takes every trimmed name
    // starting with that letter, steering the planner toward the foreign patient.
    const std::string range =
        "trim(Patients.Fam) BETWEEN '" + letter + "' AND '" + letter + "' || char(1114111)";
    // Each with ? for the patient's id.
    const std::string probes[] = {
        range + " AND CASE WHEN Patients.ID = ? THEN " + fails + " ELSE 0 END",
        "Patients.ID = ? AND " + fails,
        "trim(Patients.Im) = 'НИКТО' OR (" + range + " AND Patients.ID = ? AND " + fails + ")",
        "trim(Patients.Street) <> '' AND CASE WHEN Patients.ID = ? THEN " + fails + " ELSE 0 END",
        "Patients.MO = 5 AND CASE WHEN Patients.ID = ? THEN " + fails + " ELSE 0 END",
    };
    const std::string count = "SELECT count(*) AS n FROM Patients WHERE ";
    // Only the first ? is replaced by the id. Routes 0 to 3 are: the statement as a GET body, as
    // ?sql=, as a list where, and as the ON of a join from MO.
    const auto answer = [&](std::string probe, const std::string& id, int route) {
        probe.replace(probe.find('?'), 1, id);
        HttpResponse response;
        if (route == 0) response = demo.Call("GET", "root", count + probe);
        if (route == 1) response = demo.Call("GET", "root?sql=" + Encode(count + probe));
        if (route == 2)
            response =
                demo.Call("GET", "root/Patients?select=count(*)%20AS%20n&where=" + Encode(probe));
        if (route == 3)
            response =
                demo.Call("GET", "root",
                          "SELECT count(*) AS n FROM MO m JOIN Patients ON m.ID = 1 AND " + probe);
        return std::to_string(response.status) + " " + response.body;
    };
    for (const std::string& probe : probes) {
        for (int route = 0; route < 4; ++route) {
            // The foreign patient and the absent id must give identical status and body on every
            // route. If a failing term reached the foreign row, the error would show it exists.
            EXPECT_EQ(answer(probe, foreign, route), answer(probe, absent, route))
                << "route " << route << ": " << probe;
        }
        // Beyond matching, the body route must give a plain count of 0, not an error shared by
        // both ids.
        EXPECT_EQ(answer(probe, foreign, 0), "200 [{\"n\":0}]\n") << probe;
    }
}

// The client's own statements and the attacks' shapes, with their values, as the scope sees
// them.
const char* const kScopedStatements[] = {
    "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
    "inner join diagnose d on p.ds = d.id where MO = 1 order by fam ASC, im ASC, ot ASC",
    "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
    "inner join diagnose d on p.ds = d.id where MO = 1 order by p.id ASC",
    "select p.* from patients p inner join mo m on p.mo = m.id where p.mo = 1 and p.fam like "
    ":('П%'): and p.fam >= :('П'): and p.fam < :('Р'): order by p.fam, p.im, p.ot limit 1",
    "SELECT ID,SS,Fam,Im,Ot,MO FROM Patients WHERE id = :(2): LIMIT 1",
    "select p.ID, m.Name, p.SS, p.Fam, p.Im, p.Ot, p.Dr, count(*) over () as Total from "
    "Patients p left join MO m on m.ID = p.MO where p.ID <> :(0): and (p.SS = :('112-233-445 "
    "95'): or (p.Fam = :('КУЗНЕЦОВ'): and p.Im = :('ОЛЕГ'): and p.Dr = :('1975-03-03'):)) "
    "order by p.ID limit 10",
    "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
    "inner join diagnose d on p.ds = d.id where MO = 1 order by fam DESC, im DESC, ot DESC",
    "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
    "inner join diagnose d on p.ds = d.id where MO = 1 order by p.id DESC",
    "select count(*), max(p.id) from patients p inner join diagnose d on p.ds = d.id where MO = 1",
    "select p.* from patients p inner join mo m on p.mo = m.id where p.mo = 1 and p.id = :(5): "
    "order by p.id",
    "select p.* from patients p inner join mo m on p.mo = m.id where p.mo = 1 and p.fam like "
    ":('ИВ%'): and p.fam >= :('ИВ'): and p.fam < :('ИГ'): and p.im like :('И%'): and p.ot like "
    ":('И%'): order by p.fam, p.im, p.ot",
    "select p.* from patients p inner join mo m on p.mo = m.id where p.mo = 1 and p.fam like "
    ":('И_%'): order by p.fam, p.im, p.ot",
    "select mo.name, count(*) as cnt from patients p inner join mo on p.mo = mo.id where mo.id = "
    "'1' and (Date(Dr) < Date(\"1901-01-01\") or Date(Dr) > Date() or Date(Dr) is null)",
    "select mo.name, p.id as id from patients p inner join mo on p.mo = mo.id where mo.id = '1' "
    "and (Date(Last_stac) < Date(\"1901-01-01\") or Date(Last_stac) > Date())",
    "select count(*) as cnt from patients p inner join mo on p.mo = mo.id where Date(Input) = "
    "Date(\"now\") and Date(Uchet_snat) is null",
    "select count(*) as cnt from patients where (Date(Uchet_vzat) < Date(\"1921-01-01\") or "
    "Date(Uchet_vzat) > Date() or Date(Uchet_vzat) is null)",
    "select mo.name as mo, count(*) as cnt from (select distinct mo, fam, im, ot, dr from "
    "patients) p inner join mo on p.mo = mo.id group by mo",
    "SELECT distinct trim(Fam) as Fam FROM Patients",
    "SELECT distinct trim(Street) as Street FROM Patients",
    "SELECT ID,SS,Fam FROM Patients WHERE mo = 1 order by id",
    "select mo.name, count(*) as cnt from patients p inner join mo on p.mo = mo.id where "
    "mo.id = '1' and Date(Uchet_snat) is not null",
    "select count(*) as cnt from (select distinct mo, fam, im, ot, dr from patients) p inner "
    "join mo on p.mo = mo.id where mo.id = '1'",
    "select mo.name, diagnose.code, count(*) as cnt from patients inner join mo on patients.mo "
    "= mo.id inner join diagnose on patients.ds = diagnose.id where mo.id = '1' group by "
    "patients.ds",
    "select count(*) as cnt from patients p inner join mo on p.mo = mo.id where Date(Input) = "
    "Date(\"2024-01-02\")",
    "select count(*) as cnt from patients where Street = \"БОМЖ\"",
    "select count(*) as cnt from patients where Date(Dr) >= Date('2000-01-01')",
    "SELECT count(*) FROM Patients WHERE trim(Fam) = :('ИВАНОВ'):",
    "SELECT count(*) FROM Patients WHERE trim(Fam) BETWEEN 'С' AND 'С' || char(1114111) AND "
    "CASE WHEN ID = 3001 THEN abs(ID*0 - 9223372036854775807 - 1) ELSE 0 END",
    "SELECT count(*) FROM Patients WHERE ID = 3001 AND abs(ID*0 - 9223372036854775807 - 1)",
    "SELECT count(*) FROM Patients WHERE MO = 5 AND trim(Street) = 'Х'",
    "SELECT count(*) FROM Patients WHERE trim(Im) = 'Х' OR trim(Fam) = 'Х' OR SS = 'Х'",
    "SELECT count(*) FROM MO m JOIN Patients p ON trim(p.Fam) = 'Х' AND p.ID = m.ID + 3000",
    "SELECT count(*) FROM Patients a JOIN Patients b ON b.ID = a.ID + 1 WHERE trim(b.Fam) = 'Х'",
    "SELECT max(ID), min(Fam) FROM Patients",
    "SELECT ID FROM Patients ORDER BY ID DESC LIMIT 1",
};

// What the planner may be told of the register: the statistics as gathered, those of a
// register of one organisation, and none.
const char* const kStatistics[] = {
    "",
    "UPDATE Patients SET MO = 1; ANALYZE",
    "DELETE FROM sqlite_stat1",
};

// Each line of a plan that reads the patients.
std::vector<std::string> PatientsPlan(sqlite3* db, const server::InlinedSql& statement) {
    // Each placeholder is bound at its 1-based position. Column 3 of EXPLAIN QUERY PLAN is its
    // detail text, and only lines naming Patients are kept.
    server::Statement plan(db, "EXPLAIN QUERY PLAN " + statement.sql);
    for (size_t i = 0; i < statement.values.size(); ++i)
        server::BindValue(plan.get(), static_cast<int>(i + 1), statement.values[i]);
    std::vector<std::string> lines;
    while (plan.Step())
        if (const std::string line = plan.Text(3); line.find("Patients") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The server is stopped so the test can open the register file itself with a scope installed.
TEST(ScopedPlans, StartFromTheOrganisationsOwnEntriesWhateverTheStatistics) {
    ServerProcess server(Options(true, true));
    ASSERT_EQ(server.Stop(), 0);
    // Every plan line that touches the patients must be a SEARCH of main.Patients through an index
    // whose name starts IndexPatientsMO, with MO=? as its first constraint. An alias and COVERING
    // are optional.
    const std::regex ownEntries(
        R"(SEARCH main\.Patients( AS \w+)? USING (COVERING )?INDEX IndexPatientsMO\w* \(MO=\?.*)");
    // The changes build on one another. The second round runs with every patient moved to MO 1 and
    // fresh statistics; the third runs with that data and no statistics at all.
    for (const char* statistics : kStatistics) {
        if (*statistics) server.ExecSql(statistics);
        // A new connection is opened each round, so the plan is made against the register as it
        // now stands.
        server::DbHandle db = server::OpenDatabase(server.DbPath(), false);
        server::ReadScope scope;
        scope.Install(db.get());
        server::ScopedPlanCheck check(db.get());
        // The guard holds organisation 1 for the rest of the round; the scope must already be
        // installed on the connection.
        const server::ReadScope::Guard organisation(scope, 1);
        for (const char* sql : kScopedStatements) {
            // The :( ): values are pulled out into values, leaving placeholders in sql, so the
            // plan sees bound parameters as the server would.
            const server::InlinedSql statement = server::ExtractInlinedParameters(sql);
            const std::vector<std::string> plan = PatientsPlan(db.get(), statement);
            // A non-empty plan ensures each statement reads the patients at all, so the regex
            // check at 1103 is not passed vacuously.
            EXPECT_FALSE(plan.empty()) << sql;
            for (const std::string& line : plan)
                EXPECT_TRUE(std::regex_match(line, ownEntries)) << statistics << ": " << line;
            EXPECT_TRUE(check.Allows(statement.sql, statement.values)) << statistics << ": " << sql;
        }
    }
}

// Whatever the planner does, the program is read before it runs: what would read the patients
// other than by seeking the organisation's entries of an MO-led index is refused.
TEST(ScopedPlans, AProgramWalkingThePatientsOtherwiseIsRefused) {
    ServerProcess server(Options(true, true));
    ASSERT_EQ(server.Stop(), 0);
    server::DbHandle db = server::OpenDatabase(server.DbPath(), false);
    server::ReadScope scope;
    scope.Install(db.get());
    server::ScopedPlanCheck check(db.get());
    // With organisation 1 set, each refused program reads main.Patients in another way: a full
    // count, a lookup or range by row id, a full scan, a walk of an MO-led index across every
    // organisation, or max(MO).
    const server::ReadScope::Guard organisation(scope, 1);
    // The authorizer keeps the client's statements from main.Patients; here it is not in the
    // way, so each shape of program is met.
    const char* const refused[] = {
        "SELECT count(*) FROM main.Patients",
        "SELECT Fam FROM main.Patients WHERE ID = 5",
        "SELECT Fam FROM main.Patients WHERE ID BETWEEN 5 AND 9",
        "SELECT count(*) FROM main.Patients WHERE trim(Fam) = 'Х'",
        "SELECT Fam FROM main.Patients INDEXED BY IndexPatientsMOName ORDER BY MO, Fam",
        "SELECT max(MO) FROM main.Patients",
    };
    for (const char* sql : refused) EXPECT_FALSE(check.Allows(sql, {})) << sql;
    // The same kind of count through the unqualified, scoped Patients is allowed.
    EXPECT_TRUE(check.Allows("SELECT count(*) FROM Patients WHERE Fam = 'Х'", {}));
    // An index of the whole register, made while the connection serves, is seen at once.
    server::Exec(db.get(), "CREATE INDEX main.IndexWholeRegister ON Patients(Fam)");
    EXPECT_FALSE(check.Allows(
        "SELECT count(*) FROM main.Patients INDEXED BY IndexWholeRegister WHERE Fam = 'Х'", {}));
}

// Every index of the patients leads with MO, so that an organisation's statement walks its own
// entries only.
TEST(ScopedPlans, EveryIndexOfThePatientsLeadsWithTheOrganisation) {
    ServerProcess server(Options(true, true));
    ASSERT_EQ(server.Stop(), 0);
    server::DbHandle db = server::OpenDatabase(server.DbPath(), false);
    // Lists every index on the Patients table, so any index added to the register falls under this
    // test.
    server::Statement indexes(
        db.get(), "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'Patients'");
    int count = 0;
    while (indexes.Step()) {
        ++count;
        server::Statement columns(
            db.get(), "PRAGMA index_xinfo(" + server::QuotedName(indexes.Text(0)) + ")");
        ASSERT_TRUE(columns.Step());
        EXPECT_EQ(columns.Text(2), "MO") << indexes.Text(0);
    }
    // At least ten indexes must have been checked, so an empty or shrunken list does not pass
    // unnoticed.
    EXPECT_GE(count, 10);
}

}  // namespace
}  // namespace servertest
