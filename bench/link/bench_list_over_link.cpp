// The clerk's main list over a regional link: 20 Mbit/s and 30 ms each way (regional_link),
// a register of 1 000 000 patients with an organisation of 100 000, the server in the
// server's namespace and the real client path in the clinic's (the login through the session,
// the session's worker, the list page and its model, offscreen). Per server, the medians of
// three rounds: the login, the login to the first screen of rows painted, to the whole list
// shown, and the longest the window's thread was blocked while the list came (the late ticks
// of a 1 ms timer, the grid's paints included);
// beside them the whole list asked in one request and shown, as the client asked for it before
// it painted a first screen. With VELORUM_BENCH_BASELINE_SERVER (another velorum-server, an
// earlier build) the same is measured against that server first, on a copy of the register.
// Needs root (network namespaces, TUN devices); says it skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/bench_host.h"
#include "bench/ui/big_register.h"
#include "data/patient_store.h"
#include "data/register_session.h"
#include "tests/support/server_process.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/patient_list_page.h"
#include "ui/main/patients_model.h"

extern char** environ;

namespace {

constexpr int kRounds = 3;
constexpr int kPort = 8088;
constexpr int kPatienceMs = 120000;

using bench::BenchHost;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs this program again under the simulated link; returns only when that fails.
int RunUnderTheLink(char** argv) {
    std::vector<std::string> args{VELORUM_REGIONAL_LINK_PATH,
                                  "--rate-kbit",
                                  "20000",
                                  "--delay-ms",
                                  "30",
                                  "--",
                                  std::filesystem::read_symlink("/proc/self/exe").string()};
    for (char** arg = argv + 1; *arg; ++arg) args.push_back(*arg);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    std::perror("bench_list_over_link: regional_link");
    return 1;
}

// From now on this thread, and every thread it starts, connects from the clinic's side.
void EnterTheClinicsNamespace() {
    const std::string path = "/run/netns/" + Env("VELORUM_LINK_CLINIC_NETNS");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the clinic's namespace " + path);
    close(fd);
}

// A velorum-server serving `db` in the server's namespace, stopped with the object.
class LinkedServer {
public:
    LinkedServer(const std::string& program, const std::string& db) {
        std::vector<std::string> args{"ip",     "netns",
                                      "exec",   Env("VELORUM_LINK_SERVER_NETNS"),
                                      program,  "serve",
                                      "--db",   db,
                                      "--host", Env("VELORUM_LINK_SERVER_ADDRESS"),
                                      "--port", std::to_string(kPort)};
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = db + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&pid_, "ip", &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start the server");
    }
    ~LinkedServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    LinkedServer(const LinkedServer&) = delete;
    LinkedServer& operator=(const LinkedServer&) = delete;

    // Waits until it answers over the link (an upgrade at start may take a while).
    void WaitUntilServing() const {
        QElapsedTimer patience;
        patience.start();
        while (patience.elapsed() < 600000) {
            data::ServerLink link({}, Address());
            if (link.Connect()) return;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                throw std::runtime_error("the server stopped; see its log beside the register");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        throw std::runtime_error("the server did not answer");
    }
    static data::ServerAddress Address() {
        return {QString::fromStdString(Env("VELORUM_LINK_SERVER_ADDRESS")), QString::number(kPort)};
    }

private:
    pid_t pid_ = 0;
};

void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer patience;
    patience.start();
    while (!done()) {
        if (patience.elapsed() > kPatienceMs) throw std::runtime_error("no answer in time");
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

// The longest the window's thread held up a timer of 1 ms while it lives.
class BlockWatch {
public:
    BlockWatch() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            longest_ = std::max(longest_, now - last_ - 1);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double LongestMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0, longest_ = 0;
};

struct Round {
    double login = 0, firstScreen = 0, wholeList = 0, block = 0, oneRequest = 0;
};

std::unique_ptr<data::RegisterSession> LogIn() {
    data::ServerLink link({}, LinkedServer::Address());
    if (!link.Connect()) throw std::runtime_error("no server");
    auto session =
        link.LogIn(QString::fromUtf8(bench::kLogin), QString::fromUtf8(bench::kPassword));
    if (!session) throw std::runtime_error("login refused");
    return session;
}

// From the start of the login: the list page's first paint with rows, its whole list shown.
Round PageRound() {
    Round round;
    QElapsedTimer clock;
    clock.start();
    const auto session = LogIn();
    round.login = clock.nsecsElapsed() / 1e6;
    BenchHost host;
    PatientListPage page(host, *session);
    page.resize(890, 495);
    page.show();
    BlockWatch watch;  // from the window's first show to the whole list painted
    bool loaded = false;
    QObject::connect(&page, &PatientListPage::listLoaded, [&] {
        round.wholeList = clock.nsecsElapsed() / 1e6;
        loaded = true;
    });
    page.LoadPatientList();
    // Painting offscreen happens when asked: grab the grid as soon as it has rows.
    WaitFor([&] { return page.PatientsTable() != nullptr; });
    page.dgPatients()->viewport()->grab();
    round.firstScreen = clock.nsecsElapsed() / 1e6;
    WaitFor([&] { return loaded; });
    page.dgPatients()->viewport()->grab();
    round.block = watch.LongestMs();
    return round;
}

// The whole list in one request on the session's worker, then bound to a model and painted.
double OneRequestRound() {
    QElapsedTimer clock;
    clock.start();
    const auto session = LogIn();
    std::shared_ptr<orm::TSQLTable> table;
    bool done = false;
    QObject receiver;
    session->Worker().Run(
        &receiver, [](data::PatientStore& store) { return store.LoadList({}); },
        [&](data::Outcome<std::shared_ptr<orm::TSQLTable>>& list) {
            if (list) table = list.Value();
            done = true;
        });
    WaitFor([&] { return done; });
    if (!table) throw std::runtime_error("the list was refused");
    QTableView grid;
    PatientsModel model;
    grid.setModel(&model);
    grid.resize(890, 495);
    model.SetTable(table);
    grid.viewport()->grab();
    return clock.nsecsElapsed() / 1e6;
}

void Measure(const char* title, const std::string& program, const std::string& db) {
    LinkedServer server(program, db);
    server.WaitUntilServing();
    std::vector<Round> rounds;
    for (int i = 0; i < kRounds; ++i) {
        rounds.push_back(PageRound());
        rounds.back().oneRequest = OneRequestRound();
    }
    const auto median = [&rounds](double Round::*figure) {
        std::vector<double> values;
        for (const Round& round : rounds) values.push_back(round.*figure);
        return Median(values);
    };
    std::printf(
        "%s (median of %d):\n  login %5.0f ms | first screen painted %6.0f ms | whole list "
        "shown %6.0f ms | longest block of the window's thread %4.0f ms\n  whole list in one "
        "request, then shown: %6.0f ms\n",
        title, kRounds, median(&Round::login), median(&Round::firstScreen),
        median(&Round::wholeList), median(&Round::block), median(&Round::oneRequest));
    std::fflush(stdout);
}

// The register as `program` makes it; a copy for this build's server, which upgrades it.
std::unique_ptr<testsupport::ServerProcess> BuildRegister(const std::string& program) {
    testsupport::ServerOptions options;
    options.start = false;
    options.program = program;
    auto server = std::make_unique<testsupport::ServerProcess>(options);
    bench::FillRegister(*server);
    if (!server->AddUser(bench::kLogin, bench::kPassword, "User"))
        throw std::runtime_error("cannot add the user");
    server->ExecSql("PRAGMA wal_checkpoint(TRUNCATE)");
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::printf("bench_list_over_link: skipped: the simulated link needs root\n");
        return 0;
    }
    if (Env("VELORUM_LINK_CLINIC_NETNS").empty()) return RunUnderTheLink(argv);
    try {
        const std::string baseline = Env("VELORUM_BENCH_BASELINE_SERVER");
        std::printf("building a register of %d patients (%d in the organisation)…\n",
                    bench::kRegister, bench::kOrganisationPatients);
        std::fflush(stdout);
        const auto made = BuildRegister(baseline);
        const std::string copy = made->Dir() + "/copy.db";
        std::filesystem::copy_file(made->DbPath(), copy);
        EnterTheClinicsNamespace();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        frmMessage = new TfrmMessage;
        std::printf("over 20 Mbit/s with 30 ms each way, organisation of %d:\n",
                    bench::kOrganisationPatients);
        if (!baseline.empty()) Measure(("server " + baseline).c_str(), baseline, made->DbPath());
        Measure("this build's server", VELORUM_SERVER_PATH, copy);
        delete frmMessage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_list_over_link: %s\n", error.what());
        return 1;
    }
    return 0;
}
