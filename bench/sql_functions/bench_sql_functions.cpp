// What the server's bounded LIKE, GLOB, instr, replace and trim cost beside SQLite's own: the
// same statements over a million surnames on two in-memory databases, one with SQLite's
// functions and one with the client connections' versions, in alternating rounds; the medians
// of the CPU time the statements took, which other work on the machine changes less than
// their wall time. Then the statement that took SQLite's own instr 15 s of CPU, on both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "server/api/client_functions.h"
#include "server/store/database.h"

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The CPU time of running `sql` to its end, in milliseconds.
double Run(sqlite3* db, server::StatementDeadline* deadline, const char* sql) {
    server::Statement statement(db, sql);
    if (deadline) deadline->Start(std::chrono::minutes(10));
    const double start = ThreadCpuMs();
    while (statement.Step()) {
    }
    const double ms = ThreadCpuMs() - start;
    if (deadline) deadline->End();
    return ms;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::atomic<bool> stopping{false};
    server::StatementDeadline deadline(stopping);
    const server::DbHandle own = server::OpenDatabase(":memory:", true);
    const server::DbHandle bounded = server::OpenDatabase(":memory:", true);
    server::InstallClientFunctions(bounded.get(), deadline);
    for (sqlite3* db : {own.get(), bounded.get()}) {
        server::Exec(db, "CREATE TABLE t (fam TEXT)");
        server::Exec(db,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n LIMIT 1000000) "
                     "INSERT INTO t SELECT CASE i % 4 WHEN 0 THEN 'ПЕТРОВ' WHEN 1 THEN 'ИВАНОВ' "
                     "WHEN 2 THEN 'КОНСТАНТИНОПОЛЬСКИЙ' ELSE 'Petukhova' END || i FROM n");
    }
    const char* statements[] = {
        "SELECT count(*) FROM t WHERE fam LIKE 'ПЕТ%'",
        "SELECT count(*) FROM t WHERE fam LIKE 'pet%'",
        "SELECT count(*) FROM t WHERE fam LIKE '%ОВ1%'",
        "SELECT count(*) FROM t WHERE fam GLOB 'ПЕТ*'",
        "SELECT count(*) FROM t WHERE instr(fam, 'ОВ1') > 0",
        "SELECT count(*) FROM t WHERE replace(fam, 'ОВ', 'ЕВ') = fam",
        "SELECT count(*) FROM t WHERE trim(fam, '0123456789') = fam",
    };
    std::printf("1 000 000 rows, CPU time, medians of 9 alternating rounds:\n");
    for (const char* sql : statements) {
        std::vector<double> sqlite, ours;
        for (int round = 0; round < 9; ++round) {
            sqlite.push_back(Run(own.get(), nullptr, sql));
            ours.push_back(Run(bounded.get(), &deadline, sql));
        }
        std::printf("  %-62s SQLite's %7.1f ms | bounded %7.1f ms | x %.2f\n", sql, Median(sqlite),
                    Median(ours), Median(ours) / Median(sqlite));
    }
    const char* quadratic =
        "SELECT instr(printf('%.*c', 1600000, 'a'), printf('%.*c', 800000, 'a') || 'b')";
    std::printf("  instr of 1.6 M and 0.8 M letters: SQLite's %.0f ms | bounded %.1f ms\n",
                Run(own.get(), nullptr, quadratic), Run(bounded.get(), &deadline, quadratic));
    return 0;
}
