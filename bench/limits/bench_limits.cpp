// How promptly the server answers while it is held to its limits, and how promptly a client
// gives up on a server that is gone. Each figure is the median of several runs, beside the
// same request on an idle server where that applies:
// - another account's login, retrieve and statement while one account's statements that never
//   end on their own fill its share of the statement workers;
// - that account's own retrieve meanwhile (quick requests never wait for statements);
// - the time from a retrieve of a patient to its read event in the audit trail;
// - every call of a REST client once its server has stopped.
// Usage: bench_limits [runs, 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "orm/model.h"
#include "orm/rest_client.h"
#include "tests/support/server_process.h"

namespace {

using bench::Median;
using Clock = std::chrono::steady_clock;
using testsupport::ServerProcess;
using testsupport::Session;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The retrieve of one of organisation 1's patients.
std::string PatientTarget(const ServerProcess& server) {
    return "root/Patients/" + server.QueryText("SELECT min(ID) FROM Patients WHERE MO = 1");
}

// A login, a retrieve and a statement of a regional account, in milliseconds.
double ServeOtherAccount(const ServerProcess& server) {
    const auto start = Clock::now();
    Session session(server.BaseUrl(), "ИТОГ", "ITOG");
    if (!session.Login() || session.Call("GET", PatientTarget(server)).status != 200 ||
        session.Call("GET", "root", "SELECT count(*) AS n FROM Patients").status != 200)
        std::fprintf(stderr, "the other account was not served\n");
    return MsSince(start);
}

double RetrieveOnce(const ServerProcess& server, Session& session) {
    const std::string target = PatientTarget(server);
    const auto start = Clock::now();
    if (session.Call("GET", target).status != 200) std::fprintf(stderr, "the retrieve failed\n");
    return MsSince(start);
}

void MeasureUnderStatementLoad(ServerProcess& server, Session& own, int runs) {
    std::vector<double> idle, other, ownIdle, ownBusy;
    for (int run = 0; run < runs; ++run) {
        idle.push_back(ServeOtherAccount(server));
        ownIdle.push_back(RetrieveOnce(server, own));
    }
    // At least 2^40 rows: each statement runs until its time limit stops it.
    std::string endless = "SELECT count(*) FROM Patients p0";
    for (int i = 1; i < 40; ++i) endless += ", Patients p" + std::to_string(i);
    std::vector<std::thread> hogs;
    for (int i = 0; i < 4; ++i)
        hogs.emplace_back([&] {
            Session hog(server.BaseUrl(), "ДЕМО", "DEMO");
            if (hog.Login()) hog.Call("GET", "root", endless);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int run = 0; run < runs; ++run) {
        other.push_back(ServeOtherAccount(server));
        ownBusy.push_back(RetrieveOnce(server, own));
    }
    for (std::thread& hog : hogs) hog.join();
    std::printf("another account's login, retrieve and statement: %.1f ms (idle server %.1f ms)\n",
                Median(other), Median(idle));
    std::printf("the busy account's own retrieve: %.1f ms (idle server %.1f ms)\n", Median(ownBusy),
                Median(ownIdle));

    std::vector<double> recorded;
    const std::string reads =
        "SELECT count(*) FROM Audit WHERE Action = 'read' AND LogonName = 'ДЕМО'";
    for (int run = 0; run < runs; ++run) {
        const int64_t before = server.QueryInt(reads);
        const auto start = Clock::now();
        own.Call("GET", PatientTarget(server));
        while (server.QueryInt(reads) <= before && Clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        recorded.push_back(MsSince(start));
    }
    std::printf("a retrieve's read event in the audit trail after: %.1f ms\n", Median(recorded));
}

void MeasureStoppedServer(ServerProcess& server, int runs) {
    orm::RestClient client(server.Host(), std::to_string(server.Port()), orm::CreateModel());
    client.SetUser("ДЕМО", "DEMO");
    server.Stop();
    std::vector<double> failed;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        orm::TSQLMO mo;
        if (client.Retrieve(1, mo) || client.ExecuteList("select 1") != nullptr)
            std::fprintf(stderr, "a call succeeded against a stopped server\n");
        failed.push_back(MsSince(start));
    }
    std::printf("a retrieve and a statement against a stopped server fail after: %.1f ms\n",
                Median(failed));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testsupport::ServerOptions options;
    options.demo = true;
    options.serveArgs = {"--statement-workers",       "3",   "--max-requests-per-account", "2",
                         "--statement-time-limit-ms", "5000"};
    ServerProcess server(options);
    Session own(server.BaseUrl(), "ДЕМО", "DEMO");
    own.Login();
    MeasureUnderStatementLoad(server, own, runs);
    MeasureStoppedServer(server, runs);
    return 0;
}
