// The checkpointer, which alone copies the log of a register's connections into its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "server/store/checkpointer.h"
#include "server/store/database.h"
#include "tests/server/scratch_register.h"

namespace server {
namespace {

// Whatever a watched connection commits reaches the register file, copied by the
// checkpointer alone, each time the log has grown by its threshold.
TEST(CheckpointerTest, CopiesTheCommitsOfWatchedConnectionsIntoTheRegister) {
    const ScratchRegister scratch("checkpointer-test");
    const std::string& path = scratch.path;
    Checkpointer checkpointer(path);
    DbHandle db = OpenDatabase(path, false);
    Exec(db.get(), "PRAGMA wal_autocheckpoint=0");  // the connection copies nothing itself
    checkpointer.Watch(db.get());
    const auto copiedInTime = [&](uintmax_t size) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::filesystem::file_size(path) < size &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::file_size(path) >= size;
    };
    // Commits of some 300 pages each: the fourth and the eighth take the log past 1000 more.
    for (const uintmax_t megabytes : {4, 8}) {
        for (int commit = 0; commit < 4; ++commit)
            Exec(db.get(),
                 "INSERT INTO Options (Name, Value) VALUES ('filler', randomblob(1200000))");
        EXPECT_TRUE(copiedInTime(megabytes * 1000000)) << megabytes << " MB";
    }
}

// Writes at full speed while client statements overlap, so that some statement always reads
// the log: the log still starts again from its beginning, within its bound.
TEST(CheckpointerTest, KeepsTheLogWithinItsBoundWhileStatementsAlwaysReadIt) {
    const ScratchRegister scratch("checkpointer-bound-test");
    const std::string& path = scratch.path;
    constexpr uintmax_t kBound = 8 << 20;
    Checkpointer checkpointer(
        path, {Durability::Normal, int64_t{kBound}, std::chrono::milliseconds(2000)});
    std::atomic<bool> done{false};
    const auto reader = [&](std::chrono::milliseconds offset) {
        DbHandle db = checkpointer.Connect();
        std::this_thread::sleep_for(offset);
        while (!done) {
            const Checkpointer::StatementTurn turn(checkpointer);
            Exec(db.get(), "BEGIN");
            Exec(db.get(), "SELECT count(*) FROM Options");  // holds its snapshot until COMMIT
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            Exec(db.get(), "COMMIT");
        }
    };
    std::thread first(reader, std::chrono::milliseconds(0)),
        second(reader, std::chrono::milliseconds(20));
    DbHandle writer = checkpointer.Connect();
    uintmax_t largest = 0;
    for (int commit = 0; commit < 400; ++commit) {  // 40 MB in all, five times the bound
        const Checkpointer::WriteTurn turn(checkpointer);
        Exec(writer.get(),
             "INSERT INTO Options (Name, Value) VALUES ('filler', randomblob(100000))");
        largest = std::max(largest, std::filesystem::file_size(path + "-wal"));
    }
    done = true;
    first.join();
    second.join();
    EXPECT_LE(largest, kBound);
    EXPECT_LE(checkpointer.LogBytes(), int64_t{kBound});
}

// Four writers at full speed and statements that hold their snapshot for most of their time
// limit, longer than a restart used to hold the writers: every write succeeds, and the log
// still stays within its bound, the writers waiting at their start for the restart.
TEST(CheckpointerTest, HoldsNewWritersNearTheBoundUntilTheLogRestarts) {
    const ScratchRegister scratch("checkpointer-writers-test");
    const std::string& path = scratch.path;
    constexpr uintmax_t kBound = 8 << 20;
    Checkpointer checkpointer(
        path, {Durability::Normal, int64_t{kBound}, std::chrono::milliseconds(4000)});
    std::atomic<bool> done{false};
    std::atomic<int> failedWrites{0};
    std::atomic<uintmax_t> largest{0};
    std::thread reader([&] {
        DbHandle db = checkpointer.Connect();
        while (!done) {
            const Checkpointer::StatementTurn turn(checkpointer);
            Exec(db.get(), "BEGIN");
            Exec(db.get(), "SELECT count(*) FROM Options");
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            Exec(db.get(), "COMMIT");
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            DbHandle db = checkpointer.Connect();
            for (int commit = 0; commit < 30; ++commit) {  // 12 MB in all, 1.5 times the bound
                const Checkpointer::WriteTurn turn(checkpointer);
                if (sqlite3_exec(db.get(),
                                 "BEGIN IMMEDIATE; INSERT INTO Options (Name, Value) VALUES "
                                 "('filler', randomblob(100000)); COMMIT",
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
                    ++failedWrites;
                    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
                }
                largest = std::max(largest.load(), std::filesystem::file_size(path + "-wal"));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_LE(largest, kBound);
}

}  // namespace
}  // namespace server
