// The patient store's outcomes against a real velorum-server: a patient read with its version,
// one that is not there, writes refused for another user's change or deletion, and what the
// clerk reads of each kind of failure.
#include <QtTest>
#include <memory>

#include "data/patient_store.h"
#include "data/register_session.h"
#include "tests/support/server_process.h"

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

private:
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<orm::RestClient> client_;
    std::unique_ptr<data::PatientStore> store_;
};

void TestPatientStore::initTestCase() {
    testsupport::ServerOptions options;
    options.fixtureSql = {"INSERT INTO MO (ID, Name, Login) VALUES (12, 'ЦРБ', 'crb')",
                          "INSERT INTO Diagnose (ID, Code, Desc) VALUES (1, 'F10.2', 'Синдром')",
                          "INSERT INTO Patients (ID, MO, Fam, DS) VALUES (1, 12, 'СМИРНОВ', 1), "
                          "(2, 12, 'ПЕТРОВ', 1)"};
    server_ = std::make_unique<testsupport::ServerProcess>(options);
    QVERIFY(server_->AddUser("crb", "secret", "User"));
    client_ = data::NewServerConnection(
        {}, {QString::fromStdString(server_->Host()), QString::number(server_->Port())});
    QVERIFY(client_->SetUser("crb", "secret"));
    store_ = std::make_unique<data::PatientStore>(*client_, 12);
}

void TestPatientStore::cleanupTestCase() {
    store_.reset();
    client_.reset();
}

void TestPatientStore::readsWithTheVersionOrNothing() {
    const auto read = store_->Retrieve(1);
    QVERIFY(read);
    QCOMPARE(read.Value().patient->Fam, std::string("СМИРНОВ"));
    QVERIFY(!read.Value().tag.empty());
    const auto absent = store_->Retrieve(999);
    QVERIFY(absent);  // an answer, not a failure
    QCOMPARE(absent.Value().patient->ID, 0);
    QVERIFY(absent.Value().tag.empty());
}

void TestPatientStore::writesKeepToTheVersionRead() {
    auto read = store_->Retrieve(2);
    QVERIFY(read);
    orm::TSQLPatients& patient = *read.Value().patient;
    server_->ExecSql("UPDATE Patients SET House = '9' WHERE ID = 2");  // another user's change
    patient.Uchet = 2;
    const auto stale = store_->Update(patient, read.Value().tag);
    QVERIFY(!stale);
    QCOMPARE(stale.Error().status, data::kChangedMeanwhile);
    QCOMPARE(store_->Delete(2, read.Value().tag).Error().status, data::kChangedMeanwhile);

    read = store_->Retrieve(2);
    const auto updated = store_->Update(*read.Value().patient, read.Value().tag);
    QVERIFY(updated);
    QVERIFY(updated.Value() != read.Value().tag);  // the new version's tag
    QVERIFY(store_->Delete(2, updated.Value()));
    const auto again = store_->Delete(2, updated.Value());
    QCOMPARE(again.Error().status, data::kGoneMeanwhile);
}

void TestPatientStore::diagnosesByCode() {
    const auto found = store_->DiagnosisByCode("F10.2");
    QVERIFY(found);
    QCOMPARE(found.Value().id, 1);
    QCOMPARE(found.Value().description, QString("Синдром"));
    const auto none = store_->DiagnosisByCode("F99.9");
    QVERIFY(none);
    QCOMPARE(none.Value().id, 0);
    orm::RestClient nobody("127.0.0.1", "1", orm::CreateModel());
    QVERIFY(!data::PatientStore(nobody, 12).DiagnosisByCode("F10.2"));
}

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
    const orm::Failure failure{status, serverText.toStdString(), tlsText.toStdString(), "x"};
    QCOMPARE(data::FailureMessage(failure, "Ошибка при изменении записи"), shown);
}

QTEST_GUILESS_MAIN(TestPatientStore)
#include "test_patient_store.moc"
