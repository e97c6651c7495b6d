// Record numbers against a real velorum-server: only the Admin group chooses one, within the
// clients' range; the server numbers every other add itself, past what a table has used, and
// neither a chosen number nor what a crafted or earlier register holds stops the adds.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

constexpr const char* kLastNumber = "2147483647";

std::string IdOf(const HttpResponse& added) {
    const std::string location = added.Header("Location");
    return location.substr(location.find('/') + 1);
}

// The small register with `sql` run on it before it is served.
std::unique_ptr<ServerProcess> StartCrafted(const std::vector<std::string>& sql) {
    std::vector<std::string> fixture = kSmallRegister;
    fixture.insert(fixture.end(), sql.begin(), sql.end());
    auto server = std::make_unique<ServerProcess>(Options(false, false, fixture));
    for (const Account& account : kAccounts)
        if (!server->AddUser(account.logon, account.password, account.group)) return nullptr;
    server->Start();
    return server;
}

std::string LogOf(const ServerProcess& server) {
    std::ifstream log(server.Dir() + "/server.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

using RecordNumberTest = SmallRegisterTest;

TEST_F(RecordNumberTest, OnlyTheAdminChoosesANumberAndOnlyWithinTheClientsRange) {
    struct Attempt {
        Session* session;
        std::string id, mo = "1";
    };
    const std::string before = Snapshot(*server);
    for (const Attempt& attempt :
         {Attempt{demo.get(), "9223372036854775807"}, Attempt{demo.get(), "77"},
          Attempt{total.get(), "78", "37"}, Attempt{demo.get(), "0"}, Attempt{demo.get(), "-1"},
          Attempt{admin.get(), "0"}, Attempt{admin.get(), "-5"}, Attempt{admin.get(), "2147483648"},
          Attempt{admin.get(), "9223372036854775807"},
          Attempt{admin.get(), "-9223372036854775808"}}) {
        const HttpResponse added = attempt.session->Call(
            "POST", "root/Patients",
            R"({"ID":)" + attempt.id + R"(,"Fam":"НОМЕР","MO":)" + attempt.mo + "}");
        EXPECT_EQ(added.status, 400) << attempt.id << ": " << added.body;
    }
    EXPECT_EQ(admin->Call("POST", "root/Reason", R"({"RowID":0,"Name":"X"})").status, 400);
    EXPECT_TRUE(Snapshot(*server) == before);

    const HttpResponse chosen =
        admin->Call("POST", "root/Patients", R"({"Fam":"ВЫБРАН","ID":1000,"MO":1})");
    ASSERT_EQ(chosen.status, 201) << chosen.body;
    EXPECT_EQ(IdOf(chosen), "1000");
    // The others' adds go on after it.
    const HttpResponse next = demo->Call("POST", "root/Patients", R"({"Fam":"СЛЕДУЮЩИЙ","MO":1})");
    ASSERT_EQ(next.status, 201) << next.body;
    EXPECT_EQ(IdOf(next), "1001");
    for (const char* id : {"1000", "1001"})
        EXPECT_EQ(admin->Call("DELETE", std::string("root/Patients/") + id).status, 200);
}

TEST(RecordNumbers, UsedUpNumbersAreAClearErrorForThatTableAlone) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    auto admin = LoggedIn(*server, "Admin");
    auto demo = LoggedIn(*server, "ДЕМО");
    ASSERT_EQ(admin
                  ->Call("POST", "root/Reason",
                         R"({"ID":)" + std::string(kLastNumber) + R"(,"Name":"ПОСЛЕДНЯЯ"})")
                  .status,
              201);
    const HttpResponse refused = admin->Call("POST", "root/Reason", R"({"Name":"ЕЩЁ"})");
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_NE(refused.body.find("record numbers of Reason are used up"), std::string::npos)
        << refused.body;
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Reason WHERE Name = 'ЕЩЁ'"), 0);
    EXPECT_EQ(demo->Call("POST", "root/Patients", R"({"Fam":"ДРУГАЯ","MO":1})").status, 201);
}

// An earlier release stored whatever number a client sent, which left rows and sequences
// beyond the clients' range, up to the last number SQLite has; an audit trail whose sequence
// was set to its end made every write fail.
TEST(RecordNumbers, TheServerStartsNumberingPastWhatACraftedRegisterLeft) {
    auto server = StartCrafted({
        "INSERT INTO Patients (ID, Fam, MO) VALUES (9223372036854775807, 'КРАЙ', 1), "
        "(-5, 'МИНУС', 1), (3000000000, 'ДАЛЕКО', 1)",
        // Patient 4 was added and deleted: its number stays used.
        "INSERT INTO Audit (Time, LogonName, MO, Address, TableName, RowID, Action) VALUES "
        "('2024-01-01T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.1', 'Patients', 4, 'add'), "
        "('2024-01-01T00:00:01.000Z', 'ДЕМО', 1, '127.0.0.1', 'Patients', 4, 'delete')",
        "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'Audit'",
        "INSERT INTO Reason (ID, Name) VALUES (9223372036854775807, 'КРАЙ')",
        "DELETE FROM Reason WHERE ID = 9223372036854775807",
    });
    ASSERT_TRUE(server);
    const std::string log = LogOf(*server);
    EXPECT_NE(log.find("record numbers of Patients had run to 9223372036854775807"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("table Patients holds 3 record(s) numbered outside"), std::string::npos)
        << log;
    auto demo = LoggedIn(*server, "ДЕМО");
    auto admin = LoggedIn(*server, "Admin");
    const HttpResponse patient = demo->Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":1})");
    ASSERT_EQ(patient.status, 201) << patient.body;
    EXPECT_EQ(IdOf(patient), "5");
    EXPECT_EQ(server->QueryText("SELECT Action FROM Audit WHERE RowID = 5"), "add");
    const HttpResponse reason = admin->Call("POST", "root/Reason", R"({"Name":"НОВАЯ"})");
    ASSERT_EQ(reason.status, 201) << reason.body;
    EXPECT_EQ(IdOf(reason), "2");
    EXPECT_EQ(demo->Call("GET", "root/Patients/5").status, 200);
}

// A trail numbered near its end would soon fail every audited write, for good (its rows are
// never deleted): verify, upgrade and serve refuse such a register and ask for a backup.
TEST(RecordNumbers, AnAuditTrailNumberedNearItsEndIsRefused) {
    std::vector<std::string> crafted = kSmallRegister;
    crafted.push_back(
        "INSERT INTO Audit (ID, Time, LogonName, MO, Address, TableName, RowID, Action) VALUES "
        "(9223372036854775000, '2024-01-01T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.1', "
        "'Patients', 1, 'read')");
    ServerProcess server(Options(false, false, crafted));
    const std::string db = server.DbPath();
    for (const std::vector<std::string>& command : {std::vector<std::string>{"verify", db},
                                                    {"upgrade", "--db", db},
                                                    {"serve", "--db", db, "--port", "1"}}) {
        std::string output;
        // A serve that did not refuse would run on: the alarm ends it.
        EXPECT_NE(server.RunCommand(command, "", &output, [] { alarm(20); }), 0) << command[0];
        EXPECT_NE(output.find("the numbers of the audit trail Audit are used up"),
                  std::string::npos)
            << command[0] << ": " << output;
        EXPECT_NE(output.find("restore a backup"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace servertest
