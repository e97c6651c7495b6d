// The statistics tab: the report painted line by line in its colours, the caret at the top,
// then the statistics operation opened on the window.
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "tests/reports/register_fixture.h"
#include "tests/ui/main/recording_host.h"
#include "tests/ui/session_fixture.h"
#include "ui/main/statistics_page.h"

namespace {
QString ColourName(const QColor& colour) {
    if (colour == QColor(0, 0, 0)) return QStringLiteral("black");
    if (colour == QColor(255, 0, 0)) return QStringLiteral("red");
    return colour.name();
}

}  // namespace

class TestStatisticsPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        server_ = fixture::StartServer();
        session_ = testsupport::LogIn(*server_, fixture::kUser, fixture::kUserPassword);
        QVERIFY(session_);
        QCOMPARE(session_->Organisation(), fixture::kMain);
    }
    void cleanupTestCase() { session_.reset(); }

    void reportIsPaintedAndTheOperationOpens() {
        RecordingHost host;
        StatisticsPage page(&host, *session_);
        page.resize(880, 480);
        page.show();
        QTextEdit* text = page.findChild<QTextEdit*>(QStringLiteral("mStatistics"));
        QVERIFY(text);
        QVERIFY(text->isReadOnly());

        // The page starts with a scrolled-down old text; the new report replaces it.
        text->setPlainText(QStringLiteral("старый отчет\n").repeated(200));
        text->moveCursor(QTextCursor::End);

        for (int run = 0; run < 2; ++run) {
            QSignalSpy shown(&page, &StatisticsPage::reportShown);
            page.btnStatisticsClick();
            QVERIFY(shown.wait());
            CheckReportText(text, fixture::MainReport());
            QCOMPARE(text->textCursor().position(), 0);
            QCOMPARE(text->verticalScrollBar()->value(), 0);
        }
        const QString stats = QStringLiteral("SetManType %1").arg(int(mantStats));
        QCOMPARE(host.calls,
                 (QStringList{stats, "ShowOperationTabs", "BeginOperation Статистика 0", stats,
                              "ShowOperationTabs", "BeginOperation Статистика 0"}));
    }

private:
    // The text block by block; a line without a colour of its own is in the ordinary black,
    // never in the red of an error line before it.
    static void CheckReportText(QTextEdit* text, const QList<fixture::Line>& expected) {
        QStringList lines;
        for (const fixture::Line& line : expected) lines << line.text;
        QCOMPARE(text->toPlainText(), lines.join(u'\n'));
        QTextBlock block = text->document()->begin();
        for (const fixture::Line& line : expected) {
            const QString inEffect = line.colour.isEmpty() ? QStringLiteral("black") : line.colour;
            if (!line.text.isEmpty()) {
                QColor colour = block.begin().fragment().charFormat().foreground().color();
                QVERIFY2(ColourName(colour) == inEffect, qPrintable(line.text));
            }
            block = block.next();
        }
    }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
};

QTEST_MAIN(TestStatisticsPage)
#include "test_statistics_page.moc"
