// The demo register and the command line of velorum-server.
#include <signal.h>

#include <fstream>
#include <iterator>

#include "orm/protocol.h"
#include "server/demo.h"
#include "server/schema.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

// One server process and one logged-in service session are started once for the whole suite and
// shared by its tests, so a patient added by one test is still there for the next.
class DemoRegisterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<ServerProcess>(Options(true, true));
        service = std::make_unique<Session>(server->BaseUrl(), "ЭКС", "EXPORT");
        ASSERT_TRUE(service->Login());
    }
    // The session is dropped before the process it talks to.
    static void TearDownTestSuite() {
        service.reset();
        server.reset();
    }
    // The first cell of a one-row result, as text.
    static std::string Count(Session& session, const std::string& sql) {
        // The SQL goes to "root" in a GET. The JSON array of row objects yields its "cnt" member,
        // or else the row's first member. A non-array or empty result reads as "0" and a
        // non-integer cell as "?", so checks against "0" fail on both.
        const HttpResponse response = session.Call("GET", "root", sql);
        EXPECT_EQ(response.status, 200) << sql << ": " << response.body;
        rapidjson::Document table = Json(response.body);
        if (!table.IsArray() || table.Empty()) return "0";
        const auto& row = table[0];
        // For "select mo.name, count(*) as cnt ..." this picks cnt, not the name that comes first.
        const auto& cell = row.HasMember("cnt") ? row["cnt"] : row.MemberBegin()->value;
        return cell.IsInt64() ? std::to_string(cell.GetInt64()) : "?";
    }
    static std::unique_ptr<ServerProcess> server;
    static std::unique_ptr<Session> service;
};
std::unique_ptr<ServerProcess> DemoRegisterTest::server;
std::unique_ptr<Session> DemoRegisterTest::service;

TEST_F(DemoRegisterTest, DemoAccountsLogIn) {
    // Only ДЕМО may add a patient: ИТОГ and the service account get 403 for the same body.
    Session demo(server->BaseUrl(), "ДЕМО", "DEMO"), total(server->BaseUrl(), "ИТОГ", "ITOG");
    ASSERT_TRUE(demo.Login());
    ASSERT_TRUE(total.Login());
    EXPECT_EQ(demo.Call("POST", "root/Patients", R"({"Fam":"ТЕСТ","MO":1})").status, 201);
    EXPECT_EQ(total.Call("POST", "root/Patients", R"({"Fam":"ТЕСТ","MO":1})").status, 403);
    EXPECT_EQ(service->Call("POST", "root/Patients", R"({"Fam":"ТЕСТ","MO":1})").status, 403);
    // ДЕМО sees its organisation's patients, ИТОГ (regional) and the service account all.
    const std::string count = "SELECT count(*) AS cnt FROM Patients";
    // The expected counts come from QueryInt straight on the register, beside what each account is
    // shown through the server.
    const std::string all = std::to_string(server->QueryInt(count));
    EXPECT_EQ(Count(demo, count), std::to_string(server->QueryInt(count + " WHERE MO = 1")));
    EXPECT_EQ(Count(total, count), all);
    EXPECT_EQ(Count(*service, count), all);
    // ИТОГ sees the whole register because its group is Region.
    EXPECT_EQ(server->QueryText("SELECT g.Ident FROM AuthUser u JOIN AuthGroup g ON g.ID = "
                                "u.GroupRights WHERE u.LogonName = 'ИТОГ'"),
              "Region");
    // No account carries the framework's well-known default password.
    EXPECT_EQ(
        server->QueryInt("SELECT count(*) FROM AuthUser WHERE PasswordHashHexa = "
                         "'67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd'"),
        0);
}

// Twelve organisations, among them IDs 1, 37 and 81, each with a user account named by its Login.
TEST_F(DemoRegisterTest, ReferenceTables) {
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM MO"), 12);
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM MO WHERE ID IN (1, 37, 81)"), 3);
    EXPECT_EQ(server->QueryText("SELECT Login FROM MO WHERE ID=1"), "ДЕМО");
    EXPECT_EQ(server->QueryText("SELECT Login FROM MO WHERE ID=37"), "ИТОГ");
    EXPECT_EQ(
        server->QueryInt("SELECT count(*) FROM MO m JOIN AuthUser u ON u.LogonName = m.Login"), 12);
    // min(ID) = 1 together with max(ID) = count(*) means the IDs run from 1 to the count without
    // gaps.
    for (const char* table : {"Uchet", "Reason"}) {
        const std::string t = table;
        EXPECT_EQ(server->QueryInt("SELECT max(ID) FROM " + t),
                  server->QueryInt("SELECT count(*) FROM " + t));
        EXPECT_EQ(server->QueryInt("SELECT min(ID) FROM " + t), 1);
    }
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Uchet WHERE Name = 'Архивный'"), 1);
    // A sample of diagnosis codes, each present exactly once, within a list of more than 150.
    for (const char* code : {"F00", "F10.2", "F19.9", "F20.0", "F99", "Z71.4"})
        EXPECT_EQ(server->QueryInt(std::string("SELECT count(*) FROM Diagnose WHERE Code = '") +
                                   code + "'"),
                  1)
            << code;
    EXPECT_GT(server->QueryInt("SELECT count(*) FROM Diagnose"), 150);
}

// Each check query must find at least one patient, so the demo data holds missing, too early and
// future dates, a homeless street and records added today. The first loop is limited to
// organisation 1 with a 1901 bound, the second covers the whole register with a 1921 bound.
TEST_F(DemoRegisterTest, PatientsGiveEveryCheckSomethingToFind) {
    // count(*) without GROUP BY gives one row, and each condition is appended after the
    // organisation filter.
    const std::string count =
        "select mo.name, count(*) as cnt from patients p inner join mo on p.mo = mo.id where mo.id "
        "= '1'";
    for (const char* cond :
         {" and (Date(Dr) < Date(\"1901-01-01\") or Date(Dr) > Date() or Date(Dr) is null)",
          " and (Date(Uchet_vzat) < Date(\"1901-01-01\") or Date(Uchet_vzat) > Date() or "
          "Date(Uchet_vzat) is null)",
          " and (Date(Uchet_snat) < Date(\"1901-01-01\") or Date(Uchet_snat) > Date())",
          " and (Date(Last_visit) < Date(\"1901-01-01\") or Date(Last_visit) > Date() or "
          "Date(Last_visit) is null)",
          " and (Date(Last_stac) < Date(\"1901-01-01\") or Date(Last_stac) > Date())",
          " and Date(Input) = Date(\"now\")", " and Date(Uchet_snat) is null",
          " and Date(Uchet_snat) is not null"})
        EXPECT_NE(Count(*service, count + cond), "0") << cond;
    for (const char* check :
         {"select count(*) as cnt from patients where Street = \"БОМЖ\"",
          "select count(*) as cnt from patients where (Date(Dr) < Date(\"1921-01-01\") or Date(Dr) "
          "> Date() or Date(Dr) is null)",
          "select count(*) as cnt from patients where (Date(Uchet_vzat) < Date(\"1921-01-01\") or "
          "Date(Uchet_vzat) > Date() or Date(Uchet_vzat) is null)",
          "select count(*) as cnt from patients where (Date(Uchet_snat) < Date(\"1921-01-01\") or "
          "Date(Uchet_snat) > Date())",
          "select count(*) as cnt from patients where (Date(Last_visit) < Date(\"1921-01-01\") or "
          "Date(Last_visit) > Date() or Date(Last_visit) is null)",
          "select count(*) as cnt from patients where (Date(Last_stac) < Date(\"1921-01-01\") or "
          "Date(Last_stac) > Date())"})
        EXPECT_NE(Count(*service, check), "0") << check;
    // unique < total means at least two patients of organisation 1 share name and birth date.
    const int64_t total = server->QueryInt("SELECT count(*) FROM Patients WHERE MO = 1");
    const int64_t unique = server->QueryInt(
        "SELECT count(*) FROM (SELECT DISTINCT mo, fam, im, ot, dr FROM Patients WHERE MO = 1)");
    EXPECT_GE(total, 2000);
    EXPECT_LT(unique, total);
    // Removed patients carry the archive category, a removal date and a reason.
    EXPECT_EQ(
        server->QueryInt("SELECT count(*) FROM Patients WHERE Uchet_snat <> '' AND "
                         "(Uchet <> (SELECT ID FROM Uchet WHERE Name = 'Архивный') OR Reason = 0)"),
        0);
}

// Each SS has the form "123-456-789 01": the nine digits at offsets 0, 4 and 8 give the check
// number, compared with the number from offset 12 on.
TEST_F(DemoRegisterTest, MostSnilsAreValid) {
    const std::string all =
        server->QueryText("SELECT group_concat(SS, ';') FROM Patients WHERE SS <> ''");
    int valid = 0, invalid = 0;
    // start moves past each ';', and past the end after the last item. An empty list runs no step
    // and then fails the invalid > 0 check.
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string ss = all.substr(start, end - start);  // "123-456-789 01"
        const std::string nine = ss.substr(0, 3) + ss.substr(4, 3) + ss.substr(8, 3);
        (server::SnilsCheckNumber(nine.c_str()) == std::stoi(ss.substr(12)) ? valid : invalid)++;
        start = end + 1;
    }
    EXPECT_GT(invalid, 0);
    // At least one invalid number, and more than twenty valid ones for each invalid one.
    EXPECT_GT(valid, 20 * invalid);
}

// Every subcommand takes --help, exits 0 and mentions --db. Top-level help lists add-user. An
// unknown command fails, and so does --name given without a value.
TEST(CommandLineTest, HelpForEachCommand) {
    ServerProcess server(Options(false, false));
    for (const char* command :
         {"init", "serve", "add-mo", "add-user", "set-password", "add-diagnosis", "list-users"}) {
        std::string output;
        EXPECT_EQ(server.RunCommand({command, "--help"}, "", &output), 0) << command;
        EXPECT_NE(output.find("--db"), std::string::npos) << command;
    }
    std::string output;
    EXPECT_EQ(server.RunCommand({"--help"}, "", &output), 0);
    EXPECT_NE(output.find("add-user"), std::string::npos);
    EXPECT_NE(server.RunCommand({"frobnicate"}), 0);
    EXPECT_NE(server.RunCommand({"add-mo", "--db", server.DbPath(), "--name"}), 0);
}

TEST(CommandLineTest, AdminCommands) {
    ServerProcess server(Options(false, false));
    const std::string db = server.DbPath();
    // The register the fixture created already exists, so init must fail.
    EXPECT_NE(server.RunCommand({"init", "--db", db}), 0);  // never over an existing register
    EXPECT_EQ(server.AddMO("Новая МО", "НОВАЯ"), 1);
    EXPECT_TRUE(server.AddUser("НОВАЯ", "секрет", "User", "Новая"));
    // A taken login and an unknown group both make AddUser fail.
    EXPECT_FALSE(server.AddUser("НОВАЯ", "другой", "User"));  // the name is taken
    EXPECT_FALSE(server.AddUser("Никто", "x", "NoSuchGroup"));
    // Standard input is empty here, so no password reaches add-user and it fails.
    EXPECT_NE(
        server.RunCommand({"add-user", "--db", db, "--login", "Пустой", "--group", "User"}, ""), 0);
    // The stored hash is orm::PasswordHashHexa of the plain password.
    EXPECT_EQ(server.QueryText("SELECT PasswordHashHexa FROM AuthUser WHERE LogonName='НОВАЯ'"),
              orm::PasswordHashHexa("секрет"));
    // set-password reads the new password as a line from standard input. An unknown login fails.
    EXPECT_EQ(server.RunCommand({"set-password", "--db", db, "--login", "НОВАЯ"}, "новый\n"), 0);
    EXPECT_NE(server.RunCommand({"set-password", "--db", db, "--login", "Никто"}, "x\n"), 0);
    EXPECT_EQ(server.RunCommand(
                  {"add-diagnosis", "--db", db, "--code", "F10.2", "--desc", "Зависимость"}),
              0);
    std::string listing;
    EXPECT_EQ(server.RunCommand({"list-users", "--db", db}, "", &listing), 0);
    // The listing is tab-separated: login, name, group, then a further field. The new password
    // must not appear in it.
    EXPECT_NE(listing.find("НОВАЯ\tНовая\tUser\t1"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("новый"), std::string::npos);

    // Logging in with the new password checks set-password against the running server, and the one
    // diagnosis added is all that Diagnose holds.
    server.Start();
    Session session(server.BaseUrl(), "НОВАЯ", "новый");
    ASSERT_TRUE(session.Login());
    EXPECT_EQ(session.Call("GET", "root", "SELECT Code FROM Diagnose").body,
              "[{\"Code\":\"F10.2\"}]\n");
    EXPECT_EQ(server.Stop(), 0);  // SIGTERM ends it cleanly
}

// A fresh register: the latest schema version, WAL journal, the tables in this order, column
// collations, six groups in ID order, no users and seven named indexes.
TEST(CommandLineTest, SchemaOfAFreshRegister) {
    ServerProcess server(Options(false, false));
    EXPECT_EQ(server.QueryInt("PRAGMA user_version"), server::LatestSchemaVersion());
    EXPECT_EQ(server.QueryText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(server.QueryText("SELECT group_concat(name, ',') FROM sqlite_master WHERE "
                               "type='table' AND name NOT LIKE 'sqlite%'"),
              "AuthUser,AuthGroup,MO,Diagnose,Reason,Uchet,Patients,Options,Audit");
    EXPECT_NE(server.QueryText("SELECT sql FROM sqlite_master WHERE name='Patients'")
                  .find("ID INTEGER PRIMARY KEY AUTOINCREMENT, SS TEXT COLLATE SYSTEMNOCASE"),
              std::string::npos);
    EXPECT_NE(server.QueryText("SELECT sql FROM sqlite_master WHERE name='Patients'")
                  .find("Dr TEXT COLLATE ISO8601"),
              std::string::npos);
    EXPECT_EQ(server.QueryText(
                  "SELECT group_concat(Ident, ',') FROM (SELECT Ident FROM AuthGroup ORDER BY ID)"),
              "Admin,Supervisor,User,Guest,Export,Region");
    EXPECT_EQ(server.QueryInt("SELECT count(*) FROM AuthUser"), 0);
    for (const char* index :
         {"IndexPatientsMO", "IndexPatientsName", "IndexPatientsSS", "IndexDiagnoseCode",
          "IndexMOLogin", "IndexAuthUserLogonName", "IndexAuthGroupIdent"})
        EXPECT_EQ(server.QueryInt(std::string("SELECT count(*) FROM sqlite_master WHERE name='") +
                                  index + "'"),
                  1)
            << index;
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

TEST(CommandLineTest, ServeWarnsOfDefaultPasswords) {
    // The statement given to Options stores for Admin the same hash that DemoAccountsLogIn expects
    // no account to carry, and serving must log a warning naming the user.
    ServerProcess server(
        Options(false, true,
                {"INSERT INTO AuthUser (LogonName, PasswordHashHexa, GroupRights) VALUES ('Admin', "
                 "'67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd', 1)"}));
    std::ifstream log(server.Dir() + "/server.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("user Admin has the well-known default password"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// The card's value lists ("distinct trim(<column>)" over the whole register) come from their
// indexes; a register analysed before those indexes existed gets their statistics at the
// next start, without which SQLite walks every entry instead of skipping repeated values.
TEST(CommandLineTest, ValueListsReadTheirIndexesWithStatistics) {
    ServerProcess server(Options(true, false));
    const char* const columns[] = {"Fam", "Im", "Ot", "Region", "Locality", "Street"};
    // One statistics row is expected for each of the six trim indexes.
    const auto statistics = [&server] {
        return server.QueryInt(
            "SELECT count(*) FROM sqlite_stat1 WHERE idx LIKE 'IndexPatientsTrim%'");
    };
    // A start and a clean stop leave the statistics. After they are deleted, the next start writes
    // all six again.
    server.Start();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(statistics(), 6);
    server.ExecSql("DELETE FROM sqlite_stat1 WHERE idx LIKE 'IndexPatientsTrim%'");
    server.Start();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(statistics(), 6);
    for (const std::string column : columns) {
        // Each value list must be read through its own trim index, with no temporary B-tree, i.e.
        // no separate sort or de-duplication.
        const std::string plan = server.QueryPlan("SELECT distinct trim(" + column + ") as " +
                                                  column + " FROM Patients");
        EXPECT_NE(plan.find("USING INDEX IndexPatientsTrim" + column), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

// The main window's list in name order is read from the organisation's name index alone, in
// its order: no table row and no sort; the first screen of it stops after its rows.
TEST(CommandLineTest, NameOrderedListReadsOnlyItsIndex) {
    ServerProcess server(Options(true, false));
    // The plan is read only after a start and stop have written statistics, as on a served
    // register.
    server.Start();  // statistics first, as served
    ASSERT_EQ(server.Stop(), 0);
    const std::string list =
        "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients "
        "p inner join diagnose d on p.ds = d.id where MO = 1 order by fam ASC, im ASC, ot ASC";
    // Both the full list and its first 250 rows must read only the covering index, constrained on
    // MO, with no temporary B-tree.
    for (const std::string& sql : {list, list + " limit 250"}) {
        const std::string plan = server.QueryPlan(sql);
        EXPECT_NE(plan.find("USING COVERING INDEX IndexPatientsMOName (MO=?)"), std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

}  // namespace
}  // namespace servertest
