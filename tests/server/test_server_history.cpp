// A patient's history (GET root/Patients/<id>/History) and its restoring from the audit trail
// (`velorum-server restore`), against a real velorum-server on the small register.
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

std::string IdOf(const HttpResponse& added) {
    const std::string location = added.Header("Location");
    return location.substr(location.find('/') + 1);
}

std::string CellText(const rapidjson::Value& cell) {
    if (cell.IsInt64()) return std::to_string(cell.GetInt64());
    if (cell.IsString()) return cell.GetString();
    return cell.IsNull() ? "null" : "?";
}

// One line per row: the columns named, joined by "|"; "status N" for an error.
std::vector<std::string> Rows(const HttpResponse& answer,
                              const std::vector<const char*>& columns = {
                                  "Action", "Field", "Old", "New", "LogonName", "DisplayName"}) {
    if (answer.status != 200) return {"status " + std::to_string(answer.status)};
    const rapidjson::Document table = Json(answer.body);
    std::vector<std::string> rows;
    if (!table.IsArray()) return rows;
    for (const auto& row : table.GetArray()) {
        std::string line;
        for (const char* column : columns) {
            if (!line.empty()) line += '|';
            line += row.HasMember(column) ? CellText(row[column]) : std::string("-");
        }
        rows.push_back(line);
    }
    return rows;
}

std::string History(const std::string& id) { return "root/Patients/" + id + "/History"; }

class HistoryTest : public SmallRegisterTest {
protected:
    std::string AddPatient(const char* body) {
        return IdOf(demo->Call("POST", "root/Patients", body));
    }
    int Restore(const std::string& id, std::string* output = nullptr) {
        return server->RunCommand({"restore", "--db", server->DbPath(), "--patient", id}, "",
                                  output);
    }
};

TEST_F(HistoryTest, TheOwnerReadsEachChangeWithWhoWhenAndTheOldAndNewValue) {
    const std::string id = AddPatient(R"({"Fam":"НОВЫЙ","Im":"ИВАН","Dr":"1990-01-02","MO":1})");
    ASSERT_EQ(demo->Call("PUT", "root/Patients/" + id, R"({"Im":"ПЁТР","Street":"ЛЕНИНА"})").status,
              200);
    ASSERT_EQ(admin->Call("PUT", "root/Patients/" + id, R"({"Uchet":2})").status, 200);
    ASSERT_EQ(demo->Call("GET", "root/Patients/" + id).status, 200);  // a view is no change
    ASSERT_EQ(demo->Call("PUT", "root/Patients/" + id, R"({"Im":"ПЁТР"})").status, 200);
    const HttpResponse answer = demo->Call("GET", History(id));
    EXPECT_EQ(Rows(answer), (std::vector<std::string>{
                                "update|Uchet|null|2|Admin|Admin",
                                "update|Im|ИВАН|ПЁТР|ДЕМО|ДЕМО",
                                "update|Street|null|ЛЕНИНА|ДЕМО|ДЕМО",
                                "add|Fam|null|НОВЫЙ|ДЕМО|ДЕМО",
                                "add|Im|null|ИВАН|ДЕМО|ДЕМО",
                                "add|Dr|null|1990-01-02|ДЕМО|ДЕМО",
                                "add|MO|null|1|ДЕМО|ДЕМО",
                            }));
    const std::vector<std::string> times = Rows(answer, {"Time"}), events = Rows(answer, {"Event"});
    ASSERT_EQ(times.size(), 7u);
    EXPECT_TRUE(std::regex_match(times[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << times[0];
    EXPECT_GT(std::stoll(events[0]), std::stoll(events[1]));  // newest first
    EXPECT_EQ(events[1], events[2]);                          // one event, two columns
    // Any letter case of the method, as with the protocol's names; Admin and the regional
    // account read it as well, also with no view among the events.
    EXPECT_EQ(Rows(demo->Call("GET", "root/patients/" + id + "/history")), Rows(answer));
    EXPECT_EQ(Rows(admin->Call("GET", History(id))), Rows(answer));
    EXPECT_EQ(Rows(total->Call("GET", History(id))), Rows(answer));

    // A patient without changes, and what the route does not serve.
    EXPECT_EQ(demo->Call("GET", History("3")).body,
              "{\"fieldCount\":8,\"values\":[\"Event\","
              "\"Time\",\"LogonName\",\"DisplayName\","
              "\"Action\",\"Field\",\"Old\",\"New\"],"
              "\"rowCount\":0}\n");
    EXPECT_EQ(demo->Call("PUT", History(id), "{}").status, 400);
    EXPECT_EQ(demo->Call("GET", "root/MO/1/History").status, 400);
}

// Reading the history reads what the card held: it is recorded as a view of the card.
TEST_F(HistoryTest, ReadingTheHistoryIsRecordedAsAViewOfTheCard) {
    const std::string id = AddPatient(R"({"Fam":"ВИДЕН","MO":1})");
    const std::string views =
        "SELECT count(*) FROM Audit WHERE Action = 'read' AND LogonName = 'ДЕМО' AND RowID = " + id;
    ASSERT_EQ(demo->Call("GET", History(id)).status, 200);
    for (int i = 0; i < 300 && server->QueryInt(views) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server->QueryInt(views), 1);
}

// The newest events only, and no more bytes than the limit, whatever the trail holds;
// damaged events list nothing.
TEST_F(HistoryTest, TheAnswerIsBoundedAndSkipsDamagedEvents) {
    const std::string id = AddPatient(R"({"Fam":"ЧАСТО","MO":1})");
    const std::string event =
        "INSERT INTO Audit (Time, LogonName, MO, Address, TableName, RowID, Action, Changes) ";
    server->ExecSql(event +
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "300) SELECT '2030-01-01T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.1', "
                    "'Patients', " +
                    id +
                    ", 'update', '{\"House\":[\"' || i || '\",\"' || (i + 1) || '\"]}' FROM n");
    std::vector<std::string> rows = Rows(demo->Call("GET", History(id)), {"Old"});
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front(), "300");
    EXPECT_EQ(rows.back(), "101");

    // Two events of 600 kB each: the newest of them alone fits.
    for (int i = 0; i < 2; ++i)
        server->ExecSql(event +
                        "SELECT '2030-01-02T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.1', "
                        "'Patients', " +
                        id +
                        ", 'update', '{\"Street\":[\"' || hex(zeroblob(300000)) || '\",\"\"]}'");
    for (const char* damaged : {"'не JSON'", "'[1,2]'", "'{\"Flat\":5}'", "'\"{}\"'"})
        server->ExecSql(event +
                        "VALUES ('2030-01-03T00:00:00.000Z', 'ДЕМО', 1, '127.0.0.1', "
                        "'Patients', " +
                        id + ", 'update', " + damaged + ")");
    const HttpResponse bounded = demo->Call("GET", History(id));
    EXPECT_LE(bounded.body.size(), size_t{1} << 20);
    rows = Rows(bounded, {"Field", "New"});
    EXPECT_EQ(rows, (std::vector<std::string>{"Flat|null", "Street|"}));  // Flat: no [old,new]
}

// A patient that Admin moved from another organisation: its changes are listed, but who made
// them there is not named to its new one.
TEST_F(HistoryTest, AnotherOrganisationsAccountsAreNotNamed) {
    const std::string id =
        IdOf(total->Call("POST", "root/Patients", R"({"Fam":"ПЕРЕЕХАЛ","MO":37})"));
    ASSERT_EQ(admin->Call("PUT", "root/Patients/" + id, R"({"MO":1})").status, 200);
    EXPECT_EQ(
        Rows(demo->Call("GET", History(id))),
        (std::vector<std::string>{"update|MO|37|1|Admin|Admin", "add|Fam|null|ПЕРЕЕХАЛ|null|null",
                                  "add|MO|null|37|null|null"}));
    EXPECT_EQ(Rows(total->Call("GET", History(id)))[1], "add|Fam|null|ПЕРЕЕХАЛ|ИТОГ|ИТОГ");
}

TEST_F(HistoryTest, RestoreBringsADeletedPatientBackWithItsNumber) {
    const std::string id =
        AddPatient(R"({"Fam":"УДАЛЁН","Im":"ИВАН","Dr":"1990-01-02","Uchet":1,"DS":2,"MO":1})");
    ASSERT_EQ(demo->Call("PUT", "root/Patients/" + id, R"({"Street":"ЛЕНИНА"})").status, 200);
    const HttpResponse before = demo->Call("GET", "root/Patients/" + id);
    ASSERT_EQ(demo->Call("DELETE", "root/Patients/" + id).status, 200);
    EXPECT_EQ(demo->Call("GET", History(id)).status, 404);
    // Admin still reads a deleted patient's history: what a restore would bring back.
    EXPECT_EQ(Rows(admin->Call("GET", History(id)), {"Action"}).front(), "delete");

    std::string output;
    ASSERT_EQ(Restore(id, &output), 0) << output;
    EXPECT_EQ(output, "patient " + id + " restored\n");
    const HttpResponse after = demo->Call("GET", "root/Patients/" + id);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, before.body);
    const std::vector<std::string> history = Rows(demo->Call("GET", History(id)));
    EXPECT_EQ(history.front(), "add|Fam|null|УДАЛЁН|velorum-server restore|null");
    EXPECT_NE(std::find(history.begin(), history.end(),
                        "add|Street|null|ЛЕНИНА|velorum-server restore|null"),
              history.end());

    // Once restored, a number in use; a number never used; a patient gone without a
    // deletion in the trail.
    const std::string vanished = AddPatient(R"({"Fam":"ИСЧЕЗ","MO":1})");
    server->ExecSql("DELETE FROM Patients WHERE ID = " + vanished);
    struct Refusal {
        std::string id, says;
    };
    // A crafted trail: deletions whose values no add would be allowed to write.
    const auto plantDeletion = [&](const std::string& patient, const std::string& changes) {
        server->ExecSql(
            "INSERT INTO Audit (Time, LogonName, MO, Address, TableName, RowID, "
            "Action, Changes) VALUES ('2024-01-01T00:00:00', 'ДЕМО', 1, '', "
            "'Patients', " +
            patient + ", 'delete', " + changes + ")");
        return patient;
    };
    const std::string tooLong = plantDeletion(
        "880001", R"('{"Fam":["' || replace(hex(zeroblob(300)), '00', 'Ж') || '",null]}')");
    const std::string mistyped = plantDeletion("880002", R"('{"Fam":["А",null],"MO":["x",null]}')");
    const std::string nested = plantDeletion("880003", R"('{"Fam":[{"a":1},null]}')");
    for (const Refusal& refusal : {Refusal{id, "holds a patient of this number"},
                                   Refusal{"999999", "knows no patient of this number"},
                                   Refusal{vanished, "does not end with the patient's deletion"},
                                   Refusal{"abc", "--patient needs a record number"},
                                   Refusal{tooLong, "values the register refuses"},
                                   Refusal{mistyped, "values the register refuses"},
                                   Refusal{nested, "values the register refuses"}}) {
        const std::string snapshot = Snapshot(*server);
        EXPECT_EQ(Restore(refusal.id, &output), 1) << refusal.id;
        EXPECT_NE(output.find(refusal.says), std::string::npos) << output;
        EXPECT_EQ(Snapshot(*server), snapshot);
    }
}

}  // namespace
}  // namespace servertest
