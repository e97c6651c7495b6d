// The duplicate lookup against a real velorum-server: which patients it finds, that the
// card's values travel as values, what the warning says, and that the register's indexes
// answer it.
#include <QtTest>
#include <memory>

#include "data/duplicates.h"
#include "data/register_session.h"
#include "tests/data/data_fixture.h"
#include "tests/support/server_process.h"

namespace {

// Organisation 1 logs in, a regional account that reads every organisation's patients;
// organisation 2 is another one, whose user reads only its own.
const std::vector<std::string> kFixture = {
    "INSERT INTO MO (ID, Name, Login) VALUES (1, 'ЦРБ', 'clinic'), (2, 'ПНД «Южный»', 'pnd')",
    "INSERT INTO Patients (ID, MO, SS, Fam, Im, Ot, Dr) VALUES "
    "(1, 1, '112-233-445 95', 'СМИРНОВ', 'ПЁТР', 'ИВАНОВИЧ', '1970-03-04'), "
    "(2, 2, '11223344595', 'КУЗНЕЦОВ', 'ИВАН', 'ИВАНОВИЧ', '1980-01-01'), "
    "(3, 1, '', 'АНДРЕЕВА', 'АННА', 'ОЛЕГОВНА', '1985-07-08'), "
    "(4, 2, '', 'АНДРЕЕВА', 'АННА', 'ОЛЕГОВНА', '1985-07-08T00:00:00'), "
    "(5, 1, '', 'АНДРЕЕВА', 'АННА', 'ОЛЕГОВНА', '1985-07-09'), "
    "(6, 1, '', 'Д''АРТАНЬЯН', 'ШАРЛЬ', '', '1611-01-01')",
    "WITH RECURSIVE n(x) AS (SELECT 7 UNION ALL SELECT x + 1 FROM n WHERE x < 13) "
    "INSERT INTO Patients (ID, MO, SS, Fam, Im, Ot, Dr) SELECT x, 1, '123-456-789 64', "
    "'ОДИН', 'ИЗ', 'МНОГИХ', '1990-01-01' FROM n"};

// Builds the identity in the aggregate's own field order (SNILS digits, surname, first name,
// patronymic, birth date), so each data row reads as one call.
data::PersonIdentity Person(const QString& snilsDigits, const QString& fam, const QString& im,
                            const QString& ot, const QDate& dr) {
    return {snilsDigits, fam, im, ot, dr};
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry a PersonIdentity through QVariant; without it the data
// column does not compile.
Q_DECLARE_METATYPE(data::PersonIdentity)

class TestDuplicates : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void finds_data();
    void finds();
    void anOrganisationFindsOnlyItsOwnPatients();
    void nothingToCompareOrNoAnswerFindsNobody();
    void warningListsTheFirstAndCountsTheRest();
    void answeredFromTheIndexes();

private:
    // Owns the spawned server for the whole run. Its QueryText, QueryPlan and ExecSql read and
    // change the database directly, beside the REST session.
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<orm::RestClient> client_;
};

void TestDuplicates::initTestCase() {
    testsupport::ServerOptions options;
    options.fixtureSql = kFixture;
    server_ = std::make_unique<testsupport::ServerProcess>(options);
    // Both logins equal a Login value of the fixture's MO rows; only the roles differ, Region here
    // and User for pnd.
    QVERIFY(server_->AddUser("clinic", "Пароль1", "Region"));
    QVERIFY(server_->AddUser("pnd", "Пароль2", "User"));
    client_ = data::NewServerConnection(
        {}, {QString::fromStdString(server_->Host()), QString::number(server_->Port())});
    QVERIFY(client_->SetUser("clinic", "Пароль1"));
}

// Drops the session while the server still runs; server_ itself goes with the test object
// afterwards.
void TestDuplicates::cleanupTestCase() { client_.reset(); }

void TestDuplicates::finds_data() {
    // ownId is the card's own record, which is left out of the result; 0 matches no fixture
    // patient, so it leaves nobody out. listed holds the expected ids in order, total the full
    // count.
    QTest::addColumn<data::PersonIdentity>("person");
    QTest::addColumn<int>("ownId");
    QTest::addColumn<QList<qlonglong>>("listed");
    QTest::addColumn<int>("total");
    // No fixture patient was born on this day, so the rows using it can match only by SNILS.
    const QDate someDay(2000, 5, 5);
    // The digits equal patient 2's stored SNILS, and patient 1's once its dashes and space are
    // dropped, so both come back.
    QTest::newRow("SNILS stored with and without the mask")
        << Person("11223344595", "НОВАЯ", "ФАМИЛИЯ", "", someDay) << 0 << QList<qlonglong>{1, 2}
        << 2;
    // Ten digits, the start of the stored 11223344595: neither patient 1 nor 2 matches, and the
    // names and date match nobody.
    QTest::newRow("incomplete SNILS is not compared")
        << Person("1122334459", "НОВАЯ", "ФАМИЛИЯ", "", someDay) << 0 << QList<qlonglong>{} << 0;
    // Patient 4's Dr carries a time yet matches; patient 5, born a day later, does not.
    QTest::newRow("names and birth date, also stored with a time")
        << Person("", "АНДРЕЕВА", "АННА", "ОЛЕГОВНА", QDate(1985, 7, 8)) << 0
        << QList<qlonglong>{3, 4} << 2;
    QTest::newRow("the card's own record is left out")
        << Person("", "АНДРЕЕВА", "АННА", "ОЛЕГОВНА", QDate(1985, 7, 8)) << 3 << QList<qlonglong>{4}
        << 1;
    // SNILS brings 1 and 2, the names and date bring 3 and 4, and ownId 4 drops 4: three ids,
    // three in all.
    QTest::newRow("either SNILS or names")
        << Person("11223344595", "АНДРЕЕВА", "АННА", "ОЛЕГОВНА", QDate(1985, 7, 8)) << 4
        << QList<qlonglong>{1, 2, 3} << 3;
    QTest::newRow("a quote in a name is a value like any other")
        << Person("", "Д'АРТАНЬЯН", "ШАРЛЬ", "", QDate(1611, 1, 1)) << 0 << QList<qlonglong>{6}
        << 1;
    // Patients 7 to 13 share the SNILS. Dropping ownId 9 leaves six, of which the five lowest (7,
    // 8, 10, 11, 12) are listed and 13 is only counted.
    QTest::newRow("the first five by record number, and how many in all")
        << Person("12345678964", "ОДИН", "ИЗ", "МНОГИХ", QDate(1990, 1, 1)) << 9
        << QList<qlonglong>{7, 8, 10, 11, 12} << 6;
    QTest::newRow("nobody alike") << Person("98765432100", "НИКТО", "НЕ", "ПОХОЖ", someDay) << 0
                                  << QList<qlonglong>{} << 0;
}

void TestDuplicates::finds() {
    QFETCH(data::PersonIdentity, person);
    QFETCH(int, ownId);
    QFETCH(QList<qlonglong>, listed);
    QFETCH(int, total);
    const auto outcome = data::FindDuplicates(*client_, person, ownId);
    QVERIFY(outcome);
    const data::Duplicates& found = outcome.Value();
    QList<qlonglong> ids;
    for (const data::DuplicatePatient& patient : found.listed) ids << patient.id;
    QCOMPARE(ids, listed);
    QCOMPARE(found.total, total);
    // With nothing listed there is no row whose fields could be compared.
    if (listed.isEmpty()) return;
    const int64_t first = listed.first();
    const data::DuplicatePatient& shown = found.listed.first();
    // Reads the stored text straight from the database, so the listed values must equal what is
    // stored: for patient 1 the masked '112-233-445 95', not the digits the lookup was given.
    const auto column = [&](const char* name) {
        return QString::fromStdString(server_->QueryText(
            std::string("SELECT ") + name + " FROM Patients WHERE ID = " + std::to_string(first)));
    };
    // The organisation shown is the MO name reached through the patient's MO column.
    QCOMPARE(shown.organisation,
             QString::fromStdString(server_->QueryText(
                 "SELECT m.Name FROM Patients p JOIN MO m ON m.ID = p.MO WHERE p.ID = " +
                 std::to_string(first))));
    QCOMPARE(QStringList({shown.ss, shown.fam, shown.im, shown.ot}),
             QStringList({column("SS"), column("Fam"), column("Im"), column("Ot")}));
    // Only the first ten characters are parsed, so a stored time such as patient 4's
    // '1985-07-08T00:00:00' still compares as a plain date.
    QCOMPARE(shown.dr, QDate::fromString(column("Dr").left(10), Qt::ISODate));
}

void TestDuplicates::anOrganisationFindsOnlyItsOwnPatients() {
    // A second session on the same server, logged in as the organisation 2 user.
    orm::RestClient pnd(server_->Host(), std::to_string(server_->Port()), orm::CreateModel());
    QVERIFY(pnd.SetUser("pnd", "Пароль2"));
    const auto outcome = data::FindDuplicates(
        pnd, Person("11223344595", "АНДРЕЕВА", "АННА", "ОЛЕГОВНА", QDate(1985, 7, 8)), 0);
    QVERIFY(outcome);
    const data::Duplicates& found = outcome.Value();
    // Patient 1 matches by SNILS and patient 3 by names and date, yet both belong to organisation
    // 1, so only 2 and 4 of organisation 2 remain.
    QCOMPARE(found.listed.size(), 2);
    QCOMPARE(found.listed[0].id, 2);
    QCOMPARE(found.listed[1].id, 4);
    QCOMPARE(found.total, 2);
}

void TestDuplicates::nothingToCompareOrNoAnswerFindsNobody() {
    // Without a SNILS and without a birth date there is nothing to compare, so no query is built.
    QVERIFY(!data::DuplicateQuery(Person("", "БЕЗ", "ДАТЫ", "", QDate()), 0));
    // FindDuplicates then succeeds with an empty result, as Value() is read here without a check.
    QCOMPARE(
        data::FindDuplicates(*client_, Person("", "БЕЗ", "ДАТЫ", "", QDate()), 0).Value().total, 0);
    // Port 1 on the local host answers nothing, so the request itself fails.
    orm::RestClient nobody("127.0.0.1", "1", orm::CreateModel());
    const auto found =
        data::FindDuplicates(nobody, Person("11223344595", "", "", "", QDate(1970, 3, 4)), 0);
    QVERIFY(!found);  // the card warns of nobody then and goes on with the save
    QCOMPARE(found.Error().status, 0);
}

void TestDuplicates::warningListsTheFirstAndCountsTheRest() {
    // Two patients listed out of five found, so the text closes its list with the remaining 5 − 2
    // = 3 as a count.
    data::Duplicates found;
    found.listed = {
        {318, "ЦРБ", "112-233-445 95", "СМИРНОВ", "ПЁТР", "ИВАНОВИЧ", QDate(1970, 3, 4)},
        {12, "ПНД «Южный»", "", "ОГЛЫ", "АЛИ", "", QDate(2001, 12, 31)}};
    found.total = 5;
    // Each line gives number, organisation, full name, the date as dd.MM.yyyy and the SNILS. An
    // empty patronymic leaves no extra space, and an empty SNILS is written as none.
    QCOMPARE(data::DuplicateWarning(found),
             QStringLiteral("Уже есть пациенты с тем же СНИЛС или с теми же ФИО и датой "
                            "рождения:\n\n"
                            "№ 318, ЦРБ: СМИРНОВ ПЁТР ИВАНОВИЧ, 04.03.1970, СНИЛС 112-233-445 95\n"
                            "№ 12, ПНД «Южный»: ОГЛЫ АЛИ, 31.12.2001, без СНИЛС\n"
                            "и еще 3\n\n"
                            "Сохранить все равно?"));
}

// As on a large register of many organisations, whose statistics the server keeps: every index
// of the patients leads with the organisation, and the whole register's lookup skips from one
// organisation's entries to the next.
void TestDuplicates::answeredFromTheIndexes() {
    // Each sqlite_stat1 row gives the row count, then the average rows per value of the index's
    // leading columns: 1000000 patients, 50000 per organisation, one per organisation and SNILS.
    // Clearing the table first leaves the planner only these figures.
    server_->ExecSql(
        "DELETE FROM sqlite_stat1; INSERT INTO sqlite_stat1 VALUES "
        "('Patients', 'IndexPatientsMOSS', '1000000 50000 1'), "
        "('Patients', 'IndexPatientsMOName', '1000000 50000 20 5 2 1')");
    // Dereferenced unchecked, relying on a SNILS and a birth date being enough to build a query.
    const std::string plan = server_->QueryPlan(*data::DuplicateQuery(
        Person("11223344595", "АНДРЕЕВА", "АННА", "ОЛЕГОВНА", QDate(1985, 7, 8)), 0));
    // ANY(MO) is SQLite's skip-scan notation: the index is searched by SNILS for each organisation
    // in turn, though no organisation is given.
    QVERIFY2(
        plan.find("SEARCH p USING INDEX IndexPatientsMOSS (ANY(MO) AND SS=?)") != std::string::npos,
        plan.c_str());
    // Covering once the name index holds every column of the list.
    QVERIFY2(plan.find("INDEX IndexPatientsMOName (ANY(MO) AND Fam=?") != std::string::npos,
             plan.c_str());
    // The newline matches only a bare full scan of p, not a line such as SCAN p USING COVERING
    // INDEX.
    QVERIFY2(plan.find("SCAN p\n") == std::string::npos, plan.c_str());
}

QTEST_GUILESS_MAIN(TestDuplicates)
#include "test_duplicates.moc"
