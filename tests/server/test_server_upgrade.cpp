// Upgrading a register made by a framework server: ours added, the framework's kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/store/schema.h"
#include "tests/server/fixture.h"
#include "tests/server/framework_register.h"

namespace servertest {
namespace {

// The tables snapshotted before the upgrade and compared after it; only AuthGroup may change,
// since the upgrade adds the missing Export group to it.
const char* const kTables[] = {"AuthUser", "AuthGroup", "MO",       "Diagnose",
                               "Reason",   "Uchet",     "Patients", "Options"};

// Ordered by ID so that two snapshots of the same table compare equal line for line; QueryRows
// joins columns with '|' and ends each row with a newline.
std::string Rows(const ServerProcess& server, const std::string& table) {
    return server.QueryRows("SELECT * FROM " + table + " ORDER BY ID");
}

// The sqlite_stat tables are left out because the upgrade analyzes the new indexes (checked
// further down), which changes them. `condition` is spliced into the SQL verbatim; the default "1"
// matches every row.
std::string TableDefinitions(const ServerProcess& server, const std::string& condition = "1") {
    return server.QueryRows(
        "SELECT name, sql FROM sqlite_master WHERE type IN ('table', 'trigger') AND name NOT LIKE "
        "'sqlite_stat%' AND " +
        condition + " ORDER BY name");
}

// Named indexes (not those a UNIQUE column implies) with their definitions.
std::string Indexes(const ServerProcess& server, const std::string& condition = "1") {
    return server.QueryRows(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
        "AND " +
        condition + " ORDER BY name");
}

// Runs `upgrade --db` as its own process and checks its exit status non-fatally, so the test goes
// on and can inspect the returned stdout and stderr text.
std::string Upgrade(const ServerProcess& server, int expectedStatus) {
    std::string output;
    EXPECT_EQ(server.RunCommand({"upgrade", "--db", server.DbPath()}, "", &output), expectedStatus)
        << output;
    return output;
}

// Reads the whole file at once; the tests use it for the server's log.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Upgrade, BringsAFrameworkRegisterUpToInitAndKeepsWhatTheFrameworkMade) {
    // The register under upgrade imitates one a framework server made; `made` is a register made
    // by init and serves as the reference for what the upgrade must add.
    ServerProcess upgraded(FrameworkRegister(false));
    ServerProcess made(Options(false, false));
    // Snapshots taken before the upgrade, so that anything the upgrade touches beyond its own
    // objects shows up as a difference.
    const std::string tables = TableDefinitions(upgraded);
    const std::string frameworkIndexes = Indexes(upgraded);
    std::map<std::string, std::string> rows;
    for (const char* table : kTables) rows[table] = Rows(upgraded, table);

    const std::string output = Upgrade(upgraded, 0);
    const std::string latest = std::to_string(server::LatestSchemaVersion());
    // The output must name the move from version 0 to the latest version and echo the index
    // statements it runs.
    EXPECT_NE(output.find("from schema version 0 to " + latest), std::string::npos) << output;
    EXPECT_NE(output.find("IndexPatientsMODr ON Patients(MO, Date(Dr), Dr)"), std::string::npos);

    // The framework's tables, rows and indexes as they were; only the missing group added,
    // and the audit trail as init makes it.
    const std::string ours = "(name LIKE 'Audit%' OR tbl_name = 'Audit')";
    // Every table and trigger outside the audit trail keeps the exact SQL text it had. `ours`
    // matches objects whose names start with Audit and anything defined on the Audit table.
    EXPECT_EQ(TableDefinitions(upgraded, "NOT " + ours), tables);
    EXPECT_EQ(TableDefinitions(upgraded, ours), TableDefinitions(made, ours));
    // Guards the line above: if neither register had audit objects, both sides would be empty and
    // the comparison would pass trivially.
    EXPECT_NE(TableDefinitions(made, ours), "");
    for (const char* table : kTables) {
        if (std::string(table) != "AuthGroup") {
            EXPECT_EQ(Rows(upgraded, table), rows[table]) << table;
        }
    }
    // Rows come out ordered by ID, so the old groups must be unchanged at the start and new groups
    // may only follow them.
    EXPECT_TRUE(Rows(upgraded, "AuthGroup").starts_with(rows["AuthGroup"]));
    // Exactly one Export group: the upgrade adds it once and does not duplicate one that already
    // exists.
    EXPECT_EQ(upgraded.QueryInt("SELECT count(*) FROM AuthGroup WHERE Ident = 'Export'"), 1);
    // Indexes whose names do not start with Index belong to the framework and must survive
    // untouched.
    EXPECT_EQ(Indexes(upgraded, "name NOT LIKE 'Index%'"), frameworkIndexes);

    // Ours as init makes them: indexes with the collations of their columns, groups, version.
    EXPECT_EQ(Indexes(upgraded, "name LIKE 'Index%'"), Indexes(made));
    // index_xinfo lists each key column's collation, which comes from the table column; it catches
    // an index whose SQL text matches but whose effective collations differ because the
    // framework's columns were declared differently.
    for (const std::string& line :
         std::vector<std::string>{"IndexMOLogin", "IndexPatientsMOName", "IndexPatientsMODr"})
        EXPECT_EQ(upgraded.QueryRows("PRAGMA index_xinfo(" + line + ")"),
                  made.QueryRows("PRAGMA index_xinfo(" + line + ")"));
    EXPECT_EQ(upgraded.QueryRows("SELECT Ident, SessionTimeout, AccessRights FROM AuthGroup"),
              made.QueryRows("SELECT Ident, SessionTimeout, AccessRights FROM AuthGroup"));
    EXPECT_EQ(upgraded.QueryInt("PRAGMA user_version"), made.QueryInt("PRAGMA user_version"));
    // One sqlite_stat1 row for the new index shows the upgrade gathered statistics for it.
    EXPECT_EQ(upgraded.QueryInt("SELECT count(*) FROM sqlite_stat1 WHERE idx='IndexPatientsMODr'"),
              1);
    EXPECT_EQ(upgraded.QueryText("PRAGMA integrity_check"), "ok");

    // A second run must be a no-op that says so, and it must not add or remove any index.
    EXPECT_NE(Upgrade(upgraded, 0).find("is up to date"), std::string::npos);
    EXPECT_EQ(Indexes(upgraded, "name LIKE 'Index%'"), Indexes(made));
}

TEST(Upgrade, ServeSaysWhatItAddsThenServesTheUpgradedRegister) {
    ServerProcess server(FrameworkRegister(true));
    const std::string log = ReadFile(server.Dir() + "/server.log");
    const size_t announced = log.find("upgrading the register " + server.DbPath());
    ASSERT_NE(announced, std::string::npos) << log;
    // The announcement must come before the first index statement and before the line saying the
    // server serves, so the upgrade visibly happens before serving starts.
    EXPECT_LT(announced, log.find("CREATE INDEX IF NOT EXISTS IndexPatientsMO ON Patients(MO)"));
    EXPECT_LT(announced, log.find("velorum-server serves"));
    EXPECT_EQ(server.QueryInt("PRAGMA user_version"), server::LatestSchemaVersion());
    Session user(server.BaseUrl(), "User", "synopse");
    ASSERT_TRUE(user.Login());
    // The request is signed with the session of the User account, and the count of one patient for
    // MO 1 comes from the rows in the framework register.
    EXPECT_EQ(user.Call("GET", "root", "SELECT count(*) AS n FROM Patients WHERE MO = 1").body,
              "[{\"n\":1}]\n");
}

TEST(Upgrade, RefusesARegisterNewerThanItself) {
    // The fixture statement marks the register as schema version 99, newer than anything this
    // server knows.
    ServerProcess server(Options(false, false, {"PRAGMA user_version = 99"}));
    const std::string indexes = Indexes(server);
    // Both upgrade and serve must refuse. Serve is given port 1, and the expected message is the
    // version one, so the check has to happen before it tries the port.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"upgrade", "--db", server.DbPath()},
                                               {"serve", "--db", server.DbPath(), "--port", "1"}}) {
        std::string output;
        EXPECT_EQ(server.RunCommand(command, "", &output), 1) << command[0];
        EXPECT_NE(output.find("has schema version 99, newer than this server's " +
                              std::to_string(server::LatestSchemaVersion())),
                  std::string::npos)
            << output;
    }
    // The refusal leaves the version and the indexes as they were.
    EXPECT_EQ(server.QueryInt("PRAGMA user_version"), 99);
    EXPECT_EQ(Indexes(server), indexes);
}

TEST(Upgrade, AFailedMigrationLeavesTheRegisterAsItWas) {
    auto options = FrameworkRegister(false);
    // Dropping Diagnose makes the first migration fail partway through, with "no such table".
    options.fixtureSql.push_back("DROP TABLE Diagnose");
    ServerProcess server(options);
    const std::string indexes = Indexes(server);
    const std::string output = Upgrade(server, 1);
    EXPECT_NE(output.find("cannot upgrade the register " + server.DbPath() +
                          " to schema version 1: no such table: main.Diagnose; it stays at "
                          "version 0"),
              std::string::npos)
        << output;
    // The whole migration is undone: no new index, no added group (still the four groups), and the
    // version still 0.
    EXPECT_EQ(Indexes(server), indexes);
    EXPECT_EQ(server.QueryInt("SELECT count(*) FROM AuthGroup"), 4);
    EXPECT_EQ(server.QueryInt("PRAGMA user_version"), 0);
}

// Registers crafted to turn the audit trail off or to copy patients out of the read scope,
// and what verify, serve and upgrade make of each.
TEST(SchemaCheck, CraftedRegistersAreRefusedRepairedOrTolerated) {
    enum class Outcome {
        Remade,     // our own object made anew by serve (and upgrade)
        Dropped,    // refused until upgrade --drop-foreign drops it
        Refused,    // refused outright, --drop-foreign or not
        Tolerated,  // a framework server's kind of object: listed by verify, left alone
    };
    // One crafted register: `sql` is run after init through the fixture, and `named` is the object
    // expected both in the messages and in sqlite_master.
    struct Crafted {
        std::vector<std::string> sql;
        const char* named;
        Outcome outcome;
    };
    const Crafted cases[] = {
        {{"DROP TRIGGER AuditNoUpdate",
          "CREATE TRIGGER AuditNoUpdate BEFORE UPDATE ON Audit BEGIN SELECT 1; END"},
         "AuditNoUpdate",
         Outcome::Remade},
        {{"DROP TRIGGER AuditNoReplace",
          "CREATE TRIGGER AuditNoReplace BEFORE INSERT ON Audit BEGIN SELECT RAISE(IGNORE); END"},
         "AuditNoReplace",
         Outcome::Remade},
        {{"DROP INDEX IndexAuditPatient"}, "IndexAuditPatient", Outcome::Remade},
        {{"CREATE TRIGGER AuditQuiet BEFORE INSERT ON Audit BEGIN SELECT RAISE(IGNORE); END"},
         "AuditQuiet",
         Outcome::Dropped},
        {{"CREATE TRIGGER CopyPatients AFTER INSERT ON Patients BEGIN INSERT INTO Options "
          "(Name, Value) VALUES ('copy', NEW.Fam); END"},
         "CopyPatients",
         Outcome::Dropped},
        {{"CREATE INDEX Everyone ON Patients(Fam)"}, "Everyone", Outcome::Dropped},
        {{"CREATE UNIQUE INDEX AuditOnce ON Audit(RowID)"}, "AuditOnce", Outcome::Dropped},
        {{"CREATE VIEW AllPatients AS SELECT * FROM Patients"}, "AllPatients", Outcome::Dropped},
        {{"CREATE VIRTUAL TABLE Search USING fts5(Fam)"}, "Search", Outcome::Dropped},
        {{"DROP TABLE Audit",
          "CREATE TABLE Audit (ID INTEGER PRIMARY KEY AUTOINCREMENT, Time TEXT NOT NULL, "
          "LogonName TEXT NOT NULL, MO INTEGER, Address TEXT NOT NULL, TableName TEXT NOT NULL, "
          "RowID INTEGER NOT NULL UNIQUE, Action TEXT NOT NULL, Changes TEXT NOT NULL DEFAULT "
          "'{}')"},
         "Audit",
         Outcome::Refused},
        {{"ALTER TABLE Patients ADD COLUMN Spy TEXT GENERATED ALWAYS AS (Fam) VIRTUAL"},
         "Patients",
         Outcome::Refused},
        {{"CREATE TABLE FrameworkLog (ID INTEGER PRIMARY KEY, Text TEXT)",
          "CREATE INDEX FrameworkLogText ON FrameworkLog(Text)"},
         "FrameworkLogText",
         Outcome::Tolerated},
    };
    // Returns the command's exit status and leaves its stdout and stderr in `output`.
    const auto run = [](const ServerProcess& server, std::vector<std::string> command,
                        std::string& output) {
        output.clear();
        return server.RunCommand(command, "", &output);
    };
    // Each case gets a fresh register, so one crafted object cannot affect the next case.
    for (const Crafted& c : cases) {
        ServerProcess server(Options(false, false, c.sql));
        const std::string& db = server.DbPath();
        // Whether the output names the crafted object.
        const auto names = [&](const std::string& output) {
            return output.find(c.named) != std::string::npos;
        };
        std::string output;
        // verify exits 0 only for the tolerated framework-style object, and it lists the object in
        // every case.
        EXPECT_EQ(run(server, {"verify", db}, output), c.outcome == Outcome::Tolerated ? 0 : 1)
            << c.named << output;
        EXPECT_TRUE(names(output)) << output;
        // An address serve cannot take: it stops after its checks, having started or not.
        run(server, {"serve", "--db", db, "--host", "nowhere"}, output);
        const bool refused = c.outcome == Outcome::Dropped || c.outcome == Outcome::Refused;
        // "does not serve" appears only for objects serve refuses. Remade objects let it go on,
        // and it names them as made anew.
        EXPECT_EQ(output.find("does not serve") != std::string::npos, refused) << output;
        EXPECT_EQ(names(output), c.outcome != Outcome::Tolerated) << output;
        // With --drop-foreign the upgrade succeeds unless the case is Refused, which it leaves for
        // the operator.
        const int dropped = run(server, {"upgrade", "--db", db, "--drop-foreign"}, output);
        EXPECT_EQ(dropped, c.outcome == Outcome::Refused ? 1 : 0) << c.named << output;
        // After the upgrade the register passes verify, except a refused one, which is still
        // flagged.
        EXPECT_EQ(run(server, {"verify", db}, output), c.outcome == Outcome::Refused ? 1 : 0)
            << c.named << output;
        // Afterwards the object exists unless it was dropped: remade and tolerated objects are
        // present, and a refused one is left as it was.
        EXPECT_EQ(server.QueryInt("SELECT count(*) FROM sqlite_master WHERE name = '" +
                                  std::string(c.named) + "'"),
                  c.outcome == Outcome::Dropped ? 0 : 1)
            << c.named;
    }
}

// What serve makes anew works: the trail refuses changes again.
TEST(SchemaCheck, ServeMakesTheAuditTriggersAnew) {
    // The fixture swaps the real AuditNoUpdate for a trigger that does nothing. It also inserts
    // one audit row, because row triggers fire only for rows the UPDATE touches; on an empty table
    // the UPDATE would succeed anyway.
    ServerProcess server(
        Options(false, false,
                {"DROP TRIGGER AuditNoUpdate",
                 "CREATE TRIGGER AuditNoUpdate BEFORE UPDATE ON Audit BEGIN SELECT 1; END",
                 "INSERT INTO Audit (Time, LogonName, Address, TableName, RowID, Action) VALUES "
                 "('2024-01-01T00:00:00.000Z', 'ДЕМО', '127.0.0.1', 'Patients', 1, 'read')"}));
    // Starting serve runs its schema checks, which replace the crafted trigger.
    server.Start();
    EXPECT_NE(ReadFile(server.Dir() + "/server.log").find("made anew trigger AuditNoUpdate"),
              std::string::npos);
    // ExecSql throws runtime_error when SQLite refuses the statement, so the throw shows the
    // remade trigger blocks updates.
    EXPECT_THROW(server.ExecSql("UPDATE Audit SET LogonName = 'никто'"), std::runtime_error);
}

// Where a server started for the next test writes its process id.
std::string serverPidFile;

// Runs in the forked child just before execvp, and exec keeps the process id, so the file holds
// the server's own pid.
void WritePid() { std::ofstream(serverPidFile) << getpid() << std::endl; }

// A large register upgraded at start: meanwhile the address answers 503 "upgrading", so a
// monitor sees the service alive; SIGTERM ends the upgrade at once, and the migration under
// way is rolled back.
TEST(Upgrade, AnUpgradeAtStartAnswersUpgradingAndStopsAtSigterm) {
    ServerProcess server(FrameworkRegister(false));
    // 600000 generated patients, so that building the indexes takes long enough to probe the
    // server while it is still upgrading.
    server.ExecSql(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 600000) "
        "INSERT INTO Patients (Fam, Im, Ot, Dr, MO, DS, Uchet) SELECT 'Ф' || (x % 7919), "
        "'И' || (x % 101), 'О' || (x % 97), date('1940-01-01', '+' || (x % 25000) || ' days'), "
        "x % 50, x % 300, x % 3 FROM n");
    serverPidFile = server.Dir() + "/serve.pid";
    int status = -1;
    std::string output;
    const int port = testsupport::FreeLoopbackPort();
    // RunCommand blocks until serve exits, so it runs on its own thread while this thread probes
    // and signals the server.
    std::thread serve([&] {
        status = server.RunCommand({"serve", "--db", server.DbPath(), "--host", "127.0.0.1",
                                    "--port", std::to_string(port)},
                                   "", &output, WritePid);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well into the indexes
    testsupport::HttpClient monitor("http://127.0.0.1:" + std::to_string(port) + "/");
    // Both methods must get 503 with an "upgrading" body, so a health check of either kind sees
    // the server alive.
    for (const char* method : {"GET", "POST"}) {
        const testsupport::HttpResponse upgrading = monitor.Request(method, "root/timestamp", "{}");
        EXPECT_EQ(upgrading.status, 503) << method;
        EXPECT_NE(upgrading.body.find("\"upgrading\""), std::string::npos) << upgrading.body;
    }
    int pid = 0;
    std::ifstream(serverPidFile) >> pid;
    ASSERT_GT(pid, 0);
    const auto signalled = std::chrono::steady_clock::now();
    // The signal goes to the server process itself, not to any wrapper, using the pid the child
    // wrote.
    kill(pid, SIGTERM);
    serve.join();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
    // Stopping by SIGTERM during the upgrade counts as a clean exit with status 0.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("stopped during the upgrade"), std::string::npos) << output;
    // The version stays below the latest because the migration that was under way was rolled back.
    EXPECT_LT(server.QueryInt("PRAGMA user_version"), server::LatestSchemaVersion());
}

}  // namespace
}  // namespace servertest
