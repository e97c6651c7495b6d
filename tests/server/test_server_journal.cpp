// The journal of reads: no card is answered before its read event is on disk, a crash or
// kill -9 at any step loses no event and moves none twice, a full disk refuses the card, and
// the reader of the journal's records takes nothing it did not write.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/api/json_writer.h"
#include "server/store/database.h"
#include "server/store/journal_records.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

using server::DecodeJournalRecord;
using server::JournalRecord;
using Status = JournalRecord::Status;

server::AuditEvent Event(std::string logon, int64_t mo, std::string address, int64_t row) {
    return {server::SystemClock::time_point(std::chrono::milliseconds(1715000000123)),
            {std::move(logon), mo, std::move(address)},
            "Patients",
            row,
            "read"};
}

std::string Encoded(const server::AuditEvent& event) {
    std::string bytes;
    server::AppendJournalRecord(bytes, event);
    return bytes;
}

// Whatever the server writes, it reads back: odd names and addresses are made fit on writing.
TEST(JournalRecords, WhatIsWrittenIsReadBack) {
    struct Case {
        server::AuditEvent event;
        std::string logon, address;  // as read back
    };
    std::string longName;  // 300 bytes, longer than any account's name
    for (int i = 0; i < 150; ++i) longName += "Ж";
    const std::string tooLong = std::string(399, 'a') + "Ж";
    const Case cases[] = {
        {Event("ДЕМО", 1, "127.0.0.1", 3), "ДЕМО", "127.0.0.1"},
        {Event("", 0, "::1", 1), "", "::1"},
        {Event(longName, -5, "fe80::1", 2147483647), longName, "fe80::1"},
        {Event(tooLong, 1, "127.0.0.1", 9), std::string(399, 'a'), "127.0.0.1"},
        {Event("bad\xff", 1, "1.2.3.4; DROP", 4), server::ValidUtf8("bad\xff"), "?"},
    };
    for (const Case& c : cases) {
        const std::string bytes = Encoded(c.event);
        const JournalRecord record = DecodeJournalRecord(bytes);
        ASSERT_EQ(record.status, Status::Ok) << c.logon;
        EXPECT_EQ(record.bytes, bytes.size());
        EXPECT_EQ(record.event.actor.logonName, c.logon);
        EXPECT_EQ(record.event.actor.address, c.address);
        EXPECT_EQ(record.event.actor.mo, c.event.actor.mo);
        EXPECT_EQ(record.event.rowId, c.event.rowId);
        EXPECT_EQ(record.event.time, c.event.time);
        EXPECT_EQ(DecodeJournalRecord(std::string_view(bytes).substr(0, bytes.size() - 1)).status,
                  Status::Incomplete);
    }
}

TEST(JournalRecords, AChangedOrCraftedRecordIsRefused) {
    const std::string good = Encoded(Event("ДЕМО", 1, "127.0.0.1", 3));
    const auto changed = [&](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // A record whose checksum is right but whose values are not, as a crafted file holds:
    // byte `at` of the payload set to `value`, the checksum made anew.
    const auto resealed = [&](size_t at, char value) {
        std::string payload = good.substr(8);
        payload[at] = value;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(payload.data()),
                                static_cast<uInt>(payload.size()));
        std::string sealed = good.substr(0, 4);
        for (int i = 0; i < 4; ++i) sealed += static_cast<char>((crc >> (8 * i)) & 0xFF);
        return sealed + payload;
    };
    const std::string cases[] = {
        changed(12, 'x'),                           // a byte of the payload
        changed(4, 0),                              // the checksum
        changed(0, 3),                              // a length shorter than the fixed fields
        changed(3, 0x7F),                           // a length past any record
        Encoded(Event("ДЕМО", 1, "127.0.0.1", 0)),  // no row number
        Encoded(Event("ДЕМО", 1, "127.0.0.1", -1)),
        resealed(7, 0x7F),               // a time past the year 9999
        resealed(7, '\x80'),             // a time before 1970
        resealed(25, 0x7F),              // a name longer than the record
        resealed(26, '\xFF'),            // a name that is no UTF-8
        resealed(good.size() - 9, 'g'),  // an address that is no address
    };
    for (const std::string& bytes : cases)
        EXPECT_EQ(DecodeJournalRecord(bytes).status, Status::Damaged);
}

TEST(JournalRecords, TheHeaderNamesItsGeneration) {
    const server::JournalGeneration generation = server::NewJournalGeneration();
    const std::string header = server::EncodeJournalHeader(generation);
    ASSERT_EQ(header.size(), server::kJournalHeaderBytes);
    EXPECT_EQ(server::DecodeJournalHeader(header), generation);
    EXPECT_NE(server::NewJournalGeneration(), generation);
    for (size_t at : {0ul, 10ul, header.size() - 1}) {
        std::string changed = header;
        changed[at] ^= 1;
        EXPECT_FALSE(server::DecodeJournalHeader(changed)) << at;
    }
    EXPECT_FALSE(server::DecodeJournalHeader(header.substr(0, 20)));
}

// The small register with patients 10..209 of organisation 1 besides.
std::unique_ptr<ServerProcess> StartWithPatients() {
    auto server = StartSmallRegister();
    if (server)
        server->ExecSql(
            "WITH RECURSIVE n(x) AS (SELECT 10 UNION ALL SELECT x + 1 FROM n WHERE x < 209) "
            "INSERT INTO Patients (ID, Fam, MO) SELECT x, 'ПАЦИЕНТ' || x, 1 FROM n");
    return server;
}

std::string ReadRows(const ServerProcess& server) {
    return server.QueryRows(
        "SELECT RowID, count(*) FROM Audit WHERE Action = 'read' GROUP BY RowID ORDER BY RowID");
}

void KillHard(ServerProcess& server) {
    kill(server.Pid(), SIGKILL);
    server.Stop();  // reaps it
}

// Killed while the trail cannot take the events (its write lock held), the server answered
// the cards from the journal alone; the next start moves them, and a kill after the move does
// not move them again.
TEST(ReadJournal, AKillAtEitherStepLosesNoEventAndMovesNoneTwice) {
    auto server = StartWithPatients();
    ASSERT_TRUE(server);
    {
        auto demo = LoggedIn(*server, "ДЕМО");
        ASSERT_TRUE(demo);
        server::DbHandle db = server::OpenDatabase(server->DbPath(), false);
        server::Exec(db.get(), "BEGIN IMMEDIATE");
        for (int id = 10; id < 20; ++id)
            ASSERT_EQ(demo->Call("GET", "root/Patients/" + std::to_string(id)).status, 200);
        KillHard(*server);
        server::Exec(db.get(), "ROLLBACK");
    }
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Audit WHERE Action = 'read'"), 0);
    const std::string journal = server->DbPath() + "-reads";
    struct stat file {};
    ASSERT_EQ(stat(journal.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    server->Start();  // moves them at its start
    std::string expected;
    for (int id = 10; id < 20; ++id) expected += std::to_string(id) + "|1\n";
    EXPECT_EQ(ReadRows(*server), expected);
    auto demo = LoggedIn(*server, "ДЕМО");
    ASSERT_TRUE(demo);
    ASSERT_EQ(demo->Call("GET", "root/Patients/20").status, 200);
    for (int i = 0; i < 300 && server->QueryInt("SELECT count(*) FROM Audit WHERE RowID = 20") == 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    KillHard(*server);  // moved and marked, not yet a new generation
    server->Start();
    EXPECT_EQ(ReadRows(*server), expected + "20|1\n");
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(ReadRows(*server), expected + "20|1\n");
}

// Reads of distinct patients while the server is killed at random moments: every card
// answered has its event, and none is there twice.
TEST(ReadJournal, EveryCardAnsweredBeforeAKillHasItsEventOnce) {
    auto server = StartWithPatients();
    ASSERT_TRUE(server);
    std::mt19937 random(17);
    std::set<int> answered;
    int next = 10;
    for (int round = 0; round < 5 && next < 200; ++round) {
        std::atomic<bool> killed{false};
        std::thread reader([&] {
            auto demo = LoggedIn(*server, "ДЕМО");
            if (!demo) return;
            while (!killed && next < 210) {
                const int id = next++;
                if (demo->Call("GET", "root/Patients/" + std::to_string(id)).status == 200)
                    answered.insert(id);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        killed = true;
        KillHard(*server);
        reader.join();
        server->Start();
    }
    ASSERT_GT(answered.size(), 10u);
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(server->QueryInt("SELECT count(*) - count(DISTINCT RowID) FROM Audit WHERE "
                               "Action = 'read'"),
              0);
    for (int id : answered)
        EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Audit WHERE Action = 'read' AND RowID = " +
                                   std::to_string(id)),
                  1)
            << id;
}

// A journal that cannot grow (here a file size limit set on the running server, as a full
// disk does) refuses the card with 507 and records nothing for it; once it can, cards are
// answered again, and every one answered has its event.
TEST(ReadJournal, AFullDiskRefusesTheCardAndKeepsEveryEventOfTheAnswered) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    auto demo = LoggedIn(*server, "ДЕМО");
    ASSERT_TRUE(demo);
    rlimit before{};
    ASSERT_EQ(prlimit(server->Pid(), RLIMIT_FSIZE, nullptr, &before), 0);
    rlimit full = before;
    full.rlim_cur = 200;  // the journal's header and a few records
    ASSERT_EQ(prlimit(server->Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
    int served = 0;
    HttpResponse refused;
    for (int i = 0; i < 10; ++i) {
        const HttpResponse answer = demo->Call("GET", "root/Patients/1");
        if (answer.status == 200)
            ++served;
        else
            refused = answer;
    }
    EXPECT_LT(served, 10);
    EXPECT_EQ(refused.status, 507);
    EXPECT_NE(refused.body.find("на диске сервера нет места"), std::string::npos) << refused.body;
    ASSERT_EQ(prlimit(server->Pid(), RLIMIT_FSIZE, &before, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(demo->Call("GET", "root/Patients/3").status, 200);
        ++served;
    }
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Audit WHERE Action = 'read'"), served);
}

// A journal another server holds, or one no server wrote, stops the start with a message
// naming it.
TEST(ReadJournal, AJournalNotItsOwnStopsTheStart) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    std::string held;
    EXPECT_EQ(
        server->RunCommand({"serve", "--db", server->DbPath(), "--host", "nowhere"}, "", &held), 1);
    EXPECT_NE(held.find("held by another velorum-server"), std::string::npos) << held;
    EXPECT_EQ(server->Stop(), 0);
    const std::string journal = server->DbPath() + "-reads";
    FILE* file = fopen(journal.c_str(), "wb");
    ASSERT_TRUE(file);
    fputs("not a journal of reads, but long enough for a header", file);
    fclose(file);
    std::string output;
    // An address it cannot serve, should it start all the same.
    EXPECT_EQ(
        server->RunCommand({"serve", "--db", server->DbPath(), "--host", "nowhere"}, "", &output),
        1);
    EXPECT_NE(output.find(journal), std::string::npos) << output;
}

}  // namespace
}  // namespace servertest
