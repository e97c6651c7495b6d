// Entity tags of records and conditional writes (If-Match) against a real velorum-server:
// a write with the tag of what the client read happens only while nobody else changed it.
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

class ETagTest : public SmallRegisterTest {
protected:
    void SetUp() override {
        SmallRegisterTest::SetUp();
        server->ExecSql("UPDATE Patients SET Street = 'МИРА', House = '1' WHERE ID = 1");
    }
    std::string Tag(Session& session, const std::string& target) {
        const HttpResponse read = session.Call("GET", target);
        EXPECT_EQ(read.status, 200) << read.body;
        return read.Header("ETag");
    }
    std::string Street() const {
        return server->QueryText("SELECT Street FROM Patients WHERE ID = 1");
    }
    // Writes in the audit trail (reads join it later, in batches).
    int64_t Audited() const {
        return server->QueryInt("SELECT count(*) FROM Audit WHERE Action <> 'read'");
    }
    // The header line; an empty value needs curl's own spelling to be sent at all.
    static std::vector<std::string> IfMatch(const std::string& value) {
        return {value.empty() ? "If-Match;" : "If-Match: " + value};
    }
};

TEST_F(ETagTest, EveryRecordCarriesAStrongTagOfItsContent) {
    const std::string tag = Tag(*demo, "root/Patients/1");
    EXPECT_TRUE(std::regex_match(tag, std::regex("\"[0-9a-f]{32}\""))) << tag;
    EXPECT_EQ(Tag(*admin, "root/Patients/1"), tag);  // the same for every reader
    const std::string moTag = Tag(*demo, "root/MO/1");
    EXPECT_FALSE(moTag.empty());
    EXPECT_NE(moTag, tag);

    server->ExecSql("UPDATE Patients SET House = '2' WHERE ID = 1");
    EXPECT_NE(Tag(*demo, "root/Patients/1"), tag);
    server->ExecSql("UPDATE Patients SET House = '1' WHERE ID = 1");
    EXPECT_EQ(Tag(*demo, "root/Patients/1"), tag);

    EXPECT_EQ(demo->Call("GET", "root/Patients/999").Header("ETag"), "");
    EXPECT_EQ(demo->Call("GET", "root", "SELECT ID FROM Patients").Header("ETag"), "");
}

// Each If-Match of an update, and what it makes of the stored row.
TEST_F(ETagTest, UpdatesHonourIfMatch) {
    struct Case {
        const char* name;
        std::vector<std::string> headers;  // {"current"} stands for the tag just read
        int status;
    };
    const Case cases[] = {
        {"no If-Match: written, as for framework clients", {}, 200},
        {"the current tag", {"current"}, 200},
        {"* matches any stored record", {"*"}, 200},
        {"a list holding the current tag", {"\"0000\", current"}, 200},
        {"the current tag in a second header line", {"\"0000\"", "current"}, 200},
        {"another tag", {"\"00000000000000000000000000000000\""}, 412},
        {"the current tag marked weak", {"W/current"}, 412},
        {"an unquoted tag", {"abc"}, 400},
        {"an unterminated tag", {"\"abc"}, 400},
        {"two tags without a comma", {"current \"0000\""}, 400},
        {"* in a list", {"*, current"}, 400},
        {"an empty header", {""}, 400},
        {"a control character", {"\"a\tb\""}, 400},
        {"a kilobyte of commas before the tag", {std::string(1100, ',') + "current"}, 400},
    };
    int serial = 0;
    for (const Case& c : cases) {
        const std::string current = Tag(*demo, "root/Patients/1");
        std::vector<std::string> headers;
        for (std::string value : c.headers) {
            if (const size_t at = value.find("current"); at != std::string::npos)
                value.replace(at, 7, current);
            headers.push_back(IfMatch(value).front());
        }
        const std::string before = Snapshot(*server), streetBefore = Street();
        const int64_t audited = Audited();
        const std::string street = "УЛИЦА " + std::to_string(++serial);
        const HttpResponse put =
            demo->Call("PUT", "root/Patients/1", R"({"Street":")" + street + R"("})", headers);
        EXPECT_EQ(put.status, c.status) << c.name << ": " << put.body;
        if (c.status == 200) {
            EXPECT_EQ(Street(), street) << c.name;
            EXPECT_EQ(put.Header("ETag"), Tag(*demo, "root/Patients/1")) << c.name;
            EXPECT_EQ(Audited(), audited + 1) << c.name;
        } else {
            EXPECT_EQ(Snapshot(*server), before) << c.name;
            EXPECT_EQ(Street(), streetBefore) << c.name;
            EXPECT_EQ(Audited(), audited) << c.name;
            EXPECT_TRUE(Json(put.body).IsObject()) << c.name << ": " << put.body;
        }
    }
}

TEST_F(ETagTest, DeletesHonourIfMatch) {
    const std::string added =
        demo->Call("POST", "root/Patients", R"({"Fam":"УДАЛЯЕМЫЙ","MO":1})").Header("Location");
    const std::string target = "root/" + added;
    const std::string tag = Tag(*demo, target);
    server->ExecSql("UPDATE Patients SET Im = 'ИЗМЕНЁН' WHERE Fam = 'УДАЛЯЕМЫЙ'");
    const HttpResponse stale = demo->Call("DELETE", target, "", IfMatch(tag));
    EXPECT_EQ(stale.status, 412) << stale.body;
    EXPECT_EQ(demo->Call("GET", target).status, 200);

    EXPECT_EQ(demo->Call("DELETE", target, "", IfMatch(Tag(*demo, target))).status, 200);
    EXPECT_EQ(demo->Call("GET", target).status, 404);
    // Gone: told apart from changed when the client holds a tag, no error without one.
    EXPECT_EQ(demo->Call("DELETE", target, "", IfMatch(tag)).status, 404);
    EXPECT_EQ(demo->Call("PUT", target, R"({"Im":"А"})", IfMatch("*")).status, 404);
    EXPECT_EQ(demo->Call("DELETE", target).status, 200);
}

// Another organisation's patient stays out of reach whatever tag comes with it: as a patient
// that is gone.
TEST_F(ETagTest, ATagOpensNoOtherOrganisationsPatient) {
    const std::string tag = Tag(*admin, "root/Patients/2");
    const std::string before = Snapshot(*server);
    for (const std::string& value : {tag, std::string("*"), std::string("\"0000\"")}) {
        EXPECT_EQ(demo->Call("PUT", "root/Patients/2", R"({"Im":"А"})", IfMatch(value)).status,
                  404);
        EXPECT_EQ(demo->Call("DELETE", "root/Patients/2", "", IfMatch(value)).status, 404);
    }
    EXPECT_EQ(Snapshot(*server), before);
}

// Clerks who read the same version and save at once: the check and the write are one step,
// so exactly one of them wins and the others learn that they lost.
TEST_F(ETagTest, OfWritersHoldingTheSameTagExactlyOneWins) {
    constexpr int kWriters = 8;
    std::vector<std::unique_ptr<Session>> clerks;
    for (int i = 0; i < kWriters; ++i) clerks.push_back(LoggedIn(*server, "ДЕМО"));
    const std::string tag = Tag(*demo, "root/Patients/1");
    std::atomic<bool> go{false};
    std::vector<int> statuses(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            statuses[static_cast<size_t>(i)] = static_cast<int>(
                clerks[static_cast<size_t>(i)]
                    ->Call("PUT", "root/Patients/1",
                           R"({"House":")" + std::to_string(100 + i) + R"("})", IfMatch(tag))
                    .status);
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    int winner = -1;
    for (int i = 0; i < kWriters; ++i) {
        if (statuses[static_cast<size_t>(i)] == 200) {
            EXPECT_EQ(winner, -1) << "two writers won";
            winner = i;
        } else {
            EXPECT_EQ(statuses[static_cast<size_t>(i)], 412);
        }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(server->QueryText("SELECT House FROM Patients WHERE ID = 1"),
              std::to_string(100 + winner));
}

}  // namespace
}  // namespace servertest
