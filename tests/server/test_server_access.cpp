// Each access rule tried and refused, with the database unchanged.
#include <map>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

class AccessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = StartSmallRegister();
        ASSERT_TRUE(server);
        for (const Account& account : kAccounts)
            sessions[account.logon] = LoggedIn(*server, account.logon);
    }
    static void TearDownTestSuite() {
        sessions.clear();
        server.reset();
    }
    static std::unique_ptr<ServerProcess> server;
    static std::map<std::string, std::unique_ptr<Session>> sessions;
};
std::unique_ptr<ServerProcess> AccessTest::server;
std::map<std::string, std::unique_ptr<Session>> AccessTest::sessions;

struct Attempt {
    const char *who, *method, *target, *body;
    int status;
};

// Patient 1 and 3 belong to organisation 1 ("ДЕМО"), patient 2 to 37 ("ИТОГ").
const Attempt kRefused[] = {
    // An organisation writes only its own patients and never moves one away.
    {"ДЕМО", "POST", "root/Patients", R"({"Fam":"X","MO":37})", 403},
    {"ДЕМО", "POST", "root/Patients", R"({"Fam":"X","MO":"37"})", 403},
    {"ДЕМО", "POST", "root/Patients", R"({"Fam":"X"})", 403},
    {"ДЕМО", "POST", "root/Patients", R"({"Fam":"X","MO":null})", 403},
    {"ДЕМО", "PUT", "root/Patients/1", R"({"MO":37})", 403},
    // Another organisation's patient, which ДЕМО may not read, is as absent: nothing to write.
    {"ДЕМО", "PUT", "root/Patients/2", R"({"Fam":"X"})", 200},
    {"ДЕМО", "PUT", "root/Patients/2", R"({"Fam":"X","MO":1})", 200},
    {"ДЕМО", "PUT", "root/Patients/2", "{}", 200},
    {"ДЕМО", "DELETE", "root/Patients/2", "", 200},
    {"ИТОГ", "DELETE", "root/Patients/1", "", 403},
    // …and nothing else.
    {"ДЕМО", "POST", "root/MO", R"({"Name":"X","Login":"X"})", 403},
    {"ДЕМО", "PUT", "root/MO/1", R"({"Login":"Admin"})", 403},
    {"ДЕМО", "PUT", "root/Diagnose/1", R"({"Code":"X"})", 403},
    {"ДЕМО", "DELETE", "root/Uchet/1", "", 403},
    {"ДЕМО", "POST", "root/Options", R"({"Name":"X"})", 403},
    {"ДЕМО", "POST", "root/AuthUser", R"({"LogonName":"X","GroupRights":1})", 403},
    {"ДЕМО", "PUT", "root/AuthGroup/3", R"({"AccessRights":"47,1-256,0,1-256,0,1-256,0,1-256,0"})",
     403},
    // A user of the User group without an organisation writes nothing.
    {"Оператор", "POST", "root/Patients", R"({"Fam":"X","MO":1})", 403},
    {"Оператор", "DELETE", "root/Patients/1", "", 403},
    // The export account only reads.
    {"ЭКС", "POST", "root/Patients", R"({"Fam":"X","MO":1})", 403},
    {"ЭКС", "PUT", "root/Patients/1", R"({"Fam":"X"})", 403},
    {"ЭКС", "DELETE", "root/Patients/1", "", 403},
    {"Гость", "POST", "root/Patients", R"({"Fam":"X","MO":1})", 403},
    // The user tables are the Admin group's only, through record URIs and SQL alike.
    {"ДЕМО", "GET", "root/AuthUser/1", "", 405},
    {"ДЕМО", "GET", "root/AuthGroup", "", 405},
    {"ДЕМО", "GET", "root/AuthUser?select=PasswordHashHexa", "", 405},
    {"ДЕМО", "GET", "root", "SELECT PasswordHashHexa FROM AuthUser", 405},
    {"ДЕМО", "GET", "root", "SELECT ID FROM MO WHERE Login IN (SELECT LogonName FROM authuser)",
     405},
    {"ДЕМО", "GET", "root/MO?select=(SELECT+group_concat(PasswordHashHexa)+FROM+AuthUser)", "",
     405},
    {"ЭКС", "GET", "root", "SELECT * FROM AuthGroup", 405},
    {"Оператор", "GET", "root", "SELECT name, sql FROM sqlite_master", 405},
    {"ДЕМО", "GET", "root", "SELECT 1", 405},  // no table: not the User group's right
    {"Гость", "GET", "root?sql=SELECT+ID+FROM+MO", "", 405},  // no SQL-in-URL right
    // Joins whose compared columns SQLite checks with nobody: a guessed hash confirmed.
    {"ЭКС", "GET", "root",
     "SELECT count(*) FROM AuthUser NATURAL JOIN (SELECT 'Admin' AS LogonName, "
     "'0000000000000000000000000000000000000000000000000000000000000000' AS PasswordHashHexa)",
     400},
    {"Оператор", "GET", "root",
     "SELECT 1 FROM (SELECT 'Admin' AS LogonName) JOIN AuthUser USING (LogonName)", 400},
    // Even the Admin group runs no writing SQL.
    {"Admin", "GET", "root", "DELETE FROM Patients WHERE MO = 37", 400},
    {"Admin", "GET", "root?sql=DELETE+FROM+Patients", "", 400},
};

TEST_F(AccessTest, RefusedAttemptsChangeNothing) {
    const std::string before = Snapshot(*server);
    for (const Attempt& attempt : kRefused) {
        Session& session = *sessions.at(attempt.who);
        const HttpResponse response = session.Call(attempt.method, attempt.target, attempt.body);
        EXPECT_EQ(response.status, attempt.status)
            << attempt.who << " " << attempt.method << " " << attempt.target << " " << attempt.body
            << ": " << response.body;
        EXPECT_EQ(Snapshot(*server), before)
            << attempt.who << " " << attempt.method << " " << attempt.target;
    }
}

TEST_F(AccessTest, EveryCallButTimestampAndLoginNeedsASession) {
    const std::string before = Snapshot(*server);
    struct Call {
        const char *method, *target, *body;
    };
    for (const Call call :
         {Call{"GET", "root", "SELECT ID FROM MO"}, Call{"GET", "root/MO", ""},
          Call{"GET", "root/Patients/1", ""}, Call{"POST", "root/Patients", R"({"MO":1})"},
          Call{"PUT", "root/Patients/1", R"({"Fam":"X"})"}, Call{"DELETE", "root/Patients/1", ""},
          Call{"POST", "root/CacheFlush/_ping_", ""},
          Call{"GET", "root/auth?UserName=Admin&Session=1", ""}})
        EXPECT_EQ(server->Http(call.method, call.target, call.body).status, 403)
            << call.method << " " << call.target;
    EXPECT_EQ(Snapshot(*server), before);
}

TEST_F(AccessTest, AllowedUsesOfEachAccount) {
    Session& demo = *sessions.at("ДЕМО");
    Session& admin = *sessions.at("Admin");
    Session& exporter = *sessions.at("ЭКС");
    // Reading is open to every group; an organisation reads only its own patients.
    EXPECT_EQ(exporter.Call("GET", "root/Patients/2").status, 200);
    EXPECT_EQ(exporter.Call("GET", "root", "SELECT count(*) AS n FROM Patients").body,
              "[{\"n\":3}]\n");
    EXPECT_EQ(demo.Call("GET", "root/Patients/2").status, 404);
    // The organisation edits and removes its own patients; MO may be repeated unchanged.
    const HttpResponse added = demo.Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":"1"})");
    ASSERT_EQ(added.status, 201);
    const std::string target = "root/" + added.Header("Location");
    const std::string id = added.Header("Location").substr(std::string("Patients/").size());
    EXPECT_EQ(demo.Call("PUT", target, R"({"Fam":"НОВЫЙ2","MO":1})").status, 200);
    EXPECT_EQ(server->QueryText("SELECT Fam FROM Patients WHERE ID=" + id), "НОВЫЙ2");
    EXPECT_EQ(sessions.at("ИТОГ")->Call("PUT", target, R"({"Fam":"ЧУЖОЙ"})").status, 403);
    EXPECT_EQ(demo.Call("DELETE", target).status, 200);
    // The administrator reads the user tables and writes every table.
    EXPECT_EQ(admin.Call("GET", "root/AuthUser/1").status, 200);
    EXPECT_EQ(admin.Call("GET", "root", "SELECT Ident FROM AuthGroup WHERE ID=5").body,
              "[{\"Ident\":\"Export\"}]\n");
    EXPECT_EQ(admin.Call("PUT", "root/Patients/2", R"({"MO":1})").status, 200);
    EXPECT_EQ(admin.Call("PUT", "root/Patients/2", R"({"MO":37})").status, 200);
    EXPECT_EQ(admin.Call("GET", "root", "SELECT 1 AS one").body, "[{\"one\":1}]\n");
    EXPECT_EQ(admin.Call("GET", "root", "SELECT count(*) AS n FROM MO a JOIN MO b USING (ID)").body,
              "[{\"n\":2}]\n");
}

TEST(OrganisationLogin, MatchesTheStoredNameIgnoringLatinCase) {
    auto server = std::make_unique<ServerProcess>(Options(
        false, false, {"INSERT INTO MO (ID, Name, Login) VALUES (7, 'Клиника', 'clinic7')"}));
    ASSERT_TRUE(server->AddUser("Clinic7", "pw", "User"));
    server->Start();
    Session clinic(server->BaseUrl(), "Clinic7", "pw");
    ASSERT_TRUE(clinic.Login());
    EXPECT_EQ(clinic.Call("POST", "root/Patients", R"({"Fam":"А","MO":7})").status, 201);
    EXPECT_EQ(clinic.Call("POST", "root/Patients", R"({"Fam":"А","MO":8})").status, 403);
}

}  // namespace
}  // namespace servertest
