// Prints how long the patient list takes to load for an organisation of 100 000 patients
// (query, transfer, parse on the session's worker, model and the first paint of the grid) with
// the client's resident memory, and how long one search key release takes until its answer
// has moved the selection, on a register of 1 000 000 patients, against a real server on a
// temporary database. Offscreen; no timing is asserted.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/ui/bench_host.h"
#include "bench/ui/big_register.h"
#include "data/patient_store.h"
#include "data/register_session.h"
#include "tests/support/server_process.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/patient_list_page.h"

namespace {

using bench::BenchHost;
using bench::kMO;
using bench::kOrganisationPatients;
using bench::kRegister;

// Reads lines such as "VmRSS:   81234 kB" from /proc/self/status. The text after the field name is
// trimmed and its first word is converted, giving 81234. The function returns -1 if the file can't
// be opened or the field is missing.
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

// For an even count this takes the upper of the two middle values; the callers pass 3, 5 or 20
// values, which gives indexes 1, 2 and 10.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sends the clerk's keystroke synchronously, after the text has already been placed with setText;
// the release itself carries no real key.
void ReleaseKey(QLineEdit* box) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(box, &release);
}

// WaitForMoreEvents sleeps between events instead of spinning. There is no timeout, so a signal
// that never comes blocks the bench.
void WaitFor(const std::function<bool()>& done) {
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Reloads the list and waits until the new rows are shown.
void Load(PatientListPage& page) {
    // The connection is made before LoadPatientList, so a listLoaded emitted during the call is
    // not lost. It is dropped afterwards so later loads don't write to this dead local.
    bool loaded = false;
    const auto connection =
        QObject::connect(&page, &PatientListPage::listLoaded, [&loaded] { loaded = true; });
    page.LoadPatientList();
    WaitFor([&loaded] { return loaded; });
    QObject::disconnect(connection);
}

}  // namespace

int main(int argc, char** argv) {
    // This must be set before QApplication is built for the offscreen platform to be used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("building a register of %d patients (%d in the organisation)…\n", kRegister,
                kOrganisationPatients);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<testsupport::ServerProcess> registerServer = bench::BuildRegister();
    testsupport::ServerProcess& server = *registerServer;
    server.Start();
    std::printf("  built in %.1f s\n", timer.elapsed() / 1000.0);

    data::ServerLink link({},
                          {QString::fromStdString(server.Host()), QString::number(server.Port())});
    const std::unique_ptr<data::RegisterSession> session =
        link.LogIn(QString::fromUtf8(bench::kLogin), QString::fromUtf8(bench::kPassword));
    // The login has to land in kMO, or the row counts checked below would not match.
    if (!session || session->Organisation() != kMO) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    frmMessage = new TfrmMessage;

    BenchHost host;
    PatientListPage page(host, *session);
    // A fixed size keeps the painted area, and so the paint times, the same from run to run.
    page.resize(890, 495);
    page.show();
    QTableView* grid = page.dgPatients();
    // Taken after show but before any rows exist, as the baseline for the list's cost.
    const long rssBefore = ResidentKb("VmRSS:");
    timer.restart();
    Load(page);  // the first load after the server started: caches still cold
    grid->viewport()->grab();
    const double firstLoad = timer.nsecsElapsed() / 1e6;

    // The statement alone: query, transfer and parse.
    const std::unique_ptr<orm::RestClient> connection = session->NewConnection();
    // A separate connection and store time the statement without the page's model or grid.
    data::PatientStore store(*connection, kMO);
    std::vector<double> fetch;
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        auto table = store.LoadList({});
        fetch.push_back(timer.nsecsElapsed() / 1e6);
        // Every run must return exactly the organisation's patients, or the timing means nothing
        // and the bench stops.
        if (!table || table.Value()->RowCount() != kOrganisationPatients) {
            std::fprintf(stderr, "unexpected list size\n");
            return 1;
        }
    }

    std::vector<double> load;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        Load(page);
        // grab forces the viewport to paint now, so the time includes drawing.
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
    // The target row is step * 100000 / 21: step 1 goes to row 4761 and step 20 to row 95238,
    // spreading 20 jumps across the list.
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
    // setText fills the box without a key event; each of the 20 runs then releases one key over
    // the same text.
    for (const Case& c : cases) {
        box->setText(QString::fromUtf8(c.text));
        std::vector<double> times;
        for (int run = 0; run < 20; ++run) {
            timer.restart();
            ReleaseKey(box);
            // The run ends when the page no longer reports a pending search, meaning its answer
            // has been applied.
            WaitFor([&page] { return !page.SearchPending(); });
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        // CurrentRow is the row the last run selected.
        std::printf("  median %6.2f ms, max %6.2f ms: %s \"%s\" (selects row %d)\n", Median(times),
                    *std::max_element(times.begin(), times.end()), c.kind, c.text,
                    page.CurrentRow());
    }
    delete frmMessage;
    return 0;
}
