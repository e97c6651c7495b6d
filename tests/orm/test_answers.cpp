// The readers of the server's small answers: the forms the protocol gives, and the bound
// on nesting that keeps a hostile answer from exhausting the stack.
#include <gtest/gtest.h>

#include "orm/answers.h"
#include "orm/json.h"
#include "orm/json_document.h"
#include "orm/model.h"

using namespace orm;

namespace {

// An error body whose "n" member nests `depth` levels in all (the body itself included).
std::string ErrorNested(unsigned depth) {
    return "{\"errorText\":\"x\",\"n\":" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

}  // namespace

TEST(Answers, ReadTheProtocolsForms) {
    EXPECT_EQ(LoginNonce("{\"result\":\"abc\",\"x\":1}"), "abc");
    EXPECT_EQ(LoginNonce("{\"result\":7}"), "");
    EXPECT_EQ(ErrorText("{\"errorCode\":403,\"errorText\":\"Forbidden\"}"), "Forbidden");
    EXPECT_TRUE(IsAccessRefusal("{\"errorText\":\"Forbidden: no rights\"}"));
    EXPECT_FALSE(IsAccessRefusal("{\"errorText\":\"Authentication Failed\"}"));

    std::tm moment{};  // 2026-12-14 05:56:42 UTC, the value the protocol note gives
    moment.tm_year = 126;
    moment.tm_mon = 11;
    moment.tm_mday = 14;
    moment.tm_hour = 5;
    moment.tm_min = 56;
    moment.tm_sec = 42;
    const std::time_t now = timegm(&moment);
    EXPECT_EQ(ServerClockOffset("136010423850", now), 0.0);
    EXPECT_EQ(ServerClockOffset(" 136010423850\r\n", now - 2), 2.0);
    for (const char* bad : {"", "12x", "0", "-1", "99999999999999999999999", "136010423850 1"})
        EXPECT_FALSE(ServerClockOffset(bad, now)) << bad;
}

TEST(Answers, NestingIsBoundedAtTheLimit) {
    EXPECT_EQ(ErrorText(ErrorNested(kMaxAnswerDepth)), "x");
    EXPECT_EQ(ErrorText(ErrorNested(kMaxAnswerDepth + 1)), "");
    TSQLMO mo;
    EXPECT_FALSE(RecordFromJson("{\"Name\":" + std::string(100000, '{'), mo));
    std::string why;
    EXPECT_FALSE(ReadSessionAnswer(std::string(100000, '['), why));
    EXPECT_EQ(why, "сервер прислал непонятный ответ на вход");
}

TEST(Answers, LoginAnswersMustBeUtf8) {
    EXPECT_EQ(LoginNonce("{\"result\":\"a\xff\"}"), "");
    std::string why;
    EXPECT_FALSE(ReadSessionAnswer("{\"result\":\"1+a\",\"logonname\":\"\xd0\"}", why));
}
