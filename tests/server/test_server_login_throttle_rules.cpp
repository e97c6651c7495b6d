// The login slow-down's rules on a clock moved by hand: the doubling and its end, the
// 15-minute memory, the owner's clean address, and the account's hourly ceiling.
#include <gtest/gtest.h>

#include <string>

#include "server/api/login_throttle.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccount = "#7";

struct ThrottleOnManualClock : ::testing::Test {
    // `count` failures of the account, each from an address of its own, `every` apart.
    void FailFromManyAddresses(int count, Clock::duration every) {
        for (int i = 0; i < count; ++i) {
            throttle.Failed(kAccount,
                            "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
            clock.Advance(every);
        }
    }
    ManualClock clock;
    LoginThrottle throttle{clock};
};

TEST_F(ThrottleOnManualClock, EachFailurePastTheFreeOnesDoublesTheAccountsWaitUpToItsLimit) {
    // The wait after the account's n-th failure from one address, and an address never used.
    const Clock::duration waits[] = {0s, 0s, 0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (size_t failure = 0; failure < std::size(waits); ++failure) {
        throttle.Failed(kAccount, "127.0.0.2");
        EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.2"), waits[failure]) << failure + 1;
        EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.3"), 0s) << failure + 1;
        EXPECT_EQ(throttle.Wait("#8", "127.0.0.2"), 0s) << failure + 1;
        if (waits[failure] == 0s) continue;
        clock.Advance(waits[failure] - 1ns);
        EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.2"), 1ns);
        clock.Advance(1ns);
        EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.2"), 0s) << "the wait ends";
    }
    throttle.Succeeded(kAccount);
    throttle.Failed(kAccount, "127.0.0.2");
    EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.2"), 0s) << "the right password clears it";
}

TEST_F(ThrottleOnManualClock, AnAddressGetsTwentyFreeFailuresThenDoublesUpToFiveMinutes) {
    for (int failure = 1; failure <= 20; ++failure) {
        throttle.Failed("?name" + std::to_string(failure), "127.0.0.4");
        EXPECT_EQ(throttle.AddressWait("127.0.0.4"), 0s) << failure;
    }
    const Clock::duration waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
    for (const Clock::duration wait : waits) {
        throttle.Failed("?other", "127.0.0.4");
        EXPECT_EQ(throttle.AddressWait("127.0.0.4"), wait);
        EXPECT_EQ(throttle.Wait("#9", "127.0.0.4"), wait) << "whichever account it tries";
        clock.Advance(wait);
    }
    EXPECT_EQ(throttle.AddressWait("127.0.0.4"), 0s);
    EXPECT_EQ(throttle.AddressWait("127.0.0.5"), 0s);
}

TEST_F(ThrottleOnManualClock, FailuresAreForgottenAfterFifteenMinutes) {
    for (int failure = 0; failure < 5; ++failure) throttle.Failed(kAccount, "127.0.0.2");
    clock.Advance(15min);
    throttle.Failed(kAccount, "127.0.0.2");
    EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.2"), 1s) << "still remembered at 15 minutes";
    clock.Advance(15min + 1ns);
    throttle.Failed(kAccount, "127.0.0.2");
    EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.2"), 0s) << "counted from one again";
}

// The account's wait holds an address for 15 minutes after its last failure.
TEST_F(ThrottleOnManualClock, AnAddressCountsAsFailingForFifteenMinutes) {
    throttle.Failed("#8", "127.0.0.6");
    clock.Advance(1min);
    throttle.Failed("#8", "127.0.0.7");
    clock.Advance(14min);
    for (int failure = 0; failure < 6; ++failure) throttle.Failed(kAccount, "127.0.0.8");
    clock.Advance(1ms);
    EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.6"), 0s);
    EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.7"), 1s - 1ms);
    EXPECT_EQ(throttle.Wait(kAccount, "127.0.0.8"), 1s - 1ms);
}

// Many addresses, each with few failures, never wait themselves; past 100 failures of the
// account within the hour every address waits 30 s after each failure, the owner's included.
TEST_F(ThrottleOnManualClock, PastTheHourlyCeilingEveryAddressWaitsAfterEachFailure) {
    FailFromManyAddresses(100, 30s);
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 0s) << "100 failures are within it";
    throttle.Failed(kAccount, "10.1.0.1");
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 30s);
    EXPECT_EQ(throttle.Wait("#8", "192.168.1.1"), 0s) << "another account";
    clock.Advance(30s);
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 0s);
    throttle.Succeeded(kAccount);  // the owner got in: the ceiling still counts the hour
    throttle.Failed(kAccount, "10.1.0.2");
    clock.Advance(10s);
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 20s);
    EXPECT_EQ(throttle.Wait(kAccount, "10.1.0.2"), 20s);
}

// The hour counts in steps of five minutes: a failure counts for 60 to 65 minutes.
TEST_F(ThrottleOnManualClock, TheCeilingForgetsFailuresOlderThanTheHour) {
    FailFromManyAddresses(100, 1s);
    clock.Advance(1h);
    throttle.Failed(kAccount, "10.1.0.1");
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 30s) << "the burst still counts";
    clock.Advance(65min);
    FailFromManyAddresses(100, 1s);
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 0s);
    throttle.Failed(kAccount, "10.1.0.1");
    EXPECT_EQ(throttle.Wait(kAccount, "192.168.1.1"), 30s);
}

}  // namespace
}  // namespace server
