// The check of a SNILS against other organisations' registers (POST root/SnilsCheck) against a
// real velorum-server: what it discloses and to whom, the bodies it refuses, its audit events
// and its limit per account.
#include <string>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

// Beside the small register: organisation 37 keeps a patient of its own (10), a second record
// of ДЕМО's patient 1 (11) and a patient removed from its register (12); ДЕМО keeps one more
// patient (13) whom nobody else keeps.
std::vector<std::string> CheckRegister() {
    std::vector<std::string> sql = kSmallRegister;
    sql.push_back(
        "INSERT INTO Patients (ID, SS, Fam, Im, MO, DS, Uchet_vzat, Uchet_snat) VALUES "
        "(10,'200-300-400 48','ОРЛОВА','ОЛЬГА',37,1,'2015-04-05',''),"
        "(11,'11223344595','ИВАНОВ','ИВАН',37,1,'2012-01-01',''),"
        "(12,'300-400-500 66','ЛЕБЕДЕВ','ЛЕВ',37,1,'2011-01-01','2020-01-01'),"
        "(13,'400-500-600 84','ЗАЙЦЕВ','ЗАХАР',1,1,'2019-01-01','')");
    return sql;
}

std::unique_ptr<ServerProcess> StartCheckRegister() {
    auto server = std::make_unique<ServerProcess>(Options(false, false, CheckRegister()));
    for (const Account& account : kAccounts)
        if (!server->AddUser(account.logon, account.password, account.group)) return nullptr;
    server->Start();
    return server;
}

std::string Body(const std::string& snils) { return "{\"SS\":\"" + snils + "\"}"; }

std::string Table(const std::string& rows, int count) {
    return "{\"fieldCount\":2,\"values\":[\"Organisation\",\"Taken\"" + rows +
           "],\"rowCount\":" + std::to_string(count) + "}";
}

class SnilsCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = StartCheckRegister();
        ASSERT_TRUE(server);
    }
    static void TearDownTestSuite() { server.reset(); }
    static inline std::unique_ptr<ServerProcess> server;
};

// What each organisation learns: only another's registration, by name and date, of an exact
// and valid SNILS; its own patients and ended registrations tell nothing.
TEST_F(SnilsCheckTest, AnswersOnlyExactMatchesInOtherOrganisations) {
    const auto demo = LoggedIn(*server, "ДЕМО");
    const auto total = LoggedIn(*server, "ИТОГ");
    ASSERT_TRUE(demo && total);
    struct Case {
        Session* session;
        const char* body;
        int status;
        std::string answer;  // empty: not compared
    };
    const std::string orlova = Table(",\"Итог\",\"2015-04-05\"", 1);
    const std::string none = Table("", 0);
    const Case cases[] = {
        {demo.get(), R"({"SS":"200-300-400 48"})", 200, orlova},  // another's patient
        {demo.get(), R"({"SS":"20030040048"})", 200, orlova},     // the same, bare digits
        {demo.get(), R"({"SS":"112-233-445 95"})", 200,           // own and another's
         Table(",\"Итог\",\"2012-01-01\"", 1)},
        {demo.get(), R"({"SS":"400-500-600 84"})", 200, none},   // own patient only
        {demo.get(), R"({"SS":"300-400-500 66"})", 200, none},   // removed from 37's register
        {demo.get(), R"({"SS":"500-600-700 01"})", 200, none},   // nobody's
        {total.get(), R"({"SS":"200-300-400 48"})", 200, none},  // the regional account's own
        {total.get(), R"({"SS":"400-500-600 84"})", 200, Table(",\"Демо\",\"2019-01-01\"", 1)},
        // Refused before any rule looks at them: not a valid SNILS, or not one SNILS.
        {demo.get(), R"({"SS":"200-300-400 49"})", 400, ""},  // wrong check number
        {demo.get(), R"({"SS":"200-300-400"})", 400, ""},     // partial
        {demo.get(), R"({"SS":"200-300-4%"})", 400, ""},      // wildcard
        {demo.get(), R"({"SS":"%"})", 400, ""},
        {demo.get(), R"({"SS":"' OR 1=1 --"})", 400, ""},
        {demo.get(), R"({"SS":"200-300-400 48' OR '1'='1"})", 400, ""},
        {demo.get(), R"({"SS":20030040048})", 400, ""},
        {demo.get(), R"({"SS":"200-300-400 48","Fam":"ОРЛОВА"})", 400, ""},
        {demo.get(), R"({"Fam":"ОРЛОВА"})", 400, ""},
        {demo.get(), R"({"SS":null})", 400, ""},
        {demo.get(), "200-300-400 48", 400, ""},
        {demo.get(), "", 400, ""},
        {demo.get(), R"([{"SS":"200-300-400 48"}])", 400, ""},
    };
    for (const Case& c : cases) {
        const HttpResponse answer = c.session->Call("POST", "root/SnilsCheck", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.body, c.answer) << c.body;
        }
    }
}

TEST_F(SnilsCheckTest, OnlyAccountsThatAddPatientsMayCheckAndOnlyByPost) {
    const auto demo = LoggedIn(*server, "ДЕМО");
    const auto guest = LoggedIn(*server, "Гость");
    const auto noOrganisation = LoggedIn(*server, "Оператор");
    ASSERT_TRUE(demo && guest && noOrganisation);
    const std::string body = Body("200-300-400 48");
    EXPECT_EQ(guest->Call("POST", "root/SnilsCheck", body).status, 403);
    EXPECT_EQ(noOrganisation->Call("POST", "root/SnilsCheck", body).status, 403);
    EXPECT_EQ(server->Http("POST", "root/SnilsCheck", body).status, 403);  // unsigned
    EXPECT_EQ(demo->Call("GET", "root/SnilsCheck?SS=200-300-400%2048").status, 400);
}

// Who asked, from where, which SNILS, and which record the answer disclosed (none: RowID 0).
TEST_F(SnilsCheckTest, EachCheckIsAnAccessEventOfTheAuditTrail) {
    Session clerk(server->BaseUrl(), "ДЕМО", "DEMO", "127.0.0.3");
    ASSERT_TRUE(clerk.Login());
    ASSERT_EQ(clerk.Call("POST", "root/SnilsCheck", Body("200-300-400 48")).status, 200);
    ASSERT_EQ(clerk.Call("POST", "root/SnilsCheck", Body("500-600-700 01")).status, 200);
    ASSERT_EQ(clerk.Call("POST", "root/SnilsCheck", Body("500-600-700 02")).status, 400);
    EXPECT_EQ(server->QueryRows("SELECT LogonName, MO, Address, TableName, RowID, Action, Changes "
                                "FROM Audit WHERE Address = '127.0.0.3' AND Changes LIKE "
                                "'%SnilsCheck%' ORDER BY ID"),
              "ДЕМО|1|127.0.0.3|Patients|10|read|{\"SnilsCheck\":\"200-300-400 48\"}\n"
              "ДЕМО|1|127.0.0.3|Patients|0|read|{\"SnilsCheck\":\"500-600-700 01\"}\n");
}

// An account checks ten numbers at once and then one each six seconds, whichever of its
// sessions asks; another account is not held up by it.
TEST(SnilsCheckLimitTest, AnAccountChecksOnlySoManyNumbersAMinute) {
    const auto server = StartCheckRegister();
    ASSERT_TRUE(server);
    const auto first = LoggedIn(*server, "ДЕМО");
    const auto second = LoggedIn(*server, "ДЕМО");
    const auto other = LoggedIn(*server, "ИТОГ");
    ASSERT_TRUE(first && second && other);
    const std::string body = Body("500-600-700 01");
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ((i % 2 ? first : second)->Call("POST", "root/SnilsCheck", body).status, 200);
    const HttpResponse refused = first->Call("POST", "root/SnilsCheck", body);
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find("повторите через"), std::string::npos) << refused.body;
    EXPECT_EQ(second->Call("POST", "root/SnilsCheck", body).status, 429);
    EXPECT_EQ(other->Call("POST", "root/SnilsCheck", body).status, 200);
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Audit WHERE LogonName = 'ДЕМО' AND Changes "
                               "LIKE '%SnilsCheck%'"),
              10);
}

}  // namespace
}  // namespace servertest
