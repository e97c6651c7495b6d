// The statement pool on its own: shares of sessions and accounts, and refusals, their times
// on a clock moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "server/http/statement_pool.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// Waits until `done` reaches `count`, at most a few seconds.
bool WaitFor(const std::atomic<int>& done, int count) {
    for (int i = 0; i < 500 && done < count; ++i) std::this_thread::sleep_for(10ms);
    return done == count;
}

TEST(StatementPoolTest, RunsNoSessionOrAccountPastItsShare) {
    const RealClock clock;
    StatementPool pool(clock, {.threads = 4, .perSession = 1, .perAccount = 2, .maxWait = 5s});
    std::mutex mutex;
    std::map<uint32_t, int> sessions, sessionPeak;
    std::map<int64_t, int> accounts, accountPeak;
    std::atomic<int> done{0};
    for (int i = 0; i < 9; ++i) {
        const uint32_t session = static_cast<uint32_t>(i % 3 + 1);  // sessions 1 and 2: account 1
        const int64_t account = session == 3 ? 2 : 1;
        const auto count = [&, session, account](int step) {
            std::lock_guard lock(mutex);
            sessionPeak[session] = std::max(sessionPeak[session], sessions[session] += step);
            accountPeak[account] = std::max(accountPeak[account], accounts[account] += step);
        };
        ASSERT_TRUE(pool.Submit({session, account,
                                 [&, count] {
                                     count(1);
                                     std::this_thread::sleep_for(30ms);
                                     count(-1);
                                     ++done;
                                 },
                                 [] { ADD_FAILURE() << "refused"; }}));
    }
    ASSERT_TRUE(WaitFor(done, 9));
    for (const auto& [session, peak] : sessionPeak) EXPECT_EQ(peak, 1) << "session " << session;
    EXPECT_LE(accountPeak[1], 2);
}

// A queued request is refused when its wait is over, even while every thread is busy with a
// statement that takes far longer; once the pool stops, nothing more is taken.
TEST(StatementPoolTest, RefusesWhatWaitsTooLongWhileEveryThreadIsBusy) {
    ManualClock clock;
    StatementPool pool(clock, {.threads = 1, .perSession = 1, .perAccount = 1, .maxWait = 1h});
    std::atomic<bool> release{false};
    std::atomic<int> started{0}, ran{0}, refused{0};
    ASSERT_TRUE(pool.Submit({1, 1,
                             [&] {
                                 ++started;
                                 while (!release) std::this_thread::sleep_for(1ms);
                                 ++ran;
                             },
                             [&] { ++refused; }}));
    ASSERT_TRUE(WaitFor(started, 1));
    ASSERT_TRUE(pool.Submit({1, 1, [&] { ++ran; }, [&] { ++refused; }}));
    ASSERT_TRUE(pool.Submit({2, 2, [&] { ++ran; }, [&] { ++refused; }}));
    clock.Advance(1h - 1ns);
    pool.RefuseOverdue();
    EXPECT_EQ(refused, 0);
    clock.Advance(1ns);
    pool.RefuseOverdue();
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(ran, 0);
    release = true;
    EXPECT_TRUE(WaitFor(ran, 1));
    pool.Stop();
    EXPECT_FALSE(pool.Submit({1, 1, [&] { ++ran; }, [&] { ++refused; }}));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(refused, 2);
}

// On the machine's clock the pool's own thread refuses in time, without being asked.
TEST(StatementPoolTest, ItsWatchRefusesInTime) {
    const RealClock clock;
    StatementPool pool(clock, {.threads = 1, .perSession = 1, .perAccount = 1, .maxWait = 100ms});
    std::atomic<bool> release{false};
    std::atomic<int> ran{0}, refused{0};
    ASSERT_TRUE(pool.Submit({1, 1,
                             [&] {
                                 while (!release) std::this_thread::sleep_for(1ms);
                                 ++ran;
                             },
                             [&] { ++refused; }}));
    ASSERT_TRUE(pool.Submit({2, 2, [&] { ++ran; }, [&] { ++refused; }}));
    EXPECT_TRUE(WaitFor(refused, 1));
    EXPECT_EQ(ran, 0);
    release = true;
    EXPECT_TRUE(WaitFor(ran, 1));
}

}  // namespace
}  // namespace server
