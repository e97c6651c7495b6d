// The session store on a clock moved by hand: time-outs that end idle sessions and slide on
// with use, each group's own time-out, the account's share of sessions; and the rights text
// a session carries.
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "orm/protocol.h"
#include "server/api/sessions.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// Each test builds its own ManualClock and SessionStore, creates sessions through ClientSession
// and moves the clock by hand to see which sessions Verify still accepts. The rights test only
// parses strings and asks Allows.
constexpr std::string_view kPasswordHash = "0123456789abcdef";

// One login's session as its client holds it: signs each request with the next tick.
struct ClientSession {
    // The id is the key's leading digits; the private key comes from the whole key and the hash
    // given to Create.
    ClientSession(SessionStore& store, int64_t account, int timeoutMinutes) : store(store) {
        SessionInfo info;
        info.userId = account;
        info.logonName = "user" + std::to_string(account);
        const SessionStore::Created created = store.Create(info, kPasswordHash, timeoutMinutes);
        std::from_chars(created.sessionKey.data(),
                        created.sessionKey.data() + created.sessionKey.size(), id);
        privateKey = orm::SessionPrivateKey(created.sessionKey, kPasswordHash);
    }
    // Whether the store takes the next signed request.
    bool Use() {
        SessionInfo info;
        size_t signedLength = 0;
        // Pre-increment: the first request carries tick 1, and each later one carries a higher
        // tick.
        const std::string url = orm::SignUrl("root/MO", id, privateKey, ++tick);
        return store.Verify(url, info, signedLength) == SessionStore::Check::Ok;
    }
    SessionStore& store;
    uint32_t id = 0, privateKey = 0, tick = 0;
};

TEST(SessionsTest, AnIdleSessionEndsAfterItsTimeOutOneInUseSlidesOn) {
    ManualClock clock;
    SessionStore store(clock);
    ClientSession idle(store, 1, 2), busy(store, 1, 2);
    // Four uses 50 s apart reach 200 s, past idle's 120 s time-out, while each use restarts busy's
    // count.
    for (int step = 0; step < 4; ++step) {
        clock.Advance(50s);
        EXPECT_TRUE(busy.Use()) << step;
    }
    EXPECT_FALSE(idle.Use());
    EXPECT_FALSE(idle.Use()) << "an ended session stays ended";
    EXPECT_TRUE(busy.Use());
    ClientSession fresh(store, 2, 2);
    clock.Advance(2min);
    EXPECT_TRUE(fresh.Use()) << "at its time-out the session still holds";
    // The last use restarted the count, and only passing 2 min ends it.
    clock.Advance(2min + 1ns);
    EXPECT_FALSE(fresh.Use());
}

TEST(SessionsTest, EachSessionKeepsItsGroupsTimeOut) {
    ManualClock clock;
    SessionStore store(clock);
    ClientSession shortOne(store, 1, 1), longOne(store, 2, 10), unset(store, 3, 0);
    clock.Advance(2min);
    EXPECT_FALSE(shortOne.Use());
    EXPECT_TRUE(longOne.Use());
    // 2 + 58 min puts unset, created with 0, exactly at the one-hour default, which still holds.
    clock.Advance(58min);
    EXPECT_TRUE(unset.Use()) << "a group without a time-out gets an hour";
    clock.Advance(60min + 1ns);
    EXPECT_FALSE(unset.Use());
}

TEST(SessionsTest, ANewSessionPastTheAccountsShareEndsItsIdlestOne) {
    ManualClock clock;
    // With a share of two sessions per account, creating third ends one of first and second.
    SessionStore store(clock, 2);
    ClientSession first(store, 1, 60), second(store, 1, 60), other(store, 2, 60);
    clock.Advance(1s);
    EXPECT_TRUE(first.Use());  // the second is now the one used least recently
    ClientSession third(store, 1, 60);
    EXPECT_TRUE(first.Use());
    EXPECT_FALSE(second.Use());
    EXPECT_TRUE(third.Use());
    EXPECT_TRUE(other.Use()) << "another account keeps its own";
}

TEST(AccessRightsTest, ParsesTheDefaultGroups) {
    // As these asserts read it, flags come first, then each verb from Get to Delete lists numbers
    // and ranges closed by a 0; a listed n covers index n-1, so 1-256 allows 0 to 255.
    const AccessRights admin = AccessRights::Parse("47,1-256,0,1-256,0,1-256,0,1-256,0");
    EXPECT_EQ(admin.flags, 47);
    for (Verb verb : {Verb::Get, Verb::Post, Verb::Put, Verb::Delete}) {
        EXPECT_TRUE(admin.Allows(verb, 0));
        EXPECT_TRUE(admin.Allows(verb, 255));
        EXPECT_FALSE(admin.Allows(verb, 256));
    }
    const AccessRights user = AccessRights::Parse("14,3-256,0,3-256,0,3-256,0,3-256,0");
    EXPECT_FALSE(user.Allows(Verb::Get, 0));
    EXPECT_FALSE(user.Allows(Verb::Put, 1));
    EXPECT_TRUE(user.Allows(Verb::Delete, 6));
    const AccessRights guest = AccessRights::Parse("0,3-256,0,0,0,0");
    EXPECT_TRUE(guest.Allows(Verb::Get, 2));
    for (Verb verb : {Verb::Post, Verb::Put, Verb::Delete}) EXPECT_FALSE(guest.Allows(verb, 6));
    // Get lists 3, 5 and 7-8, so index 4 is allowed and index 5 is not; Post lists only 7,
    // covering index 6.
    const AccessRights some = AccessRights::Parse("0,3,5,7-8,0,7,0,0,0");
    EXPECT_TRUE(some.Allows(Verb::Get, 4));
    EXPECT_FALSE(some.Allows(Verb::Get, 5));
    EXPECT_TRUE(some.Allows(Verb::Post, 6));
    // Empty text grants nothing.
    EXPECT_FALSE(AccessRights::Parse("").Allows(Verb::Get, 2));
}

}  // namespace
}  // namespace server
