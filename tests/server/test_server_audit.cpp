// The audit trail against a real velorum-server, written to by the framework-protocol test
// client: each write of a patient with its changes in the write's own transaction, each
// retrieve of a patient within a second, nothing that changes or deletes a row of it, the
// `audit` command, and the backups.
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/store/database.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

using Clock = std::chrono::steady_clock;

// Selects only write events; the trailing space lets Writes append "AND <condition>", and coalesce
// turns a missing MO into "-", as for the administrator, who belongs to no organisation.
const char kWriteColumns[] =
    "SELECT LogonName, coalesce(MO, '-'), Address, TableName, RowID, Action, Changes FROM Audit "
    "WHERE Action <> 'read' ";

// A request of one of the sessions, and the status it must get.
struct Attempt {
    Session* session;
    const char *method, *target, *body;
    int status;
};

std::string IdOf(const HttpResponse& added) {
    const std::string location = added.Header("Location");
    // Keeps what follows the first '/' of the Location header, so "Patients/12" gives "12"; with
    // no '/', find returns npos and npos + 1 wraps to 0, so the whole header comes back.
    return location.substr(location.find('/') + 1);
}

class AuditTest : public SmallRegisterTest {
protected:
    std::string Writes(const std::string& condition = "1") const {
        // The default condition "1" is always true, so Writes() lists every write event in
        // insertion order, one row per line with fields joined by '|'.
        return server->QueryRows(kWriteColumns + ("AND " + condition) + " ORDER BY ID");
    }
    // Counts read events only, so tests can compare counts while other reads are still being
    // stored.
    int64_t Reads(const std::string& condition = "1") const {
        return server->QueryInt("SELECT count(*) FROM Audit WHERE Action = 'read' AND " +
                                condition);
    }
    // Waits up to `limit` for the read events to reach `count`; the time it took.
    Clock::duration AwaitReads(const std::string& condition, int64_t count,
                               Clock::duration limit = std::chrono::seconds(3)) const {
        // Polls every 10 ms and stops at the limit even if the count is never reached, so callers
        // must still check the count with an EXPECT.
        const auto start = Clock::now();
        while (Reads(condition) < count && Clock::now() - start < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Clock::now() - start;
    }
};

TEST_F(AuditTest, EachWriteOfAPatientIsRecordedWithWhoWhereAndWhatChanged) {
    // The fourth argument is the client address, and the expected Address column below is
    // 127.0.0.2. Other sessions are recorded as 127.0.0.1.
    Session clerk(server->BaseUrl(), "ДЕМО", "DEMO", "127.0.0.2");
    ASSERT_TRUE(clerk.Login());
    const std::string id = IdOf(clerk.Call(
        "POST", "root/Patients", R"({"Fam":"НОВЫЙ","Im":"ИВАН","Dr":"1990-01-02","MO":1})"));
    ASSERT_EQ(clerk
                  .Call("PUT", "root/Patients/" + id,
                        R"({"Fam":"НОВЫЙ","Im":"ПЁТР","Street":"ЛЕНИНА \"5\""})")
                  .status,
              200);
    ASSERT_EQ(clerk.Call("DELETE", "root/Patients/" + id).status, 200);
    const std::string who = "ДЕМО|1|127.0.0.2|Patients|" + id + "|";
    // The add event lists each column that was set, with null as its old value. The update lists
    // only the columns that really changed, so the unchanged Fam is left out. The delete lists
    // every non-null old value. The quotes inside the street stay JSON-escaped.
    EXPECT_EQ(Writes("RowID = " + id),
              who +
                  R"(add|{"Fam":[null,"НОВЫЙ"],"Im":[null,"ИВАН"],"Dr":[null,"1990-01-02"],)"
                  R"("MO":[null,1]})"
                  "\n" +
                  who + R"(update|{"Im":["ИВАН","ПЁТР"],"Street":[null,"ЛЕНИНА \"5\""]})" + "\n" +
                  who +
                  R"(delete|{"Fam":["НОВЫЙ",null],"Im":["ПЁТР",null],"Dr":["1990-01-02",null],)"
                  R"("Street":["ЛЕНИНА \"5\"",null],"MO":[1,null]})"
                  "\n");
    const std::string times = server->QueryRows("SELECT Time FROM Audit WHERE RowID = " + id +
                                                " AND Action <> 'read' ORDER BY ID");
    // Each of the three write events carries a UTC time with milliseconds, in the form
    // 2024-01-02T03:04:05.678Z.
    EXPECT_TRUE(
        std::regex_match(times, std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\n){3})")))
        << times;

    // The administrator belongs to no organisation; writes of other tables are not audited.
    ASSERT_EQ(admin->Call("PUT", "root/Patients/3", R"({"House":"9"})").status, 200);
    // The administrator's event shows "-" for MO and the address 127.0.0.1.
    EXPECT_EQ(Writes("RowID = 3"), R"(Admin|-|127.0.0.1|Patients|3|update|{"House":[null,"9"]})"
                                   "\n");
    // Taken after the administrator's patient write, so the comparison below catches only events
    // from the MO and Diagnose writes.
    const std::string before = Writes();
    ASSERT_EQ(admin->Call("PUT", "root/MO/1", R"({"Address":"Где-то"})").status, 200);
    ASSERT_EQ(admin->Call("POST", "root/Diagnose", R"({"Code":"F99"})").status, 201);
    EXPECT_EQ(Writes(), before);
}

// A write that fails leaves no event, and an event that cannot be written undoes its write.
TEST_F(AuditTest, AWriteAndItsEventAreStoredTogetherOrNotAtAll) {
    // Aborts any audit insert whose Changes mention ОТКАЗ, so the first two cases test that the
    // patient write is rolled back with its refused event and answered 409.
    server->ExecSql(
        "CREATE TRIGGER IF NOT EXISTS refuse_event BEFORE INSERT ON Audit WHEN NEW.Changes "
        "LIKE '%ОТКАЗ%' BEGIN SELECT RAISE(ABORT, 'event refused'); END");
    auto guest = LoggedIn(*server, "Гость");
    // The expected results are: broken JSON and an invalid date give 400; another organisation's
    // patient 2 and the missing patient 999 give 200 with nothing changed; moving a patient to MO
    // 37 and a guest's delete give 403.
    const Attempt cases[] = {
        {demo.get(), "PUT", "root/Patients/1", R"({"Fam":"ОТКАЗ"})", 409},
        {demo.get(), "POST", "root/Patients", R"({"Fam":"ОТКАЗ","MO":1})", 409},
        {demo.get(), "PUT", "root/Patients/1", R"({"Fam":)", 400},
        {demo.get(), "PUT", "root/Patients/1", R"({"Dr":"вчера"})", 400},
        // Another organisation's patient is as absent for ДЕМО.
        {demo.get(), "PUT", "root/Patients/2", R"({"Fam":"ЧУЖОЙ"})", 200},
        {demo.get(), "DELETE", "root/Patients/2", "", 200},
        {demo.get(), "PUT", "root/Patients/1", R"({"MO":37})", 403},
        {guest.get(), "DELETE", "root/Patients/1", "", 403},
        {demo.get(), "PUT", "root/Patients/999", R"({"Fam":"НИКТО"})", 200},
        {demo.get(), "DELETE", "root/Patients/999", "", 200},
    };
    for (const Attempt& c : cases) {
        // Snapshot covers the register's data and Writes covers the write events. Read events are
        // excluded, so a late read cannot upset the comparison.
        const std::string before = Snapshot(*server), events = Writes();
        const HttpResponse answer = c.session->Call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(Snapshot(*server), before) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(Writes(), events) << c.method << " " << c.target << " " << c.body;
    }
    // Only EXPECTs are used in the loop, so the trigger is always dropped and later writes to this
    // register are not refused.
    server->ExecSql("DROP TRIGGER refuse_event");
}

// How soon: bash bench/run bench_limits.
TEST_F(AuditTest, EachRetrieveOfAPatientIsRecorded) {
    // Only ДЕМО's reads of patient 3 are counted, so events from other sessions or rows do not
    // affect the count.
    const std::string mine = "LogonName = 'ДЕМО' AND RowID = 3";
    const int64_t before = Reads(mine);
    ASSERT_EQ(demo->Call("GET", "root/Patients/3").status, 200);
    // Read events are stored after the response, so the test waits for the count to rise before
    // checking it exactly.
    AwaitReads(mine, before + 1);
    EXPECT_EQ(Reads(mine), before + 1);
    // A read event has an empty changes object and records the reader's MO, 1 here.
    EXPECT_EQ(server->QueryRows("SELECT coalesce(MO, '-'), Address, TableName, Changes FROM "
                                "Audit WHERE Action = 'read' AND " +
                                mine + " ORDER BY ID DESC LIMIT 1"),
              "1|127.0.0.1|Patients|{}\n");

    // Other reads are not events: misses, refusals, other tables, lists and SQL.
    auto guest = LoggedIn(*server, "Гость");
    // Totals are taken before the reads that must not be recorded. They include a missing patient,
    // a non-numeric ID, another table, a list, the user table and a SQL query.
    const int64_t all = Reads(), admins = Reads("LogonName = 'Admin'");
    for (const char* target : {"root/Patients/999", "root/Patients/abc", "root/MO/1",
                               "root/Patients?select=*", "root/AuthUser/1"})
        demo->Call("GET", target);
    demo->Call("GET", "root", "SELECT * FROM Patients WHERE ID = 3");
    ASSERT_EQ(admin->Call("GET", "root/Patients/1").status, 200);  // the marker that comes last
    // The test relies on the earlier reads being stored no later than the administrator's marker.
    // A total that grew by exactly one then means none of the earlier reads left an event.
    AwaitReads("LogonName = 'Admin'", admins + 1);
    EXPECT_EQ(Reads(), all + 1);
}

TEST_F(AuditTest, NoRequestChangesTheTrailAndOnlyAdminReadsIt) {
    // Creates an update event, which the administrator later reads back through SQL.
    ASSERT_EQ(demo->Call("PUT", "root/Patients/1", R"({"House":"7"})").status, 200);
    auto exporter = LoggedIn(*server, "ЭКС");
    // SQL that reaches Audit by any route, including a schema prefix, a join or a subquery, gets
    // 405 for ДЕМО and the exporter. Statements that would change the trail get 400 even for the
    // administrator, as does any REST access to the Audit table.
    const Attempt cases[] = {
        {demo.get(), "GET", "root", "SELECT * FROM Audit", 405},
        {demo.get(), "GET", "root", "SELECT * FROM main.Audit", 405},
        {demo.get(), "GET", "root", "SELECT p.ID FROM Patients p JOIN Audit a ON a.RowID = p.ID",
         405},
        {demo.get(), "GET", "root", "SELECT (SELECT count(*) FROM Audit) AS n FROM MO", 405},
        {exporter.get(), "GET", "root", "SELECT count(*) AS n FROM Audit", 405},
        {admin.get(), "GET", "root", "DELETE FROM Audit", 400},
        {admin.get(), "GET", "root", "UPDATE Audit SET Changes = '{}'", 400},
        {admin.get(), "GET", "root", "WITH x AS (SELECT 1) DELETE FROM Audit", 400},
        {admin.get(), "GET", "root", "DROP TRIGGER AuditNoDelete", 400},
        {admin.get(), "GET", "root", "DROP TABLE Audit", 400},
        {admin.get(), "GET", "root", "SELECT 1 AS n; DELETE FROM Audit", 400},
        {admin.get(), "POST", "root", "DELETE FROM Audit", 400},
        {admin.get(), "GET", "root/Audit/1", "", 400},
        {admin.get(), "PUT", "root/Audit/1", R"({"Changes":"{}"})", 400},
        {admin.get(), "DELETE", "root/Audit/1", "", 400},
        {admin.get(), "POST", "root/Audit", R"({"Action":"read"})", 400},
        {admin.get(), "DELETE", "root/Audit?where=1", "", 400},
    };
    // Taken after the House update, so only the attempts below could change it.
    const std::string trail = Writes();
    for (const Attempt& c : cases) {
        const HttpResponse answer = c.session->Call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    }
    EXPECT_EQ(Writes(), trail);
    const HttpResponse read = admin->Call(
        "GET", "root", "SELECT Action, Changes FROM Audit WHERE Action = 'update' AND RowID = 1");
    EXPECT_EQ(read.status, 200);
    // The Changes column comes back as a JSON string, with its inner quotes escaped.
    EXPECT_NE(read.body.find(R"("Changes":"{\"House\":[null,\"7\"]}")"), std::string::npos)
        << read.body;

    // Nor does SQL on the file itself, short of dropping the triggers.
    for (const char* sql : {"UPDATE Audit SET Changes = '{}'", "DELETE FROM Audit",
                            "INSERT OR REPLACE INTO Audit (ID, Time, LogonName, Address, "
                            "TableName, RowID, Action) SELECT ID, '', '', '', '', 0, 'read' "
                            "FROM Audit LIMIT 1",
                            "INSERT INTO Audit (ID, Time, LogonName, Address, TableName, RowID, "
                            "Action) SELECT ID, '', '', '', '', 0, 'read' FROM Audit WHERE true "
                            "LIMIT 1 ON CONFLICT(ID) DO UPDATE SET Changes = '{}'"}) {
        // Each statement must throw. ADD_FAILURE records the ones that run, and the catch requires
        // the refusal to mention "append-only". This covers both the plain and the upsert forms of
        // INSERT, since either would overwrite an existing row.
        try {
            server->ExecSql(sql);
            ADD_FAILURE() << "allowed: " << sql;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("append-only"), std::string::npos)
                << sql << ": " << error.what();
        }
    }
    EXPECT_EQ(Writes(), trail);
}

TEST_F(AuditTest, TheAuditCommandPrintsTheHistoryNewestFirst) {
    const std::string id = IdOf(demo->Call("POST", "root/Patients",
                                           "{\"Fam\":\"\\u001b[2J\xc2\x9b"
                                           "31m\",\"MO\":1}"));
    ASSERT_EQ(demo->Call("GET", "root/Patients/" + id).status, 200);
    AwaitReads("RowID = " + id, 1);  // so that the read is stored before the update
    ASSERT_EQ(admin->Call("PUT", "root/Patients/" + id, R"({"Im":"ИМЯ"})").status, 200);
    // Prepends "audit --db <register>" to the filters. It expects the given exit status, 0 unless
    // stated, and returns the printed text.
    const auto audit = [&](std::vector<std::string> filters, int status = 0) {
        filters.insert(filters.begin(), {"audit", "--db", server->DbPath()});
        std::string output;
        EXPECT_EQ(server->RunCommand(filters, "", &output), status) << output;
        return output;
    };
    const std::string header = "Time\tLogonName\tMO\tAddress\tAction\tTable\tID\tChanges\n";
    const std::string history = audit({"--patient", id});
    std::istringstream lines(history);
    std::string line;
    std::vector<std::string> rest;
    std::getline(lines, line);
    EXPECT_EQ(line + "\n", header);
    while (std::getline(lines, line)) rest.push_back(line.substr(line.find('\t') + 1));
    // Newest first: the administrator's update, then ДЕМО's read, then the add.
    EXPECT_EQ(rest,
              (std::vector<std::string>{
                  "Admin\t-\t127.0.0.1\tupdate\tPatients\t" + id + "\t{\"Im\":[null,\"ИМЯ\"]}",
                  "ДЕМО\t1\t127.0.0.1\tread\tPatients\t" + id + "\t{}",
                  "ДЕМО\t1\t127.0.0.1\tadd\tPatients\t" + id +
                      "\t{\"Fam\":[null,\"\\u001b[2J\\u009b31m\"],\"MO\":[null,1]}"}))
        << history;
    // No raw ESC byte may reach the output, only its escaped form.
    EXPECT_EQ(history.find('\x1b'), std::string::npos);

    // Newest first over the whole trail, each filter on its own.
    const std::string all = audit({});
    // Captures the first tab-separated field of every line, including the header's "Time".
    const std::regex time(R"(^(\S+)\t)", std::regex::multiline);
    std::vector<std::string> times;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), time); it != std::sregex_iterator();
         ++it)
        times.push_back((*it)[1]);
    ASSERT_GT(times.size(), 3u);
    // Walking from the last line back to the second, times must rise, which means they fall from
    // top to bottom. Stopping at rend() - 1 leaves out the header's "Time".
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend() - 1)) << all;
    // Filters combine: with the user set to Admin, none of ДЕМО's events on this patient may
    // appear.
    EXPECT_EQ(audit({"--user", "Admin", "--patient", id}).find("ДЕМО"), std::string::npos);
    EXPECT_NE(audit({"--user", "ДЕМО"}).find("\tadd\tPatients\t" + id + "\t"), std::string::npos);
    // A start after every event leaves only the header.
    EXPECT_EQ(audit({"--since", "2999-01-01"}), header);
    // A start before every event gives exactly the unfiltered output.
    EXPECT_EQ(audit({"--since", "2000-01-01T00:00:00"}), all);

    // Each bad value must end the command with status 1 and a message starting with its flag and
    // "needs". The values are a word, the impossible date 30 February, patient 0 and text that is
    // not a number.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--since", "вчера"},
                                                  {"--since", "2024-02-30"},
                                                  {"--patient", "0"},
                                                  {"--patient", "1 OR 1=1"}})
        EXPECT_NE(audit(wrong, 1).find(wrong[0] + " needs"), std::string::npos) << wrong[1];
}

// The trail's index of patients is kept by blocks of 4096 events: each block is searched, the
// last one too, and other patients and tables stay out.
TEST_F(AuditTest, TheAuditCommandFindsAPatientInEveryBlockOfTheTrail) {
    // The IDs sit on both sides of multiples of 4096: 4095 and 4096, 8191 and 8192. A far one,
    // 70000 = 17 × 4096 + 368, falls in a later block. ID 4095 is another patient and 8192 is
    // another table, so neither may be listed.
    server->ExecSql(
        "INSERT INTO Audit (ID, Time, LogonName, MO, Address, TableName, RowID, Action) VALUES "
        "(4095, '2024-01-01T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.5', 'Patients', 424243, 'read'),"
        "(4096, '2024-01-02T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.5', 'Patients', 424242, 'read'),"
        "(8191, '2024-01-03T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.5', 'Patients', 424242, 'read'),"
        "(8192, '2024-01-04T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.5', 'MO', 424242, 'read'),"
        "(70000, '2024-01-05T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.5', 'Patients', 424242, "
        "'read')");
    std::string history;
    ASSERT_EQ(server->RunCommand({"audit", "--db", server->DbPath(), "--patient", "424242"}, "",
                                 &history),
              0);
    const std::string event = "\tДЕМО\t1\t127.0.0.5\tread\tPatients\t424242\t{}\n";
    // Only the three Patients events of 424242 appear, newest first.
    EXPECT_EQ(history,
              "Time\tLogonName\tMO\tAddress\tAction\tTable\tID\tChanges\n"
              "2024-01-05T00:00:00.000Z" +
                  event + "2024-01-03T00:00:00.000Z" + event + "2024-01-02T00:00:00.000Z" + event);
}

TEST_F(AuditTest, BackupsCarryTheTrail) {
    ASSERT_EQ(demo->Call("PUT", "root/Patients/1", R"({"House":"8"})").status, 200);
    const std::string copy = server->Dir() + "/audit-copy.db";
    ASSERT_EQ(server->RunCommand({"backup", "--db", server->DbPath(), "--to", copy}), 0);
    // The count is taken from the live register after the backup, with no write in between, and
    // both verify and status must report it for the copy.
    const std::string rows = "  Audit\t" + server->QueryText("SELECT count(*) FROM Audit") + "\n";
    std::string verified, status;
    EXPECT_EQ(server->RunCommand({"verify", copy}, "", &verified), 0);
    EXPECT_NE(verified.find(rows), std::string::npos) << verified;
    EXPECT_EQ(server->RunCommand({"status", "--db", copy}, "", &status), 0);
    EXPECT_NE(status.find(rows), std::string::npos) << status;
}

// SIGTERM writes the reads still waiting for their batch before the server ends.
TEST(AuditStop, ACleanStopWritesThePendingReads) {
    auto server = StartSmallRegister();
    ASSERT_TRUE(server);
    auto demo = LoggedIn(*server, "ДЕМО");
    ASSERT_TRUE(demo);
    // While another connection holds the write lock, the reads stay in the server's memory.
    server::DbHandle db = server::OpenDatabase(server->DbPath(), false);
    server::Exec(db.get(), "BEGIN IMMEDIATE");
    for (const char* id : {"1", "3", "1"})
        ASSERT_EQ(demo->Call("GET", std::string("root/Patients/") + id).status, 200);
    // Gives the server time to try storing the reads. The count of zero shows they are still only
    // in memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server->QueryInt("SELECT count(*) FROM Audit WHERE Action = 'read'"), 0);
    // Commits 500 ms later, while Stop is already waiting, so the server can end only after it has
    // written the held reads.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server::Exec(db.get(), "COMMIT");
    });
    EXPECT_EQ(server->Stop(), 0);
    release.join();
    // The three reads are stored in order, and reading patient 1 twice gives two events.
    EXPECT_EQ(server->QueryRows("SELECT RowID FROM Audit WHERE Action = 'read' ORDER BY ID"),
              "1\n3\n1\n");
}

}  // namespace
}  // namespace servertest
