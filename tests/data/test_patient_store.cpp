// The patient store's outcomes against a real velorum-server: a patient read with its version,
// one that is not there, writes refused for another user's change or deletion, and what the
// clerk reads of each kind of failure.
#include <QtTest>
#include <memory>
#include <set>

#include "data/patient_store.h"
#include "data/register_session.h"
#include "tests/support/server_process.h"

// All slots share the one server, connection and store made in initTestCase, so rows one slot
// changes are seen by the next: writesKeepToTheVersionRead deletes patient 2, and
// wholeListComesInPages removes the rows it adds.
class TestPatientStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void readsWithTheVersionOrNothing();
    void writesKeepToTheVersionRead();
    void diagnosesByCode();
    void failureMessages_data();
    void failureMessages();
    void wholeListComesInPages();

private:
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<orm::RestClient> client_;
    // Made from *client_ and declared after it, so it is destroyed first; cleanupTestCase resets
    // the two in the same order.
    std::unique_ptr<data::PatientStore> store_;
};

void TestPatientStore::initTestCase() {
    testsupport::ServerOptions options;
    // Organisation 12 gets one diagnosis (ID 1, code F10.2) and two patients, IDs 1 and 2, both
    // pointing at that diagnosis; the store below is opened for the same organisation 12.
    options.fixtureSql = {"INSERT INTO MO (ID, Name, Login) VALUES (12, 'ЦРБ', 'crb')",
                          "INSERT INTO Diagnose (ID, Code, Desc) VALUES (1, 'F10.2', 'Синдром')",
                          "INSERT INTO Patients (ID, MO, Fam, DS) VALUES (1, 12, 'СМИРНОВ', 1), "
                          "(2, 12, 'ПЕТРОВ', 1)"};
    server_ = std::make_unique<testsupport::ServerProcess>(options);
    // The user's name is the Login that the fixture gives MO 12.
    QVERIFY(server_->AddUser("crb", "secret", "User"));
    // The connection gets the server's host and port as text; SetUser signs it in before the store
    // makes any call.
    client_ = data::NewServerConnection(
        {}, {QString::fromStdString(server_->Host()), QString::number(server_->Port())});
    QVERIFY(client_->SetUser("crb", "secret"));
    store_ = std::make_unique<data::PatientStore>(*client_, 12);
}

void TestPatientStore::cleanupTestCase() {
    // The store goes before the connection it was made from; server_ is left to its destructor,
    // which runs after both.
    store_.reset();
    client_.reset();
}

void TestPatientStore::readsWithTheVersionOrNothing() {
    // Retrieve gives the patient together with a tag for the version that was read.
    const auto read = store_->Retrieve(1);
    QVERIFY(read);
    QCOMPARE(read.Value().patient->Fam, std::string("СМИРНОВ"));
    QVERIFY(!read.Value().tag.empty());
    // A missing record is a successful outcome with an empty patient (ID 0) and no tag, so callers
    // tell "not there" apart by the ID and not by the outcome.
    const auto absent = store_->Retrieve(999);
    QVERIFY(absent);  // an answer, not a failure
    QCOMPARE(absent.Value().patient->ID, 0);
    QVERIFY(absent.Value().tag.empty());
}

void TestPatientStore::writesKeepToTheVersionRead() {
    auto read = store_->Retrieve(2);
    QVERIFY(read);
    orm::TSQLPatients& patient = *read.Value().patient;
    // The direct SQL change gives patient 2 a new version on the server, so the tag read above no
    // longer matches it.
    server_->ExecSql("UPDATE Patients SET House = '9' WHERE ID = 2");  // another user's change
    // This local change is what would be lost if the stale Update went through.
    patient.Uchet = 2;
    const auto stale = store_->Update(patient, read.Value().tag);
    QVERIFY(!stale);
    QCOMPARE(stale.Error().status, data::kChangedMeanwhile);
    // Delete with the same stale tag is refused the same way, so patient 2 is still there to be
    // read again.
    QCOMPARE(store_->Delete(2, read.Value().tag).Error().status, data::kChangedMeanwhile);

    // A fresh read gives the current tag; Update with it succeeds and returns the tag of the new
    // version, which is the one Delete then needs.
    read = store_->Retrieve(2);
    const auto updated = store_->Update(*read.Value().patient, read.Value().tag);
    QVERIFY(updated);
    QVERIFY(updated.Value() != read.Value().tag);  // the new version's tag
    QVERIFY(store_->Delete(2, updated.Value()));
    // The record is gone now, so the same tag meets nothing: the status is kGoneMeanwhile,
    // distinct from kChangedMeanwhile.
    const auto again = store_->Delete(2, updated.Value());
    QCOMPARE(again.Error().status, data::kGoneMeanwhile);
}

void TestPatientStore::diagnosesByCode() {
    const auto found = store_->DiagnosisByCode("F10.2");
    QVERIFY(found);
    QCOMPARE(found.Value().id, 1);
    QCOMPARE(found.Value().description, QString("Синдром"));
    // An unknown code, like a missing patient, is a successful answer with id 0.
    const auto none = store_->DiagnosisByCode("F99.9");
    QVERIFY(none);
    QCOMPARE(none.Value().id, 0);
    // Nothing listens on port 1 of loopback, so the lookup fails outright instead of coming back
    // empty.
    orm::RestClient nobody("127.0.0.1", "1", orm::CreateModel());
    QVERIFY(!data::PatientStore(nobody, 12).DiagnosisByCode("F10.2"));
}

// Rows give a failure's status, server text and TLS text, and the text FailureMessage shows with
// the fallback in `what`. The server's words are shown for 507 and 503, a TLS text whenever there
// is one, and the fallback otherwise, including for a 400 that has server text.
void TestPatientStore::failureMessages_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<QString>("tlsText");
    QTest::addColumn<QString>("shown");
    const QString what = "Ошибка при изменении записи";
    const QString full = "На диске сервера нет места: запись не сохранена";
    QTest::newRow("disk full: the server's words") << 507 << full << "" << full;
    QTest::newRow("busy: the server's words") << 503 << "Сервер занят, повторите позже"
                                              << ""
                                              << "Сервер занят, повторите позже";
    QTest::newRow("busy without words") << 503 << ""
                                        << "" << what;
    QTest::newRow("refused: the operation's message") << 400 << "bad value"
                                                      << "" << what;
    QTest::newRow("certificate") << 0 << ""
                                 << "Сертификат сервера не прошел проверку"
                                 << "Сертификат сервера не прошел проверку";
    QTest::newRow("no answer") << 0 << ""
                               << "" << what;
}

void TestPatientStore::failureMessages() {
    QFETCH(int, status);
    QFETCH(QString, serverText);
    QFETCH(QString, tlsText);
    QFETCH(QString, shown);
    // The last member is the same in every row, so the outcome rests only on status, server text
    // and TLS text.
    const orm::Failure failure{status, serverText.toStdString(), tlsText.toStdString(), "x"};
    // The fallback passed here is the same text as `what` in the data rows.
    QCOMPARE(data::FailureMessage(failure, "Ошибка при изменении записи"), shown);
}

// A list longer than a page comes whole, each row once, in its order.
void TestPatientStore::wholeListComesInPages() {
    // IDs run from 1000 to 1000 + kListPageRows inclusive, which is kListPageRows + 1 rows, so the
    // organisation has more than one page. Surnames repeat every 97 IDs and first names every 13,
    // so sorting by name meets ties.
    server_->ExecSql(
        "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(1000 + data::kListPageRows) +
        ") INSERT INTO Patients (ID, MO, Fam, Im, DS) SELECT i, 12, 'Ф' || (i % 97), "
        "'И' || (i % 13), 1 FROM n");
    // The expected count is read from the database, so it does not depend on what earlier slots
    // deleted.
    const int patients =
        static_cast<int>(server_->QueryInt("SELECT count(*) FROM Patients WHERE MO = 12"));
    QVERIFY(patients > data::kListPageRows);
    // The list is checked by record number in both directions and by name ascending, each loaded
    // in full.
    for (const data::ListOrder order : {data::ListOrder{data::SortKey::RecordNumber, true},
                                        data::ListOrder{data::SortKey::RecordNumber, false},
                                        data::ListOrder{data::SortKey::Name, true}}) {
        const auto list = store_->LoadList(order);
        QVERIFY(list);
        const orm::TSQLTable& table = *list.Value();
        QCOMPARE(table.RowCount(), patients);
        std::set<int64_t> ids;
        // Rows are numbered from 1. A row fetched twice across a page boundary would leave the set
        // smaller than the row count.
        for (int row = 1; row <= table.RowCount(); ++row)
            ids.insert(*data::PatientIdAt(table, row));
        QCOMPARE(static_cast<int>(ids.size()), patients);
        // The key is either the name columns 2 and 3 joined by a space, or the ID padded to nine
        // digits so that text order matches number order: 999 becomes 000000999, which sorts
        // before 000001000.
        const auto key = [&](int row) {
            return order.key == data::SortKey::Name
                       ? QString::fromStdString(table.Get(row, 2) + " " + table.Get(row, 3))
                       : QString::number(*data::PatientIdAt(table, row)).rightJustified(9, '0');
        };
        // Only neighbouring rows are compared. Equal keys pass in either direction, which the tied
        // names need.
        for (int row = 2; row <= table.RowCount(); ++row)
            QVERIFY2(order.ascending ? key(row - 1) <= key(row) : key(row - 1) >= key(row),
                     qPrintable(key(row - 1) + " / " + key(row)));
    }
    // The added rows are removed, leaving only the fixture's patients for any later slot.
    server_->ExecSql("DELETE FROM Patients WHERE ID >= 1000");
}

QTEST_GUILESS_MAIN(TestPatientStore)
#include "test_patient_store.moc"
