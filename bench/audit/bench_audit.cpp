// What the audit trail and the record tags cost: adds of patients by 8 writers at once and
// retrieves by id by 8 clients at once, on this build's velorum-server and on another one
// without them (the previous release, built from main), each serving its own register of
// 100 000 patients. The two are measured in turn, round after round, and the medians
// compared; CPU per request is given beside each figure, since the machine may be shared.
//
// VELORUM_BASELINE_SERVER names the other executable; VELORUM_BASELINE_ARGS gives the other
// server extra options of `serve`, space-separated (e.g. "--synchronous normal": this build
// against itself so set). Without either only this build is measured.
// Usage: bench_audit [seconds per measurement, 3] [rounds, 5]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/card.h"
#include "bench/measure.h"
#include "orm/rest_client.h"
#include "tests/support/server_process.h"

namespace {

using bench::Median;
using bench::ProcessCpuMs;
using Clock = std::chrono::steady_clock;

constexpr int kPatients = 100000;
constexpr int kThreads = 8;
const char kLogin[] = "ТЕСТ";
const char kPassword[] = "BENCH-PASSWORD";

// One server under test: its register, the organisation's id and its patients' ids.
struct Register {
    const char* name;
    std::unique_ptr<testsupport::ServerProcess> server;
    int64_t mo = 0, firstPatient = 0, lastPatient = 0;
};

Register Prepare(const char* name, const std::string& program,
                 std::vector<std::string> serveArgs = {}) {
    testsupport::ServerOptions options;
    options.start = false;
    options.program = program;
    options.serveArgs = std::move(serveArgs);
    Register r{name, std::make_unique<testsupport::ServerProcess>(options)};
    r.mo = r.server->AddMO("МО ТЕСТ", kLogin);
    if (r.mo == 0 || !r.server->AddUser(kLogin, kPassword, "User"))
        throw std::runtime_error(std::string("cannot prepare the register of ") + name);
    r.server->ExecSql(
        "INSERT INTO Diagnose (Code, Desc) VALUES ('F10.2', 'Синдром зависимости');"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(kPatients) +
        ") INSERT INTO Patients (SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, House, "
        "Flat, MO, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, Input) "
        "SELECT printf('%03d-%03d-%03d %02d', x % 1000, x * 7 % 1000, x * 13 % 1000, x % 100), "
        "'ФАМИЛИЯ' || (x % 5000), 'ИМЯ' || (x % 100), 'ОТЧЕСТВО' || (x % 90), "
        "CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, date('1940-01-01', '+' || (x % 25000) || "
        "' days'), 'ЦЕНТРАЛЬНЫЙ', 'ГОРОД', 'ЛЕНИНА', CAST(x % 120 AS TEXT), "
        "CAST(x % 300 AS TEXT), " +
        std::to_string(r.mo) +
        ", 1, 0, 1, '2024-01-01', '', '2020-01-01', '', '2024-05-06T07:08:09' FROM n");
    const std::string mine = " FROM Patients WHERE MO = " + std::to_string(r.mo);
    r.firstPatient = r.server->QueryInt("SELECT min(ID)" + mine);
    r.lastPatient = r.server->QueryInt("SELECT max(ID)" + mine);
    r.server->Start();
    return r;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

struct Figure {
    double perSecond = 0, serverCpuUs = 0;
};

// Runs `call` on kThreads signed-in clients at once for `seconds`; calls per second.
Figure Measure(const Register& r, double seconds,
               const std::function<bool(orm::RestClient&, std::mt19937_64&)>& call) {
    std::vector<std::unique_ptr<orm::RestClient>> clients;
    for (int i = 0; i < kThreads; ++i) {
        clients.push_back(std::make_unique<orm::RestClient>(
            r.server->Host(), std::to_string(r.server->Port()), orm::CreateModel()));
        if (!clients.back()->SetUser(kLogin, kPassword))
            throw std::runtime_error("login failed: " + clients.back()->LastError());
    }
    std::atomic<bool> go{false};
    std::atomic<long> done{0}, failed{0};
    Clock::time_point end;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937_64 random(static_cast<uint64_t>(i) + 1);
            while (!go) std::this_thread::yield();
            long mine = 0, bad = 0;
            while (Clock::now() < end)
                ++(call(*clients[static_cast<size_t>(i)], random) ? mine : bad);
            done += mine;
            failed += bad;
        });
    }
    const double cpu = ProcessCpuMs(r.server->Pid());
    const auto start = Clock::now();
    end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed > 0) throw std::runtime_error(std::to_string(failed) + " calls failed");
    return {static_cast<double>(done) / elapsed,
            (ProcessCpuMs(r.server->Pid()) - cpu) * 1000 / std::max(1.0, double(done))};
}

// A whole card, as the client's save sends it.
bool AddPatient(const Register& r, orm::RestClient& client, std::mt19937_64& random) {
    orm::TSQLPatients patient;
    bench::FillCard(patient, r.mo, 1950 + static_cast<int>(random() % 50));
    return client.Add(patient) != 0;
}

bool RetrievePatient(const Register& r, orm::RestClient& client, std::mt19937_64& random) {
    std::uniform_int_distribution<int64_t> ids(r.firstPatient, r.lastPatient);
    orm::TSQLPatients patient;
    return client.Retrieve(ids(random), patient);
}

void Report(const char* what, const std::vector<std::vector<Figure>>& figures,
            const std::vector<Register>& registers) {
    std::vector<double> medians;
    for (size_t i = 0; i < registers.size(); ++i) {
        std::vector<double> rates, cpu;
        std::string rounds;
        for (const Figure& f : figures[i]) {
            rates.push_back(f.perSecond);
            cpu.push_back(f.serverCpuUs);
            rounds += ' ';
            rounds += std::to_string(static_cast<long>(f.perSecond));
        }
        medians.push_back(Median(rates));
        std::printf("  %-8s %-9s median %7.0f/s, server CPU %4.0f us each (rounds:%s)\n", what,
                    registers[i].name, Median(rates), Median(cpu), rounds.c_str());
    }
    if (medians.size() == 2)
        std::printf("  %-8s this build / baseline: %.2f\n", what, medians[0] / medians[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    try {
        std::vector<Register> registers;
        registers.push_back(Prepare("audited", ""));
        const char* baseline = std::getenv("VELORUM_BASELINE_SERVER");
        const char* baselineArgs = std::getenv("VELORUM_BASELINE_ARGS");
        if (baseline || baselineArgs)
            registers.push_back(Prepare("baseline", baseline ? baseline : "",
                                        Words(baselineArgs ? baselineArgs : "")));
        else
            std::printf("VELORUM_BASELINE_SERVER is not set: this build alone is measured\n");
        std::printf(
            "%d writers adding patients, %d clients retrieving them by id, %.0f s each, "
            "%d rounds, servers in turn; registers of %d patients\n",
            kThreads, kThreads, seconds, rounds, kPatients);
        std::vector<std::vector<Figure>> adds(registers.size()), retrieves(registers.size());
        for (int round = 0; round < rounds; ++round) {
            for (size_t turn = 0; turn < registers.size(); ++turn) {
                // Each round the other server goes first, lest either always follow the other.
                const size_t i = round % 2 ? registers.size() - 1 - turn : turn;
                const Register& r = registers[i];
                adds[i].push_back(Measure(r, seconds, [&](auto& client, auto& random) {
                    return AddPatient(r, client, random);
                }));
                retrieves[i].push_back(Measure(r, seconds, [&](auto& client, auto& random) {
                    return RetrievePatient(r, client, random);
                }));
            }
        }
        Report("adds", adds, registers);
        Report("reads", retrieves, registers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_audit: %s\n", error.what());
        return 1;
    }
    return 0;
}
