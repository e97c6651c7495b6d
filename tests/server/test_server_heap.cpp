// The heap that the answers of long lists leave behind goes back to the system once the
// server is quiet.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

// Returns the RssAnon value from /proc/<pid>/status in kB; stol skips the spaces after the
// eight-character label, and -1 means no such line was found.
long AnonymousKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
    return -1;
}

TEST(ServerHeap, WhatLongListsLeaveIsGivenBackOnceQuiet) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    // Forty thousand patients of organisation 1, so each list answer below is large enough to grow
    // the heap.
    server->ExecSql(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40000) "
        "INSERT INTO Patients (Fam, Im, Ot, Region, Locality, Street, MO) SELECT 'ФАМИЛИЯ' || x, "
        "'ИМЯ', 'ОТЧЕСТВО', 'ЦЕНТРАЛЬНЫЙ', 'ГОРОД', 'УЛИЦА', 1 FROM n");
    auto demo = LoggedIn(*server, "ДЕМО");
    ASSERT_TRUE(demo);
    // The baseline is taken after login, before any list is served.
    const long atRest = AnonymousKb(server->Pid());
    for (int list = 0; list < 3; ++list)
        ASSERT_EQ(demo->Call("GET", "root", "SELECT * FROM Patients WHERE MO = 1").status, 200);
    // 8 << 10 is 8192 kB, the growth allowed over the baseline.
    const long slack = 8 << 10;  // kB
    long after = AnonymousKb(server->Pid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Re-reads every 200 ms for up to ten seconds, stopping as soon as the heap is back within the
    // slack.
    while (after > atRest + slack && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = AnonymousKb(server->Pid());
    }
    EXPECT_LE(after, atRest + slack) << "kB at rest before the lists: " << atRest;
}

}  // namespace
}  // namespace servertest
