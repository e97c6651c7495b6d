// Password guessing against a real velorum-server, from several loopback addresses: the
// throttle counts by the account reached and by the address, and never locks the owner out.
#include "tests/server/fixture.h"

namespace servertest {
namespace {

class LoginThrottleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<ServerProcess>(Options(false, false));
        for (const char* name : {"Victim1", "Victim2", "Victim3", "Victim4", "Attacker"})
            ASSERT_TRUE(server->AddUser(name, "right", "User"));
        server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }

    // The answer of login step 2.
    static HttpResponse Login(const std::string& name, const std::string& password,
                              const std::string& from) {
        Session session(server->BaseUrl(), name, password, from);
        session.Login();
        return session.LoginResponse();
    }
    static bool TooMany(const HttpResponse& response) {
        return response.status == 403 && response.body.find("too many") != std::string::npos;
    }
    static std::unique_ptr<ServerProcess> server;
};
std::unique_ptr<ServerProcess> LoginThrottleTest::server;

TEST_F(LoginThrottleTest, LeadingZerosReachTheSameAccountsCounter) {
    const std::string id = server->QueryText("SELECT ID FROM AuthUser WHERE LogonName = 'Victim1'");
    for (int zeros = 0; zeros < 6; ++zeros) {  // five are free, the sixth blocks the account
        const HttpResponse guess = Login(std::string(zeros, '0') + id, "guess", "127.0.0.2");
        EXPECT_EQ(guess.status, 403);
        EXPECT_FALSE(TooMany(guess)) << zeros;
    }
    EXPECT_TRUE(TooMany(Login("0000000" + id, "guess", "127.0.0.2")));
    EXPECT_TRUE(TooMany(Login("Victim1", "guess", "127.0.0.2")));
    // The owner, from an address that has not been failing, gets in.
    EXPECT_EQ(Login("Victim1", "right", "127.0.0.3").status, 200);
}

TEST_F(LoginThrottleTest, AnotherAccountsSuccessDoesNotClearTheAddress) {
    for (int guess = 1; guess <= 21; ++guess) {  // twenty are free, the 21st blocks the address
        EXPECT_FALSE(TooMany(Login("Nobody" + std::to_string(guess), "guess", "127.0.0.4")));
        if (guess % 4 == 0) {
            EXPECT_EQ(Login("Attacker", "right", "127.0.0.4").status, 200) << guess;
        }
    }
    EXPECT_TRUE(TooMany(Login("Attacker", "right", "127.0.0.4")));
    EXPECT_TRUE(TooMany(Login("Nobody22", "guess", "127.0.0.4")));
    EXPECT_EQ(Login("Attacker", "right", "127.0.0.5").status, 200);
}

TEST_F(LoginThrottleTest, TheOwnerGetsInWhileAnotherAddressIsLockedOut) {
    for (int guess = 0; guess < 30; ++guess) Login("Victim3", "guess", "127.0.0.6");
    EXPECT_TRUE(TooMany(Login("Victim3", "right", "127.0.0.6")));
    const HttpResponse owner = Login("Victim3", "right", "127.0.0.7");
    EXPECT_EQ(owner.status, 200) << owner.body;
}

// Status and text do not tell an unknown name from a wrong password, nor does the slow-down.
TEST_F(LoginThrottleTest, UnknownNamesAnswerLikeWrongPasswords) {
    struct Attempt {
        const char *name, *from;
    };
    const Attempt attempts[] = {
        {"Victim4", "127.0.0.8"}, {"NobodyAtAll", "127.0.0.9"}, {"99999", "127.0.0.10"}};
    std::vector<std::vector<HttpResponse>> answers(std::size(attempts));
    for (size_t i = 0; i < std::size(attempts); ++i)
        for (int guess = 0; guess < 7; ++guess)
            answers[i].push_back(Login(attempts[i].name, "guess", attempts[i].from));
    for (size_t i = 1; i < answers.size(); ++i) {
        for (size_t guess = 0; guess < answers[i].size(); ++guess) {
            EXPECT_EQ(answers[i][guess].status, answers[0][guess].status)
                << attempts[i].name << " #" << guess;
            EXPECT_EQ(answers[i][guess].body, answers[0][guess].body)
                << attempts[i].name << " #" << guess;
        }
    }
    EXPECT_TRUE(TooMany(answers[0].back()));
}

}  // namespace
}  // namespace servertest
