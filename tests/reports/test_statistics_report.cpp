// The statistics report against a real server with the fixture register.
#include <QtTest>

#include "reports/statistics_report.h"
#include "tests/reports/register_fixture.h"

namespace {

QString ColourName(const reports::ReportLine& line) {
    if (!line.colour) return {};
    if (*line.colour == QColor(0, 0, 0)) return QStringLiteral("black");
    if (*line.colour == QColor(255, 0, 0)) return QStringLiteral("red");
    return line.colour->name();
}

void CompareLines(const QList<reports::ReportLine>& actual, const QList<fixture::Line>& expected) {
    for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        QCOMPARE(actual[i].text, expected[i].text);
        QCOMPARE(ColourName(actual[i]), expected[i].colour);
    }
    QCOMPARE(actual.size(), expected.size());
}

QList<fixture::Line> Totals(const char* entered, const char* registered, const char* removed,
                            const char* enteredToday, const char* registeredToday,
                            const char* removedToday) {
    auto count = [](const char* label, const char* value) {
        return fixture::Line{QStringLiteral("\t") + fixture::Pad(label) + "\t" + value, {}};
    };
    return {{QString(), {}},
            {QStringLiteral("Итого:"), {}},
            count("введено:", entered),
            count("на учете:", registered),
            count("снято с учета:", removed),
            {QStringLiteral("Итого за сегодня:"), {}},
            count("введено:", enteredToday),
            count("на учете:", registeredToday),
            count("снято с учета:", removedToday)};
}

// What an organisation without any counted patient sees: zeros in black, padded.
QList<fixture::Line> ZeroReport() {
    auto zero = [](const char* label, const char* colour) {
        return fixture::Line{QStringLiteral("\t") + fixture::Pad(label) + "\t0",
                             QString::fromUtf8(colour)};
    };
    auto date = [](const char* label) {
        return fixture::Line{
            QStringLiteral("\t") + fixture::Pad(label) + "\t0" + fixture::DateRule(label),
            QStringLiteral("black")};
    };
    return {{QStringLiteral("Неверно введенные даты"), {}},
            date("рождения:"),
            date("взятия на учет:"),
            date("снятия учета:"),
            date("посещения:"),
            date("стацлечения:"),
            {QString(), {}},
            {QStringLiteral("Пациентов"), {}},
            zero("введено:", ""),
            zero("сегодня:", ""),
            zero("уникальных:", "black"),
            zero("на учете:", ""),
            zero("снято с учета:", ""),
            {QString(), {}},
            {QStringLiteral("Поставлены диагнозы"), {}}};
}

// An organisation with one plausible patient entered today, on the register or removed.
QList<fixture::Line> OnePatientReport(bool registered, const char* code) {
    const QString tab = QStringLiteral("\t");
    QList<fixture::Line> lines = ZeroReport();
    lines[8].text = tab + fixture::Pad("введено:") + tab + "1";
    lines[9].text = tab + fixture::Pad("сегодня:") + tab + "1";
    lines[10].text = tab + fixture::Pad("уникальных:") + tab + "1";
    lines[registered ? 11 : 12].text =
        tab + fixture::Pad(registered ? "на учете:" : "снято с учета:") + tab + "1";
    lines.append({(tab + code + ":").leftJustified(25) + tab + "1", {}});
    return lines;
}

}  // namespace

class TestStatisticsReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        server_ = fixture::StartServer();
        client_ = fixture::SignIn(*server_, fixture::kUser, fixture::kUserPassword);
        QVERIFY(client_->SignedIn());
    }

    void reportOfEachOrganisation_data() {
        QTest::addColumn<int>("mo");
        QTest::addColumn<QList<fixture::Line>>("expected");

        QTest::newRow("checks, counts, diagnoses, no totals")
            << fixture::kMain << fixture::MainReport();
        QTest::newRow("organisation without patients") << fixture::kEmpty << ZeroReport();

        QTest::newRow("37, a regional account, sees the register's totals")
            << fixture::kTotals
            << OnePatientReport(true, "F10.2") + Totals("10", "7", "3", "4", "2", "2");
        // 81's user reads only its own patients, so its totals are its own.
        QTest::newRow("81 sees its own totals")
            << fixture::kTotalsToo
            << OnePatientReport(false, "F20.0") + Totals("1", "0", "1", "1", "0", "1");
    }

    // Each organisation's report through its own user's session, as the program runs it.
    void reportOfEachOrganisation() {
        QFETCH(int, mo);
        QFETCH(QList<fixture::Line>, expected);
        auto client = fixture::SignIn(*server_, fixture::LoginOf(mo), fixture::kUserPassword);
        CompareLines(reports::BuildStatisticsReport(*client, mo), expected);
    }

    void secondRunGivesTheSameReport() {
        auto first = reports::BuildStatisticsReport(*client_, fixture::kMain);
        auto second = reports::BuildStatisticsReport(*client_, fixture::kMain);
        QCOMPARE(second, first);
    }

    void failedQueriesSayTheyWereNotComputed_data() {
        QTest::addColumn<int>("mo");
        QTest::newRow("organisation with patients") << fixture::kMain;
        QTest::newRow("organisation with totals") << fixture::kTotals;
    }

    // No count of a failed query reads as 0: its line says, in red, that it was not computed
    // and why; headings and blank lines stay as they are.
    void failedQueriesSayTheyWereNotComputed() {
        QFETCH(int, mo);
        // A session whose group may not read the patients: the server refuses each statement.
        auto client = fixture::SignIn(*server_, fixture::kRefusedUser, fixture::kUserPassword);
        const QList<reports::ReportLine> lines = reports::BuildStatisticsReport(*client, mo);
        int failed = 0;
        for (const reports::ReportLine& line : lines) {
            if (!line.text.startsWith(u'\t')) continue;
            QVERIFY2(line.text.contains("\tне вычислено: ответ сервера 4"), qPrintable(line.text));
            QCOMPARE(ColourName(line), QString("red"));
            ++failed;
        }
        // Five date checks, five counts, the diagnoses, and six totals for a regional account.
        QCOMPARE(failed, mo == fixture::kTotals ? 17 : 11);
    }

private:
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::shared_ptr<orm::RestClient> client_;
};

QTEST_GUILESS_MAIN(TestStatisticsReport)
#include "test_statistics_report.moc"
