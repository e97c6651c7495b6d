// The REST client against a real velorum-server on a loopback port: every record operation
// with its failure paths, dates, Cyrillic text, iteration and the re-login after a lost
// session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "orm/protocol.h"
#include "orm/rest_client.h"
#include "tests/support/server_process.h"

using namespace orm;

namespace {

// The same text is the account name and, given to AddMO below, the Login of our organisation,
// which is how the "Login=?" retrieve later finds ownMO.
const std::string kUser = "ТЕСТ";
const std::string kPassword = "Пароль1";
// Callers append an MO id and an ordering. The tenth column, Date(uchet_snat), turns the empty
// text of an unset date into NULL.
const std::string kPatientList =
    "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients p "
    "inner join diagnose d on p.ds = d.id where MO = ";

// A register with two organisations; ours (kUser) holds three patients.
void PrepareRegister(testsupport::ServerProcess& server, int64_t& ownMO, int64_t& otherMO) {
    // AddMO returns the new organisation's ID. Only ownMO is tied to kUser; rows under otherMO are
    // the ones the session must not touch.
    ownMO = server.AddMO("ГБУЗ \"Тестовый ПНД\"", kUser);
    otherMO = server.AddMO("Другая МО", "ДРУГАЯ");
    // A fatal assertion here returns only from PrepareRegister, not from the calling test or suite
    // setup.
    ASSERT_GT(ownMO, 0);
    ASSERT_TRUE(server.AddUser(kUser, kPassword, "User"));
    // Diagnoses 1 and 2 back the DS column. Three patients go to ownMO, and only ПЕТРОВА has a
    // removal date. One patient, ЧУЖОЙ, goes to otherMO. An unset Uchet_snat is stored as empty
    // text.
    server.ExecSql(
        "INSERT INTO Diagnose (ID, Code, \"Desc\") VALUES (1, 'F10.2', 'Синдром зависимости'),"
        " (2, 'F20.0', 'Параноидная шизофрения');"
        "INSERT INTO Patients (SS, Fam, Im, Ot, Sex, Dr, MO, Uchet, DS, Uchet_vzat, Uchet_snat)"
        " VALUES ('112-233-445 95', 'ИВАНОВ', 'ИВАН', 'ИВАНОВИЧ', 'М', '1970-01-02', " +
        std::to_string(ownMO) +
        ", 1, 1, '2020-03-04', ''),"
        " ('', 'ПЕТРОВА', 'АННА', '', 'Ж', '1985-05-06', " +
        std::to_string(ownMO) +
        ", 1, 2, '2021-01-01', '2023-02-03'),"
        " ('', 'СИДОРОВ', 'ПЁТР', '', 'М', '1990-07-08', " +
        std::to_string(ownMO) +
        ", 1, 1, '2022-01-01', ''),"
        " ('', 'ЧУЖОЙ', 'ЧУЖ', '', 'М', '1960-01-01', " +
        std::to_string(otherMO) + ", 1, 1, '2019-01-01', '')");
}

class RestClientServer : public ::testing::Test {
protected:
    // The server is created stopped so that the register is written before it serves. The whole
    // suite then shares it, so each test removes or tolerates the rows it adds.
    static void SetUpTestSuite() {
        testsupport::ServerOptions options;
        options.start = false;
        server_ = new testsupport::ServerProcess(options);
        PrepareRegister(*server_, ownMO_, otherMO_);
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Each test starts with a fresh client that is not signed in.
    void SetUp() override {
        client_ = std::make_unique<RestClient>(server_->Host(), std::to_string(server_->Port()),
                                               CreateModel());
    }
    bool Login() { return client_->SetUser(kUser, kPassword); }
    // Reads the server's database directly, bypassing REST, so it shows what was really stored.
    // The where text is spliced in as raw SQL.
    int64_t Count(const std::string& where) const {
        return server_->QueryInt("SELECT count(*) FROM Patients WHERE " + where);
    }

    static testsupport::ServerProcess* server_;
    static int64_t ownMO_, otherMO_;
    std::unique_ptr<RestClient> client_;
};

testsupport::ServerProcess* RestClientServer::server_ = nullptr;
int64_t RestClientServer::ownMO_ = 0;
int64_t RestClientServer::otherMO_ = 0;

// The texts carry an apostrophe, double quotes, "):" and "?", which must survive quoting and
// parameter binding. DS=2 exists, and Uchet_snat stays unset.
void FillNewPatient(TSQLPatients& p, int64_t mo) {
    p.SS = "123-456-789 64";
    p.Fam = "О'КОННОР-ЁЛКИН";
    p.Im = "АЛЕКСАНДР \"САША\"";
    p.Ot = "ЮРЬЕВИЧ):";
    p.Sex = "М";
    p.Dr = EncodeDate(1975, 1, 2);
    p.Street = "ул. Ленина, д. 5 ?";
    p.MO = static_cast<int32_t>(mo);
    p.Uchet = 1;
    p.DS = 2;
    p.Uchet_vzat = EncodeDate(2020, 3, 4);
    p.Input = EncodeDateTime(2024, 5, 6, 7, 8, 9);
}

}  // namespace

TEST_F(RestClientServer, ClockAndLogin) {
    EXPECT_TRUE(client_->ServerTimestampSynchronize());
    // Client and server run on one machine, so the measured offset should be near zero.
    EXPECT_LT(std::abs(client_->ServerTimeOffsetSeconds()), 5);

    // A wrong password answers 403. An unknown user fails as well, and neither attempt signs in.
    EXPECT_FALSE(client_->SetUser(kUser, "wrong"));
    EXPECT_EQ(client_->LastStatus(), 403);
    EXPECT_FALSE(client_->SignedIn());
    EXPECT_FALSE(client_->SetUser("НИКТО", kPassword));
    EXPECT_FALSE(client_->SignedIn());
    TSQLMO mo;
    EXPECT_FALSE(client_->Retrieve(ownMO_, mo));  // no session: refused

    // The spaces around the name are trimmed: LogonName comes back as plain kUser.
    ASSERT_TRUE(client_->SetUser(" " + kUser + " ", kPassword)) << client_->LastError();
    EXPECT_TRUE(client_->SignedIn());
    EXPECT_EQ(client_->LogonName(), kUser);
    EXPECT_GT(client_->SessionTimeoutMinutes(), 0);
    client_->SignOut();
    EXPECT_FALSE(client_->SignedIn());
    // After an explicit SignOut the client does not log in again on its own, unlike after a lost
    // session.
    EXPECT_FALSE(client_->Retrieve(ownMO_, mo));  // signed out: no silent re-login

    // The password can also be given as its hex hash.
    ASSERT_TRUE(client_->SetUserHashed(kUser, PasswordHashHexa(kPassword)));
    ASSERT_TRUE(client_->Retrieve("Login=?", kUser, mo)) << client_->LastError();
    EXPECT_EQ(mo.ID, ownMO_);
    EXPECT_EQ(mo.Name, "ГБУЗ \"Тестовый ПНД\"");
}

TEST_F(RestClientServer, RecordRoundTripWithDatesAndCyrillicText) {
    ASSERT_TRUE(Login());
    TSQLPatients added;
    FillNewPatient(added, ownMO_);
    const int64_t id = client_->Add(added);
    ASSERT_GT(id, 0) << client_->LastError();
    EXPECT_EQ(added.ID, id);

    // Dates travel in the 10- and 19-character forms; the unset date is empty text.
    const std::string row = "Patients WHERE ID=" + std::to_string(id);
    // Dates are stored as 10-character text and date-times as 19-character text with a T.
    EXPECT_EQ(server_->QueryText("SELECT Dr FROM " + row), "1975-01-02");
    EXPECT_EQ(server_->QueryText("SELECT Input FROM " + row), "2024-05-06T07:08:09");
    EXPECT_EQ(server_->QueryText("SELECT Uchet_snat FROM " + row), "");
    // Date() of the empty text is NULL, and the comparison yields 1.
    EXPECT_EQ(server_->QueryInt("SELECT Date(Uchet_snat) is null FROM " + row), 1);

    TSQLPatients read;
    ASSERT_TRUE(client_->Retrieve(id, read)) << client_->LastError();
    EXPECT_EQ(read.ID, id);
    EXPECT_EQ(read.Fam, added.Fam);
    EXPECT_EQ(read.Im, added.Im);
    EXPECT_EQ(read.Ot, added.Ot);
    EXPECT_EQ(read.Street, added.Street);
    EXPECT_EQ(read.Dr, added.Dr);
    EXPECT_EQ(read.Input, added.Input);
    // An unset date reads back as 0.
    EXPECT_EQ(read.Uchet_snat, 0);
    EXPECT_EQ(read.MO, ownMO_);

    read.Uchet_snat = EncodeDate(2024, 12, 31);
    read.Fam = "ЁЖИКОВ";
    ASSERT_TRUE(client_->Update(read)) << client_->LastError();
    TSQLPatients updated;
    ASSERT_TRUE(client_->Retrieve(id, updated));
    EXPECT_EQ(updated.Fam, "ЁЖИКОВ");
    EXPECT_EQ(updated.Uchet_snat, EncodeDate(2024, 12, 31));

    // Retrieve by a condition: text with quotes and "):" and an integer, both bound.
    TSQLPatients found;
    ASSERT_TRUE(client_->Retrieve("Ot=?", std::string("ЮРЬЕВИЧ):"), found));
    EXPECT_EQ(found.ID, id);
    EXPECT_EQ(found.Im, "АЛЕКСАНДР \"САША\"");
    ASSERT_TRUE(client_->Retrieve("Street = ? and Sex='М'", added.Street, found));
    EXPECT_EQ(found.ID, id);
    TSQLPatients byId;
    ASSERT_TRUE(client_->Retrieve("ID=?", id, byId));
    EXPECT_EQ(byId.Fam, "ЁЖИКОВ");
    // The quote and the OR clause are bound as one value, so no Fam matches. The failed retrieve
    // also resets found.ID from id to 0.
    EXPECT_FALSE(client_->Retrieve("Fam=?", std::string("НЕТ ТАКОГО' OR 1=1 --"), found));
    EXPECT_EQ(found.ID, 0);
    // Two placeholders with one value given: the retrieve is refused.
    EXPECT_FALSE(client_->Retrieve("Fam=? or Im=?", std::string("x"), found));

    ASSERT_TRUE(client_->Delete("Patients", id)) << client_->LastError();
    TSQLPatients gone;
    gone.Fam = "kept";
    EXPECT_FALSE(client_->Retrieve(id, gone));
    // The deleted row reads as 404, and the record is cleared to ID 0.
    EXPECT_EQ(client_->LastStatus(), 404);
    EXPECT_EQ(gone.ID, 0);
    EXPECT_EQ(Count("ID=" + std::to_string(id)), 0);
}

TEST_F(RestClientServer, RefusedWritesChangeNothing) {
    ASSERT_TRUE(Login());
    // WHERE 1 counts every patient row.
    const int64_t before = Count("1");
    TSQLPatients foreign;
    FillNewPatient(foreign, otherMO_);
    // Adding under another organisation answers 403, returns 0 and leaves the record's ID at 0.
    EXPECT_EQ(client_->Add(foreign), 0);
    EXPECT_EQ(foreign.ID, 0);
    EXPECT_EQ(client_->LastStatus(), 403);

    const int64_t foreignId = server_->QueryInt("SELECT ID FROM Patients WHERE Fam='ЧУЖОЙ'");
    TSQLPatients other;
    other.ID = foreignId;
    other.Fam = "ИЗМЕНЁН";
    other.MO = static_cast<int32_t>(otherMO_);
    EXPECT_FALSE(client_->Update(other));
    // A patient the session may not read is as absent: the delete finds nothing to delete.
    EXPECT_TRUE(client_->Delete("Patients", foreignId));
    TSQLMO mo;
    ASSERT_TRUE(client_->Retrieve(ownMO_, mo));
    mo.Name = "Переименована";
    // The session may read its own MO record but may not change it.
    EXPECT_FALSE(client_->Update(mo));
    EXPECT_FALSE(client_->Delete("NoSuchTable", 1));
    // A statement other than a select, or one naming an unknown column, yields no table.
    EXPECT_EQ(client_->ExecuteList("delete from patients"), nullptr);
    EXPECT_EQ(client_->ExecuteList("select nosuchcolumn from patients"), nullptr);
    EXPECT_FALSE(client_->LastError().empty());

    // After all the refused calls, the row count and the MO name are unchanged.
    EXPECT_EQ(Count("1"), before);
    EXPECT_EQ(Count("Fam='ЧУЖОЙ'"), 1);
    EXPECT_EQ(server_->QueryText("SELECT Name FROM MO WHERE ID=" + std::to_string(ownMO_)),
              "ГБУЗ \"Тестовый ПНД\"");
    EXPECT_TRUE(client_->SignedIn());  // a refusal does not end the session
}

// A write with the tag of the record read stores nothing over another client's change.
TEST_F(RestClientServer, TaggedWritesNeverOverwriteAnotherClientsChange) {
    ASSERT_TRUE(Login());
    // A second client on the same account; this suite's server does not limit sessions.
    RestClient other(server_->Host(), std::to_string(server_->Port()), CreateModel());
    ASSERT_TRUE(other.SetUser(kUser, kPassword));
    TSQLPatients mine, theirs;
    FillNewPatient(mine, ownMO_);
    const int64_t id = client_->Add(mine);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(client_->Retrieve(id, mine));
    // The tag comes from the answer to the last Retrieve.
    const std::string tag = client_->LastETag();
    ASSERT_FALSE(tag.empty());

    ASSERT_TRUE(other.Retrieve(id, theirs));
    // Both clients read the same version of the record, so they hold the same tag.
    EXPECT_EQ(other.LastETag(), tag);
    theirs.Street = "ИХ УЛИЦА";
    ASSERT_TRUE(other.Update(theirs, other.LastETag())) << other.LastError();
    mine.Street = "МОЯ УЛИЦА";
    // The tag is now stale: both the update and the delete answer 412, and the other client's
    // street stays.
    EXPECT_FALSE(client_->Update(mine, tag));
    EXPECT_EQ(client_->LastStatus(), 412);
    EXPECT_FALSE(client_->Delete("Patients", id, tag));
    EXPECT_EQ(client_->LastStatus(), 412);
    const std::string row = "Patients WHERE ID=" + std::to_string(id);
    EXPECT_EQ(server_->QueryText("SELECT Street FROM " + row), "ИХ УЛИЦА");

    // Re-reading gets the current tag, with which the update succeeds. LastETag then holds the new
    // version, the one the other client reads next.
    ASSERT_TRUE(client_->Retrieve(id, mine));
    ASSERT_TRUE(client_->Update(mine, client_->LastETag())) << client_->LastError();
    const std::string updated = client_->LastETag();  // the new version, as the answer tells
    ASSERT_TRUE(other.Retrieve(id, theirs));
    EXPECT_EQ(other.LastETag(), updated);
    EXPECT_TRUE(client_->Delete("Patients", id, updated)) << client_->LastError();
    // The row is already gone, so a second delete answers 404.
    EXPECT_FALSE(client_->Delete("Patients", id, updated));
    EXPECT_EQ(client_->LastStatus(), 404);
    EXPECT_EQ(server_->QueryInt("SELECT count(*) FROM " + row), 0);
}

TEST_F(RestClientServer, ExecuteListGivesNamedColumnsAndTextRows) {
    ASSERT_TRUE(Login());
    auto table = client_->ExecuteList(kPatientList + std::to_string(ownMO_) + " order by p.id ASC");
    ASSERT_TRUE(table) << client_->LastError();
    // Ten columns, matching the select list in kPatientList.
    ASSERT_EQ(table->FieldCount(), 10);
    EXPECT_EQ(table->FieldIndex("id"), 0);  // SQLite names it as the table declares it
    // Row 0 holds the column names, which is why data rows start at 1.
    EXPECT_EQ(table->Get(0, 9), "Date(uchet_snat)");
    // RowCount counts data rows only, without the name row.
    ASSERT_EQ(table->RowCount(), 3);
    // Ordered by id: row 1 is ИВАНОВ with diagnosis 1, F10.2.
    EXPECT_EQ(table->Get(1, 2), "ИВАНОВ");
    EXPECT_EQ(table->Get(1, 7), "F10.2");
    // The NULL produced by Date('') arrives as empty text.
    EXPECT_EQ(table->Get(1, 9), "");  // still on the register: NULL
    EXPECT_EQ(table->Get(2, 9), "2023-02-03");

    // An empty result still carries its column names.
    auto empty = client_->ExecuteList("select id, fam from patients where fam = \"НИКТО\"");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->RowCount(), 0);
    EXPECT_EQ(empty->FieldIndex("fam"), 1);
}

TEST_F(RestClientServer, ListAndFillIterateOneTable) {
    ASSERT_TRUE(Login());
    TSQLPatients p;
    // FillPrepare runs the query. Each FillOne copies the next row into p and returns false after
    // the last one.
    ASSERT_TRUE(client_->FillPrepare(p, "MO=" + std::to_string(ownMO_) + " ORDER BY ID"))
        << client_->LastError();
    std::vector<std::string> names;
    while (p.FillOne()) names.push_back(p.Fam);
    EXPECT_EQ(names, (std::vector<std::string>{"ИВАНОВ", "ПЕТРОВА", "СИДОРОВ"}));
    // FillRewind goes back to the first row without querying again.
    p.FillRewind();
    ASSERT_TRUE(p.FillOne());
    EXPECT_EQ(p.Dr, EncodeDate(1970, 1, 2));
    p.FillClose();

    // Table, field list and a condition whose value is written inline in the :( ): form.
    auto table = client_->List("Patients", "ID,Fam", "Im=:('ПЁТР'):");
    ASSERT_TRUE(table) << client_->LastError();
    ASSERT_EQ(table->RowCount(), 1);
    // Row 1 is the only match, and column 1 is Fam.
    EXPECT_EQ(table->Get(1, 1), "СИДОРОВ");

    TSQLDiagnose d;
    // Without a condition every diagnosis is iterated: the two inserted by PrepareRegister.
    ASSERT_TRUE(client_->FillPrepare(d));
    int count = 0;
    while (d.FillOne()) ++count;
    EXPECT_EQ(count, 2);
    // An unknown column yields no table.
    EXPECT_EQ(client_->List("Patients", "NoSuchColumn"), nullptr);
}

TEST_F(RestClientServer, ClientsOnParallelThreadsLoseNoAdd) {
    constexpr int kThreads = 4, kAdds = 25;
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread uses its own client and session. A thread whose login fails adds nothing,
        // and the size check below then fails.
        threads.emplace_back([&, t] {
            RestClient client(server_->Host(), std::to_string(server_->Port()), CreateModel());
            if (!client.SetUser(kUser, kPassword)) return;
            for (int i = 0; i < kAdds; ++i) {
                TSQLPatients p;
                FillNewPatient(p, ownMO_);
                p.Fam = "ПОТОК " + std::to_string(t);
                // Each thread writes only its own vector, so no lock is needed.
                ids[static_cast<size_t>(t)].push_back(client.Add(p));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<int64_t> all;
    for (const auto& mine : ids) all.insert(all.end(), mine.begin(), mine.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kAdds));
    std::sort(all.begin(), all.end());
    // Add returns 0 on failure, so a positive smallest ID means every add succeeded.
    EXPECT_GT(all.front(), 0);
    // On the sorted IDs, no two neighbours are equal: no ID was handed out twice.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(Count("Fam LIKE 'ПОТОК %'"), kThreads * kAdds);
    // The server is shared by the suite, so the thread rows are removed.
    server_->ExecSql("DELETE FROM Patients WHERE Fam LIKE 'ПОТОК %'");
}

// The account may hold one session: a login elsewhere ends the client's, as a time-out would.
TEST(RestClientSession, LogsInAgainAfterTheSessionEnded) {
    testsupport::ServerOptions options;
    options.start = false;
    // This test runs its own server, allowing one session per account.
    options.serveArgs = {"--max-sessions-per-account", "1"};
    testsupport::ServerProcess server(options);
    int64_t ownMO = 0, otherMO = 0;
    PrepareRegister(server, ownMO, otherMO);
    server.Start();
    RestClient client(server.Host(), std::to_string(server.Port()), CreateModel());
    ASSERT_TRUE(client.SetUser(kUser, kPassword));
    TSQLMO mo;
    ASSERT_TRUE(client.Retrieve(ownMO, mo));
    RestClient elsewhere(server.Host(), std::to_string(server.Port()), CreateModel());
    // This login ends the first client's session.
    ASSERT_TRUE(elsewhere.SetUser(kUser, kPassword));
    TSQLMO again;
    // The first client notices its lost session, logs in again by itself and then reads the
    // record.
    ASSERT_TRUE(client.Retrieve(ownMO, again)) << client.LastError();
    EXPECT_EQ(again.Login, kUser);
    EXPECT_TRUE(client.SignedIn());

    // The server goes away: the calls fail (how soon: bash bench/run bench_limits).
    server.Stop();
    EXPECT_FALSE(client.Retrieve(ownMO, mo));
    // A failed retrieve clears the record to ID 0.
    EXPECT_EQ(mo.ID, 0);
    EXPECT_EQ(client.ExecuteList("select 1"), nullptr);
}
