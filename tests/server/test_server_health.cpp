// What an administrator's monitor and `status` are told: the health answer, a damaged
// register refusing writes, backups that make room for themselves and failures on record.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/fixture.h"
#include "tests/server/small_disk.h"

namespace servertest {
namespace {

// The message a write refused on a damaged register must carry; the test looks for it as a
// substring of the answer's body.
constexpr const char* kDamaged =
    "Реестр на сервере поврежден: изменения не принимаются. Сообщите администратору.";

// The health answer once its integrity is no longer being checked.
HttpResponse HealthAfterCheck(const ServerProcess& server) {
    HttpResponse health;
    // Polls up to 200 times, 50 ms apart, so about ten seconds; if the check is still running
    // then, the last answer is returned all the same.
    for (int i = 0; i < 200; ++i) {
        health = server.Http("GET", "health");
        if (health.body.find("\"integrity\":\"checking\"") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return health;
}

// Reads the whole server.log from the server's directory into one string; if the file cannot be
// opened, nothing is read and the result is empty.
std::string ServerLog(const ServerProcess& server) {
    std::ifstream file(server.Dir() + "/server.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(HealthTest, TellsHowTheRegisterStandsWithoutLoginOrPatients) {
    const auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    const HttpResponse health = HealthAfterCheck(*server);
    EXPECT_EQ(health.status, 200);
    for (const char* part : {"\"canWrite\":true", "\"integrity\":\"ok\"", "\"diskFull\":false",
                             "\"freeBytes\":", "\"logBytes\":", "\"readEventsWaiting\":0",
                             "\"lastGoodBackup\":\"\"", "\"lastBackupFailed\":false"})
        EXPECT_NE(health.body.find(part), std::string::npos) << part << " in " << health.body;
    // The health answer is asked without a session and must carry no patient data, so a surname
    // from the register may not appear in it.
    EXPECT_EQ(health.body.find("ИВАНОВ"), std::string::npos);
}

// A page of the register broken on disk: the server reads what it can and refuses writes.
TEST(HealthTest, ADamagedRegisterIsReadButRefusesWrites) {
    ServerProcess server(Options(false, false, kSmallRegister));
    ASSERT_TRUE(server.AddUser("Admin", "admin-pass", "Admin"));
    // Page size and root page locate the first page of the Diagnose table: pages count from 1, so
    // with root 5 and pages of 4096 bytes the write lands at byte 16384.
    const int64_t page = server.QueryInt("PRAGMA page_size");
    const int64_t root =
        server.QueryInt("SELECT rootpage FROM sqlite_master WHERE name='Diagnose'");
    {
        // The stream lives in its own block so the damage is written and the file closed before
        // the server opens the register.
        std::fstream file(server.DbPath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((root - 1) * page);
        file.write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);  // no page type SQLite knows
    }
    server.Start();
    const HttpResponse health = HealthAfterCheck(server);
    EXPECT_EQ(health.status, 503);
    EXPECT_NE(health.body.find("\"integrity\":\"damaged\""), std::string::npos) << health.body;
    EXPECT_NE(health.body.find("\"canWrite\":false"), std::string::npos) << health.body;
    EXPECT_NE(ServerLog(server).find("the register is DAMAGED"), std::string::npos);

    Session admin(server.BaseUrl(), "Admin", "admin-pass");
    ASSERT_TRUE(admin.Login());
    // A patient card is still read, because the damage is confined to the Diagnose table's page.
    EXPECT_EQ(admin.Call("GET", "root/Patients/1").status, 200);
    const HttpResponse refused = admin.Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":1})");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find(kDamaged), std::string::npos) << refused.body;
    // Still the register's three patients: the refused POST stored nothing.
    EXPECT_EQ(server.QueryInt("SELECT count(*) FROM Patients"), 3);
}

// Backups of a register of some 300 KB each, taken every second into a small folder.
std::unique_ptr<ServerProcess> BackingUpInto(const std::string& folder, const char* keep) {
    // Each copy holds 300000 random bytes in the Options table, giving the size the backups are
    // measured by; the caller's `keep` is passed as the number of backups to keep.
    auto server = std::make_unique<ServerProcess>(
        Options(false, false,
                {kSmallRegister[0],
                 "INSERT INTO Options (Name, Value) VALUES "
                 "('filler', randomblob(300000))"},
                {"--backup-dir", folder, "--backup-every", "0.0003", "--backup-keep", keep}));
    server->Start();
    return server;
}

TEST(HealthTest, ScheduledBackupsRemoveTheOldestFirstWhenTheFolderLacksRoom) {
    SmallDisk disk("1m");  // room for three copies
    VELORUM_NEED_SMALL_DISK(disk);
    // Five copies are to be kept, more than the three that fit, so later backups succeed only if
    // the server removes the oldest ones first.
    const auto server = BackingUpInto(disk.Path("backups"), "5");
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const std::string log = ServerLog(*server);
    EXPECT_NE(log.find("lacks room for the next one"), std::string::npos) << log;
    EXPECT_EQ(log.find("scheduled backup failed"), std::string::npos) << log;
    // Making room counted as success, so health reports no failed backup.
    EXPECT_NE(HealthAfterCheck(*server).body.find("\"lastBackupFailed\":false"), std::string::npos);
}

TEST(HealthTest, AFailedBackupIsOnRecordForStatusAndHealth) {
    SmallDisk disk("128k");  // no room for one copy
    VELORUM_NEED_SMALL_DISK(disk);
    const auto server = BackingUpInto(disk.Path("backups"), "5");
    HttpResponse health;
    // Up to 100 tries, 100 ms apart, waiting for the first backup to fail.
    for (int i = 0; i < 100; ++i) {
        health = server->Http("GET", "health");
        if (health.body.find("\"lastBackupFailed\":true") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(health.body.find("\"lastBackupFailed\":true"), std::string::npos) << health.body;
    std::string status;
    EXPECT_EQ(server->RunCommand({"status", "--db", server->DbPath()}, "", &status), 0);
    // The failure's time is printed as a date, so the line begins with the century's digits.
    EXPECT_NE(status.find("last failed backup: 20"), std::string::npos) << status;
    EXPECT_NE(status.find("free space: "), std::string::npos) << status;
}

}  // namespace
}  // namespace servertest
