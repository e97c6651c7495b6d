// Prints how long the patient list takes to load for an organisation of 100 000 patients
// (query, transfer, parse, model and the first paint of the grid) with the client's resident
// memory, and how long one search key release takes on a register of 1 000 000 patients,
// against a real server on a temporary database. Offscreen; no timing is asserted.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/lookups.h"
#include "orm/model.h"
#include "tests/support/server_process.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/main_host.h"
#include "ui/main/patient_list.h"
#include "ui/main/patient_list_page.h"

namespace {

constexpr int kRegister = 1000000;
constexpr int kOrganisationPatients = 100000;
constexpr int kMO = 7;
const char kLogin[] = "ТЕСТ";
const char kPassword[] = "BENCH-PASSWORD";

class BenchHost : public MainHost {
public:
    TManipulateType ManType() const override { return mantMO; }
    void SetManType(TManipulateType) override {}
    void ShowOperationTabs() override {}
    void BeginOperation(const QString&, bool) override {}
    void CancelClick() override {}
    void HideMenu() override {}
    bool MenuFullyHidden() const override { return true; }
    TYoutubeProgress* Progress() override { return nullptr; }
    int CurrentPatientRow() const override { return 0; }
    void LoadPatientList() override {}
    void FocusPatientGrid() override {}
};

// A register of plausible capitals-only names, every combination of surname, first name and
// patronymic present: organisation 7 holds the first 100 000 patients, nine others the rest.
std::vector<std::string> RegisterSql() {
    const std::string surnames =
        R"(["ИВАНОВ","ПЕТРОВ","СИДОРОВ","СМИРНОВ","КУЗНЕЦОВ","ПОПОВ","ВАСИЛЬЕВ","СОКОЛОВ",)"
        R"("МИХАЙЛОВ","НОВИКОВ","ФЕДОРОВ","МОРОЗОВ","ВОЛКОВ","АЛЕКСЕЕВ","ЛЕБЕДЕВ","СЕМЕНОВ",)"
        R"("ЕГОРОВ","ПАВЛОВ","КОЗЛОВ","СТЕПАНОВ","НИКОЛАЕВ","ОРЛОВ","АНДРЕЕВ","МАКАРОВ",)"
        R"("НИКИТИН","ЗАХАРОВ","ЗАЙЦЕВ","СОЛОВЬЕВ","БОРИСОВ","ЯКОВЛЕВ","ГРИГОРЬЕВ","РОМАНОВ",)"
        R"("ВОРОБЬЕВ","СЕРГЕЕВ","КУЗЬМИН","ФРОЛОВ","АЛЕКСАНДРОВ","ДМИТРИЕВ","КОРОЛЕВ","ГУСЕВ"])";
    const std::string names =
        R"(["АЛЕКСАНДР","СЕРГЕЙ","ВЛАДИМИР","ЕЛЕНА","ТАТЬЯНА","АНДРЕЙ","АЛЕКСЕЙ","ОЛЬГА",)"
        R"("НАТАЛЬЯ","ДМИТРИЙ","ИРИНА","ПЕТР","НИКОЛАЙ","АННА","МИХАИЛ","СВЕТЛАНА"])";
    const std::string patronymics =
        R"(["АЛЕКСАНДРОВИЧ","СЕРГЕЕВНА","ВЛАДИМИРОВИЧ","ИВАНОВНА","ПЕТРОВИЧ","НИКОЛАЕВНА",)"
        R"("МИХАЙЛОВИЧ","ВИКТОРОВНА","ЮРЬЕВИЧ","ПАВЛОВНА","АНАТОЛЬЕВИЧ","ДМИТРИЕВНА"])";
    const std::string organisation =
        "CASE WHEN x <= " + std::to_string(kOrganisationPatients) + " THEN 7 ELSE 8 + x % 9 END";
    const std::string snils =
        "printf('%03d-%03d-%03d %02d', x * 7919 % 1000, x / 1000 % 1000, x % 997, x % 100)";
    const std::string surname = "json_extract('" + surnames +
                                "', '$[' || (x % 40) || ']') || "
                                "CASE x % 7 WHEN 0 THEN 'А' ELSE '' END";
    const std::string name = "json_extract('" + names + "', '$[' || (x / 40 % 16) || ']')";
    const std::string patronymic =
        "json_extract('" + patronymics + "', '$[' || (x / 640 % 12) || ']')";
    return {
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10) "
        "INSERT INTO MO (ID, Name, Login) SELECT 6 + x, 'МО ' || x, "
        "CASE x WHEN 1 THEN 'ТЕСТ' ELSE 'МО' || x END FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) "
        "INSERT INTO Diagnose (ID, Code, Desc) SELECT x, 'F' || (x / 10) || '.' || (x % 10), "
        "'' FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(kRegister) +
            ") INSERT INTO Patients (MO, SS, Fam, Im, Ot, Sex, Dr, DS, Uchet_vzat, Uchet_snat) "
            "SELECT " +
            organisation + ", " + snils + ", " + surname + ", " + name + ", " + patronymic +
            ", CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, "
            "date('1930-01-01', '+' || (x % 30000) || ' days'), 1 + x % 600, "
            "date('2000-01-01', '+' || (x % 8000) || ' days'), "
            "CASE WHEN x % 5 = 0 THEN date('2019-01-01', '+' || (x % 1500) || ' days') "
            "ELSE '' END FROM n",
    };
}

// Fills the register with the server's indexes of Patients dropped and then built again, which
// is many times faster than keeping them up to date row by row.
void FillRegister(const testsupport::ServerProcess& server) {
    const std::string indexes = server.QueryText(
        "SELECT group_concat(sql, ';') FROM sqlite_master WHERE type = 'index' AND "
        "tbl_name = 'Patients' AND sql IS NOT NULL");
    const std::string names = server.QueryText(
        "SELECT group_concat('DROP INDEX ' || name, ';') FROM sqlite_master WHERE type = "
        "'index' AND tbl_name = 'Patients' AND sql IS NOT NULL");
    server.ExecSql(names);
    for (const std::string& sql : RegisterSql()) server.ExecSql(sql);
    server.ExecSql(indexes);
}

long ResidentKb(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
    }
    return -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void ReleaseKey(QLineEdit* box) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(box, &release);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("building a register of %d patients (%d in the organisation)…\n", kRegister,
                kOrganisationPatients);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    testsupport::ServerOptions options;
    options.start = false;
    testsupport::ServerProcess server(options);
    FillRegister(server);
    server.AddUser(kLogin, kPassword, "User");
    server.Start();
    std::printf("  built in %.1f s\n", timer.elapsed() / 1000.0);

    data::ServerIP = QString::fromStdString(server.Host());
    data::ServerPort = QString::number(server.Port());
    data::Model = orm::CreateModel();
    data::Client = std::make_shared<orm::RestClient>(server.Host(), std::to_string(server.Port()),
                                                     data::Model);
    if (!data::CheckLogin(QString::fromUtf8(kLogin), QString::fromUtf8(kPassword)) ||
        data::CurrentMO != kMO) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    frmMessage = new TfrmMessage;

    BenchHost host;
    PatientListPage page(host);
    page.resize(890, 495);
    page.show();
    QTableView* grid = page.dgPatients();
    const long rssBefore = ResidentKb("VmRSS:");
    timer.restart();
    page.LoadPatientList();  // the first load after the server started: caches still cold
    grid->viewport()->grab();
    const double firstLoad = timer.nsecsElapsed() / 1e6;

    // The statement alone: query, transfer and parse.
    std::vector<double> fetch;
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        auto table = patientlist::ExecutePatientList(*data::Client, kMO, {});
        fetch.push_back(timer.nsecsElapsed() / 1e6);
        if (!table || table->RowCount() != kOrganisationPatients) {
            std::fprintf(stderr, "unexpected list size\n");
            return 1;
        }
    }

    std::vector<double> load;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        page.LoadPatientList();
        grid->viewport()->grab();  // the first paint of the new rows
        load.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf(
        "LoadPatientList, %d patients: first load %.0f ms; then query+transfer+parse median "
        "%.0f ms, whole load with first paint median %.0f ms (min %.0f, max %.0f)\n",
        kOrganisationPatients, firstLoad, Median(fetch), Median(load),
        *std::min_element(load.begin(), load.end()), *std::max_element(load.begin(), load.end()));
    std::printf("client resident memory: %ld MB before the first load, %ld MB now, peak %ld MB\n",
                rssBefore / 1024, ResidentKb("VmRSS:") / 1024, ResidentKb("VmHWM:") / 1024);

    std::vector<double> paint;
    for (int step = 1; step <= 20; ++step) {
        timer.restart();
        page.SelectRow(step * kOrganisationPatients / 21);
        grid->viewport()->grab();
        paint.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("jump and repaint of the grid: median %.1f ms, max %.1f ms\n", Median(paint),
                *std::max_element(paint.begin(), paint.end()));

    struct Case {
        const char* kind;
        const char* text;
    };
    const Case cases[] = {
        {"record number", "#54321"},
        {"SNILS, 1 digit", "5"},
        {"SNILS, 7 chars", "500-123"},
        {"SNILS, full", "123-045-123 45"},
        {"surname", "КУЗ"},
        {"surname, first name", "ИВАНОВ П"},
        {"two spaces", "ПЕТРОВ  А"},
        {"no match", "ЪЪЪ"},
    };
    std::printf("search key release on a register of %d patients:\n", kRegister);
    QLineEdit* box = page.edtSearch();
    for (const Case& c : cases) {
        box->setText(QString::fromUtf8(c.text));
        std::vector<double> times;
        for (int run = 0; run < 20; ++run) {
            timer.restart();
            ReleaseKey(box);
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("  median %6.2f ms, max %6.2f ms: %s \"%s\" (selects row %d)\n", Median(times),
                    *std::max_element(times.begin(), times.end()), c.kind, c.text,
                    page.CurrentRow());
    }
    delete frmMessage;
    data::PatientsTable.reset();
    data::Disconnect();
    return 0;
}
