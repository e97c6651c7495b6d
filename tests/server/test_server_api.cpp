// The API through its transport-free interface: each request handed to Api::Begin as a
// struct, its long part run on the calling thread, no HTTP between.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "orm/protocol.h"
#include "server/api/api.h"
#include "server/api/clock.h"
#include "server/store/database.h"
#include "tests/server/fixture.h"
#include "tests/server/scratch_register.h"

namespace server {
namespace {

// Fixture that builds a fresh register for each test and drives the Api without HTTP. Answer
// passes a request to Begin, Login stores the session id and key that Signed then uses, and tick
// gives every signed request a new value.
class ApiDirect : public ::testing::Test {
protected:
    void SetUp() override {
        {
            DbHandle db = OpenDatabase(scratch.path, false);
            for (const std::string& sql : servertest::kSmallRegister) Exec(db.get(), sql.c_str());
            // ?1 fills both LogonName and DisplayName, and the group ID is looked up by its Ident.
            // An account whose group Ident matches no row yields no SELECT row, so nothing is
            // inserted for it.
            Statement add(db.get(),
                          "INSERT INTO AuthUser (LogonName, DisplayName, PasswordHashHexa, "
                          "GroupRights) SELECT ?1, ?1, ?2, ID FROM AuthGroup WHERE Ident=?3");
            for (const auto& account : servertest::kAccounts) {
                // One prepared statement serves every account, so it is reset before each new set
                // of bindings.
                add.Reset();
                add.Bind(1, account.logon)
                    .Bind(2, orm::PasswordHashHexa(account.password))
                    .Bind(3, account.group);
                add.Step();
            }
        }
        ApiConfig config;
        config.dbPath = scratch.path;
        api = std::make_unique<Api>(config, clock);
    }
    void TearDown() override {
        // Statements are stopped first, then reads, and only then is the Api closed.
        api->StopStatements();
        api->StopReads();
        api->Close();
    }

    ApiResponse Answer(std::string_view method, const std::string& target,
                       const std::string& body = {}) {
        // Begin returns a variant: either a finished ApiResponse, or a DeferredRequest whose run()
        // does the long part, here on the test's own thread.
        ApiStart start = api->Begin({method, target, body, "127.0.0.1", std::nullopt});
        if (auto* deferred = std::get_if<DeferredRequest>(&start)) return deferred->run();
        return std::get<ApiResponse>(std::move(start));
    }

    // Both login steps; the answer of the last.
    ApiResponse Login(const std::string& logon, const std::string& password) {
        ApiResponse step1 = Answer("GET", "root/auth?UserName=" + servertest::Encode(logon));
        rapidjson::Document nonce;
        nonce.Parse(step1.body.c_str());
        // A failed first step is returned as it is. The "result" of a good first step is the
        // server nonce that the proof signs.
        if (step1.status != 200 || !nonce.IsObject() || !nonce.HasMember("result")) return step1;
        // The client nonce is 64 'a' characters. The password hash goes into the proof and later
        // into the session's private key.
        const std::string clientNonce(64, 'a'), hash = orm::PasswordHashHexa(password);
        const std::string proof =
            orm::LoginProof(orm::kModelRoot, nonce["result"].GetString(), clientNonce, logon, hash);
        ApiResponse step2 = Answer("GET", "root/auth?UserName=" + servertest::Encode(logon) +
                                              "&Password=" + proof + "&ClientNonce=" + clientNonce);
        rapidjson::Document answer;
        answer.Parse(step2.body.c_str());
        if (step2.status == 200 && answer.IsObject() && answer.HasMember("result")) {
            const std::string key = answer["result"].GetString();
            // The leading decimal digits of the result key become the session id. After a failed
            // login, sessionId and privateKey keep their earlier values.
            sessionId = static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10));
            privateKey = orm::SessionPrivateKey(key, hash);
        }
        return step2;
    }

    ApiResponse Signed(std::string_view method, const std::string& target,
                       const std::string& body = {}) {
        // tick starts at 0x100 and rises by one on each signed call.
        return Answer(method, orm::SignUrl(target, sessionId, privateKey, tick++), body);
    }

    // One register per test: ctest runs the tests side by side.
    ScratchRegister scratch{std::string("api_direct_") +
                            testing::UnitTest::GetInstance()->current_test_info()->name()};
    RealClock clock;
    std::unique_ptr<Api> api;
    uint32_t sessionId = 0, privateKey = 0, tick = 0x100;
};

TEST_F(ApiDirect, ALoginNeedsTheRightPasswordAndOpensASignedSession) {
    EXPECT_EQ(Login("ДЕМО", "wrong").status, 403);
    // A request without a signature is refused even for a patient the organisation owns.
    EXPECT_EQ(Answer("GET", "root/Patients/1").status, 403);  // unsigned
    ASSERT_EQ(Login("ДЕМО", "DEMO").status, 200);
    EXPECT_EQ(Signed("GET", "root/Patients/1").status, 200);
}

TEST_F(ApiDirect, AnOrganisationListsAndRetrievesOnlyItsOwnPatients) {
    ASSERT_EQ(Login("ДЕМО", "DEMO").status, 200);
    const ApiResponse list = Signed("GET", "root/Patients?select=ID&sort=ID");
    EXPECT_EQ(list.status, 200);
    // Only IDs 1 and 3 come back, the organisation's own patients.
    EXPECT_EQ(list.body, "[{\"ID\":1},{\"ID\":3}]\n");
    const ApiResponse own = Signed("GET", "root/Patients/1");
    EXPECT_EQ(own.status, 200);
    EXPECT_FALSE(own.etag.empty());
    ASSERT_TRUE(own.readEvent);  // the answer waits for its read to be recorded
    EXPECT_EQ(own.readEvent->rowId, 1);
    // Another organisation's patient answers 404, as if it were absent, not 403.
    EXPECT_EQ(Signed("GET", "root/Patients/2").status, 404);
}

TEST_F(ApiDirect, RefusedWritesChangeNothing) {
    ASSERT_EQ(Login("ДЕМО", "DEMO").status, 200);
    const ApiResponse foreign = Signed("POST", "root/Patients", R"({"Fam":"Я","MO":37})");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_NE(foreign.body.find("patients of another organisation"), std::string::npos);
    // An update of another organisation's patient answers 200 as if absent. The administrator's
    // read below shows its Fam unchanged.
    EXPECT_EQ(Signed("PUT", "root/Patients/2", R"({"Fam":"ЧУЖОЙ"})").status, 200);  // as absent
    EXPECT_EQ(Signed("POST", "root/Patients", "not json").status, 400);
    ASSERT_EQ(Login("Admin", "admin-pass").status, 200);
    EXPECT_EQ(Signed("GET", "root/Patients?select=Fam&where=ID=2").body,
              "[{\"Fam\":\"ПЕТРОВА\"}]\n");
}

}  // namespace
}  // namespace server
