// The access log's queue of read events on a register of its own.
#include <gtest/gtest.h>

#include <thread>

#include "server/access_log.h"
#include "server/checkpointer.h"
#include "server/database.h"
#include "tests/server/scratch_register.h"

namespace server {
namespace {

// A full queue holds readers back, then refuses them; nothing queued is ever lost.
TEST(AccessLogTest, AFullQueueWaitsThenRefusesAndLosesNothing) {
    const ScratchRegister scratch("access-log-test");
    const std::string& path = scratch.path;
    DbHandle other = OpenDatabase(path, false);
    const auto reads = [&] {
        Statement count(other.get(), "SELECT count(*) FROM Audit WHERE Action = 'read'");
        count.Step();
        return count.Int(0);
    };
    const auto event = [](int64_t id) {
        return AuditEvent{SystemClock::now(), {"ДЕМО", 1, "127.0.0.1"}, "Patients", id, "read"};
    };
    Checkpointer checkpointer(path);
    AccessLog log(path,
                  {.maxQueued = 2,
                   .batch = 100,
                   .delay = std::chrono::milliseconds(10),
                   .maxWait = std::chrono::milliseconds(1000)},
                  checkpointer);
    Exec(other.get(), "BEGIN IMMEDIATE");  // the writer waits for the lock
    EXPECT_TRUE(log.Record(event(1)));
    EXPECT_TRUE(log.Record(event(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both taken into a batch
    EXPECT_TRUE(log.Record(event(3)));
    EXPECT_TRUE(log.Record(event(4)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(log.Record(event(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    Exec(other.get(), "COMMIT");
    EXPECT_TRUE(log.Record(event(6)));  // room again once the batch is written
    log.Stop();
    EXPECT_EQ(reads(), 5);
    EXPECT_FALSE(log.Record(event(7)));
    Statement ids(other.get(), "SELECT group_concat(RowID) FROM Audit");
    ids.Step();
    EXPECT_EQ(ids.Text(0), "1,2,3,4,6");
}

}  // namespace
}  // namespace server
