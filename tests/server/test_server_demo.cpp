// The demo register: its accounts, reference tables and patients.
#include "orm/snils.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

class DemoRegisterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<ServerProcess>(Options(true, true));
        service = std::make_unique<Session>(server->BaseUrl(), "ЭКС", "EXPORT");
        ASSERT_TRUE(service->Login());
    }
    static void TearDownTestSuite() {
        service.reset();
        server.reset();
    }
    // The first cell of a one-row result, as text.
    static std::string Count(Session& session, const std::string& sql) {
        const HttpResponse response = session.Call("GET", "root", sql);
        EXPECT_EQ(response.status, 200) << sql << ": " << response.body;
        rapidjson::Document table = Json(response.body);
        if (!table.IsArray() || table.Empty()) return "0";
        const auto& row = table[0];
        const auto& cell = row.HasMember("cnt") ? row["cnt"] : row.MemberBegin()->value;
        return cell.IsInt64() ? std::to_string(cell.GetInt64()) : "?";
    }
    static std::unique_ptr<ServerProcess> server;
    static std::unique_ptr<Session> service;
};
std::unique_ptr<ServerProcess> DemoRegisterTest::server;
std::unique_ptr<Session> DemoRegisterTest::service;

TEST_F(DemoRegisterTest, DemoAccountsLogIn) {
    Session demo(server->BaseUrl(), "ДЕМО", "DEMO"), total(server->BaseUrl(), "ИТОГ", "ITOG");
    ASSERT_TRUE(demo.Login());
    ASSERT_TRUE(total.Login());
    EXPECT_EQ(demo.Call("POST", "root/Patients", R"({"Fam":"ТЕСТ","MO":1})").status, 201);
    EXPECT_EQ(total.Call("POST", "root/Patients", R"({"Fam":"ТЕСТ","MO":1})").status, 403);
    EXPECT_EQ(service->Call("POST", "root/Patients", R"({"Fam":"ТЕСТ","MO":1})").status, 403);
    // ДЕМО sees its organisation's patients, ИТОГ (regional) and the service account all.
    const std::string count = "SELECT count(*) AS cnt FROM Patients";
    const std::string all = std::to_string(server->QueryInt(count));
    EXPECT_EQ(Count(demo, count), std::to_string(server->QueryInt(count + " WHERE MO = 1")));
    EXPECT_EQ(Count(total, count), all);
    EXPECT_EQ(Count(*service, count), all);
    EXPECT_EQ(server->QueryText("SELECT g.Ident FROM AuthUser u JOIN AuthGroup g ON g.ID = "
                                "u.GroupRights WHERE u.LogonName = 'ИТОГ'"),
              "Region");
    // No account carries the framework's well-known default password.
    EXPECT_EQ(
        server->QueryInt("SELECT count(*) FROM AuthUser WHERE PasswordHashHexa = "
                         "'67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd'"),
        0);
}

TEST_F(DemoRegisterTest, ReferenceTables) {
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM MO"), 12);
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM MO WHERE ID IN (1, 37, 81)"), 3);
    EXPECT_EQ(server->QueryText("SELECT Login FROM MO WHERE ID=1"), "ДЕМО");
    EXPECT_EQ(server->QueryText("SELECT Login FROM MO WHERE ID=37"), "ИТОГ");
    EXPECT_EQ(
        server->QueryInt("SELECT count(*) FROM MO m JOIN AuthUser u ON u.LogonName = m.Login"), 12);
    for (const char* table : {"Uchet", "Reason"}) {
        const std::string t = table;
        EXPECT_EQ(server->QueryInt("SELECT max(ID) FROM " + t),
                  server->QueryInt("SELECT count(*) FROM " + t));
        EXPECT_EQ(server->QueryInt("SELECT min(ID) FROM " + t), 1);
    }
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Uchet WHERE Name = 'Архивный'"), 1);
    for (const char* code : {"F00", "F10.2", "F19.9", "F20.0", "F99", "Z71.4"})
        EXPECT_EQ(server->QueryInt(std::string("SELECT count(*) FROM Diagnose WHERE Code = '") +
                                   code + "'"),
                  1)
            << code;
    EXPECT_GT(server->QueryInt("SELECT count(*) FROM Diagnose"), 150);
}

TEST_F(DemoRegisterTest, PatientsGiveEveryCheckSomethingToFind) {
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

TEST_F(DemoRegisterTest, MostSnilsAreValid) {
    const std::string all =
        server->QueryText("SELECT group_concat(SS, ';') FROM Patients WHERE SS <> ''");
    int valid = 0, invalid = 0;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string ss = all.substr(start, end - start);  // "123-456-789 01"
        const std::string nine = ss.substr(0, 3) + ss.substr(4, 3) + ss.substr(8, 3);
        (orm::SnilsCheckNumber(nine) == std::stoi(ss.substr(12)) ? valid : invalid)++;
        start = end + 1;
    }
    EXPECT_GT(invalid, 0);
    EXPECT_GT(valid, 20 * invalid);
}

}  // namespace
}  // namespace servertest
