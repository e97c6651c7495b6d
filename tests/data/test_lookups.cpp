// Value lists, the patient of a list row and the id-to-name lookups against a real
// velorum-server.
#include <QtTest>
#include <memory>

#include "data/lookups.h"
#include "data/patient_queries.h"
#include "data/patient_store.h"
#include "data/register_session.h"
#include "tests/data/data_fixture.h"
#include "tests/support/server_process.h"

namespace {

// The lookup tests expect these rows to get IDs from 1 in the order given: Uchet 1 is Д-УЧЁТ,
// Diagnose 2 is F20.0, Reason 2 is Смерть. The padded ' ИВАНОВ  ' and 'ЛЕНИНА ' feed the trimming
// rows, and the last patient's 99s point at no row.
const std::vector<std::string> kFixture = {
    "INSERT INTO Uchet (Name, Abbr) VALUES ('Д-УЧЁТ', 'Д'), ('Архивный', 'А'), "
    "('Консультативный', 'К')",
    "INSERT INTO Reason (Name) VALUES ('Выздоровление'), ('Смерть')",
    "INSERT INTO Diagnose (Code, \"Desc\") VALUES ('F10.2', 'Синдром зависимости'), "
    "('F20.0', 'Параноидная шизофрения')",
    "INSERT INTO Patients (Fam, Im, Street, MO, Uchet, Reason, DS) VALUES "
    "('ИВАНОВ', 'ИВАН', 'ЛЕНИНА', 1, 1, 2, 1), (' ИВАНОВ  ', 'ПЁТР', 'ЛЕНИНА ', 1, 2, 0, 2), "
    "('ПЕТРОВ', 'ИВАН', '', 1, 0, 0, 0), ('', 'ОЛЕГ', 'МИРА', 1, 99, 99, 99)"};

// A value no lookup could return, so a lookup that finds nothing is seen to leave its output as it
// was.
const QString kUntouched = QStringLiteral("прежнее значение");

}  // namespace

class TestLookups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void fillList_data();
    void fillList();
    void fillListFailedRequest();
    void currentPatient_data();
    void currentPatient();
    void currentPatientWithoutTable();
    void lookups();
    void lookupsFindNothing();

private:
    // Asks the server which ID it gave a fixture patient, found by first name, since the fixture
    // sets no IDs.
    int64_t PatientId(const std::string& im) const {
        return server_->QueryInt("SELECT ID FROM Patients WHERE Im = '" + im + "'");
    }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<orm::RestClient> client_;
};

void TestLookups::initTestCase() {
    testsupport::ServerOptions options;
    options.fixtureSql = kFixture;
    server_ = std::make_unique<testsupport::ServerProcess>(options);
    // The fixture's Patients rows already use MO 1, so the new organisation must get exactly that
    // ID for their names to resolve.
    QCOMPARE(server_->AddMO("ГБУЗ «Наркологический диспансер»", "clinic"), int64_t{1});
    QVERIFY(server_->AddUser("clinic", "Пароль1", "User"));
    client_ = data::NewServerConnection(
        {}, {QString::fromStdString(server_->Host()), QString::number(server_->Port())});
    QVERIFY(client_->SetUser("clinic", "Пароль1"));
}

void TestLookups::cleanupTestCase() { client_.reset(); }

void TestLookups::fillList_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("distinct");
    QTest::addColumn<QStringList>("expected");  // in server order unless distinct
    // read says whether the list is read at all; a failed read has no list to compare.
    QTest::addColumn<bool>("read");
    // ' ИВАНОВ  ' is trimmed and merges with 'ИВАНОВ', while the empty surname stays as its own
    // entry and sorts first.
    QTest::newRow("distinct surnames, trimmed")
        << "Patients"
        << "Fam" << true << QStringList{"", "ИВАНОВ", "ПЕТРОВ"} << true;
    // The column is Street; the lower-case name still selects it, and 'ЛЕНИНА ' merges with
    // 'ЛЕНИНА'.
    QTest::newRow("field in other letter case")
        << "Patients"
        << "street" << true << QStringList{"", "ЛЕНИНА", "МИРА"} << true;
    QTest::newRow("categories in server order")
        << "Uchet"
        << "Name" << false << QStringList{"Д-УЧЁТ", "Архивный", "Консультативный"} << true;
    QTest::newRow("reasons") << "Reason"
                             << "Name" << false << QStringList{"Выздоровление", "Смерть"} << true;
    // An empty table reads successfully as an empty list, unlike the unreachable server in
    // fillListFailedRequest.
    QTest::newRow("empty table") << "Options"
                                 << "Name" << true << QStringList{} << true;
    // A field that is not a column of the table makes the read fail instead of returning rows.
    QTest::newRow("not a column of the table")
        << "Patients"
        << "Fam) from AuthUser --" << true << QStringList{} << false;
}

void TestLookups::fillList() {
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(bool, distinct);
    QFETCH(QStringList, expected);
    QFETCH(bool, read);
    // The record only names the table; field picks the column, and distinct whether repeats are
    // merged.
    auto list = data::FillDistinctList(*client_, orm::CreateModel()->NewRecord(table.toStdString()),
                                       field, distinct);
    QCOMPARE(list.Ok(), read);
    if (!list) return;
    if (distinct) list.Value().sort();  // the lists that use distinct values sort them themselves
    QCOMPARE(list.Value(), expected);
}

// A list that could not be read is a failure with its reason, never an empty list.
void TestLookups::fillListFailedRequest() {
    orm::RestClient nobody("127.0.0.1", "1", orm::CreateModel());
    // Tries both the plain and the distinct read against the dead port.
    for (const auto& [table, field, distinct] :
         {std::tuple{"Uchet", "Name", false}, std::tuple{"Patients", "Fam", true}}) {
        const auto list =
            data::FillDistinctList(nobody, orm::CreateModel()->NewRecord(table), field, distinct);
        QVERIFY(!list);
        // Status 0, as no server answered, and the text must still give the reason.
        QCOMPARE(list.Error().status, 0);
        QVERIFY(!list.Error().text.empty());
    }
}

void TestLookups::currentPatient_data() {
    // Row 0 is the header row; data rows run from 1 to 6.
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("im");  // empty: the server has no such patient (ID 0)
    QTest::newRow("first row") << 1 << true << "ИВАН";
    QTest::newRow("second row") << 2 << true << "ПЁТР";
    QTest::newRow("id the server lacks") << 3 << true << "";
    QTest::newRow("empty id") << 4 << false << "";
    QTest::newRow("not a number") << 5 << false << "";
    QTest::newRow("number with a space") << 6 << false << "";
    QTest::newRow("header row") << 0 << false << "";
    QTest::newRow("beyond the last row") << 7 << false << "";
}

void TestLookups::currentPatient() {
    QFETCH(int, row);
    QFETCH(bool, usable);
    QFETCH(QString, im);
    const std::string first = std::to_string(PatientId("ИВАН"));
    // The twelve cells run row by row under the two headers, giving data rows 1 to 6 with the id
    // second; row 6 is the first patient's id with a leading space.
    const orm::TSQLTable patients(
        std::vector<std::string>{"Fam", "Id"},
        std::vector<std::string>{"ИВАНОВ", first, "ИВАНОВ", std::to_string(PatientId("ПЁТР")), "Х",
                                 "999999", "Х", "", "Х", "abc", "Х", " " + first});
    // Of the tested rows, only 1 to 3 give an id, including 999999, which the server lacks. An
    // empty cell, letters, a leading space, the header and row 7 give none.
    const std::optional<int64_t> id = data::PatientIdAt(patients, row);
    QCOMPARE(id.has_value(), usable);
    if (!id) return;
    data::PatientStore store(*client_, 1);
    const auto read = store.Retrieve(*id);
    QVERIFY(read);
    // An id the server lacks still reads successfully, as a patient with ID 0.
    QCOMPARE(read.Value().patient->ID == 0, im.isEmpty());
    QCOMPARE(QString::fromStdString(read.Value().patient->Im), im);
    QCOMPARE(read.Value().tag.empty(), im.isEmpty());  // the version it was read in
}

void TestLookups::currentPatientWithoutTable() {
    // Without an Id column, no row yields an id.
    const orm::TSQLTable noId(std::vector<std::string>{"Fam"}, std::vector<std::string>{"ИВАНОВ"});
    QVERIFY(!data::PatientIdAt(noId, 1));
}

void TestLookups::lookups() {
    // These IDs point at the first organisation, first category, second diagnosis and second
    // reason of the fixture.
    orm::TSQLPatients patient;
    patient.MO = 1;
    patient.Uchet = 1;
    patient.DS = 2;
    patient.Reason = 2;
    QString mo, uchet, code, reason;
    // Each lookup writes the found name into the string passed by reference.
    data::GetMOName(*client_, patient, mo);
    data::GetUchetName(*client_, patient, uchet);
    data::GetDiagnoseCode(*client_, patient, code);
    data::GetReasonName(*client_, patient, reason);
    QCOMPARE(mo, QStringLiteral("ГБУЗ «Наркологический диспансер»"));
    QCOMPARE(uchet, QStringLiteral("Д-УЧЁТ"));
    QCOMPARE(code, QStringLiteral("F20.0"));
    QCOMPARE(reason, QStringLiteral("Смерть"));
}

void TestLookups::lookupsFindNothing() {
    // 0 stands for an unset reference and 99 for one pointing at a missing row; in both cases no
    // lookup may overwrite its output.
    for (int32_t id : {0, 99}) {
        orm::TSQLPatients patient;
        patient.MO = patient.Uchet = patient.DS = patient.Reason = id;
        QString mo = kUntouched, uchet = kUntouched, code = kUntouched, reason = kUntouched;
        data::GetMOName(*client_, patient, mo);
        data::GetUchetName(*client_, patient, uchet);
        data::GetDiagnoseCode(*client_, patient, code);
        data::GetReasonName(*client_, patient, reason);
        QCOMPARE(mo, kUntouched);
        QCOMPARE(uchet, kUntouched);
        QCOMPARE(code, kUntouched);
        QCOMPARE(reason, kUntouched);
    }
}

QTEST_GUILESS_MAIN(TestLookups)
#include "test_lookups.moc"
