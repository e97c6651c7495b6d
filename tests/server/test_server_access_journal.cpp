// The journal of reads beside a register, and its move into the audit trail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "server/store/access_journal.h"
#include "server/store/audit.h"
#include "server/store/checkpointer.h"
#include "server/store/database.h"
#include "tests/server/scratch_register.h"

namespace server {
namespace {

using SteadyClock = std::chrono::steady_clock;

// While the trail cannot take events the journal grows up to its bound, then refuses them;
// nothing it took is lost, and a journal fully moved starts a new generation.
TEST(AccessJournalTest, AFullJournalRefusesAndLosesNothingItTook) {
    using Outcome = AccessJournal::Outcome;
    const ScratchRegister scratch("access-journal-test");
    const std::string& path = scratch.path;
    DbHandle other = OpenDatabase(path, false);
    const auto text = [&](const char* sql) {
        Statement query(other.get(), sql);
        query.Step();
        return query.Text(0);
    };
    const auto event = [](int64_t id) {
        return AuditEvent{SystemClock::now(), {"ДЕМО", 1, "127.0.0.1"}, "Patients", id, "read"};
    };
    Checkpointer checkpointer(path);
    // Room for the header and three records of about 50 bytes.
    AccessJournal journal(path,
                          {.renewBytes = 100,
                           .maxBytes = 200,
                           .moveBatch = 100,
                           .moveDelay = std::chrono::milliseconds(1)},
                          checkpointer);
    const auto append = [&](int64_t id) {
        std::promise<Outcome> outcome;
        journal.Append(event(id), [&](Outcome o) { outcome.set_value(o); });
        return outcome.get_future().get();
    };
    Exec(other.get(), "BEGIN IMMEDIATE");  // the trail waits for the lock
    for (int64_t id : {1, 2, 3}) EXPECT_EQ(append(id), Outcome::Durable) << id;
    EXPECT_EQ(append(4), Outcome::TooFar);
    EXPECT_EQ(journal.Waiting(), 3u);
    Exec(other.get(), "COMMIT");
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (journal.Waiting() > 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string generation = text("SELECT Generation FROM AuditJournal");
    EXPECT_EQ(append(5), Outcome::Durable);  // in the new generation, room again
    journal.Stop();
    EXPECT_EQ(append(6), Outcome::Stopped);
    EXPECT_EQ(text("SELECT group_concat(RowID) FROM Audit"), "1,2,3,5");
    EXPECT_NE(text("SELECT Generation FROM AuditJournal"), generation);
}

// Appends from several readers at once, each trying first to write its own event at once as
// the server does, while the journal starts anew again and again (the appends pausing for each
// new file): every event reaches the trail, once.
TEST(AccessJournalTest, RenewalsUnderSteadyAppendsKeepEveryEventOnce) {
    const ScratchRegister scratch("access-journal-steady-test");
    Checkpointer checkpointer(scratch.path);
    AccessJournal journal(scratch.path,
                          {.renewBytes = 1000, .moveDelay = std::chrono::milliseconds(1)},
                          checkpointer);
    std::atomic<int> durable{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader)
        readers.emplace_back([&, reader] {
            for (int64_t i = 1; i <= 200; ++i) {
                const AuditEvent event{SystemClock::now(),
                                       {"ДЕМО", 1, "127.0.0.1"},
                                       "Patients",
                                       reader * 1000 + i,
                                       "read"};
                if (const auto outcome = journal.TryAppendNow(event)) {
                    durable += *outcome == AccessJournal::Outcome::Durable;
                    continue;
                }
                std::promise<void> done;
                journal.Append(event, [&](AccessJournal::Outcome outcome) {
                    durable += outcome == AccessJournal::Outcome::Durable;
                    done.set_value();
                });
                done.get_future().wait();
            }
        });
    for (std::thread& reader : readers) reader.join();
    journal.Stop();
    EXPECT_EQ(durable, 800);
    DbHandle db = OpenDatabase(scratch.path, false);
    Statement count(db.get(),
                    "SELECT count(*), count(DISTINCT RowID) FROM Audit WHERE Action = 'read'");
    count.Step();
    EXPECT_EQ(count.Int(0), 800);
    EXPECT_EQ(count.Int(1), 800);
}
// An append writes into room written ahead, so that its sync carries no change of the file's
// length; the room grows again before it runs out, and a journal ending in room is read back
// at the next start without a word of damage.
TEST(AccessJournalTest, AppendsWriteIntoRoomWrittenAhead) {
    const ScratchRegister scratch("access-journal-room-test");
    const std::string file = AccessJournal::PathFor(scratch.path);
    const auto length = [&] {
        struct stat status {};
        EXPECT_EQ(stat(file.c_str(), &status), 0);
        return static_cast<size_t>(status.st_size);
    };
    Checkpointer checkpointer(scratch.path);
    const AccessJournal::Limits limits{.moveDelay = std::chrono::milliseconds(1),
                                       .roomBytes = 4096};
    auto journal = std::make_unique<AccessJournal>(scratch.path, limits, checkpointer);
    const auto append = [&](int64_t id) {
        std::promise<AccessJournal::Outcome> outcome;
        journal->Append({SystemClock::now(), {"ДЕМО", 1, "127.0.0.1"}, "Patients", id, "read"},
                        [&](AccessJournal::Outcome o) { outcome.set_value(o); });
        return outcome.get_future().get();
    };
    const size_t ahead = length();
    EXPECT_GE(ahead, limits.roomBytes);
    for (int64_t id = 1; id <= 10; ++id) ASSERT_EQ(append(id), AccessJournal::Outcome::Durable);
    EXPECT_EQ(length(), ahead);
    for (int64_t id = 11; id <= 300; ++id) ASSERT_EQ(append(id), AccessJournal::Outcome::Durable);
    EXPECT_GT(length(), ahead);
    journal->Stop();
    journal.reset();
    testing::internal::CaptureStderr();
    journal = std::make_unique<AccessJournal>(scratch.path, limits, checkpointer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(append(301), AccessJournal::Outcome::Durable);
    journal->Stop();
    DbHandle db = OpenDatabase(scratch.path, false);
    Statement count(db.get(), "SELECT count(DISTINCT RowID) FROM Audit WHERE Action = 'read'");
    count.Step();
    EXPECT_EQ(count.Int(0), 301);
}

// A lone reader's event is written on the reader's own thread, durable when the call returns
// and moved into the trail like any other; once the appends have stopped it is refused.
TEST(AccessJournalTest, ALoneAppendIsWrittenAtOnceOnTheReadersThread) {
    const ScratchRegister scratch("access-journal-now-test");
    Checkpointer checkpointer(scratch.path);
    AccessJournal journal(scratch.path, {.moveDelay = std::chrono::milliseconds(1)}, checkpointer);
    const auto event = [](int64_t id) {
        return AuditEvent{SystemClock::now(), {"ДЕМО", 1, "127.0.0.1"}, "Patients", id, "read"};
    };
    EXPECT_EQ(journal.TryAppendNow(event(7)), AccessJournal::Outcome::Durable);
    journal.StopAppending();
    EXPECT_EQ(journal.TryAppendNow(event(8)), AccessJournal::Outcome::Stopped);
    journal.Stop();
    DbHandle db = OpenDatabase(scratch.path, false);
    Statement rows(db.get(), "SELECT group_concat(RowID) FROM Audit WHERE Action = 'read'");
    rows.Step();
    EXPECT_EQ(rows.Text(0), "7");
}

}  // namespace
}  // namespace server
