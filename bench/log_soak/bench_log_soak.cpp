// The write-ahead log under a steady load: 4 clerks saving cards at full speed, each in an
// organisation of its own, and 4 others loading their organisation's list of 100 000 patients
// again and again, on a large register. Prints the log's largest size against its bound, the
// writes per second, the failures and the list loads' median and 99th percentile.
//
// Usage: bench_log_soak [seconds, 60] [patients, 1000000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/card.h"
#include "orm/rest_client.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clerks 0 to kWriters − 1 save cards and clerks kWriters to kWriters + kReaders − 1 load lists;
// Prepare and the threads in main both rely on this split by index.
constexpr int kWriters = 4, kReaders = 4;
// Each reader's organisation gets exactly this many patients, and a load that returns fewer rows
// counts as failed.
constexpr int kListRows = 100000;
// Used only in the printed lines, beside the measured size; the bench never passes it to the
// server.
constexpr int kMaxLogMb = 256;  // the server's default bound
const char kPassword[] = "SOAK-PASSWORD";

// A clerk's login and the id of the organisation made for it; mo stays 0 until AddMO succeeds, and
// Prepare treats 0 as failure.
struct Clerk {
    std::string login;
    int64_t mo = 0;
};

// One INSERT … SELECT whose recursive CTE counts x from firstId to firstId + count − 1, so the ids
// are given explicitly and consecutive calls fill adjacent, non-overlapping ranges: firstId 100001
// and count 100000 give ids 100001 to 200000. The other columns derive from x by remainders, so
// rows vary but repeat. DS is always 1. With count 0 the anchor row firstId is still inserted; the
// callers never pass 0.
std::string PatientRows(int64_t firstId, int64_t count, const std::string& mo) {
    return "WITH RECURSIVE n(x) AS (SELECT " + std::to_string(firstId) +
           " UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(firstId + count - 1) +
           ") INSERT INTO Patients (ID, SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, "
           "House, Flat, MO, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, "
           "Input) SELECT x, printf('%03d-%03d-%03d %02d', x % 1000, x * 7 % 1000, "
           "x * 13 % 1000, x % 100), 'ФАМИЛИЯ' || (x % 5000), 'ИМЯ' || (x % 100), "
           "'ОТЧЕСТВО' || (x % 90), CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, "
           "date('1940-01-01', '+' || (x % 25000) || ' days'), 'ЦЕНТРАЛЬНЫЙ', 'ГОРОД', "
           "'ЛЕНИНА', CAST(x % 120 AS TEXT), CAST(x % 300 AS TEXT), " +
           mo + ", 1, 0, 1, '2024-01-01', '', '2020-01-01', '', '2024-05-06T07:08:09' FROM n";
}

// The register: each reader's organisation holds kListRows patients, the writers' none at
// first, one more organisation the rest.
std::vector<Clerk> Prepare(testsupport::ServerProcess& server, int64_t patients) {
    // The index in each login keeps logins and organisation names distinct.
    std::vector<Clerk> clerks;
    for (int i = 0; i < kWriters + kReaders; ++i) {
        // The aggregate sets only the login; mo is filled on the next line.
        Clerk clerk{(i < kWriters ? "ПИСАТЕЛЬ" : "ЧИТАТЕЛЬ") + std::to_string(i)};
        clerk.mo = server.AddMO("МО " + clerk.login, clerk.login);
        // A failed organisation or user aborts the whole bench rather than running with fewer
        // clerks.
        if (clerk.mo == 0 || !server.AddUser(clerk.login, kPassword, "User"))
            throw std::runtime_error("cannot prepare the register");
        clerks.push_back(clerk);
    }
    // Holds the patients beyond the readers' ranges; no clerk signs in to it.
    const int64_t rest = server.AddMO("МО ОСТАЛЬНЫХ", "ОСТАЛЬНЫЕ");
    // Every generated row has DS 1 and ListQuery inner-joins on p.ds = d.id, so the list only has
    // rows if a diagnosis with that id exists.
    server.ExecSql("INSERT INTO Diagnose (Code, Desc) VALUES ('F10.2', 'Синдром зависимости')");
    int64_t next = 1;
    // next advances by kListRows per reader: with 4 readers, ids 1 to 400000 go to the readers and
    // next ends at 400001.
    for (int i = kWriters; i < kWriters + kReaders; ++i, next += kListRows)
        server.ExecSql(PatientRows(next, kListRows, std::to_string(clerks[size_t(i)].mo)));
    // Only a larger register gets a remainder: with 1 000 000 patients, ids 400001 to 1000000 (600
    // 000 rows) go to the rest organisation. With fewer, the register still holds the readers' 400
    // 000, which is why main prints the larger of the two.
    if (patients >= next)
        server.ExecSql(PatientRows(next, patients - next + 1, std::to_string(rest)));
    return clerks;
}

// Each thread signs in its own client, so no client is used by two threads.
std::unique_ptr<orm::RestClient> SignedIn(const testsupport::ServerProcess& server,
                                          const Clerk& clerk) {
    auto client = std::make_unique<orm::RestClient>(server.Host(), std::to_string(server.Port()),
                                                    orm::CreateModel());
    if (!client->SetUser(clerk.login, kPassword))
        throw std::runtime_error("login failed: " + client->LastError());
    return client;
}

// A new card, then saved once more, as a clerk does.
bool SaveCard(orm::RestClient& client, const Clerk& clerk, int n) {
    // The birth year cycles through 1950 to 1999 with n.
    orm::TSQLPatients patient;
    bench::FillCard(patient, clerk.mo, 1950 + n % 50);
    // A zero from Add is taken as failure. Otherwise Update saves the same object again, so each
    // successful call makes two writes although main counts it as one.
    if (client.Add(patient) == 0) return false;
    // The day 1 + n % 28 stays within 1 to 28, valid for June.
    patient.Last_visit = orm::EncodeDate(2024, 6, 1 + n % 28);
    return client.Update(patient);
}

// The first few distinct reasons a write failed, to be printed at the end.
class Failures {
public:
    // Called from every writer thread at once, hence the lock; only the first five distinct
    // reasons are kept, later ones are dropped even if new.
    void Add(const std::string& reason) {
        std::lock_guard lock(mutex_);
        if (reasons_.size() < 5 &&
            std::find(reasons_.begin(), reasons_.end(), reason) == reasons_.end())
            reasons_.push_back(reason);
    }
    // Reads without the lock; main calls it only after every thread has been joined.
    void Print() {
        for (const std::string& reason : reasons_) std::printf("    failed: %s\n", reason.c_str());
    }

private:
    std::mutex mutex_;
    std::vector<std::string> reasons_;
};

// What the server said about its log during the run, as the last lines of its own log.
void PrintServerLog(const testsupport::ServerProcess& server) {
    // server.log is looked for beside the database file.
    std::ifstream log(std::filesystem::path(server.DbPath()).parent_path() / "server.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::printf("  server log: %zu lines\n", lines.size());
    // Starts ten lines from the end, or at the first line when there are fewer.
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
        std::printf("    %s\n", lines[i].c_str());
}

// The organisation's list in id order, joined with diagnoses, as the readers load it.
std::string ListQuery(int64_t mo) {
    return "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from "
           "patients p inner join diagnose d on p.ds = d.id where MO = " +
           std::to_string(mo) + " order by p.id ASC";
}

// Takes the values by copy, so sorting leaves the caller's vector alone. The index share × size is
// clamped to the last element: for 200 values, 0.5 gives index 100, 0.99 gives 198, and 1.0 gives
// 200, clamped to 199, the maximum. An empty vector gives 0.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    // atof and atoll return 0 for text that is not a number; with 0 seconds the threads end at
    // once.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int64_t patients = argc > 2 ? std::atoll(argv[2]) : 1000000;
    try {
        testsupport::ServerOptions options;
        // Not started yet, so the register is filled before the server serves and the run measures
        // the load alone.
        options.start = false;
        testsupport::ServerProcess server(options);
        // The time printed as "made in" covers Prepare only.
        const auto prepared = Clock::now();
        const std::vector<Clerk> clerks = Prepare(server, patients);
        server.Start();
        std::printf(
            "register of %lld patients made in %.0f s; %d clerks saving cards, %d loading "
            "lists of %d rows, for %.0f s; log bound %d MB\n",
            static_cast<long long>(std::max<int64_t>(patients, kReaders * kListRows)),
            std::chrono::duration<double>(Clock::now() - prepared).count(), kWriters, kReaders,
            kListRows, seconds, kMaxLogMb);
        // Flushed so the header appears before the long run when stdout is a pipe.
        std::fflush(stdout);
        // SQLite keeps its write-ahead log beside the database, named with the "-wal" suffix.
        const std::string wal = server.DbPath() + "-wal";
        // end is fixed before the threads start, so their sign-ins take part of the run's time.
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
        std::atomic<long> writes{0}, writeFailures{0}, loadFailures{0};
        std::atomic<uintmax_t> largestLog{0};
        Failures failures;
        std::mutex loadsMutex;
        std::vector<double> loads;
        std::vector<std::thread> threads;
        for (int i = 0; i < kWriters + kReaders; ++i) {
            // i is captured by value; everything else lives in this scope until the threads are
            // joined.
            threads.emplace_back([&, i] {
                const Clerk& clerk = clerks[size_t(i)];
                auto client = SignedIn(server, clerk);
                // n feeds SaveCard's varying birth year and visit date.
                for (int n = 0; Clock::now() < end; ++n) {
                    if (i < kWriters) {
                        if (SaveCard(*client, clerk, n)) {
                            ++writes;
                        } else {
                            ++writeFailures;
                            // The status code with the error text is the key that Failures
                            // deduplicates on.
                            failures.Add(std::to_string(client->LastStatus()) + " " +
                                         client->LastError());
                        }
                        continue;
                    }
                    const auto start = Clock::now();
                    // The measured time covers the request, the transfer and the client's parsing.
                    const auto table = client->ExecuteList(ListQuery(clerk.mo));
                    const double took = std::chrono::duration<double>(Clock::now() - start).count();
                    // A null or short table counts as a failure, and its time is not kept among
                    // the loads.
                    if (!table || table->RowCount() < kListRows) {
                        ++loadFailures;
                        continue;
                    }
                    // The lock covers only the push, not the timed load.
                    std::lock_guard lock(loadsMutex);
                    loads.push_back(took);
                }
            });
        }
        // Measured after the threads were spawned; elapsed divides the writes.
        const auto started = Clock::now();
        while (Clock::now() < end) {
            std::error_code none;
            // The error_code overload does not throw when the log file is missing; that sample is
            // then skipped.
            const uintmax_t size = std::filesystem::file_size(wal, none);
            // This load and store is not one atomic step, but only this thread writes largestLog.
            if (!none) largestLog = std::max(largestLog.load(), size);
            // Sampled every 100 ms, so a peak shorter than that can be missed.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Each thread finishes its current request after end, so the joins can last past
        // `seconds`.
        for (std::thread& thread : threads) thread.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("  log's largest size %.1f MB (bound %d MB)\n",
                    static_cast<double>(largestLog) / (1 << 20), kMaxLogMb);
        std::printf("  writes %ld (%.0f/s), %ld failed\n", writes.load(), writes / elapsed,
                    writeFailures.load());
        failures.Print();
        // A share of 1.0 picks the last sorted value, the longest load.
        std::printf("  list loads %zu, p50 %.2f s, p99 %.2f s, longest %.2f s, %ld failed\n",
                    loads.size(), Percentile(loads, 0.5), Percentile(loads, 0.99),
                    Percentile(loads, 1.0), loadFailures.load());
        PrintServerLog(server);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_log_soak: %s\n", error.what());
        return 1;
    }
    return 0;
}
