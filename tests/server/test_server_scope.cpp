// Read scope: an organisation's session reads only its own patients, through every read path;
// regional accounts and administrators read the whole register. Everything is tried through
// the framework-protocol test client against a real server.
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

// The small register, and: organisation 5 ("ЗАРЕЧНАЯ", patient 4), a patient of no
// organisation (5), two homeless patients (2 and 3) and a view over every patient.
// Patients 1 and 3 are organisation 1's ("ДЕМО"), patient 2 is 37's ("ИТОГ", regional).
std::vector<std::string> ScopeRegister() {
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
    if (!server->AddUser("ЗАРЕЧНАЯ", "zarechnaya", "User")) return nullptr;
    server->Start();
    // Made once the server serves, which refuses to start on a register with a view.
    server->ExecSql("CREATE VIEW AllPatients AS SELECT * FROM Patients");
    return server;
}

std::string CellText(const rapidjson::Value& cell) {
    if (cell.IsInt64()) return std::to_string(cell.GetInt64());
    if (cell.IsString()) return cell.GetString();
    return cell.IsNull() ? "null" : "?";
}

// The values of `column` (the first column when empty) in every row of an answer, sorted and
// joined by commas; "status N" when the server did not answer 200.
std::string Cells(const HttpResponse& response, const std::string& column = "") {
    if (response.status != 200) return "status " + std::to_string(response.status);
    const rapidjson::Document table = Json(response.body);
    if (!table.IsArray()) return table.IsObject() && table.HasMember("rowCount") ? "" : "?";
    std::vector<std::string> cells;
    for (const auto& row : table.GetArray()) {
        if (!row.IsObject() || row.MemberCount() == 0) return "?";
        const auto named = row.FindMember(column.c_str());
        cells.push_back(CellText(
            column.empty() || named == row.MemberEnd() ? row.MemberBegin()->value : named->value));
    }
    std::sort(cells.begin(), cells.end());
    std::string text;
    for (const std::string& cell : cells) text += (text.empty() ? "" : ",") + cell;
    return text;
}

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
};

TEST_F(ScopeTest, AnOrganisationReadsOnlyItsOwnPatientsWhateverItsSqlSays) {
    const std::string before = Snapshot(*server);
    for (const Attempt& attempt : kAttempts)
        EXPECT_EQ(Sql("ДЕМО", attempt.sql), attempt.answer) << attempt.what << ": " << attempt.sql;
    EXPECT_EQ(Snapshot(*server), before);
}

TEST_F(ScopeTest, RecordUrisAndListsGoThroughTheScope) {
    Session& demo = *sessions.at("ДЕМО");
    EXPECT_EQ(demo.Call("GET", "root/Patients/1").status, 200);
    for (const char* other : {"root/Patients/2", "root/patients/4", "root/Patients/5"})
        EXPECT_EQ(demo.Call("GET", other).status, 404) << other;
    struct List {
        const char* target;
        const char* answer;
    };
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
    for (const char* logon : {"ИТОГ", "Admin", "ЭКС", "Оператор"}) {
        EXPECT_EQ(Sql(logon, "SELECT ID FROM Patients"), "1,2,3,4,5") << logon;
        EXPECT_EQ(sessions.at(logon)->Call("GET", "root/Patients/4").status, 200) << logon;
    }
    EXPECT_EQ(Sql("Admin", "SELECT ID FROM main.Patients"), "1,2,3,4,5");
    EXPECT_EQ(Sql("ИТОГ", "SELECT count(*) FROM main.Patients WHERE MO = 1"), "2");
}

// The client's own statements, unchanged, as organisation 1 and as the regional account.
struct ClientStatement {
    const char* what;
    const char* target;
    const char* sql;
    const char* column;
    const char *demo, *wholeRegister;
};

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

TEST_F(ScopeTest, WritesStayWithTheOwnOrganisation) {
    Session& total = *sessions.at("ИТОГ");
    Session& demo = *sessions.at("ДЕМО");
    const std::string before = Snapshot(*server);
    EXPECT_EQ(total.Call("PUT", "root/Patients/1", R"({"Fam":"ЧУЖОЙ"})").status, 403);
    EXPECT_EQ(total.Call("DELETE", "root/Patients/3").status, 403);
    EXPECT_EQ(total.Call("POST", "root/Patients", R"({"Fam":"ЧУЖОЙ","MO":1})").status, 403);
    EXPECT_EQ(demo.Call("PUT", "root/Patients/2", R"({"Fam":"ЧУЖОЙ"})").status, 403);
    EXPECT_EQ(demo.Call("DELETE", "root/Patients/4").status, 403);
    EXPECT_EQ(Snapshot(*server), before);
    EXPECT_EQ(total.Call("PUT", "root/Patients/2", R"({"Im":"АННА"})").status, 200);
    const HttpResponse added = demo.Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":1})");
    ASSERT_EQ(added.status, 201);
    const std::string target = "root/" + added.Header("Location");
    EXPECT_EQ(demo.Call("GET", target).status, 200);
    EXPECT_EQ(sessions.at("ИТОГ")->Call("GET", target).status, 200);
    EXPECT_EQ(demo.Call("DELETE", target).status, 200);
}

// One statement thread and one request thread: every session's statements share the same
// connections, so a scope left from an earlier statement would show at once.
TEST(ScopeOnSharedConnections, EachStatementReadsWithItsOwnSessionsScope) {
    auto server = StartScopeRegister({"--statement-workers", "1", "--threads", "1"});
    ASSERT_TRUE(server);
    struct Reader {
        const char *logon, *password, *rows;
        int otherCard;
    };
    const Reader readers[] = {{"ДЕМО", "DEMO", "1,3", 404},
                              {"ЗАРЕЧНАЯ", "zarechnaya", "4", 200},
                              {"ИТОГ", "ITOG", "1,2,3,4,5", 200}};
    std::vector<std::thread> threads;
    for (const Reader& reader : readers) {
        threads.emplace_back([&server, reader] {
            Session session(server->BaseUrl(), reader.logon, reader.password);
            ASSERT_TRUE(session.Login()) << reader.logon;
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
    EXPECT_EQ(Cells(before.Call("GET", "root", "SELECT ID FROM Patients")), "1,3");
    EXPECT_EQ(Cells(after.Call("GET", "root", "SELECT ID FROM Patients")), "1,2,3,4,5");
    EXPECT_EQ(after.Call("PUT", "root/Patients/2", R"({"Fam":"ЧУЖОЙ"})").status, 403);
}

}  // namespace
}  // namespace servertest
