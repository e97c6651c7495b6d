// The command line of velorum-server: help, the administration commands, a fresh register's
// schema, and what serve does at start.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "orm/protocol.h"
#include "server/store/database.h"
#include "server/store/schema.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

// Every listed command must answer --help with exit status 0 and mention --db; an unknown command,
// or an option left without its value, must fail.
TEST(CommandLineTest, HelpForEachCommand) {
    ServerProcess server(Options(false, false));
    for (const char* command :
         {"init", "serve", "add-mo", "add-user", "set-password", "add-diagnosis", "list-users"}) {
        std::string output;
        // The empty second argument is the text given to the command's standard input; the output
        // lands in the string passed last.
        EXPECT_EQ(server.RunCommand({command, "--help"}, "", &output), 0) << command;
        EXPECT_NE(output.find("--db"), std::string::npos) << command;
    }
    std::string output;
    EXPECT_EQ(server.RunCommand({"--help"}, "", &output), 0);
    EXPECT_NE(output.find("add-user"), std::string::npos);
    EXPECT_NE(server.RunCommand({"frobnicate"}), 0);
    // "--name" is the final argument, with no value after it, so parsing must fail rather than
    // read past the end.
    EXPECT_NE(server.RunCommand({"add-mo", "--db", server.DbPath(), "--name"}), 0);
}

TEST(CommandLineTest, AdminCommands) {
    ServerProcess server(Options(false, false));
    const std::string db = server.DbPath();
    // The fixture has already created the register at this path, so init there must refuse rather
    // than overwrite it.
    EXPECT_NE(server.RunCommand({"init", "--db", db}), 0);  // never over an existing register
    EXPECT_EQ(server.AddMO("Новая МО", "НОВАЯ"), 1);
    EXPECT_TRUE(server.AddUser("НОВАЯ", "секрет", "User", "Новая"));
    EXPECT_FALSE(server.AddUser("НОВАЯ", "другой", "User"));  // the name is taken
    EXPECT_FALSE(server.AddUser("Никто", "x", "NoSuchGroup"));
    // No password is given on the arguments and the input is empty, so add-user must fail rather
    // than create a user without one.
    EXPECT_NE(
        server.RunCommand({"add-user", "--db", db, "--login", "Пустой", "--group", "User"}, ""), 0);
    // The stored hash must equal orm::PasswordHashHexa of the password, so the command hashes
    // exactly as the protocol side does.
    EXPECT_EQ(server.QueryText("SELECT PasswordHashHexa FROM AuthUser WHERE LogonName='НОВАЯ'"),
              orm::PasswordHashHexa("секрет"));
    // set-password takes the new password from its input line; the login further down with "новый"
    // proves that it was stored.
    EXPECT_EQ(server.RunCommand({"set-password", "--db", db, "--login", "НОВАЯ"}, "новый\n"), 0);
    EXPECT_NE(server.RunCommand({"set-password", "--db", db, "--login", "Никто"}, "x\n"), 0);
    EXPECT_EQ(server.RunCommand(
                  {"add-diagnosis", "--db", db, "--code", "F10.2", "--desc", "Зависимость"}),
              0);
    std::string listing;
    EXPECT_EQ(server.RunCommand({"list-users", "--db", db}, "", &listing), 0);
    // list-users prints tab-separated fields per user; the search for "новый" below requires that
    // no password ever appears in the listing.
    EXPECT_NE(listing.find("НОВАЯ\tНовая\tUser\t1"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("новый"), std::string::npos);

    // The server starts only after the offline commands, so the login and the query show that
    // serve reads what they wrote.
    server.Start();
    Session session(server.BaseUrl(), "НОВАЯ", "новый");
    ASSERT_TRUE(session.Login());
    EXPECT_EQ(session.Call("GET", "root", "SELECT Code FROM Diagnose").body,
              "[{\"Code\":\"F10.2\"}]\n");
    EXPECT_EQ(server.Stop(), 0);  // SIGTERM ends it cleanly
}

// Each demo register draws its own passwords for the organisations without documented ones,
// and init prints them, once.
TEST(CommandLineTest, DemoPasswordsAreDrawnForEachRegister) {
    ServerProcess server(Options(false, false));
    // One map per register, from each login to the password that init printed for it.
    std::map<std::string, std::string> printed[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = server.Dir() + "/demo" + std::to_string(i) + ".db";
        std::string output;
        ASSERT_EQ(server.RunCommand({"init", "--db", path, "--demo"}, "", &output), 0) << output;
        std::istringstream lines(output);
        // Only output lines holding a tab are taken, as "login<TAB>password"; other lines of the
        // output are skipped.
        for (std::string line; std::getline(lines, line);)
            if (const size_t tab = line.find('\t'); tab != std::string::npos)
                printed[i][line.substr(0, tab)] = line.substr(tab + 1);
        const server::DbHandle db = server::OpenDatabase(path, false);
        // Each printed password must match the hash stored for its login, so what init prints is
        // what it stored.
        for (const auto& [login, password] : printed[i]) {
            server::Statement hash(db.get(),
                                   "SELECT PasswordHashHexa FROM AuthUser WHERE LogonName = ?");
            hash.Bind(1, login);
            ASSERT_TRUE(hash.Step()) << login;
            EXPECT_EQ(hash.Text(0), orm::PasswordHashHexa(password)) << login;
        }
    }
    // A non-empty map keeps the comparisons below from passing with nothing compared.
    ASSERT_FALSE(printed[0].empty());
    EXPECT_EQ(printed[0].size(), printed[1].size());
    // Both registers print the same logins, yet each password must differ between them, so none is
    // fixed in the program.
    for (const auto& [login, password] : printed[0])
        EXPECT_NE(printed[1][login], password) << login;
}

TEST(CommandLineTest, SchemaOfAFreshRegister) {
    ServerProcess server(Options(false, false));
    // A fresh register already carries the newest schema version.
    EXPECT_EQ(server.QueryInt("PRAGMA user_version"), server::LatestSchemaVersion());
    EXPECT_EQ(server.QueryText("PRAGMA journal_mode"), "wal");
    // SQLite's internal sqlite_ tables are left out; the whole list must match, so any table added
    // or removed shows up here.
    EXPECT_EQ(server.QueryText("SELECT group_concat(name, ',') FROM sqlite_master WHERE "
                               "type='table' AND name NOT LIKE 'sqlite%'"),
              "AuthUser,AuthGroup,MO,Diagnose,Reason,Uchet,Patients,Options,Audit,AuditJournal");
    // The collations are checked as substrings of the stored CREATE statement: SYSTEMNOCASE on SS
    // here, ISO8601 on Dr below.
    EXPECT_NE(server.QueryText("SELECT sql FROM sqlite_master WHERE name='Patients'")
                  .find("ID INTEGER PRIMARY KEY AUTOINCREMENT, SS TEXT COLLATE SYSTEMNOCASE"),
              std::string::npos);
    EXPECT_NE(server.QueryText("SELECT sql FROM sqlite_master WHERE name='Patients'")
                  .find("Dr TEXT COLLATE ISO8601"),
              std::string::npos);
    // Ordering by ID fixes the order of the six built-in groups; a fresh register has no users
    // yet.
    EXPECT_EQ(server.QueryText(
                  "SELECT group_concat(Ident, ',') FROM (SELECT Ident FROM AuthGroup ORDER BY ID)"),
              "Admin,Supervisor,User,Guest,Export,Region");
    EXPECT_EQ(server.QueryInt("SELECT count(*) FROM AuthUser"), 0);
    // Each index must exist under exactly this name.
    for (const char* index :
         {"IndexPatientsMO", "IndexPatientsMOName", "IndexPatientsMOSS", "IndexDiagnoseCode",
          "IndexMOLogin", "IndexAuthUserLogonName", "IndexAuthGroupIdent"})
        EXPECT_EQ(server.QueryInt(std::string("SELECT count(*) FROM sqlite_master WHERE name='") +
                                  index + "'"),
                  1)
            << index;
}

TEST(CommandLineTest, ServeWarnsOfDefaultPasswords) {
    // The third argument is SQL run on the register before start; it gives Admin a fixed hash that
    // serve is expected to report as the default password.
    ServerProcess server(
        Options(false, true,
                {"INSERT INTO AuthUser (LogonName, PasswordHashHexa, GroupRights) VALUES ('Admin', "
                 "'67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd', 1)"}));
    std::ifstream log(server.Dir() + "/server.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("user Admin has the well-known default password"), std::string::npos)
        << text;
}

// The card's value lists ("distinct trim(<column>)" over an organisation's patients) come from
// their indexes; a register analysed before those indexes existed gets their statistics at the
// next start, without which SQLite walks every entry instead of skipping repeated values.
TEST(CommandLineTest, ValueListsReadTheirIndexesWithStatistics) {
    ServerProcess server(Options(true, false));
    const char* const columns[] = {"Fam", "Im", "Ot", "Region", "Locality", "Street"};
    // Counts the sqlite_stat1 rows of the trim indexes, one for each of the six columns listed
    // above.
    const auto statistics = [&server] {
        return server.QueryInt(
            "SELECT count(*) FROM sqlite_stat1 WHERE idx LIKE 'IndexPatientsMOTrim%'");
    };
    server.Start();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(statistics(), 6);
    // Deleting those rows leaves the register as one analysed before the indexes existed; the next
    // start must restore all six.
    server.ExecSql("DELETE FROM sqlite_stat1 WHERE idx LIKE 'IndexPatientsMOTrim%'");
    server.Start();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(statistics(), 6);
    for (const std::string column : columns) {
        const std::string plan = server.QueryPlan("SELECT distinct trim(" + column + ") as " +
                                                  column + " FROM Patients WHERE MO = 1");
        // The plan must read the column's trim index with MO as an equality and build no temporary
        // B-tree, so DISTINCT skips repeats without a separate sort.
        EXPECT_NE(plan.find("INDEX IndexPatientsMOTrim" + column + " (MO=?)"), std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

// The main window's list in name order is read from the organisation's name index alone, in
// its order: no table row and no sort; the first screen of it stops after its rows.
TEST(CommandLineTest, NameOrderedListReadsOnlyItsIndex) {
    ServerProcess server(Options(true, false));
    server.Start();  // statistics first, as served
    ASSERT_EQ(server.Stop(), 0);
    const std::string list =
        "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients "
        "p inner join diagnose d on p.ds = d.id where MO = 1 order by fam ASC, im ASC, ot ASC";
    // Both the full list and its first screen of 250 rows must use the same plan.
    for (const std::string& sql : {list, list + " limit 250"}) {
        const std::string plan = server.QueryPlan(sql);
        // A covering index reads no table row, and the absence of TEMP B-TREE means ORDER BY is
        // served by the index order.
        EXPECT_NE(plan.find("USING COVERING INDEX IndexPatientsMOName (MO=?)"), std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

}  // namespace
}  // namespace servertest
