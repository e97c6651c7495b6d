// The client's peak memory while it reads one large answer of one-letter values (about 256 MB
// of JSON, eight bytes a value with its column's one-letter name) from a real velorum-server: with
// the default cap on an answer, where the table read from it counts against the cap, and with a cap
// too far away to matter, which reads it as the client did before it counted the table. Each read
// runs in a process of its own, whose peak resident memory the kernel reports.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "orm/rest_client.h"
#include "tests/support/server_process.h"

namespace {

constexpr int kColumns = 16;
constexpr long kRows = 2000000;  // {"a":"a",…} of 16 values: 130 bytes a row

std::string OneLetterValues() {
    std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n LIMIT " +
                      std::to_string(kRows) + ") SELECT ";
    for (int c = 0; c < kColumns; ++c)
        sql += (c ? ", '" : "'") + std::string(1, char('a' + c)) + "' AS " + char('a' + c);
    return sql + " FROM n";
}

struct Read {
    double peakMb = 0;
    bool accepted = false;
};

// Reads the answer in a child process with a cap of `maxAnswerBytes`.
Read ReadInChild(const testsupport::ServerProcess& server, size_t maxAnswerBytes) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        orm::RestClientOptions options;
        options.receiveTimeoutMs = 600000;
        options.maxAnswerBytes = maxAnswerBytes;
        orm::RestClient client(server.Host(), std::to_string(server.Port()), orm::CreateModel(),
                               options);
        if (!client.SetUser("Admin", "bench-pass")) _exit(2);
        const bool accepted = client.ExecuteList(OneLetterValues()) != nullptr;
        if (!accepted) std::fprintf(stderr, "    refused: %s\n", client.LastError().c_str());
        _exit(accepted ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
        throw std::runtime_error("the reading process failed");
    return {static_cast<double>(usage.ru_maxrss) / 1024.0, WEXITSTATUS(status) == 0};
}

}  // namespace

int main() {
    testsupport::ServerOptions options;
    options.start = false;
    // The server's own limits far away: only the client's cap may refuse the answer.
    options.serveArgs = {"--max-answer-mb",
                         "1024",
                         "--answer-memory-mb",
                         "4096",
                         "--answer-memory-per-account-mb",
                         "4096",
                         "--statement-time-limit-ms",
                         "600000"};
    testsupport::ServerProcess server(options);
    if (!server.AddUser("Admin", "bench-pass", "Admin")) throw std::runtime_error("no Admin");
    server.Start();
    testsupport::Session admin(server.BaseUrl(), "Admin", "bench-pass");
    if (!admin.Login()) throw std::runtime_error("login failed");
    std::printf("answer: %d one-letter values a row, %ld rows, %zu MB of JSON\n", kColumns, kRows,
                admin.Call("GET", "root", OneLetterValues()).body.size() >> 20);
    const size_t kUncapped = size_t{16} << 30;
    const size_t kDefault = orm::RestClientOptions::kDefaultMaxAnswerBytes;
    for (int round = 1; round <= 2; ++round) {
        const Read before = ReadInChild(server, kUncapped);
        if (!before.accepted) throw std::runtime_error("the uncapped read was refused");
        const Read after = ReadInChild(server, kDefault);
        std::printf("round %d: table not counted (cap 16 GB): peak %.0f MB, %s\n", round,
                    before.peakMb, before.accepted ? "read" : "refused");
        std::printf("round %d: default cap %zu MB, table counted: peak %.0f MB, %s\n", round,
                    kDefault >> 20, after.peakMb, after.accepted ? "read" : "refused");
        std::printf("round %d: peak ratio %.2f\n", round, after.peakMb / before.peakMb);
    }
    return 0;
}
