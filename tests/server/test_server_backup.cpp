// Online backups, their check, the backup schedule of `serve` and the operator's status.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/store/database.h"
#include "server/store/schema.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
    // Reads in binary so that register and backup bytes compare exactly.
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted, so that comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// What one writer had acknowledged: the patients it added and the last value it set on its
// own patient.
struct Acknowledged {
    std::vector<std::string> added;
    int lastUpdate = 0;
};

// Adds patients and updates its own patient's Flat with a rising number, until told to stop;
// fills `before` with what was acknowledged before `backupBegan` was set.
void Write(const ServerProcess& server, int writer, int64_t ownPatient,
           const std::atomic<bool>& backupBegan, const std::atomic<bool>& stop,
           Acknowledged& before) {
    auto session = LoggedIn(server, "ДЕМО");
    ASSERT_TRUE(session);
    const std::string update = "root/Patients/" + std::to_string(ownPatient);
    // Each step adds a new patient named after the writer and step, then sets its own Flat to the
    // step number. The loop runs until stop is set.
    for (int step = 1; !stop; ++step) {
        std::string name = "W";
        name.append(std::to_string(writer)).append("-").append(std::to_string(step));
        const int added =
            session->Call("POST", "root/Patients", R"({"Fam":")" + name + R"(","MO":1})").status;
        // The flag is read after the response, so `before` holds only writes whose acknowledgement
        // came before the backup began.
        if (added == 201 && !backupBegan) before.added.push_back(name);
        const int updated =
            session->Call("PUT", update, R"({"Flat":")" + std::to_string(step) + R"("})").status;
        if (updated == 200 && !backupBegan) before.lastUpdate = step;
    }
}

TEST(Backup, TakenWhileEightWritersWriteHoldsEveryAcknowledgedWrite) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    constexpr int kWriters = 8;
    // Patients 100 to 107, one per writer, start with Flat '0'.
    for (int writer = 0; writer < kWriters; ++writer)
        server->ExecSql("INSERT INTO Patients (ID, Fam, MO, Flat) VALUES (" +
                        std::to_string(100 + writer) + ", 'ОБНОВЛЯЕМЫЙ', 1, '0')");
    std::atomic<bool> backupBegan = false, stop = false;
    std::vector<Acknowledged> before(kWriters);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer)
        writers.emplace_back(Write, std::cref(*server), writer, 100 + writer,
                             std::cref(backupBegan), std::cref(stop), std::ref(before[writer]));
    // Lets the writers build up acknowledged writes before the backup starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string copy = server->Dir() + "/backups/copy.db";
    fs::create_directory(server->Dir() + "/backups");
    // Set before the command runs, so every write in `before` was acknowledged before the backup
    // started.
    backupBegan = true;
    std::string output;
    const int status =
        server->RunCommand({"backup", "--db", server->DbPath(), "--to", copy}, "", &output);
    // The writers keep writing after the backup command returns, before they are stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (std::thread& writer : writers) writer.join();
    ASSERT_EQ(status, 0) << output;
    // Only the finished copy is left in the folder, with no temporary file beside it.
    EXPECT_EQ(FilesIn(server->Dir() + "/backups"), std::vector<std::string>{"copy.db"});

    server::DbHandle db = server::OpenReadOnly(copy);
    server::Statement mode(db.get(), "PRAGMA journal_mode");
    mode.Step();
    EXPECT_EQ(mode.Text(0), "delete");  // one self-contained file
    server::Statement added(db.get(), "SELECT count(*) FROM Patients WHERE Fam = ?");
    server::Statement flat(db.get(), "SELECT CAST(Flat AS INTEGER) FROM Patients WHERE ID = ?");
    size_t acknowledged = 0;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (const std::string& name : before[writer].added) {
            added.Bind(1, name).Step();
            // Each name that was acknowledged before the backup must be in the copy exactly once.
            EXPECT_EQ(added.Int(0), 1) << name;
            added.Reset();
        }
        acknowledged += before[writer].added.size();
        flat.Bind(1, int64_t{100 + writer}).Step();
        // At least the last acknowledged value: writes made during the backup may also be in the
        // copy.
        EXPECT_GE(flat.Int(0), before[writer].lastUpdate) << "writer " << writer;
        flat.Reset();
    }
    EXPECT_GT(acknowledged, 0u);

    server::Statement count(db.get(), "SELECT count(*) FROM Patients");
    count.Step();
    std::string verified;
    EXPECT_EQ(server->RunCommand({"verify", copy}, "", &verified), 0) << verified;
    EXPECT_NE(verified.find("integrity: ok"), std::string::npos) << verified;
    // Verify must report the same Patients count that the copy itself holds.
    EXPECT_NE(verified.find("Patients\t" + std::to_string(count.Int(0)) + "\n"), std::string::npos)
        << verified;
}

// A register that does not fit into 200 000 bytes, and the hooks that make the backup's folder
// full or read-only for the backup process alone.
void LimitFileSize() {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    // 200000 bytes is below the register's size, checked to be over 400000, so the copy cannot
    // fit.
    const rlimit limit{200000, 200000};
    setrlimit(RLIMIT_FSIZE, &limit);
}

void WithoutOverridingPermissions() {
    // Root writes into read-only folders; without this capability it obeys them too.
    if (geteuid() == 0) prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
}

TEST(Backup, ToAFullOrReadOnlyFolderFailsClearlyAndLeavesTheRegister) {
    // 3000 patients with 200-character streets make the register large. The TRUNCATE checkpoint
    // moves them into the main file so its size check holds.
    ServerProcess server(
        Options(false, false,
                {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) "
                 "INSERT INTO Patients (Fam, Im, MO, Street) SELECT 'ФАМИЛИЯ' || x, 'ИМЯ', 1, "
                 "printf('%.200c', 'x') FROM n",
                 "PRAGMA wal_checkpoint(TRUNCATE)"}));
    ASSERT_GT(fs::file_size(server.DbPath()), 400000u);
    struct Case {
        const char* name;
        const char* folder;
        mode_t mode;
        void (*inChild)();
        const char* reason;
    };
    const Case cases[] = {
        {"full folder", "limited", 0700, LimitFileSize, "File too large"},
        {"read-only folder", "read-only", 0500, WithoutOverridingPermissions, "Permission denied"},
        {"missing folder", "missing/deeper", 0700, nullptr, "No such file or directory"},
    };
    const std::string registerBytes = ReadFile(server.DbPath());
    for (const Case& c : cases) {
        const std::string folder = server.Dir() + "/" + c.folder;
        // The missing folder is not created, so the backup's parent folder does not exist.
        if (std::string(c.folder) != "missing/deeper") {
            fs::create_directory(folder);
            chmod(folder.c_str(), c.mode);
        }
        const std::string target = folder + "/copy.db";
        std::string output;
        EXPECT_EQ(server.RunCommand({"backup", "--db", server.DbPath(), "--to", target}, "",
                                    &output, c.inChild),
                  1)
            << c.name;
        EXPECT_NE(output.find("cannot write the backup " + target), std::string::npos)
            << c.name << ": " << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.name << ": " << output;
        // A failed backup leaves no partial or temporary file in the folder.
        if (fs::exists(folder)) {
            EXPECT_TRUE(FilesIn(folder).empty()) << c.name;
        }
        // The register must be unchanged byte for byte.
        EXPECT_TRUE(ReadFile(server.DbPath()) == registerBytes) << c.name;
        // Restores write access so the folder can be removed. For the missing folder the call just
        // fails.
        chmod(folder.c_str(), 0700);
    }
    // A failed backup records no LastBackup.
    EXPECT_EQ(server.QueryText("SELECT Value FROM Options WHERE Name = 'LastBackup'"), "");
}

TEST(Backup, VerifyFindsADamagedCopy) {
    ServerProcess server(Options(false, false, kSmallRegister));
    const std::string copy = server.Dir() + "/copy.db";
    ASSERT_EQ(server.RunCommand({"backup", "--db", server.DbPath(), "--to", copy}), 0);
    std::string bytes = ReadFile(copy);
    // More than two 4096-byte pages, so something remains to damage after the first page.
    ASSERT_GT(bytes.size(), 8192u);
    std::fill(bytes.begin() + 4096, bytes.end(), '\x7f');  // every page but the first
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    std::string output;
    EXPECT_EQ(server.RunCommand({"verify", copy}, "", &output), 1) << output;
    EXPECT_EQ(output.find("integrity: ok"), std::string::npos) << output;
}

// The schedule from a settings file, whose port the command line overrides; an old backup,
// an unfinished one and a file of somebody else's already in the folder.
TEST(Backup, ScheduledBackupsAreNamedByTimeAndOnlyTheNewestKept) {
    char pattern[] = "/tmp/velorum-backups-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string folder = pattern;
    // Before the server starts, the folder holds an old backup, an unfinished temporary one and an
    // unrelated file.
    for (const char* name :
         {"register-20000101-000000.db", ".register-20000101-000001.db.tmp-ab", "notes.txt"})
        std::ofstream(folder + "/" + name) << "x";
    // The settings are written into notes.txt itself, so it is both the unrelated file and the
    // settings. The "x" in it is replaced.
    const std::string config = folder + "/notes.txt";
    std::ofstream(config) << "# settings\nport = 1\n\nbackup-dir = " << folder
                          << "\nbackup-every = 0.0003\nbackup-keep = 2\nthreads =\n";
    // The command line supplies its own port over the file's port = 1. The empty "threads =" line
    // must be accepted.
    auto server = StartSmallRegister({"--config", config});
    ASSERT_TRUE(server);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const std::string log = server->Dir() + "/server.log";
    while (Clock::now() < deadline) {
        const std::string text = ReadFile(log);
        size_t written = 0;
        // Counts every "backup written to" in the log. Three writes mean the keep-2 pruning has
        // had to remove at least one backup.
        for (size_t at = 0; (at = text.find("backup written to", at)) != std::string::npos; ++at)
            ++written;
        if (written >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(server->Stop(), 0);
    const std::vector<std::string> files = FilesIn(folder);
    // Only notes.txt and two backups remain. The old backup and the temporary file are gone.
    ASSERT_EQ(files.size(), 3u) << ReadFile(log);
    EXPECT_EQ(files[0], "notes.txt");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(files[i].starts_with("register-20")) << files[i];
        EXPECT_NE(files[i], "register-20000101-000000.db");
        std::string output;
        EXPECT_EQ(server->RunCommand({"verify", folder + "/" + files[i]}, "", &output), 0)
            << output;
    }
    // Names embed the date and time, so sorting puts the newest last, and LastBackup must name
    // that file.
    EXPECT_NE(server->QueryText("SELECT Value FROM Options WHERE Name = 'LastBackup'")
                  .find(folder + "/" + files[2]),
              std::string::npos);
    fs::remove_all(folder);
}

TEST(Backup, ASettingsFileWithAnUnknownOrBrokenLineIsRefused) {
    ServerProcess server(Options(false, false));
    const std::string config = server.Dir() + "/velorum-server.conf";
    // The cases are an unknown name, a line without '=' and a name given twice, each with the line
    // number or name in its message.
    const std::pair<const char*, const char*> cases[] = {
        {"port = 8088\nlisten = all\n", "no setting listen"},
        {"port = 8088\nport 8089\n", "line 2: expected name = value"},
        {"port = 8088\nport = 8089\n", "line 2: port is set twice"},
    };
    for (const auto& [text, message] : cases) {
        std::ofstream(config) << text;
        std::string output;
        EXPECT_EQ(
            server.RunCommand({"serve", "--db", server.DbPath(), "--config", config}, "", &output),
            1);
        EXPECT_NE(output.find(message), std::string::npos) << output;
    }
}

TEST(Status, TellsTheVersionRowsLogAndLastBackupWhileServing) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    std::string output;
    ASSERT_EQ(server->RunCommand({"status", "--db", server->DbPath()}, "", &output), 0) << output;
    const std::string version =
        "schema version: " + std::to_string(server::LatestSchemaVersion()) + "\n";
    // The output gives the schema version, the count of 3 patients, a write-ahead log line and no
    // recorded backup yet.
    for (const std::string& line :
         {version, std::string("\n  Patients\t3\n"), std::string("write-ahead log: "),
          std::string("last backup: none recorded\n")})
        EXPECT_NE(output.find(line), std::string::npos) << line << " in " << output;

    const std::string copy = server->Dir() + "/copy.db";
    ASSERT_EQ(server->RunCommand({"backup", "--db", server->DbPath(), "--to", copy}), 0);
    ASSERT_EQ(server->RunCommand({"status", "--db", server->DbPath()}, "", &output), 0);
    // After a backup, the last-backup line shows a UTC time ending in Z followed by the copy's
    // path.
    EXPECT_NE(output.find("Z " + copy + "\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace servertest
