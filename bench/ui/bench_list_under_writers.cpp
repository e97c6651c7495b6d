// A large organisation's list under load: the list of an organisation of 250 000 patients
// loaded as the client loads it (the session's store: pages of the list statement, answers
// compressed) by four readers at once, while four writers of another organisation add
// patients at full speed, for 60 s against a real server. Prints the loads served and refused
// (with the first refusal's reason) and the adds. No figure is asserted.
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "data/patient_store.h"
#include "data/register_session.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// kPatients is also the row count a load must return to count as served. kLarge and kWriting are
// the two organisation IDs the fixture inserts: readers list 7 and writers add to 8, so the adds
// never grow the list being timed.
constexpr int kPatients = 250000;
constexpr int kLarge = 7, kWriting = 8;
constexpr double kSeconds = 60;
constexpr char kPassword[] = "BENCH-PASSWORD";

// Returns the server unstarted (start = false); main calls Start() only after both users have been
// added.
std::unique_ptr<testsupport::ServerProcess> BuildRegister() {
    testsupport::ServerOptions options;
    options.start = false;
    // The logins 'БОЛЬШ' and 'ПИШ' match the users added below. The 600 diagnoses cover every DS =
    // 1 + x % 600, and the writers' DS = 1. For example, x = 1234 gets SS '046-001-237 34'.
    options.fixtureSql = {
        "INSERT INTO MO (ID, Name, Login) VALUES (7, 'БОЛЬШАЯ', 'БОЛЬШ'), (8, 'ПИШУЩАЯ', 'ПИШ')",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600) "
        "INSERT INTO Diagnose (ID, Code, Desc) SELECT x, 'F' || (x / 10) || '.' || (x % 10), '' "
        "FROM n",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(kPatients) +
            ") INSERT INTO Patients (MO, SS, Fam, Im, Ot, Sex, Dr, DS, Uchet_vzat, Uchet_snat) "
            "SELECT 7, printf('%03d-%03d-%03d %02d', x * 7919 % 1000, x / 1000 % 1000, x % 997, "
            "x % 100), 'ФАМИЛИЯ' || (x % 4000), 'ИМЯ' || (x % 16), 'ОТЧЕСТВО' || (x % 12), "
            "CASE x % 2 WHEN 0 THEN 'М' ELSE 'Ж' END, date('1930-01-01', '+' || (x % 30000) || "
            "' days'), 1 + x % 600, date('2000-01-01', '+' || (x % 8000) || ' days'), '' FROM n",
    };
    auto server = std::make_unique<testsupport::ServerProcess>(options);
    // Either user missing ends the bench through the catch in main.
    if (!server->AddUser("БОЛЬШ", kPassword, "User") || !server->AddUser("ПИШ", kPassword, "User"))
        throw std::runtime_error("cannot add the users");
    return server;
}

// Each caller gets a connection of its own, so no two threads share a client.
std::unique_ptr<orm::RestClient> SignedIn(const testsupport::ServerProcess& server,
                                          const char* login) {
    auto client = data::NewServerConnection(
        {}, {QString::fromStdString(server.Host()), QString::number(server.Port())});
    if (!client->SetUser(login, kPassword))
        throw std::runtime_error("login failed: " + client->LastError());
    return client;
}

}  // namespace

int main() {
    try {
        const auto server = BuildRegister();
        server->Start();
        std::atomic<bool> stop{false};
        std::atomic<long> adds{0}, addsFailed{0};
        std::mutex mutex;
        std::vector<double> loadMs;
        long refused = 0;
        std::string firstRefusal;
        std::vector<std::thread> threads;
        // Each pass starts one reader and one writer: four of each, eight threads in all.
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                const auto client = SignedIn(*server, "БОЛЬШ");
                data::PatientStore store(*client, kLarge);
                // A load already under way when stop is set runs to its end, so the last loads can
                // finish after kSeconds.
                while (!stop) {
                    const auto start = Clock::now();
                    const auto list = store.LoadList({data::SortKey::Name, true});
                    // Wall time of the whole LoadList, as the client sees it.
                    const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    // The lock guards loadMs, refused and firstRefusal, which every reader writes.
                    std::lock_guard lock(mutex);
                    // A load is served only if it has exactly kPatients rows; an answer with any
                    // other count is refused as "a short list".
                    if (list && list.Value()->RowCount() == kPatients) {
                        loadMs.push_back(ms);
                    } else {
                        ++refused;
                        if (firstRefusal.empty())
                            firstRefusal = list ? "a short list" : list.Error().text;
                    }
                }
            });
            threads.emplace_back([&] {
                const auto client = SignedIn(*server, "ПИШ");
                while (!stop) {
                    // A fresh record for each add, in organisation kWriting.
                    orm::TSQLPatients patient;
                    patient.Fam = "НОВИКОВ";
                    patient.Im = "ИВАН";
                    patient.Sex = "М";
                    patient.MO = kWriting;
                    patient.DS = 1;
                    (client->Add(patient) ? adds : addsFailed)++;
                }
            });
        }
        // The main thread only sleeps; the workers stop once they see stop and return from their
        // current call.
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        stop = true;
        for (std::thread& thread : threads) thread.join();
        // The median is taken only if some load was served, since Median indexes into its vector.
        // The adds per second divide by kSeconds, not by the measured elapsed time.
        std::printf(
            "list of %d patients by 4 readers under 4 writers, %.0f s:\n  %zu loads served "
            "(median %.0f ms), %ld refused%s%s | %ld adds (%.0f/s), %ld failed\n",
            kPatients, kSeconds, loadMs.size(), loadMs.empty() ? 0.0 : bench::Median(loadMs),
            refused, firstRefusal.empty() ? "" : ", the first: ", firstRefusal.c_str(), adds.load(),
            static_cast<double>(adds) / kSeconds, addsFailed.load());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_list_under_writers: %s\n", error.what());
        return 1;
    }
    return 0;
}
