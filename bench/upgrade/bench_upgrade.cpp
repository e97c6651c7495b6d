// Prints how long the 100 000-row patient list and the statistics report of one organisation
// take on a register of 1 000 000 patients made by a framework server and then upgraded, and on
// the same register made by `init`, with the ratio. Both registers are built once and kept in
// the build folder's bench-data (delete them to build them again); the upgrade's own time is
// printed when it runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/patient_queries.h"
#include "orm/model.h"
#include "orm/rest_client.h"
#include "reports/statistics_report.h"
#include "tests/server/framework_register.h"
#include "tests/support/server_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPatients = 1000000;
constexpr int kMO = 7;  // holds every tenth patient: 100 000
const char kLogin[] = "ТЕСТ";
const char kPassword[] = "BENCH-PASSWORD";

// Ten organisations (7 … 16), 600 diagnoses, and a million patients with plausible names,
// SNILS and dates, some of them implausible or missing for the report to find.
std::vector<std::string> RegisterRows() {
    return {
        "WITH RECURSIVE n(x) AS (SELECT 7 UNION ALL SELECT x + 1 FROM n WHERE x < 16) "
        "INSERT INTO MO (ID, Name, Login) SELECT x, 'МО ' || x, CASE x WHEN 7 THEN 'ТЕСТ' ELSE "
        "'МО' || x END FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) "
        "INSERT INTO Diagnose (ID, Code, Desc) SELECT 100 + x, 'F' || (x / 10) || '.' || "
        "(x % 10), '' FROM n",
        "PRAGMA cache_size = -1000000",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(kPatients) +
            ") INSERT INTO Patients (MO, SS, Fam, Im, Ot, Sex, Dr, DS, Uchet, Reason, "
            "Last_visit, Last_stac, Uchet_vzat, Uchet_snat, Input) SELECT 7 + x % 10, "
            "printf('%03d-%03d-%03d %02d', x * 7919 % 1000, x / 1000 % 1000, x % 997, x % 100), "
            "'ФАМИЛИЯ' || (x * 31 % 4000), 'ИМЯ' || (x % 150), 'ОТЧЕСТВО' || (x % 90), "
            "CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, "
            "CASE WHEN x % 991 = 0 THEN '' ELSE date('1925-01-01', '+' || (x % 32000) || ' days') "
            "END, 101 + x % 600, 1 + x % 2, CASE WHEN x % 6 = 0 THEN 1 ELSE 0 END, "
            "date('2014-01-01', '+' || (x % 3600) || ' days'), "
            "CASE WHEN x % 4 = 0 THEN date('2011-01-01', '+' || (x % 3500) || ' days') ELSE '' "
            "END, "
            "date('1999-01-01', '+' || (x % 9000) || ' days'), "
            "CASE WHEN x % 6 = 0 THEN date('2018-01-01', '+' || (x % 2000) || ' days') ELSE '' "
            "END, "
            "CASE WHEN x % 40 = 0 THEN date('now') ELSE date('2015-01-01', '+' || (x % 3600) || "
            "' days') END FROM n",
    };
}

// Fills the register with the indexes of Patients it already has dropped and built again
// afterwards, which is many times faster than keeping them up to date row by row.
void FillRows(const testsupport::ServerProcess& server) {
    const std::string condition =
        "FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Patients' AND sql IS NOT NULL";
    const std::string indexes = server.QueryText("SELECT group_concat(sql, ';') " + condition);
    const std::string drops =
        server.QueryText("SELECT group_concat('DROP INDEX ' || name, ';') " + condition);
    if (!drops.empty()) server.ExecSql(drops);
    for (const std::string& sql : RegisterRows()) server.ExecSql(sql);
    if (!indexes.empty()) server.ExecSql(indexes);
}

double Seconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e9; }

// Builds the register at `path` once: made by init, or as a framework server makes one and then
// upgraded by velorum-server.
void BuildOnce(const std::string& path, bool framework) {
    if (fs::exists(path)) return;
    std::printf("building %s…\n", path.c_str());
    std::fflush(stdout);
    const std::string building = path + ".building";
    fs::remove(building);
    testsupport::ServerOptions options;
    options.existingDb = building;
    options.start = false;
    testsupport::ServerProcess server(options);
    QElapsedTimer timer;
    timer.start();
    if (framework) {
        std::ofstream{building};
        for (const std::string& sql : servertest::kFrameworkRegister) server.ExecSql(sql);
    } else if (server.RunCommand({"init", "--db", building}) != 0) {
        throw std::runtime_error("init failed");
    }
    FillRows(server);
    server.AddUser(kLogin, kPassword, "User");
    std::printf("  rows written in %.1f s\n", Seconds(timer));
    if (framework) {
        timer.restart();
        std::string output;
        if (server.RunCommand({"upgrade", "--db", building}, "", &output) != 0)
            throw std::runtime_error("upgrade failed: " + output);
        std::printf("  velorum-server upgrade: %.1f s\n", Seconds(timer));
    }
    fs::rename(building, path);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<double> list, report;
};

// A served register and a client logged in to it.
class Served {
public:
    explicit Served(const std::string& path)
        : server_(Options(path)),
          client_(server_.Host(), std::to_string(server_.Port()), orm::CreateModel()) {
        client_.ServerTimestampSynchronize();
        client_.SetUser(kLogin, kPassword);
    }

    // Times the list and the report once each.
    void Measure(Figures& figures) {
        QElapsedTimer timer;
        timer.start();
        const auto table = client_.ExecuteList(data::PatientListQuery(kMO, {}));
        figures.list.push_back(Seconds(timer));
        if (!table || table->RowCount() != kPatients / 10)
            throw std::runtime_error("unexpected list size");
        timer.restart();
        reports::BuildStatisticsReport(client_, kMO);
        figures.report.push_back(Seconds(timer));
    }

private:
    static testsupport::ServerOptions Options(const std::string& path) {
        testsupport::ServerOptions options;
        options.existingDb = path;
        return options;
    }

    testsupport::ServerProcess server_;
    orm::RestClient client_;
};

// Medians over rounds that take the two registers in turn, so that a change in the machine's
// load weighs on both alike; the first round only warms the caches.
void Compare(const std::string& made, const std::string& upgraded) {
    Served byInit(made), byUpgrade(upgraded);
    Figures init, upgrade, warmUp;
    byInit.Measure(warmUp);
    byUpgrade.Measure(warmUp);
    for (int round = 0; round < 7; ++round) {
        byInit.Measure(init);
        byUpgrade.Measure(upgrade);
    }
    std::printf(
        "register of 1 000 000 patients, organisation %d (100 000 patients), medians "
        "of 7:\n",
        kMO);
    std::printf("  %-28s %12s %12s\n", "", "made by init", "upgraded");
    const auto line = [](const char* what, const std::vector<double>& a,
                         const std::vector<double>& b) {
        std::printf("  %-28s %10.3f s %10.3f s   ratio %.2f\n", what, Median(a), Median(b),
                    Median(b) / Median(a));
    };
    line("patient list, 100 000 rows", init.list, upgrade.list);
    line("statistics report", init.report, upgrade.report);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fs::create_directories(VELORUM_BENCH_DATA);
    const std::string made = VELORUM_BENCH_DATA "/register-init-1000000.db";
    const std::string upgraded = VELORUM_BENCH_DATA "/register-upgraded-1000000.db";
    try {
        BuildOnce(made, false);
        BuildOnce(upgraded, true);
        Compare(made, upgraded);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_upgrade: %s\n", error.what());
        return 1;
    }
    return 0;
}
