// Prints what a clerk waits for on a register of 1 000 000 patients (the organisation holding
// 100 000): the login itself; after it the main window until its patient list is first
// painted, until the window takes input again, and the first opening of a card, both after
// the window has settled and straight away; a card opened every 200 ms while the whole list
// loads after its first screen, with the longest block of the window's thread meanwhile; then
// the card's value lists one by one and the duplicate lookup of a save, with their query plans.
// Against a real server on a temporary database, offscreen; no timing is asserted.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/big_register.h"
#include "data/duplicates.h"
#include "data/lookups.h"
#include "data/register_session.h"
#include "orm/model.h"
#include "tests/support/server_process.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"

namespace {

constexpr int kRuns = 3;
constexpr int kPatienceMs = 60000;

// The moment of the first paint of a widget once `ready` holds, on a running clock.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* widget, const QElapsedTimer& clock, std::function<bool()> ready)
        : clock_(clock), ready_(std::move(ready)) {
        widget->installEventFilter(this);
    }
    double ms = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && ms < 0 && ready_()) {
            ms = clock_.nsecsElapsed() / 1e6;
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    const QElapsedTimer& clock_;
    std::function<bool()> ready_;
};

void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer patience;
    patience.start();
    while (!done() && patience.elapsed() < kPatienceMs) QApplication::processEvents();
}

struct Start {
    double created = 0, painted = 0, settled = 0, card = 0;
};

QComboBox* Surnames(const TfrmMain& window) {
    return window.findChild<QComboBox*>(QStringLiteral("cbbFam"));
}

// The card opened and painted.
double OpenCard(TfrmMain& window) {
    QElapsedTimer clock;
    clock.start();
    window.Card()->btnAddClick();
    window.pcMain()->currentWidget()->grab();
    return clock.nsecsElapsed() / 1e6;
}

// From the successful login: the window created, its list painted, the window free for input
// (the queued work after the paint done, the card's lists filled), and then the first card.
// `cardAtOnce` opens the card as soon as the window exists, before anything else.
Start StartWindow(data::RegisterSession& session, bool cardAtOnce) {
    Start start;
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<TfrmMain>(session);
    start.created = clock.nsecsElapsed() / 1e6;
    if (cardAtOnce) {
        start.card = OpenCard(*window);
        window->CancelClick();
    }
    // The paint that shows the patients: the list arrives after the window has shown.
    const PatientListPage* list = window->ListPage();
    FirstPaint paint(list->dgPatients()->viewport(), clock,
                     [list] { return list->PatientsTable() != nullptr; });
    window->show();
    WaitFor([&paint] { return paint.ms >= 0; });
    start.painted = paint.ms;
    WaitFor([&window] { return Surnames(*window)->count() > 0; });
    QApplication::processEvents();
    start.settled = clock.nsecsElapsed() / 1e6;
    if (!cardAtOnce) start.card = OpenCard(*window);
    return start;
}

// The longest time the window's thread took to come back to its event loop, measured by a
// timer that should fire every 5 ms.
class LongestBlock : public QObject {
public:
    LongestBlock() {
        clock_.start();
        timer_.callOnTimeout([this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            ms = std::max(ms, now - last_);
            last_ = now;
        });
        timer_.start(5);
    }
    double ms = 0;

private:
    QElapsedTimer clock_;
    QTimer timer_;
    double last_ = 0;
};

// From the list's first screen to its whole load: a card opened every 200 ms (its patient
// read and the card shown and painted), then closed again. The times, and the longest block.
struct CardsDuringLoad {
    std::vector<double> cards;
    double longestBlock = 0;
};

CardsDuringLoad OpenCardsWhileTheListLoads(data::RegisterSession& session) {
    CardsDuringLoad result;
    auto window = std::make_unique<TfrmMain>(session);
    bool loaded = false;
    QObject::connect(window->ListPage(), &PatientListPage::listLoaded,
                     [&loaded] { loaded = true; });
    window->show();
    const PatientListPage* list = window->ListPage();
    WaitFor([list] { return list->PatientsTable() != nullptr; });
    const LongestBlock block;
    while (!loaded) {
        bool shown = false;
        const QMetaObject::Connection connection =
            QObject::connect(window->Card(), &TPatientCard::cardShown, [&shown] { shown = true; });
        QElapsedTimer clock;
        clock.start();
        window->Card()->btnEditClick();
        WaitFor([&shown] { return shown; });
        window->pcMain()->currentWidget()->grab();
        result.cards.push_back(clock.nsecsElapsed() / 1e6);
        QObject::disconnect(connection);
        window->CancelClick();
        WaitFor([&loaded, &clock] { return loaded || clock.elapsed() >= 200; });
    }
    result.longestBlock = block.ms;
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintStarts(data::RegisterSession& session, const char* title, bool cardAtOnce) {
    std::vector<Start> starts;
    for (int run = 0; run < kRuns; ++run) starts.push_back(StartWindow(session, cardAtOnce));
    const auto column = [&starts](double Start::*figure) {
        std::vector<double> values;
        for (const Start& start : starts) values.push_back(start.*figure);
        return Median(values);
    };
    std::printf("%s (median of %d):\n", title, kRuns);
    std::printf(
        "  window created %6.0f ms, list painted %6.0f ms, window free %6.0f ms, "
        "first card %6.0f ms\n",
        column(&Start::created), column(&Start::painted), column(&Start::settled),
        column(&Start::card));
}

void PrintCardsDuringLoad(data::RegisterSession& session) {
    std::vector<double> cards, blocks;
    for (int run = 0; run < kRuns; ++run) {
        const CardsDuringLoad during = OpenCardsWhileTheListLoads(session);
        cards.insert(cards.end(), during.cards.begin(), during.cards.end());
        blocks.push_back(during.longestBlock);
    }
    if (cards.empty()) return;
    std::printf(
        "a card opened every 200 ms while the whole list loads (%zu cards in %d runs):\n"
        "  to the card shown: median %6.1f ms, longest %6.1f ms; longest block of the window "
        "meanwhile %6.1f ms (median of the runs)\n",
        cards.size(), kRuns, Median(cards), *std::max_element(cards.begin(), cards.end()),
        Median(blocks));
}

// The login as the login dialog makes it (the calls on a thread of their own, the session on
// this one), from the clerk's Enter to the session.
void PrintLogins(const data::ServerLink& prototype) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        data::ServerLink link({}, prototype.Address());
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<data::RegisterSession> session;
        std::thread attempt([&] {
            auto signedIn =
                link.SignIn(QString::fromUtf8(bench::kLogin), QString::fromUtf8(bench::kPassword));
            QMetaObject::invokeMethod(
                qApp,
                [&link, &session,
                 signedIn = std::make_shared<data::ServerLink::SignedIn>(std::move(signedIn))] {
                    session = link.OpenSession(std::move(*signedIn));
                },
                Qt::QueuedConnection);
        });
        WaitFor([&session] { return session != nullptr; });
        attempt.join();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("the login, Enter to the session (median of %d): %6.0f ms\n", kRuns, Median(times));
}

void PrintPlan(const testsupport::ServerProcess& server, const std::string& sql) {
    std::string plan = server.QueryPlan(sql);
    for (size_t at = 0; (at = plan.find('\n', at)) != std::string::npos && at + 1 < plan.size();)
        plan.replace(at, 1, "; ");
    if (!plan.empty() && plan.back() == '\n') plan.pop_back();
    std::printf("    plan: %s\n", plan.c_str());
}

void PrintValueLists(const testsupport::ServerProcess& server, orm::RestClient& client) {
    std::printf("the card's value lists, one by one:\n");
    for (const char* column : {"Fam", "Im", "Ot", "Region", "Locality", "Street"}) {
        QElapsedTimer clock;
        clock.start();
        const QStringList values =
            data::FillDistinctList(client, std::make_unique<orm::TSQLPatients>(),
                                   QString::fromLatin1(column), true)
                .Value();
        std::printf("  %-8s %6.1f ms, %6lld values\n", column, clock.nsecsElapsed() / 1e6,
                    static_cast<long long>(values.size()));
        PrintPlan(server, std::string("SELECT distinct trim(") + column + ") as " + column +
                              " FROM Patients");
    }
}

void PrintDuplicateLookups(const testsupport::ServerProcess& server, orm::RestClient& client) {
    struct Case {
        const char* kind;
        data::PersonIdentity person;
    };
    const Case cases[] = {
        {"SNILS and names of a patient",
         {QString::fromStdString(server.QueryText("SELECT SS FROM Patients WHERE ID = 54321"))
              .remove('-')
              .remove(' '),
          QStringLiteral("ИВАНОВ"), QStringLiteral("СЕРГЕЙ"), QStringLiteral("ПЕТРОВИЧ"),
          QDate(1960, 1, 1)}},
        {"names and birth date of a patient",
         {QString(), QStringLiteral("ПЕТРОВ"), QStringLiteral("АЛЕКСАНДР"),
          QStringLiteral("АЛЕКСАНДРОВИЧ"),
          QDate::fromString(
              QString::fromStdString(server.QueryText("SELECT Dr FROM Patients WHERE ID = 1")),
              Qt::ISODate)}},
        {"nobody alike",
         {QStringLiteral("12345678964"), QStringLiteral("НЕТАКОВ"), QStringLiteral("НИКТО"),
          QStringLiteral("НИКТОВИЧ"), QDate(1990, 1, 1)}},
    };
    std::printf("the duplicate lookup (one request):\n");
    for (const Case& c : cases) {
        std::vector<double> times;
        data::Duplicates found;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer clock;
            clock.start();
            found = data::FindDuplicates(client, c.person, 0).Value();
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("  median %6.2f ms, %d found: %s\n", Median(times), found.total, c.kind);
    }
    PrintPlan(server, *data::DuplicateQuery(cases[0].person, 0));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("building a register of %d patients (%d in the organisation)…\n", bench::kRegister,
                bench::kOrganisationPatients);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<testsupport::ServerProcess> server = bench::BuildRegister();
    server->Start();
    std::printf("  built in %.1f s\n", timer.elapsed() / 1000.0);

    data::ServerLink link(
        {}, {QString::fromStdString(server->Host()), QString::number(server->Port())});
    std::unique_ptr<data::RegisterSession> session;
    if (link.Connect())
        session = link.LogIn(QString::fromUtf8(bench::kLogin), QString::fromUtf8(bench::kPassword));
    if (!session || session->Organisation() != bench::kMO) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    frmMessage = new TfrmMessage;

    PrintLogins(link);
    std::printf("from a successful login (the login dialog's fade-out of 300 ms comes first):\n");
    PrintStarts(*session, "the clerk waits for the window", false);
    PrintStarts(*session, "the clerk opens a card at once", true);
    PrintCardsDuringLoad(*session);
    const std::unique_ptr<orm::RestClient> connection = session->NewConnection();
    PrintValueLists(*server, *connection);
    PrintDuplicateLookups(*server, *connection);

    delete frmMessage;
    return 0;
}
