// The statement pool on its own: shares of sessions and accounts, and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "server/statement_pool.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// Waits until `done` reaches `count`, at most a few seconds.
bool WaitFor(const std::atomic<int>& done, int count) {
    for (int i = 0; i < 500 && done < count; ++i) std::this_thread::sleep_for(10ms);
    return done == count;
}

TEST(StatementPoolTest, RunsNoSessionOrAccountPastItsShare) {
    StatementPool pool({.threads = 4, .perSession = 1, .perAccount = 2, .maxWait = 5s});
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

TEST(StatementPoolTest, RefusesWhatWaitsTooLongAndWhatWaitsAtTheStop) {
    StatementPool pool({.threads = 1, .perSession = 1, .perAccount = 1, .maxWait = 100ms});
    std::atomic<int> ran{0}, refused{0};
    const auto task = [&](std::chrono::milliseconds work) {
        return StatementPool::Task{1, 1,
                                   [&, work] {
                                       std::this_thread::sleep_for(work);
                                       ++ran;
                                   },
                                   [&] { ++refused; }};
    };
    ASSERT_TRUE(pool.Submit(task(400ms)));
    ASSERT_TRUE(pool.Submit(task(0ms)));  // same session: waits, and waits too long
    ASSERT_TRUE(WaitFor(refused, 1));
    ASSERT_TRUE(WaitFor(ran, 1));
    pool.Stop();
    EXPECT_FALSE(pool.Submit(task(0ms)));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(refused, 1);
}

// A queued request is refused when its wait is over, even while every thread is busy with
// statements that take far longer.
TEST(StatementPoolTest, RefusesInTimeWhileEveryThreadIsBusy) {
    StatementPool pool({.threads = 1, .perSession = 1, .perAccount = 1, .maxWait = 100ms});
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
