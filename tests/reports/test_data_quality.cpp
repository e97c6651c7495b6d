// The data-quality counts, of the register or of the organisation the session reads, and the
// statistics workbook.
#include <QtTest>

#include "reports/data_quality.h"
#include "tests/reports/export_checks.h"

using namespace fixture;

namespace {

// A fixed clock for the statistics export, so the saved name is known in advance: 17:45:00 on 14
// Dec 2026 gives the 17-45-00-14-12-2026 stamp in kStatisticsName.
const QDateTime kMoment(QDate(2026, 12, 14), QTime(17, 45, 0));
const QString kStatisticsName = QStringLiteral("статистика на 17-45-00-14-12-2026.xls");

}  // namespace

class TestDataQuality : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // One server holding the fixture register serves every slot. Slots that need another
        // account sign in again on the same server.
        server_ = StartServer();
        client_ = SignIn(*server_, kUser, kUserPassword);
        QVERIFY(client_->SignedIn());
    }

    void messageCountsWhatTheSessionReads() {
        // Birth dates before 1921 count here, unlike in the organisation's own report.
        QCOMPARE(reports::DataQualityMessage(*client_), MainQualityMessage());
        // The regional account reads the whole register, so its counts include other
        // organisations' patients. Its birth-date count is 3 where organisation 12 sees 2.
        auto regional = SignIn(*server_, LoginOf(kTotals), kUserPassword);
        QCOMPARE(reports::DataQualityMessage(*regional), RegisterQualityMessage());
    }

    void emptyRegisterShowsZeros() {
        // A second server started with default options, separate from the fixture server. Every
        // count must be 0 and the per-organisation list empty.
        testsupport::ServerProcess empty;
        empty.AddUser(kUser, kUserPassword, "User");
        auto client = SignIn(empty, kUser, kUserPassword);
        QCOMPARE(reports::DataQualityMessage(*client), QualityMessage({0, 0, 0, 0, 0, 0}));
        QVERIFY(reports::PersonsPerOrganisation(*client).isEmpty());
    }

    // A check the server refuses says so, with the reason, on its own line; the persons'
    // count says it was not computed instead of reading as no persons.
    void refusedChecksSayTheyWereNotComputed() {
        auto refused = SignIn(*server_, kRefusedUser, kUserPassword);
        // Each line of the message begins with LF CR. Splitting on it with SkipEmptyParts drops
        // the empty piece before the first line and leaves exactly the six checks.
        const QStringList lines =
            reports::DataQualityMessage(*refused).split("\n\r", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        for (const QString& line : lines)
            QVERIFY2(line.contains(":\tне вычислено: ответ сервера 4"), qPrintable(line));
        QString failure;
        // An empty list alone cannot tell a refusal from an empty register, so the failure text is
        // checked as well.
        QVERIFY(reports::PersonsPerOrganisation(*refused, &failure).isEmpty());
        QVERIFY2(failure.startsWith("не вычислено: ответ сервера 4"), qPrintable(failure));
    }

    // Persons on the register: a removed patient (organisation 81's only one, 12's Петров)
    // is not counted.
    void personsPerOrganisationKeepsNamesakes() {
        // QCOMPARE on the list checks order too. Organisations 40 and 41 share a name yet stay two
        // entries, with 1 and 2 persons. Organisations 5 and 81 appear nowhere.
        const reports::NamedCounts expected = {{QString::fromUtf8(kMainName), 3},
                                               {"Наркологический диспансер", 1},
                                               {"Дублёр", 1},
                                               {"Дублёр", 2}};
        auto regional = SignIn(*server_, LoginOf(kTotals), kUserPassword);
        QString failure;
        QCOMPARE(reports::PersonsPerOrganisation(*regional, &failure), expected);
        // A successful read leaves the failure text empty.
        QVERIFY(failure.isEmpty());
        const reports::NamedCounts own = {{QString::fromUtf8(kMainName), 3}};
        // Organisation 12's user reads only its own patients, so the same call yields its single
        // entry.
        QCOMPARE(reports::PersonsPerOrganisation(*client_), own);
    }

    void statisticsWorkbook_data() {
        QTest::addColumn<reports::NamedCounts>("counts");
        QTest::newRow("namesakes keep a row each")
            << reports::NamedCounts{{"ГБУЗ «Тестовая ЦРБ»", 4}, {"Дублёр", 1}, {"Дублёр", 2}};
        QTest::newRow("empty dictionary still saves a copy") << reports::NamedCounts{};
    }

    void statisticsWorkbook() {
        QFETCH(reports::NamedCounts, counts);
        Folders work;
        QVERIFY(work.MakeTemplates());
        // The clock is injected so that the only file saved has the name kStatisticsName.
        auto outcome = reports::StatisticToExcelTo(counts, work.folders, [] { return kMoment; });
        QCOMPARE(outcome.kind, reports::ExportOutcome::Saved);
        QCOMPARE(work.Exported(), QStringList{kStatisticsName});

        QJsonObject templ = DumpWorkbook(work.folders.data + reports::kStatisticsTemplate);
        QJsonObject book = DumpWorkbook(outcome.path);
        QCOMPARE(SheetNames(book), SheetNames(templ));
        Cells written;
        // Entry i lands on row i from row 0, with the name as text in column A and the count as a
        // number in column B. For example, the second entry writes (1,0) "Дублёр" and (1,1) 1.0.
        for (int row = 0; row < counts.size(); ++row) {
            written[{row, 0}] = Text(counts[row].first);
            written[{row, 1}] = {kNumber, double(counts[row].second), "General"};
        }
        // Only the sheet named Велорум is written into; every other sheet of the template must
        // come out unchanged.
        for (const QString& sheet : SheetNames(templ))
            CompareSheet(SheetCells(book, sheet), SheetCells(templ, sheet),
                         sheet == "Велорум" ? written : Cells());
    }

    void statisticsTemplateWithoutTheSheet() {
        Folders work;
        QVERIFY(work.MakeTemplates());
        // The statistics template is replaced by a copy of the patient template, a readable
        // workbook without the sheet the statistics export writes into.
        QVERIFY(QFile::copy(work.folders.data + reports::kPatientTemplate,
                            work.folders.data + "other.xls"));
        QVERIFY(QFile::remove(work.folders.data + reports::kStatisticsTemplate));
        QVERIFY(QFile::rename(work.folders.data + "other.xls",
                              work.folders.data + reports::kStatisticsTemplate));
        auto outcome = reports::StatisticToExcelTo({{"А", 1}}, work.folders);
        QCOMPARE(outcome.kind, reports::ExportOutcome::Failed);
        QVERIFY(outcome.message.startsWith("Ошибка при работе с excel файлом"));
        // A failed export saves nothing at all into the export folder.
        QCOMPARE(work.Exported(), QStringList());
    }

private:
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::shared_ptr<orm::RestClient> client_;
};

QTEST_GUILESS_MAIN(TestDataQuality)
#include "test_data_quality.moc"
