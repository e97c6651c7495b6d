// Login handshake, signatures, sessions and the slow-down of failed logins against a real
// velorum-server.
#include <gtest/gtest.h>

#include "orm/protocol.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::Encode;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
using testsupport::Session;

class AuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server starts without demo data and stays stopped, so the two users are added before
        // it runs.
        server = std::make_unique<ServerProcess>(testsupport::ServerOptions{
            .demo = false, .fixtureSql = {}, .serveArgs = {}, .start = false});
        ASSERT_TRUE(server->AddUser("Admin", "Пароль1", "Admin"));
        ASSERT_TRUE(server->AddUser("User", "synopse", "User"));
        server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<ServerProcess> server;
};
// Defines the static member that the whole suite shares.
std::unique_ptr<ServerProcess> AuthTest::server;

TEST_F(AuthTest, TimestampIsTheServerClockWithoutSignature) {
    // The root and method names are matched without regard to case.
    for (const char* target : {"root/timestamp", "root/Timestamp", "ROOT/TIMESTAMP"}) {
        const HttpResponse response = server->Http("GET", target);
        ASSERT_EQ(response.status, 200) << target;
        EXPECT_NE(response.Header("Content-Type").find("text/plain"), std::string::npos);
        const uint64_t value = std::stoull(response.body);
        int y, mo, d, h, mi, s;
        // The body must be a TimeLog value that decodes, and it must be at most 4 behind the
        // test's own clock.
        ASSERT_TRUE(orm::DecodeTimeLog(value, y, mo, d, h, mi, s));
        EXPECT_LE(orm::TimeLogNowUtc() - value, uint64_t{4});
        EXPECT_FALSE(response.Header("Server-InternalState").empty());
    }
}

TEST_F(AuthTest, WrongRootIsNotFound) {
    EXPECT_EQ(server->Http("GET", "other/timestamp").status, 404);
}

TEST_F(AuthTest, StepOneAnswersANonceEvenForUnknownUsers) {
    for (const char* user : {"User", "nobody"}) {
        const HttpResponse response =
            server->Http("GET", std::string("root/auth?UserName=") + user + "&mcf=1");
        ASSERT_EQ(response.status, 200);
        // A known name and an unknown one both get {"result":""} with 64 characters inside, so the
        // answer is the same length either way.
        ASSERT_EQ(response.body.size(), std::string("{\"result\":\"\"}").size() + 64)
            << response.body;
    }
    // With no user name there is no step one, and the answer is 400.
    EXPECT_EQ(server->Http("GET", "root/auth").status, 400);
}

TEST_F(AuthTest, LoginAnswerCarriesSessionAndTimeout) {
    Session session(server->BaseUrl(), "Admin", "Пароль1");
    ASSERT_TRUE(session.Login()) << session.LoginResponse().body;
    EXPECT_EQ(session.LogonId(), 1);
    EXPECT_EQ(session.GroupId(), 1);
    EXPECT_EQ(session.TimeoutMinutes(), 10);
    EXPECT_EQ(session.StoredLogonName(), "Admin");
    EXPECT_EQ(session.Call("GET", "root/MO").status, 200);
}

// Both client styles: 1.18 (UserName, Password, ClientNonce; 64 hex nonce) and 2
// (username, password, clientnonce; "8hex_32hex").
TEST_F(AuthTest, BothClientStylesOfParameterNamesAndNonces) {
    struct Style {
        const char *user, *password, *nonce, *clientNonce;
    };
    for (const Style style :
         {Style{"UserName", "Password", "ClientNonce",
                "a1ddb9f41e1887efc820d2ee8b95854aa5a59f1e46a3deb8b16f590799f67e4f"},
          Style{"username", "password", "clientnonce",
                "06122C08_555898867212e0e3670393213f3524f5"}}) {
        testsupport::HttpClient client(server->BaseUrl());
        const HttpResponse step1 =
            client.Request("GET", std::string("root/auth?") + style.user + "=User");
        ASSERT_EQ(step1.status, 200);
        // Skips the 11 characters of {"result":" and takes the 64-character server nonce.
        const std::string nonce = step1.body.substr(11, 64);
        const std::string proof = orm::LoginProof("root", nonce, style.clientNonce, "User",
                                                  orm::PasswordHashHexa("synopse"));
        const HttpResponse step2 = client.Request(
            "GET", std::string("root/auth?") + style.user + "=User&" + style.password + "=" +
                       proof + "&" + style.nonce + "=" + style.clientNonce);
        EXPECT_EQ(step2.status, 200) << step2.body;
        EXPECT_NE(step2.body.find("\"logonname\":\"User\""), std::string::npos);
    }
}

// A 32-character client nonce is too short for a login, so the request gets a fresh nonce instead
// of a session.
TEST_F(AuthTest, ShortClientNonceIsTreatedAsStepOne) {
    const HttpResponse response =
        server->Http("GET", "root/auth?UserName=User&Password=" + std::string(64, 'a') +
                                "&ClientNonce=" + std::string(32, 'b'));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.find("logonid"), std::string::npos);
}

TEST_F(AuthTest, NameLookupIgnoresCaseButProofNeedsStoredSpelling) {
    Session typed(server->BaseUrl(), "user", "synopse");  // proof on the typed spelling
    EXPECT_FALSE(typed.Login());
    EXPECT_EQ(typed.LoginResponse().status, 403);
    EXPECT_NE(typed.LoginResponse().body.find("Invalid password"), std::string::npos);
}

TEST_F(AuthTest, SignatureFailuresAre403) {
    Session session(server->BaseUrl(), "User", "synopse");
    ASSERT_TRUE(session.Login());
    const std::string good = session.Sign("root/Patients/1");
    std::string tampered = good;
    // Changes the last character of the signature, so it no longer matches.
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    std::string otherUrl = good;
    // Points the signed URL at patient 2, which the signature does not cover.
    otherUrl.replace(otherUrl.find("/1?"), 3, "/2?");
    const std::string unknownSession =
        orm::SignUrl("root/Patients/1", session.SessionId() ^ 0x5555, session.PrivateKey(), 0x500);
    struct Case {
        const char* name;
        std::string target;
    };
    for (const Case& c :
         {Case{"none", "root/Patients/1"}, Case{"tampered", tampered}, Case{"other url", otherUrl},
          Case{"unknown session", unknownSession},
          Case{"short", "root/Patients/1?session_signature=1234"},
          Case{"leading slash signed",
               orm::SignUrl("/root/Patients/1", session.SessionId(), session.PrivateKey(), 0x500)
                   .substr(1)}}) {
        const HttpResponse response = session.Client().Request("GET", c.target);
        EXPECT_EQ(response.status, 403) << c.name;
        EXPECT_NE(response.body.find("\"errorCode\":403"), std::string::npos);
    }
    // The valid signature passes the check, so the request reaches the lookup.
    EXPECT_EQ(session.Client().Request("GET", good).status, 404);  // valid: no patient 1
}

TEST_F(AuthTest, StaleTickIsRefusedNewerAccepted) {
    Session session(server->BaseUrl(), "User", "synopse");
    ASSERT_TRUE(session.Login());
    session.tick = 1000;
    ASSERT_EQ(session.Call("GET", "root/MO").status, 200);
    session.tick = 990;  // 10 ticks back: inside the window
    EXPECT_EQ(session.Call("GET", "root/MO").status, 200);
    session.tick = 900;  // 100 ticks back
    EXPECT_EQ(session.Call("GET", "root/MO").status, 403);
    session.tick = 5000;  // far ahead, then normal ones are stale
    EXPECT_EQ(session.Call("GET", "root/MO").status, 200);
    // After 5000 was accepted, 1001 is 3999 ticks back, far outside the window.
    session.tick = 1001;
    EXPECT_EQ(session.Call("GET", "root/MO").status, 403);
}

TEST_F(AuthTest, ExtraParametersAfterTheSignatureAreIgnored) {
    Session session(server->BaseUrl(), "Admin", "Пароль1");
    ASSERT_TRUE(session.Login());
    const HttpResponse response =
        session.Client().Request("GET", session.Sign("root/AuthGroup") + "&where=ID%3D1");
    ASSERT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("\"ID\":5"), std::string::npos) << response.body;
}

TEST_F(AuthTest, LogoutEndsTheSessionOnlyForItsOwner) {
    Session a(server->BaseUrl(), "User", "synopse");
    Session b(server->BaseUrl(), "Admin", "Пароль1");
    ASSERT_TRUE(a.Login());
    ASSERT_TRUE(b.Login());
    // b signs a logout naming a's session: refused, a lives on.
    EXPECT_EQ(
        b.Call("GET", "root/auth?UserName=User&Session=" + std::to_string(a.SessionId())).status,
        403);
    EXPECT_EQ(a.Call("GET", "root/MO").status, 200);
    const HttpResponse logout = a.Logout();
    EXPECT_EQ(logout.status, 200);
    // A successful logout answers 200 with an empty body, and later calls on that session get 403.
    EXPECT_TRUE(logout.body.empty());
    EXPECT_EQ(a.Call("GET", "root/MO").status, 403);
    EXPECT_EQ(b.Call("GET", "root/MO").status, 200);
}

TEST_F(AuthTest, RepeatedFailuresSlowDownThatName) {
    ASSERT_TRUE(server->AddUser("Victim", "right", "User"));
    for (int i = 0; i < 6; ++i) {  // five are free, the sixth blocks the name for a second
        Session wrong(server->BaseUrl(), "Victim", "wrong");
        EXPECT_FALSE(wrong.Login());
    }
    Session right(server->BaseUrl(), "Victim", "right");
    // The name is still blocked after the six failures, so the correct password is refused too.
    EXPECT_FALSE(right.Login());  // refused without looking at the password
    EXPECT_NE(right.LoginResponse().body.find("too many"), std::string::npos);
    Session other(server->BaseUrl(), "User", "synopse");  // another name is not affected
    EXPECT_TRUE(other.Login());
}

}  // namespace
