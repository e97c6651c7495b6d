// Benchmarks of the REST client against a real velorum-server: retrieve-by-id throughput
// over keep-alive connections, the patient list of one organisation of 10 000 and of
// 100 000 patients, beside the time SQLite itself needs for the same statement, and what
// the read scope of an organisation's session costs the client's kinds of statement, and whether
// the time of a scoped count tells what another organisation holds; then the same over HTTPS, to
// show what TLS costs.
// Usage: bench_orm [SECONDS] [scope]: "scope" runs the read scope's figures only;
// bench_orm list-by-name | retrieve | memory runs that part alone.
// VELORUM_BENCH_SERVER names another velorum-server executable to measure (an earlier build);
// VELORUM_BENCH_BASELINE_SERVER one to measure beside this build (list-by-name, retrieve).
#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "bench/settled.h"
#include "orm/rest_client.h"
#include "tests/support/server_process.h"
#include "tests/support/test_certificates.h"

namespace {

using bench::Median;
using bench::ProcessCpuMs;
using Clock = std::chrono::steady_clock;

// Surname of the patients planted in another organisation; ForeignSurnameProbe counts by it.
constexpr char kPlantedSurname[] = "ПРОБНЫЙ";
// Number of patients with the planted surname.
constexpr int kPlanted = 20000;

// Brace-initialised in member order, as in {"МАЛАЯ", "Small1", 0, 10000}: login, password, id,
// patients. PrepareRegister fills id and the range of patient ids.
struct Organisation {
    std::string login, password;
    int64_t id = 0;
    int patients = 0;
    int64_t firstPatient = 0, lastPatient = 0;
};

// A duration in milliseconds, with fractions.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time (user + system) in milliseconds of this process, and of the calling thread.
double SelfCpuMs() {
    // RUSAGE_SELF covers every thread of this process, libcurl's work included.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Only the calling thread's CPU, so work done meanwhile by other threads is not counted.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The organisation's list in id order, with each patient's diagnosis code.
std::string PatientListQuery(int64_t mo) {
    return "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from "
           "patients p inner join diagnose d on p.ds = d.id where MO = " +
           std::to_string(mo) + " order by p.id ASC";
}

// ICD-10 chapter V codes with subcodes, and `count` patients of organisation `mo` with
// plausible names, dates and addresses, in one transaction.
std::string PatientsSql(int64_t mo, int count) {
    // Temporary tables of surnames and of names with patronymics let i % 20 and i % 10 pick a row;
    // IF NOT EXISTS and INSERT OR IGNORE let the statement run again without error. The patronymic
    // comes from (i / 10) % 10, so it varies apart from the name: i = 23 takes surname 3, name 3,
    // patronymic 2. DS is 1 + (i × 7) % count(Diagnose), which assumes diagnosis ids 1 to N, so
    // kDiagnosesSql must run first. Ids are not given, so PrepareRegister reads them back.
    return "BEGIN;"
           "CREATE TEMP TABLE IF NOT EXISTS fam(i INTEGER PRIMARY KEY, v TEXT);"
           "INSERT OR IGNORE INTO fam VALUES (0,'ИВАНОВ'),(1,'СМИРНОВ'),(2,'КУЗНЕЦОВ'),"
           "(3,'ПОПОВ'),(4,'ВАСИЛЬЕВ'),(5,'ПЕТРОВ'),(6,'СОКОЛОВ'),(7,'МИХАЙЛОВ'),"
           "(8,'НОВИКОВ'),(9,'ФЁДОРОВ'),(10,'МОРОЗОВ'),(11,'ВОЛКОВ'),(12,'АЛЕКСЕЕВ'),"
           "(13,'ЛЕБЕДЕВ'),(14,'СЕМЁНОВ'),(15,'ЕГОРОВ'),(16,'КОНСТАНТИНОПОЛЬСКИЙ'),"
           "(17,'ПАВЛОВ'),(18,'КОЗЛОВ'),(19,'СТЕПАНОВ');"
           "CREATE TEMP TABLE IF NOT EXISTS im(i INTEGER PRIMARY KEY, v TEXT, o TEXT);"
           "INSERT OR IGNORE INTO im VALUES (0,'АЛЕКСАНДР','АЛЕКСАНДРОВИЧ'),"
           "(1,'СЕРГЕЙ','СЕРГЕЕВИЧ'),(2,'ДМИТРИЙ','ДМИТРИЕВИЧ'),(3,'АНДРЕЙ','АНДРЕЕВИЧ'),"
           "(4,'АЛЕКСЕЙ','АЛЕКСЕЕВИЧ'),(5,'МАКСИМ','МАКСИМОВИЧ'),(6,'ЕВГЕНИЙ','ЕВГЕНЬЕВИЧ'),"
           "(7,'ВЛАДИМИР','ВЛАДИМИРОВИЧ'),(8,'ИВАН','ИВАНОВИЧ'),(9,'НИКОЛАЙ','НИКОЛАЕВИЧ');"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
           std::to_string(count) +
           ") INSERT INTO Patients (SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, House,"
           " Flat, MO, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, Input)"
           " SELECT printf('%03d-%03d-%03d %02d', i%1000, (i*7)%1000, (i*13)%1000, i%100),"
           " (SELECT v FROM fam WHERE fam.i=n.i%20), (SELECT v FROM im WHERE im.i=n.i%10),"
           " (SELECT o FROM im WHERE im.i=(n.i/10)%10), CASE WHEN i%3=0 THEN 'Ж' ELSE 'М' END,"
           " date('1940-01-01', '+'||(i*37%25000)||' days'), 'Центральный', 'г. Энск',"
           " 'ул. Ленина', CAST(i%120 AS TEXT), CAST(i%300 AS TEXT), " +
           std::to_string(mo) +
           ", 1 + i%3, CASE WHEN i%10=0 THEN 1 ELSE 0 END,"
           " 1 + (i*7)%(SELECT count(*) FROM Diagnose),"
           " date('2020-01-01', '+'||(i%1500)||' days'), '',"
           " date('2010-01-01', '+'||(i%4000)||' days'),"
           " CASE WHEN i%10=0 THEN date('2023-01-01', '+'||(i%600)||' days') ELSE '' END,"
           " '2024-05-06T07:08:09' FROM n;"
           "COMMIT;";
}

// 1100 codes: i / 11 gives the chapter number 00 to 99 and i % 11 gives the subcodes .0 to .9, or
// the bare code at 10. i = 12 gives F01.1, and i = 21 gives F01.
const char* kDiagnosesSql =
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<1099)"
    " INSERT INTO Diagnose (Code, \"Desc\") SELECT printf('F%02d', i/11) ||"
    " CASE WHEN i%11=10 THEN '' ELSE '.'||(i%11) END, 'Психическое расстройство' FROM n;";

// Diagnoses come first because PatientsSql picks DS from their count. Each organisation is updated
// in place with its id and its range of patients.
void PrepareRegister(testsupport::ServerProcess& server, std::vector<Organisation>& orgs) {
    server.ExecSql(kDiagnosesSql);
    for (Organisation& org : orgs) {
        org.id = server.AddMO("МО " + org.login, org.login);
        if (org.id == 0 || !server.AddUser(org.login, org.password, "User")) {
            throw std::runtime_error("cannot add the organisation " + org.login);
        }
        server.ExecSql(PatientsSql(org.id, org.patients));
        const std::string mine = " FROM Patients WHERE MO=" + std::to_string(org.id);
        // RetrieveThroughput draws ids uniformly between min and max, so this range is taken to
        // hold only this organisation's patients.
        org.firstPatient = server.QueryInt("SELECT min(ID)" + mine);
        org.lastPatient = server.QueryInt("SELECT max(ID)" + mine);
    }
}

// TLS is chosen from whether the server has a CA file, so one function serves both the plain and
// the HTTPS server.
std::unique_ptr<orm::RestClient> SignedInClient(const testsupport::ServerProcess& server,
                                                const Organisation& org) {
    orm::RestClientOptions options;
    options.tls = !server.CaFile().empty();
    options.caFile = server.CaFile();
    auto client = std::make_unique<orm::RestClient>(server.Host(), std::to_string(server.Port()),
                                                    orm::CreateModel(), options);
    if (!client->SetUser(org.login, org.password)) {
        throw std::runtime_error("login failed: " + client->LastError());
    }
    return client;
}

// All clients sign in before timing starts, so logins are not counted.
void RetrieveThroughput(const testsupport::ServerProcess& server, const Organisation& org,
                        int clients, double seconds) {
    std::vector<std::unique_ptr<orm::RestClient>> connections;
    for (int i = 0; i < clients; ++i) connections.push_back(SignedInClient(server, org));
    std::atomic<bool> go{false};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> threads;
    // The main thread writes end before it sets go; the threads read end only after they have seen
    // go, and the atomic store and load order the two.
    Clock::time_point end;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            // Seeded by the thread's index, so each run draws the same ids.
            std::mt19937_64 random(static_cast<uint64_t>(i) + 1);
            std::uniform_int_distribution<int64_t> ids(org.firstPatient, org.lastPatient);
            orm::TSQLPatients patient;
            while (!go) std::this_thread::yield();
            long mine = 0, bad = 0;
            while (Clock::now() < end) {
                if (connections[static_cast<size_t>(i)]->Retrieve(ids(random), patient))
                    ++mine;
                else
                    ++bad;
            }
            // Counted locally and added once, to keep the shared atomics out of the loop.
            done += mine;
            failed += bad;
        });
    }
    // The CPU baselines are taken after connections and threads are made, just before go.
    const double serverCpu = ProcessCpuMs(server.Pid()), clientCpu = SelfCpuMs();
    const auto start = Clock::now();
    end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // max(1, …) avoids dividing by zero when no call completed.
    const double calls = std::max(1.0, static_cast<double>(done + failed));
    // ms × 1000 / calls gives microseconds per call. The client's figure is the whole process,
    // every thread included.
    std::printf(
        "  %2d client%s %7.0f retrieves/s (%ld in %.1f s, %ld failed); CPU per retrieve:"
        " client %3.0f us, server %3.0f us\n",
        clients, clients == 1 ? " " : "s", static_cast<double>(done) / elapsed, done.load(),
        elapsed, failed.load(), (SelfCpuMs() - clientCpu) * 1000 / calls,
        (ProcessCpuMs(server.Pid()) - serverCpu) * 1000 / calls);
}

// The statement run directly on the database file: every row stepped, every column read
// as text.
double SqliteMs(const std::string& dbPath, const std::string& sql, long& rows) {
    // Opened read-only on the file the running server also uses.
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // The timer covers preparing and stepping, not opening the file.
    const auto start = Clock::now();
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("sqlite: " + sql);
    }
    rows = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        // Reading each column as text makes SQLite convert every value, as the server must to
        // write JSON.
        for (int c = 0; c < columns; ++c) sqlite3_column_text(statement, c);
    }
    sqlite3_finalize(statement);
    const double ms = Ms(Clock::now() - start);
    sqlite3_close(db);
    return ms;
}

// libcurl's write callback: returning less than size × count would abort the transfer, so it
// always returns all of it.
size_t CollectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct RawAnswer {
    long status = 0;
    std::string body;
    double firstByteMs = 0, totalMs = 0;
};

// The signed request sent by hand, to see when the server's answer starts and ends.
RawAnswer RawExecuteList(testsupport::Session& session, CURL* curl,
                         const testsupport::ServerProcess& server, const std::string& sql) {
    RawAnswer answer;
    // Sign produces the signed path for root, so the session must have logged in first.
    const std::string url = server.BaseUrl() + session.Sign("root");
    // The handle is reused across runs, so options set once stay set.
    if (!server.CaFile().empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, server.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A custom GET that carries the statement as its body through POSTFIELDS.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sql.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sql.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // "*" keeps any proxy named in the environment out of the measurement.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // On a transport error status stays 0, which PatientList treats as a refusal.
    if (curl_easy_perform(curl) != CURLE_OK) return answer;
    curl_off_t firstByte = 0, total = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The _T variants give microseconds, divided by 1000 into milliseconds below.
    curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
    answer.firstByteMs = static_cast<double>(firstByte) / 1000.0;
    answer.totalMs = static_cast<double>(total) / 1000.0;
    return answer;
}

// Wall and CPU are pushed together, so equal indices belong to one run.
struct Samples {
    std::vector<double> wall, cpu;
    void Add(double wallMs, double cpuMs) {
        wall.push_back(wallMs);
        cpu.push_back(cpuMs);
    }
};

// Each run measures four things in a fixed order: SQLite alone, the server's raw HTTP answer, the
// client's parse of that body, and a full ExecuteList. The rows counted by SQLite are the
// reference the parsed and fetched tables must match.
void PatientList(const testsupport::ServerProcess& server, const Organisation& org, int runs) {
    const std::string sql = PatientListQuery(org.id);
    Samples sqlite, served, parse, endToEnd;
    std::vector<double> firstByte;
    long rows = 0;
    size_t bytes = 0;
    testsupport::Session session(server.BaseUrl(), org.login, org.password, "", server.CaFile());
    if (!session.Login()) throw std::runtime_error("raw login failed");
    // One handle for every run, so its connection can be kept alive between them.
    CURL* curl = curl_easy_init();
    auto client = SignedInClient(server, org);
    for (int run = 0; run < runs; ++run) {
        double cpu = ThreadCpuMs();
        // SQLite runs in this thread, so the thread's CPU time is its cost.
        const double sqliteWall = SqliteMs(server.DbPath(), sql, rows);
        sqlite.Add(sqliteWall, ThreadCpuMs() - cpu);

        // The server's CPU is read from /proc before and after the raw request.
        cpu = ProcessCpuMs(server.Pid());
        RawAnswer raw = RawExecuteList(session, curl, server, sql);
        if (raw.status != 200) throw std::runtime_error("list refused: " + raw.body);
        served.Add(raw.totalMs, ProcessCpuMs(server.Pid()) - cpu);
        firstByte.push_back(raw.firstByteMs);
        // Keeps the last run's size for the printed figure.
        bytes = raw.body.size();

        cpu = ThreadCpuMs();
        auto start = Clock::now();
        // Parses raw.body's own buffer, which is not used again after this.
        const auto parsed = orm::TSQLTable::FromJsonInPlace(raw.body.data(), raw.body.size());
        parse.Add(Ms(Clock::now() - start), ThreadCpuMs() - cpu);
        if (!parsed || parsed->RowCount() != rows) throw std::runtime_error("bad table");

        cpu = ThreadCpuMs();
        start = Clock::now();
        // A separate request through the client, timed from sending to the parsed table.
        const auto table = client->ExecuteList(sql);
        endToEnd.Add(Ms(Clock::now() - start), ThreadCpuMs() - cpu);
        if (!table || table->RowCount() != rows) throw std::runtime_error("ExecuteList failed");
    }
    curl_easy_cleanup(curl);
    std::printf("  %6ld rows, %.1f MB of JSON\n", rows, static_cast<double>(bytes) / 1e6);
    // The last figure is end-to-end time over SQLite's time, both medians.
    std::printf(
        "    wall: sqlite %6.1f ms | server first byte %6.1f, last byte %6.1f ms |"
        " client parse %6.1f ms | end to end %6.1f ms = %.1f x sqlite\n",
        Median(sqlite.wall), Median(firstByte), Median(served.wall), Median(parse.wall),
        Median(endToEnd.wall), Median(endToEnd.wall) / Median(sqlite.wall));
    std::printf(
        "    CPU:  sqlite %6.1f ms | server %6.0f ms | client parse %6.1f ms |"
        " client (receive and parse) %6.1f ms\n",
        Median(sqlite.cpu), Median(served.cpu), Median(parse.cpu), Median(endToEnd.cpu));
}

// The client's kinds of statement, each run through GET root in turn as the organisation's
// user (who reads its own patients only, through the read scope) and as a regional account
// (the whole register, no scope), in alternating rounds so that both see the same machine.
// Every statement names the organisation itself, so both get the same rows.
void ScopedStatements(const testsupport::ServerProcess& server, const Organisation& org,
                      const Organisation& region) {
    const std::string mo = std::to_string(org.id);
    struct Statement {
        const char* title;
        std::string sql;
        int runs;
    };
    // runs is split over 10 rounds and both sessions, as runs / 10 per round each: 2000 gives 200
    // calls per round per session; a remainder below 10 would be lost.
    const Statement statements[] = {
        {"one patient by id",
         "select p.id, fam, im, ot from patients p where p.id = " +
             std::to_string(org.firstPatient),
         2000},
        {"search by surname",
         "select p.* from patients p inner join mo m on p.mo = m.id where p.mo = " + mo +
             " and p.fam like 'ПЕТ%' order by p.fam, p.im, p.ot limit 1",
         1000},
        {"statistics: patients by diagnosis",
         "select mo.name, diagnose.code, count(*) as cnt from patients inner join mo on "
         "patients.mo = mo.id inner join diagnose on patients.ds = diagnose.id where mo.id = " +
             mo + " group by patients.ds",
         20},
        {"patient list", PatientListQuery(org.id), 20}};
    testsupport::Session own(server.BaseUrl(), org.login, org.password);
    testsupport::Session whole(server.BaseUrl(), region.login, region.password);
    if (!own.Login() || !whole.Login()) throw std::runtime_error("raw login failed");
    for (const Statement& statement : statements) {
        // Index 0 holds the organisation's scoped session and index 1 the regional one, matching
        // sessions below.
        Samples samples[2];
        testsupport::Session* sessions[2] = {&own, &whole};
        // Alternating the two kinds every round lets drift in the machine's load hit both alike.
        for (int round = 0; round < 10; ++round) {
            for (int kind = 0; kind < 2; ++kind) {
                for (int run = 0; run < statement.runs / 10; ++run) {
                    const double cpu = ProcessCpuMs(server.Pid());
                    const auto start = Clock::now();
                    const testsupport::HttpResponse answer =
                        sessions[kind]->Call("GET", "root", statement.sql);
                    // A body starting with "[{" has at least one row, so each statement must find
                    // rows in this organisation or the bench aborts.
                    if (answer.status != 200 || !answer.body.starts_with("[{"))
                        throw std::runtime_error("statement refused: " + answer.body);
                    samples[kind].Add(Ms(Clock::now() - start), ProcessCpuMs(server.Pid()) - cpu);
                }
            }
        }
        // The percentage compares the medians: scoped 1.1 ms against unscoped 1.0 ms prints +10.0
        // %.
        const double scoped = Median(samples[0].wall), unscoped = Median(samples[1].wall);
        // The server's CPU time is counted in ticks: only its mean over many runs tells.
        const auto meanCpu = [](const Samples& s) {
            // A mean, not a median, because single samples are whole ticks or zero.
            double sum = 0;
            for (double ms : s.cpu) sum += ms;
            return sum / static_cast<double>(s.cpu.size());
        };
        std::printf(
            "  %-34s scoped %8.0f us (server CPU %6.0f us) | unscoped %8.0f us (%6.0f us) | "
            "%+5.1f %%\n",
            statement.title, scoped * 1000, meanCpu(samples[0]) * 1000, unscoped * 1000,
            meanCpu(samples[1]) * 1000, (scoped / unscoped - 1) * 100);
    }
}

// Whether an organisation's count tells by its time what another organisation holds: many
// patients of one surname planted elsewhere, counted by that surname and by an absent one in
// alternation, as the organisation's user. Both answer 0; their medians should be alike.
void ForeignSurnameProbe(const testsupport::ServerProcess& server, const Organisation& org,
                         int planted) {
    testsupport::Session own(server.BaseUrl(), org.login, org.password);
    if (!own.Login()) throw std::runtime_error("raw login failed");
    const auto count = [](const char* surname) {
        return std::string("SELECT count(*) AS n FROM Patients WHERE trim(Fam) = :('") + surname +
               "'):";
    };
    // Neither surname exists in the organisation, so both counts are expected to be 0.
    const std::string statements[2] = {count(kPlantedSurname), count("ОТСУТСТВУЮЩИЙ")};
    std::vector<double> ms[2];
    for (int round = 0; round < 300; ++round) {
        for (int kind = 0; kind < 2; ++kind) {
            const auto start = Clock::now();
            const testsupport::HttpResponse answer = own.Call("GET", "root", statements[kind]);
            // The exact body is required, trailing newline included; any other answer aborts the
            // probe.
            if (answer.status != 200 || answer.body != "[{\"n\":0}]\n")
                throw std::runtime_error("probe answered: " + answer.body);
            // Each kind collects 300 timings, one per round.
            ms[kind].push_back(Ms(Clock::now() - start));
        }
    }
    std::printf(
        "  %d patients of one surname in another organisation, count by it %6.0f us, by an "
        "absent one %6.0f us: ratio %.2f (medians of 300, alternating)\n",
        planted, Median(ms[0]) * 1000, Median(ms[1]) * 1000, Median(ms[0]) / Median(ms[1]));
}

// One round: the list of `org` in name order through GET root, its wall time and the
// server's CPU time.
std::pair<double, double> NameOrderedRound(const testsupport::ServerProcess& server,
                                           testsupport::Session& session, int64_t mo) {
    // The same list as PatientListQuery, but ordered by surname, name and patronymic.
    const std::string sql =
        "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from "
        "patients p inner join diagnose d on p.ds = d.id where MO = " +
        std::to_string(mo) + " order by fam ASC, im ASC, ot ASC";
    // The CPU of this server alone, since each server is its own process.
    const double cpu = ProcessCpuMs(server.Pid());
    const auto start = Clock::now();
    const testsupport::HttpResponse answer = session.Call("GET", "root", sql);
    if (answer.status != 200) throw std::runtime_error("list refused: " + answer.body);
    return {Ms(Clock::now() - start), ProcessCpuMs(server.Pid()) - cpu};
}

// This build's server and `baseline`'s (another velorum-server, e.g. an earlier release), each
// serving a copy of one register of an organisation of `patients` that the baseline made (this
// build upgrades its copy at start).
struct SideBySide {
    std::unique_ptr<testsupport::ServerProcess> before, after;
    // Login and password; id and patients start at 0 and are filled by ServeSideBySide.
    Organisation org{"БОЛЬШАЯ", "Large1", 0, 0};
};

// The baseline makes the register while not yet serving; its log is checkpointed into the main
// file, which is copied; this build's server then opens the copy. The baseline starts afterwards,
// and both are waited on until settled, so neither is measured while still busy.
SideBySide ServeSideBySide(const std::string& baseline, int patients) {
    SideBySide both;
    both.org.patients = patients;
    testsupport::ServerOptions made;
    made.start = false;
    made.program = baseline;
    both.before = std::make_unique<testsupport::ServerProcess>(made);
    // PrepareRegister fills in the id and range of patients, so the filled copy is taken back.
    std::vector<Organisation> orgs{both.org};
    PrepareRegister(*both.before, orgs);
    both.org = orgs[0];
    // TRUNCATE moves every page from the -wal file into the main file, so copying the main file
    // alone holds the whole register.
    both.before->ExecSql("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string copy = both.before->Dir() + "/copy.db";
    // copy_file throws if copy.db already exists.
    std::filesystem::copy_file(both.before->DbPath(), copy);
    testsupport::ServerOptions upgraded;
    upgraded.existingDb = copy;
    both.after = std::make_unique<testsupport::ServerProcess>(upgraded);
    both.before->Start();
    bench::WaitUntilSettled(*both.before);
    bench::WaitUntilSettled(*both.after);
    return both;
}

// The main window's list, in name order, served by this build and by `baseline` in
// alternating rounds so that both see the same machine.
void NameOrderedList(const std::string& baseline, int patients, int rounds) {
    SideBySide both = ServeSideBySide(baseline, patients);
    // Index 0 is the baseline and 1 this build, in the order the results are printed.
    testsupport::ServerProcess* servers[2] = {both.before.get(), both.after.get()};
    std::vector<std::unique_ptr<testsupport::Session>> sessions;
    for (testsupport::ServerProcess* server : servers) {
        sessions.push_back(std::make_unique<testsupport::Session>(server->BaseUrl(), both.org.login,
                                                                  both.org.password));
        if (!sessions.back()->Login()) throw std::runtime_error("raw login failed");
    }
    Samples samples[2];
    // The baseline always goes first in each round here, unlike OneClientLatency.
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < 2; ++i) {
            const auto [wall, cpu] = NameOrderedRound(*servers[i], *sessions[i], both.org.id);
            samples[i].Add(wall, cpu);
        }
    std::printf(
        "  baseline %7.0f ms (server CPU %5.0f ms) | this build %7.0f ms (%5.0f ms) | "
        "%.2f of the baseline's time, %.2f of its CPU\n",
        Median(samples[0].wall), Median(samples[0].cpu), Median(samples[1].wall),
        Median(samples[1].cpu), Median(samples[1].wall) / Median(samples[0].wall),
        Median(samples[1].cpu) / std::max(1.0, Median(samples[0].cpu)));
}

// One round of one client retrieving cards one after another for `seconds`: each call's
// time, and the server's CPU per call.
Samples OneClientRetrieves(const testsupport::ServerProcess& server, orm::RestClient& client,
                           const Organisation& org, double seconds, std::mt19937_64& random) {
    std::uniform_int_distribution<int64_t> ids(org.firstPatient, org.lastPatient);
    orm::TSQLPatients patient;
    Samples samples;
    // The server's CPU over the whole round is divided by the number of calls, since single calls
    // are shorter than a tick.
    const double cpu = ProcessCpuMs(server.Pid());
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        const auto start = Clock::now();
        // Any failed retrieve aborts the bench.
        if (!client.Retrieve(ids(random), patient))
            throw std::runtime_error("retrieve failed: " + client.LastError());
        samples.wall.push_back(Ms(Clock::now() - start));
    }
    const double perCall = (ProcessCpuMs(server.Pid()) - cpu) / double(samples.wall.size());
    // cpu holds a single value, the mean per call.
    samples.cpu.assign(1, perCall);
    return samples;
}

// One clerk opening cards: the latency of one client's retrieves by id, from this build and
// from `baseline`, in alternating rounds on copies of one register.
void OneClientLatency(const std::string& baseline, int rounds, double seconds) {
    // A fixed register of 100 000 patients.
    SideBySide both = ServeSideBySide(baseline, 100000);
    const testsupport::ServerProcess* servers[2] = {both.before.get(), both.after.get()};
    std::unique_ptr<orm::RestClient> clients[2] = {SignedInClient(*servers[0], both.org),
                                                   SignedInClient(*servers[1], both.org)};
    // One generator serves both servers, so they draw different ids from the same distribution.
    std::mt19937_64 random(1);
    std::vector<double> wall[2], cpu[2];
    for (int round = 0; round < rounds; ++round)
        for (size_t turn = 0; turn < 2; ++turn) {
            // Round 0 runs server 0 then 1; round 1 runs 1 then 0, and so on.
            const size_t i = round % 2 ? 1 - turn : turn;  // neither always goes first
            const Samples samples =
                OneClientRetrieves(*servers[i], *clients[i], both.org, seconds, random);
            // Each round contributes its median, and the print takes the median over rounds.
            wall[i].push_back(Median(samples.wall));
            cpu[i].push_back(samples.cpu[0]);
        }
    std::printf(
        "  baseline %5.0f us (server CPU %3.0f us) | this build %5.0f us (%3.0f us) | "
        "%.2f of the baseline's latency, %.2f of its CPU (medians of %d rounds)\n",
        Median(wall[0]) * 1000, Median(cpu[0]) * 1000, Median(wall[1]) * 1000,
        Median(cpu[1]) * 1000, Median(wall[1]) / Median(wall[0]), Median(cpu[1]) / Median(cpu[0]),
        rounds);
}

// A field of /proc/<pid>/status in kB ("RssAnon:"), -1 when unreadable.
long StatusKb(int pid, const std::string& field) {
    // atol skips the spaces after the field name and stops at " kB".
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    // Returned when the file cannot be read or lacks the field.
    return -1;
}

// The server's anonymous memory after a mixed run: 8 clients retrieving, 4 loading the list
// of 100 000 and 4 adding, for `seconds`, then a pause of 2 s.
void MemoryAfterMixedRun(double seconds) {
    testsupport::ServerOptions options;
    options.start = false;
    testsupport::ServerProcess server(options);
    // Both organisations are made, but every client signs in as the large one.
    std::vector<Organisation> orgs{{"МАЛАЯ", "Small1", 0, 10000}, {"БОЛЬШАЯ", "Large1", 0, 100000}};
    PrepareRegister(server, orgs);
    server.Start();
    std::printf("  server at rest: anonymous %ld kB\n", StatusKb(server.Pid(), "RssAnon:"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Adds count threads running work until stop. work is captured by value because the threads
    // outlive this call and its argument.
    const auto each = [&](int count, std::function<void(orm::RestClient&)> work) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, work] {
                auto client = SignedInClient(server, orgs[1]);
                while (!stop) work(*client);
            });
    };
    each(8, [&](orm::RestClient& client) {
        // thread_local gives each retrieving thread its own generator, each seeded 1, so they all
        // draw the same sequence.
        static thread_local std::mt19937_64 random(1);
        // Results are ignored: failures in the mixed run are not counted.
        std::uniform_int_distribution<int64_t> ids(orgs[1].firstPatient, orgs[1].lastPatient);
        orm::TSQLPatients patient;
        client.Retrieve(ids(random), patient);
    });
    each(4, [&](orm::RestClient& client) { client.ExecuteList(PatientListQuery(orgs[1].id)); });
    // These adds grow the register while the run lasts.
    each(4, [&](orm::RestClient& client) {
        orm::TSQLPatients patient;
        patient.Fam = "НОВИКОВ";
        patient.MO = static_cast<int32_t>(orgs[1].id);
        patient.DS = 1;
        client.Add(patient);
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    // The two seconds give the server time to release memory before it is read.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // VmHWM is the peak resident size over the server's whole life, not only this run.
    std::printf(
        "  after %.0f s of retrieves, lists and adds: anonymous %ld kB (peak resident %ld kB)\n",
        seconds, StatusKb(server.Pid(), "RssAnon:"), StatusKb(server.Pid(), "VmHWM:"));
}

}  // namespace

int main(int argc, char** argv) {
    // Read once; a null pointer means no baseline to compare.
    const char* baseline = std::getenv("VELORUM_BENCH_BASELINE_SERVER");
    if (argc > 1 && std::string(argv[1]) == "list-by-name") {  // that part alone
        try {
            NameOrderedList(baseline ? baseline : "", 100000, 7);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_orm: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "retrieve") {  // that part alone
        try {
            std::printf("one client's retrieves by id, against %s:\n",
                        baseline ? baseline : "this build");
            OneClientLatency(baseline ? baseline : "", 9, 1.0);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_orm: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "memory") {  // that part alone
        try {
            std::printf("the server's memory after a mixed run:\n");
            MemoryAfterMixedRun(30);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_orm: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    // The first argument is seconds per throughput run; text that is not a number gives 0.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // "scope" is recognised only as the second argument.
    const bool scopeOnly = argc > 2 && std::string(argv[2]) == "scope";
    try {
        // orgs[0] is the small organisation of 10 000 and orgs[1] the large one of 100 000.
        std::vector<Organisation> orgs{{"МАЛАЯ", "Small1", 0, 10000},
                                       {"БОЛЬШАЯ", "Large1", 0, 100000}};
        testsupport::ServerOptions options;
        options.start = false;
        if (const char* program = std::getenv("VELORUM_BENCH_SERVER")) options.program = program;
        testsupport::ServerProcess server(options);
        const auto prepareStart = Clock::now();
        PrepareRegister(server, orgs);
        // A regional account with no organisation; its id and patients stay 0.
        const Organisation region{"ОБЛАСТЬ", "Region1", 0, 0};
        if (!server.AddUser(region.login, region.password, "Region"))
            throw std::runtime_error("cannot add the regional account");
        // Holds the planted patients; only their surname, name and organisation are set.
        const int64_t elsewhere = server.AddMO("МО ЧУЖАЯ", "ЧУЖАЯ");
        server.ExecSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                       std::to_string(kPlanted) + ") INSERT INTO Patients (Fam, Im, MO) SELECT '" +
                       kPlantedSurname + "', 'ИВАН', " + std::to_string(elsewhere) + " FROM n");
        // Started only after every insert.
        server.Start();
        std::printf("register of %d + %d patients ready in %.1f s (velorum-server, %u cores)\n",
                    orgs[0].patients, orgs[1].patients,
                    std::chrono::duration<double>(Clock::now() - prepareStart).count(),
                    std::thread::hardware_concurrency());

        if (!scopeOnly) {
            std::printf("retrieve by id (GET root/Patients/<id>), keep-alive, %.0f s each:\n",
                        seconds);
            // The same seconds for each count of concurrent clients.
            for (int clients : {1, 8, 32}) RetrieveThroughput(server, orgs[1], clients, seconds);
            std::printf("patient list (ExecuteList, median of 5):\n");
            for (const Organisation& org : orgs) PatientList(server, org, 5);
            if (baseline) {
                std::printf(
                    "patient list by name, organisation of 100 000, against %s (median of 7):\n",
                    baseline);
                NameOrderedList(baseline, 100000, 7);
            } else {
                std::printf("patient list by name: set VELORUM_BENCH_BASELINE_SERVER to compare\n");
            }
        }
        std::printf("what the read scope costs (GET root, medians, organisation of %d):\n",
                    orgs[1].patients);
        ScopedStatements(server, orgs[1], region);
        std::printf("what the time of a scoped count tells (organisation of %d):\n",
                    orgs[0].patients);
        ForeignSurnameProbe(server, orgs[0], kPlanted);
        // The scope-only run ends here, before the HTTPS part.
        if (scopeOnly) return 0;
        // Stopped so that the HTTPS server alone uses the database file.
        server.Stop();
        const testsupport::TestCertificates& certificates = testsupport::TestCertificates::Get();
        testsupport::ServerOptions tls;
        // The HTTPS server reopens the same register, with the same executable.
        tls.existingDb = server.DbPath();
        tls.program = options.program;
        // The certificate's kind appears only in the printed heading below.
        tls.tls = {certificates.server.certificate, certificates.server.key, certificates.ca};
        testsupport::ServerProcess secure(tls);
        std::printf("over HTTPS (RSA 2048 certificate):\n");
        std::printf("retrieve by id, keep-alive, %.0f s each:\n", seconds);
        for (int clients : {1, 8, 32}) RetrieveThroughput(secure, orgs[1], clients, seconds);
        std::printf("patient list (ExecuteList, median of 5):\n");
        PatientList(secure, orgs[1], 5);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_orm: %s\n", error.what());
        return 1;
    }
    return 0;
}
