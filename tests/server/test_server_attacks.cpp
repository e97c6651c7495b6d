// Hostile writes and hostile JSON against a real velorum-server: every attack is refused with
// nothing stored, and the server goes on serving.
#include <rapidjson/error/en.h>

#include "tests/server/fixture.h"
#include "tests/server/raw_socket.h"

namespace servertest {
namespace {

using AttackTest = SmallRegisterTest;

// Raw pointers into string literals, so the table needs no allocation.
struct Write {
    const char *method, *target, *body;
};

// Organisation 1 ("ДЕМО") owns patient 1. Each value has the wrong type for its column, or
// spells a number the organisation check could read one way and SQLite store another.
const Write kBadlyTypedWrites[] = {
    {"POST", "root/Patients", R"({"Fam":"X","MO":"1.2e1"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"1abc"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"1.5"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"+1"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":" 1"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"1 "})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"0x1"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"1e0"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":""})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"-"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"１"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1.0})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1e0})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1.2e1})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":true})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":[1]})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":{"a":1}})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":4294967297})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":"4294967297"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":99999999999999999999999})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Uchet":"x"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"DS":2.5})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":19700506})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"1970-02-30"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"1970-5-6"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"yesterday"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"1970-05-06T24:00:00"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"1970-05-06T10:00"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"1970-05-06 10:00:00"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":"1970-05-06x"})"},
    {"POST", "root/Patients", R"({"Fam":"X","MO":1,"Dr":true})"},
    {"POST", "root/Patients", R"({"Fam":1,"MO":1})"},
    {"POST", "root/Patients", R"({"Fam":false,"MO":1})"},
    {"POST", "root/Patients", R"({"Fam":["X"],"MO":1})"},
    {"POST", "root/Patients", R"({"ID":"7","Fam":"X","MO":1})"},
    {"POST", "root/Patients", R"({"ID":7.5,"Fam":"X","MO":1})"},
    {"POST", "root/Patients", "{\"Fam\":\"\xff\",\"MO\":1}"},
    {"PUT", "root/Patients/1", R"({"MO":"1.9e1"})"},
    {"PUT", "root/Patients/1", R"({"MO":1.9e1})"},
    {"PUT", "root/Patients/1", R"({"MO":"1x"})"},
    {"PUT", "root/Patients/1", R"({"Last_visit":20240101})"},
    {"PUT", "root/Patients/1", R"({"SS":112233})"},
};

// The snapshot is compared after every write, so a write that stored anything is named by its own
// failure.
TEST_F(AttackTest, ValuesOfTheWrongTypeAreRefusedAndNothingIsStored) {
    const std::string before = Snapshot(*server);
    for (const Write& write : kBadlyTypedWrites) {
        const HttpResponse response = demo->Call(write.method, write.target, write.body);
        EXPECT_EQ(response.status, 400)
            << write.method << " " << write.body << ": " << response.body;
        EXPECT_TRUE(Snapshot(*server) == before) << "stored: " << write.method << " " << write.body;
    }
    // The same spellings are no better from the administrator, in any table.
    for (const Write& write : {Write{"PUT", "root/AuthGroup/3", R"({"SessionTimeout":"60x"})"},
                               Write{"PUT", "root/AuthUser/1", R"({"GroupRights":1.0})"},
                               Write{"POST", "root/Options", R"({"Name":5,"Value":"1"})"},
                               Write{"POST", "root/Patients", R"({"Fam":"X","MO":"12abc"})"}}) {
        // Administrator writes are checked for 400 here. Their effect on the register is checked
        // once, after the loop.
        const HttpResponse response = admin->Call(write.method, write.target, write.body);
        EXPECT_EQ(response.status, 400)
            << write.method << " " << write.body << ": " << response.body;
    }
    EXPECT_TRUE(Snapshot(*server) == before);
}

TEST_F(AttackTest, AcceptedValuesAreStoredWithTheColumnsTypes) {
    const HttpResponse added =
        demo->Call("POST", "root/Patients",
                   R"({"Fam":"ТИП","MO":"1","Uchet":"-2","Reason":0,"DS":null,"Dr":"1970-05-06",)"
                   R"("Input":"2024-02-29T23:59:59","Last_visit":"","Ot":null})");
    ASSERT_EQ(added.status, 201) << added.body;
    // The Location header starts with "Patients/"; what follows is the new ID.
    const std::string id = added.Header("Location").substr(std::string("Patients/").size());
    // typeof and value are concatenated column by column. MO "1" becomes integer 1 and Uchet "-2"
    // becomes integer -2. DS null and Ot null give null. Dr and Input stay text, and the empty
    // Last_visit stays text.
    EXPECT_EQ(server->QueryText("SELECT typeof(MO)||MO||typeof(Uchet)||Uchet||typeof(DS)||"
                                "typeof(Dr)||Dr||Input||typeof(Last_visit)||typeof(Ot) "
                                "FROM Patients WHERE ID=" +
                                id),
              "integer1integer-2nulltext1970-05-062024-02-29T23:59:59textnull");
    // A number written as a string and a plain number are both stored as integers.
    EXPECT_EQ(demo->Call("PUT", "root/Patients/" + id, R"({"MO":"1","Uchet":2})").status, 200);
    EXPECT_EQ(server->QueryText("SELECT typeof(MO)||typeof(Uchet) FROM Patients WHERE ID=" + id),
              "integerinteger");
    EXPECT_EQ(demo->Call("DELETE", "root/Patients/" + id).status, 200);
}

// letter may take several bytes. "Ж" takes two in UTF-8, so 101 repeats make 202 bytes but 101
// characters.
std::string Repeated(const std::string& letter, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += letter;
    return text;
}

// Every update keeps the old and the new value in the trail for good: a text longer than its
// column holds is refused before it reaches the register or the trail.
TEST_F(AttackTest, TextLongerThanItsColumnHoldsIsRefusedWithoutATrace) {
    const std::string before = Snapshot(*server);
    // The Audit count is taken first so the loop can show that refused writes left no event in the
    // trail.
    const int64_t events = server->QueryInt("SELECT count(*) FROM Audit");
    struct LongWrite {
        const char *method, *target;
        std::string body;
    };
    // Fam is 101 characters, where 100 is accepted further down. The House text is 1 << 19, that
    // is 524288 characters.
    const LongWrite writes[] = {
        {"POST", "root/Patients", R"({"MO":1,"Fam":")" + Repeated("Ж", 101) + R"("})"},
        {"PUT", "root/Patients/1", R"({"Street":")" + Repeated("у", 201) + R"("})"},
        {"PUT", "root/Patients/1", R"({"House":")" + Repeated("1", 1 << 19) + R"("})"},
    };
    for (const LongWrite& write : writes) {
        const HttpResponse response = demo->Call(write.method, write.target, write.body);
        EXPECT_EQ(response.status, 400) << write.body.substr(0, 40) << ": " << response.body;
        // Each refusal has to name characters as the unit of the limit.
        EXPECT_NE(response.body.find("characters"), std::string::npos) << response.body;
    }
    EXPECT_EQ(admin->Call("PUT", "root/MO/1", R"({"Name":")" + Repeated("x", 201) + R"("})").status,
              400);
    EXPECT_TRUE(Snapshot(*server) == before);
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Audit"), events);
    // As long as the column holds, in characters rather than bytes.
    const HttpResponse full =
        demo->Call("POST", "root/Patients", R"({"MO":1,"Fam":")" + Repeated("Ж", 100) + R"("})");
    ASSERT_EQ(full.status, 201) << full.body;
    // Location is used as the path, prefixed by "root/", to remove the patient just added.
    EXPECT_EQ(demo->Call("DELETE", "root/" + full.Header("Location")).status, 200);
}

// Deeply nested JSON on every way into the server: each is refused, and the server lives on.
TEST_F(AttackTest, DeepNestingIsRefusedEverywhere) {
    // Each body is 200000 openers that are never closed. members nests 100000 objects through the
    // Fam key.
    const std::string brackets(200000, '['), braces(200000, '{');
    std::string members;
    for (int i = 0; i < 100000; ++i) members += "{\"Fam\":";
    std::string parentheses(200000, '(');
    struct Case {
        const char *name, *method;
        std::string target, body;
        int status;
    };
    // 15000 brackets put into the query string rather than the body.
    const std::string wideTarget = "root/auth?UserName=" + std::string(15000, '[');
    const Case cases[] = {
        {"add of brackets", "POST", "root/Patients", brackets, 400},
        {"add of braces", "POST", "root/Patients", braces, 400},
        {"add of members", "POST", "root/Patients", members, 400},
        {"update of brackets", "PUT", "root/Patients/1", brackets, 400},
        {"update of members", "PUT", "root/Patients/1", members, 400},
        {"SQL of parentheses", "GET", "root", "SELECT " + parentheses + "1", 400},
        {"inlined parameters", "GET", "root", "SELECT ID FROM MO WHERE ID=:(" + brackets, 400},
        {"where of parentheses", "GET", "root/MO?where=" + std::string(15000, '('), "", 400},
    };
    for (const Case& c : cases) {
        const HttpResponse response = demo->Call(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body.substr(0, 200);
        // After each case an ordinary read must still succeed, which shows the server survived.
        EXPECT_EQ(demo->Call("GET", "root/MO/1").status, 200) << "after " << c.name;
    }
    for (const std::string& login :
         {wideTarget, "root/auth?UserName=Admin&Password=" + std::string(15000, '{') +
                          "&ClientNonce=" + std::string(40, 'a')}) {
        // Login targets go without a session. The test asks only for a nonzero status and then a
        // working read, not for a particular refusal.
        const HttpResponse response = server->Http("GET", login);
        EXPECT_NE(response.status, 0);
        EXPECT_EQ(demo->Call("GET", "root/MO/1").status, 200);
    }
}

bool IsValidJson(const std::string& text) {
    rapidjson::Document document;
    // kParseValidateEncodingFlag makes invalid UTF-8 inside strings a parse error, which rapidjson
    // otherwise lets through.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    return !document.HasParseError();
}

// Error answers echo what the request named: they stay valid UTF-8 JSON whatever its bytes.
TEST_F(AttackTest, ErrorBodiesAreValidJson) {
    struct Case {
        const char *method, *target, *body;
        int status;
    };
    // Each case puts bytes, percent-encoded or raw, where an error answer may echo them: path,
    // sort, SQL text or a JSON key.
    const Case cases[] = {
        {"GET", "root/%FF%FEx", "", 400},
        {"GET", "root/%C0%AF", "", 400},
        {"GET", "root/%ED%A0%80", "", 400},
        {"GET", "root/Patients/1/%F4%90%80%80", "", 400},
        {"GET", "root/Patients?select=ID&sort=%E0%80%80", "", 400},
        {"GET", "root", "SELECT \xff\xfe FROM MO", 400},
        {"GET", "root", "SELECT ID FROM \"\xd0\" ", 400},
        {"POST", "root/Patients", "{\"\xff\":1}", 400},
    };
    for (const Case& c : cases) {
        const HttpResponse response = admin->Call(c.method, c.target, c.body);
        EXPECT_EQ(response.status, c.status) << c.target;
        EXPECT_TRUE(IsValidJson(response.body)) << c.target << ": " << response.body;
        const rapidjson::Document error = Json(response.body);
        // Beyond being valid, each error body has to be an object carrying errorText.
        EXPECT_TRUE(error.IsObject() && error.HasMember("errorText")) << c.target;
    }
}

TEST_F(AttackTest, MethodsBeyondTheProtocolAre405) {
    // "get" in lower case is refused too, since methods are matched with case. HEAD is refused as
    // well.
    for (const char* method : {"CONNECT", "OPTIONS", "PATCH", "TRACE", "PROPFIND", "get", "HEAD"}) {
        for (const char* target :
             {"/root/timestamp", "/root/auth?UserName=Admin", "/root/MO/1", "127.0.0.1:443"}) {
            // Each request gets a new socket and asks for Connection: close, so ReadAll can read
            // until the server closes.
            RawSocket socket(server->Port());
            ASSERT_TRUE(socket.Send(std::string(method) + " " + target +
                                    " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
            const std::string answer = socket.ReadAll();
            // rfind with position 0 only matches at the start, so the answer has to begin with the
            // 405 status line.
            EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u)
                << method << " " << target << ": " << answer;
            EXPECT_NE(answer.find("\r\nAllow: GET, POST, PUT, DELETE\r\n"), std::string::npos)
                << method;
            // A HEAD answer carries the head only.
            if (std::string(method) != "HEAD") {
                EXPECT_TRUE(IsValidJson(AnswerBody(answer))) << method << ": " << answer;
            }
        }
    }
    // A final ordinary request shows the server still serves after all the refused methods.
    EXPECT_EQ(server->Http("GET", "root/timestamp").status, 200);
}

}  // namespace
}  // namespace servertest
