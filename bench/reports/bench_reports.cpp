// Prints how long the patient export of 10 000 patients takes end to end (sign-in, reading,
// lookups, writing and saving the workbook) and how long the statistics report takes on a
// register of 1 000 000 patients, each through the organisation's own session (a regional
// account for 37), against a real server on a temporary database.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orm/rest_client.h"
#include "reports/patient_export.h"
#include "reports/statistics_report.h"
#include "tests/support/server_process.h"

namespace {

const char kPassword[] = "ABCDEF";

// Lookups as a region has them: organisations, categories, reasons and a few hundred codes.
std::vector<std::string> LookupSql() {
    return {
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100) "
        "INSERT INTO MO (ID, Name, Login) SELECT x, 'Медицинская организация №' || x, 'mo' || x "
        "FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) "
        "INSERT INTO Diagnose (ID, Code, Desc) SELECT x, 'F' || (x / 10) || '.' || (x % 10), "
        "'' FROM n",
        "INSERT INTO Uchet (ID, Name, Abbr) VALUES (1, 'Диспансерный', 'Д'), "
        "(2, 'Консультативный', 'К')",
        "INSERT INTO Reason (ID, Name) VALUES (1, 'Выздоровление'), (2, 'Смерть')",
    };
}

// `count` patients spread over `organisations` organisations (ids 1…), with some implausible
// and missing dates and a share removed from the register.
std::string PatientsSql(int count, int organisations, int firstOrganisation) {
    // A page cache that holds every index keeps the one big insert from thrashing.
    return "PRAGMA cache_size = -2000000; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
           "FROM n WHERE x < " +
           std::to_string(count) +
           ") INSERT INTO Patients (MO, SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, "
           "House, Flat, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, "
           "Input) SELECT " +
           std::to_string(firstOrganisation) + " + x % " + std::to_string(organisations) +
           ", printf('%03d-%03d-%03d 00', x % 1000, x / 1000 % 1000, x % 7), "
           "'Фамилия' || (x % 5000), 'Имя' || (x % 300), 'Отчество' || (x % 200), "
           "CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, "
           "CASE WHEN x % 997 = 0 THEN '' ELSE date('1930-01-01', '+' || (x % 30000) || ' days') "
           "END, 'Область', 'Город', 'Улица ' || (x % 400), x % 150, x % 90, 1 + x % 2, "
           "CASE WHEN x % 5 = 0 THEN 1 + x % 2 ELSE 0 END, 1 + x % 600, "
           "date('2015-01-01', '+' || (x % 3000) || ' days'), "
           "CASE WHEN x % 3 = 0 THEN date('2012-01-01', '+' || (x % 3000) || ' days') ELSE '' "
           "END, date('2000-01-01', '+' || (x % 8000) || ' days'), "
           "CASE WHEN x % 5 = 0 THEN date('2019-01-01', '+' || (x % 1500) || ' days') ELSE '' "
           "END, CASE WHEN x % 50 = 0 THEN date('now') ELSE date('2016-01-01', '+' || (x % 3000) "
           "|| ' days') END FROM n";
}

std::string Login(int mo) { return "mo" + std::to_string(mo); }

// The register with the users of the organisations `users`; 37's is a regional account,
// which reads the whole register, the others read their own patients.
std::unique_ptr<testsupport::ServerProcess> Register(int patients, int organisations,
                                                     int firstOrganisation,
                                                     const std::vector<int>& users) {
    testsupport::ServerOptions options;
    options.fixtureSql = LookupSql();
    options.fixtureSql.push_back(PatientsSql(patients, organisations, firstOrganisation));
    auto server = std::make_unique<testsupport::ServerProcess>(options);
    for (int mo : users) server->AddUser(Login(mo), kPassword, mo == 37 ? "Region" : "User");
    return server;
}

std::unique_ptr<orm::RestClient> SignedIn(const testsupport::ServerProcess& server, int mo) {
    auto client = std::make_unique<orm::RestClient>(server.Host(), std::to_string(server.Port()),
                                                    orm::CreateModel());
    client->ServerTimestampSynchronize();
    client->SetUser(Login(mo), kPassword);
    return client;
}

// The shipped template beside the program when it is there, else one made by python3-xlwt.
bool PrepareTemplates(const QString& folder) {
    QString shipped = QString::fromUtf8(VELORUM_SOURCE_DIR "/templates/");
    if (QFile::copy(shipped + reports::kPatientTemplate, folder + reports::kPatientTemplate))
        return true;
    return QProcess::execute(
               QStringLiteral("/usr/bin/python3"),
               {QString::fromUtf8(VELORUM_SOURCE_DIR "/tests/reports/export_workbooks.py"),
                QStringLiteral("make-templates"), folder}) == 0;
}

void BenchExport() {
    auto server = Register(10000, 1, 12, {12});
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("data"));
    QDir(root.path()).mkpath(QStringLiteral("export"));
    reports::ExportFolders folders{root.path() + "/data/", root.path() + "/export/"};
    if (!PrepareTemplates(folders.data)) {
        std::printf("export: no template\n");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    auto client = SignedIn(*server, 12);
    const reports::ExportOutcome outcome = reports::ExportPatientsTo(*client, 12, folders);
    client.reset();
    qint64 ms = timer.elapsed();
    std::printf("export of 10 000 patients end to end: %lld ms (%s, %lld bytes)\n", ms,
                outcome.kind == reports::ExportOutcome::Saved ? "saved" : "FAILED",
                static_cast<long long>(QFileInfo(outcome.path).size()));
    if (outcome.kind != reports::ExportOutcome::Saved)
        std::printf("  %s\n", qPrintable(outcome.message));
}

void BenchReport(const char* title, int organisations, const std::vector<int>& mos) {
    QElapsedTimer timer;
    timer.start();
    auto server = Register(1000000, organisations, 1, mos);
    std::printf("register of 1 000 000 patients in %d organisation(s) built in %lld ms\n",
                organisations, timer.elapsed());
    for (int mo : mos) {
        auto client = SignedIn(*server, mo);
        reports::BuildStatisticsReport(*client, mo);  // warms the server's page cache
        timer.restart();
        auto lines = reports::BuildStatisticsReport(*client, mo);
        std::printf("statistics report, %s, organisation %d: %lld ms (%lld lines)\n", title, mo,
                    timer.elapsed(), static_cast<long long>(lines.size()));
    }
}

}  // namespace

// Arguments: "export" and/or "report" to run only those (default: both).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty()) parts = {QStringLiteral("export"), QStringLiteral("report")};
    if (parts.contains(QStringLiteral("export"))) BenchExport();
    if (parts.contains(QStringLiteral("report"))) {
        BenchReport("100 organisations", 100, {12, 37});
        BenchReport("one organisation", 1, {1});
    }
    return 0;
}
