// Holding the server: held connections, slow readers, huge answers and long statements,
// against a real velorum-server. Each attack is held while another client is served.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/server/fixture.h"
#include "tests/server/raw_socket.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that must be served while an attack holds: it logs in, retrieves a patient and
// runs a statement (how promptly: bash bench/run bench_limits).
void ExpectServed(const ServerProcess& server, const char* logon, const char* password,
                  const std::string& from = "") {
    Session session(server.BaseUrl(), logon, password, from);
    ASSERT_TRUE(session.Login()) << session.LoginResponse().body;
    EXPECT_EQ(session.Call("GET", "root/Patients/1").status, 200);
    EXPECT_EQ(session.Call("GET", "root", "SELECT count(*) AS n FROM Patients").status, 200);
}

// Opens `count` connections from `from`, each sending the first lines of a request only.
std::vector<RawSocket> HalfSentRequests(int port, const std::string& from, int count) {
    std::vector<RawSocket> held;
    for (int i = 0; i < count; ++i) {
        RawSocket socket(port, from);
        if (socket.Send("GET /root/timestamp HTTP/1.1\r\nHost: x\r\n"))
            held.push_back(std::move(socket));
    }
    return held;
}

TEST(ConnectionLimits, HalfSentRequestsFromTenAddressesDoNotStopOtherClients) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2200) GTEST_SKIP() << "too few file descriptors for 2 000 connections";
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    std::vector<std::vector<RawSocket>> held;
    for (int address = 2; address <= 11; ++address)
        held.push_back(HalfSentRequests(server->Port(), "127.0.0." + std::to_string(address), 200));
    ExpectServed(*server, "ДЕМО", "DEMO");
}

TEST(ConnectionLimits, TheReserveKeepsRoomForAddressesHoldingNone) {
    auto server = StartSmallRegister({"--max-connections", "40", "--max-connections-per-address",
                                      "30", "--connection-reserve", "10"});
    ASSERT_TRUE(server);
    const auto first = HalfSentRequests(server->Port(), "127.0.0.2", 40);
    const auto second = HalfSentRequests(server->Port(), "127.0.0.3", 40);
    ExpectServed(*server, "ДЕМО", "DEMO", "127.0.0.4");
}

// Seconds until the server closes a connection that trickles one byte of a request now and
// then: a slow sender gains nothing by never going quiet.
double SecondsUntilClosedWhileTrickling(int port, const std::string& start) {
    RawSocket socket(port);
    socket.Send(start);
    const auto begin = Clock::now();
    while (Clock::now() - begin < 8s) {
        if (!socket.Send("x") || socket.ClosedWithin(200ms)) break;
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

TEST(ConnectionLimits, RequestsMustArriveWithinTheRequestTimeout) {
    auto server =
        StartSmallRegister({"--request-timeout-seconds", "1", "--idle-timeout-seconds", "1"});
    ASSERT_TRUE(server);
    EXPECT_LT(SecondsUntilClosedWhileTrickling(server->Port(), "GET /root/time"), 3.5);
    EXPECT_LT(SecondsUntilClosedWhileTrickling(server->Port(),
                                               "POST /root/Patients HTTP/1.1\r\nHost: x\r\n"
                                               "Content-Length: 1000000\r\n\r\n{"),
              3.5);
    RawSocket silent(server->Port());
    EXPECT_TRUE(silent.ClosedWithin(3500ms));
    // After a whole request, the next must come within the idle and request time-outs.
    RawSocket keptAlive(server->Port());
    keptAlive.Send("GET /root/timestamp HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_LT(SecondsUntilClosedWhileTrickling(server->Port(),
                                               "GET /root/timestamp HTTP/1.1\r\nHost: x\r\n\r\nG"),
              5.0);
    EXPECT_TRUE(keptAlive.ClosedWithin(5s));
    ExpectServed(*server, "ДЕМО", "DEMO");
}

// A statement whose answer would take about `megabytes` MB.
std::string AnswerOfMegabytes(int megabytes) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n LIMIT " +
           std::to_string(megabytes * 1000) + ") SELECT i, printf('%.1000c', 'x') AS t FROM n";
}

TEST(AnswerLimits, AnAnswerStopsAtItsCapBeforeItIsBuilt) {
    auto server = StartSmallRegister({"--max-answer-mb", "2"});
    ASSERT_TRUE(server);
    auto admin = LoggedIn(*server, "Admin");
    const HttpResponse huge = admin->Call("GET", "root", AnswerOfMegabytes(1000));
    EXPECT_EQ(huge.status, 400);
    EXPECT_NE(huge.body.find("limit of 2 MB"), std::string::npos) << huge.body;
    EXPECT_EQ(admin->Call("GET", "root", AnswerOfMegabytes(1)).status, 200);
    ExpectServed(*server, "ДЕМО", "DEMO");
}

TEST(AnswerLimits, SlowReadersHoldTheirAccountsShareOnlyUntilTheSendTimeLimit) {
    auto server = StartSmallRegister({"--answer-memory-mb", "100", "--answer-memory-per-account-mb",
                                      "48", "--send-time-limit-seconds", "4"});
    ASSERT_TRUE(server);
    auto admin = LoggedIn(*server, "Admin");
    auto demo = LoggedIn(*server, "ДЕМО");
    const std::string sql = AnswerOfMegabytes(20);
    RawSocket reader(server->Port(), "127.0.0.2", 4096);  // asks for 20 MB, reads nothing
    reader.Send("GET /" + admin->Sign("root") + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                std::to_string(sql.size()) + "\r\n\r\n" + sql);
    // Its answer is built and held once the first bytes arrive, however loaded the machine.
    ASSERT_TRUE(reader.ReadableWithin(20s));
    const HttpResponse meanwhile = admin->Call("GET", "root", sql);
    EXPECT_EQ(meanwhile.status, 503) << meanwhile.body.substr(0, 200);
    EXPECT_NE(meanwhile.body.find("memory"), std::string::npos);
    // Another account's large list still fits: 3^9 rows of 1 000 characters.
    std::string large = "SELECT printf('%.1000c', 'x') AS t FROM Patients p0";
    for (int i = 1; i < 9; ++i) large += ", Patients p" + std::to_string(i);
    EXPECT_EQ(demo->Call("GET", "root", large).status, 200);
    ExpectServed(*server, "ДЕМО", "DEMO");
    // Past the limit the server has dropped the connection: what is left to read ends early.
    std::this_thread::sleep_for(4500ms);
    EXPECT_TRUE(reader.ClosedWithin(4s));
    const HttpResponse after = admin->Call("GET", "root", sql);
    EXPECT_EQ(after.status, 200);
    EXPECT_GT(after.body.size(), size_t{20000000});
}

TEST(StatementLimits, OneAccountCannotTakeEveryStatementWorker) {
    auto server = StartSmallRegister({"--statement-workers", "3", "--max-requests-per-account", "2",
                                      "--statement-time-limit-ms", "2000"});
    ASSERT_TRUE(server);
    // At least 2^40 rows, however few patients the organisation reads: stopped by the limit.
    std::string endless = "SELECT count(*) FROM Patients p0";
    for (int i = 1; i < 40; ++i) endless += ", Patients p" + std::to_string(i);
    std::atomic<int> interrupted{0};
    std::vector<std::thread> hogs;
    for (int i = 0; i < 4; ++i) {
        hogs.emplace_back([&] {
            Session session(server->BaseUrl(), "ДЕМО", "DEMO");
            if (session.Login() && session.Call("GET", "root", endless).status == 400)
                ++interrupted;
        });
    }
    std::this_thread::sleep_for(500ms);
    ExpectServed(*server, "ИТОГ", "ITOG");
    // The same account's quick requests do not wait for its statements either.
    auto demo = LoggedIn(*server, "ДЕМО");
    EXPECT_EQ(demo->Call("GET", "root/Patients/1").status, 200);
    for (std::thread& hog : hogs) hog.join();
    EXPECT_EQ(interrupted, 4);
}

TEST(StatementLimits, OneStatementCannotTakeTheMachinesMemory) {
    auto server = StartSmallRegister({"--sqlite-memory-mb", "64"});
    ASSERT_TRUE(server);
    auto admin = LoggedIn(*server, "Admin");
    const HttpResponse greedy = admin->Call(
        "GET", "root",
        "SELECT randomblob(30000000) AS a, randomblob(30000000) AS b, randomblob(30000000) AS c "
        "FROM MO LIMIT 1");
    EXPECT_EQ(greedy.status, 400);
    EXPECT_NE(greedy.body.find("memory"), std::string::npos) << greedy.body.substr(0, 200);
    ExpectServed(*server, "ДЕМО", "DEMO");
}

// The limit counts what statements hold, not what they ever took.
TEST(StatementLimits, WhatAStatementTookIsGivenBack) {
    auto server = StartSmallRegister({"--sqlite-memory-mb", "16"});
    ASSERT_TRUE(server);
    auto admin = LoggedIn(*server, "Admin");
    for (int i = 0; i < 10; ++i) {
        const HttpResponse answer =
            admin->Call("GET", "root", "SELECT length(randomblob(6000000)) AS n FROM MO LIMIT 1");
        ASSERT_EQ(answer.status, 200) << i << ": " << answer.body.substr(0, 200);
    }
}

// Statements whose work grows with the product of two long texts. SQLite calls no progress
// handler inside one function: its own instr took 15 s of CPU on the first, a LIKE with a
// pattern of 49 000 letters still ran after 250 s, and SIGTERM waited for them.
std::vector<std::string> QuadraticStatements() {
    const std::string text = "printf('%.*c', 1600000, 'a')";
    const std::string tail = " AS x FROM MO LIMIT 1";
    return {
        "SELECT instr(" + text + ", printf('%.*c', 800000, 'a') || 'b')" + tail,
        "SELECT length(replace(" + text + ", printf('%.*c', 800000, 'a') || 'b', 'c'))" + tail,
        "SELECT " + text + " LIKE '%' || printf('%.*c', 49000, 'a') || 'b%'" + tail,
        "SELECT " + text + " LIKE '%' || printf('%.*c', 990, 'a') || 'b%'" + tail,
        "SELECT " + text + " LIKE '%' || printf('%.*c', 990, 'a') || '#b%' ESCAPE '#'" + tail,
        "SELECT " + text + " GLOB '*' || printf('%.*c', 990, 'a') || 'b*'" + tail,
        "SELECT length(trim(" + text + ", printf('%.*c', 800000, 'b') || 'a'))" + tail,
        "SELECT length(ltrim(" + text + ", printf('%.*c', 800000, 'b') || 'a'))" + tail,
    };
}

// Two accounts run every such statement at once on all the statement workers: each ends
// within the time limit, and a third account is answered within the queue's wait.
TEST(StatementLimits, QuadraticFunctionsEndAtTheTimeLimit) {
    auto server = StartSmallRegister({"--statement-workers", "4", "--statement-time-limit-ms",
                                      "2000", "--queue-wait-seconds", "1"});
    ASSERT_TRUE(server);
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (const char* account : {"Admin", "ДЕМО"}) {
        for (const std::string& sql : QuadraticStatements()) {
            clients.emplace_back([&, account, sql] {
                auto session = LoggedIn(*server, account);
                const auto start = Clock::now();
                const HttpResponse answer = session->Call("GET", "root", sql);
                EXPECT_TRUE(answer.status == 200 || answer.status == 400 || answer.status == 503)
                    << sql.substr(0, 80) << ": " << answer.body.substr(0, 200);
                EXPECT_LT(Clock::now() - start, 6s) << sql.substr(0, 80);
                ++answered;
            });
        }
    }
    std::this_thread::sleep_for(300ms);
    auto third = LoggedIn(*server, "ИТОГ");
    const auto start = Clock::now();
    const HttpResponse queued = third->Call("GET", "root", "SELECT count(*) AS n FROM MO");
    EXPECT_TRUE(queued.status == 200 || queued.status == 503) << queued.body;
    EXPECT_LT(Clock::now() - start, 3s);
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered, 16);
    ExpectServed(*server, "ИТОГ", "ITOG");
}

// SIGTERM stops the server within seconds, whatever its statements are doing and however
// long their time limit.
TEST(StatementLimits, SigtermStopsTheServerWhateverRuns) {
    auto server = StartSmallRegister({"--statement-time-limit-ms", "600000"});
    ASSERT_TRUE(server);
    std::string endless = "SELECT count(*) FROM Patients p0";
    for (int i = 1; i < 40; ++i) endless += ", Patients p" + std::to_string(i);
    std::vector<std::string> statements = QuadraticStatements();
    statements.push_back(endless);
    std::vector<std::thread> clients;
    for (const std::string& sql : statements) {
        clients.emplace_back([&, sql] {
            Session session(server->BaseUrl(), "Admin", "admin-pass");
            if (session.Login()) session.Call("GET", "root", sql);
        });
    }
    std::this_thread::sleep_for(1s);
    const auto start = Clock::now();
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_LT(Clock::now() - start, 5s);
    for (std::thread& client : clients) client.join();
}

// Updates that name their columns in every order and every choice make as many statement
// texts; a connection keeps only so many, and SQLite's memory stays there for the others.
TEST(StatementLimits, UpdatesOfEveryShapeKeepTheStatementCacheBounded) {
    auto server = StartSmallRegister({"--sqlite-memory-mb", "16", "--threads", "1"});
    ASSERT_TRUE(server);
    auto demo = LoggedIn(*server, "ДЕМО");
    const std::vector<std::string> members{
        R"("SS":"")",        R"("Fam":"ИВАНОВ")", R"("Im":"ИВАН")",       R"("Ot":"ИВАНОВИЧ")",
        R"("Sex":"М")",      R"("Region":"Р")",   R"("Locality":"Н")",    R"("Street":"У")",
        R"("House":"1")",    R"("Flat":"2")",     R"("Dr":"1970-05-06")", R"("Uchet":1)",
        R"("Last_visit":"")"};
    std::mt19937 random(18);
    for (unsigned shape = 1; shape < 2500; ++shape) {
        std::vector<std::string> chosen;
        for (size_t i = 0; i < members.size(); ++i)
            if (shape & (1u << i)) chosen.push_back(members[i]);
        std::shuffle(chosen.begin(), chosen.end(), random);
        std::string body = "{";
        for (const std::string& member : chosen) body += (body.size() > 1 ? "," : "") + member;
        const HttpResponse updated = demo->Call("PUT", "root/Patients/1", body + "}");
        ASSERT_EQ(updated.status, 200) << shape << " " << body << ": " << updated.body;
    }
    auto admin = LoggedIn(*server, "Admin");
    const HttpResponse list = admin->Call("GET", "root", "SELECT ID, Fam FROM Patients");
    EXPECT_EQ(list.status, 200) << list.body;
    ExpectServed(*server, "ИТОГ", "ITOG");
}

// Each login of an account past its sessions ends the session it used least recently; other
// accounts keep theirs.
TEST(SessionLimits, AnAccountHoldsAtMostItsShareAndTheIdlestEndsFirst) {
    auto server = StartSmallRegister({"--max-sessions-per-account", "3"});
    ASSERT_TRUE(server);
    auto other = LoggedIn(*server, "ИТОГ");
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 3; ++i) sessions.push_back(LoggedIn(*server, "ДЕМО"));
    ASSERT_EQ(sessions[0]->Call("GET", "root/Patients/1").status, 200);  // now 1 is the idlest
    sessions.push_back(LoggedIn(*server, "ДЕМО"));
    const int expected[] = {200, 403, 200, 200};
    for (size_t i = 0; i < sessions.size(); ++i)
        EXPECT_EQ(sessions[i]->Call("GET", "root/Patients/1").status, expected[i]) << i;
    EXPECT_EQ(other->Call("GET", "root/Patients/1").status, 200);
    for (int i = 0; i < 5; ++i) sessions.push_back(LoggedIn(*server, "ДЕМО"));
    int served = 0;
    for (const auto& session : sessions) served += session->Call("GET", "root/MO/1").status == 200;
    EXPECT_EQ(served, 3);
    EXPECT_EQ(other->Call("GET", "root/Patients/1").status, 200);
}

}  // namespace
}  // namespace servertest
