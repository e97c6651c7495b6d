// The menu's export and the settings page's data-quality check, end to end: config.xml and
// the work folders as the program has them, the user's own session and the service account
// it falls back on, the messages and what the desktop is asked to open.
#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QWidget>
#include <QtTest>

#include "orm/protocol.h"
#include "tests/reports/register_fixture.h"
#include "tests/ui/main/recording_host.h"
#include "tests/ui/session_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/export_actions.h"

namespace {
QString AppFolder(const char* name) {
    return QCoreApplication::applicationDirPath() + "/" + QString::fromUtf8(name) + "/";
}

QStringList Exported() {
    return QDir(AppFolder("export")).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// The places a widget is moved to.
class MoveRecorder : public QObject {
public:
    QList<QPoint> places;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move) places << static_cast<QWidget*>(watched)->pos();
        return false;
    }
};

// An installation that names the service account, with this password, or none.
data::InstallationSettings Installation(const std::string& servicePassword = {}) {
    data::InstallationSettings installation;
    if (!servicePassword.empty())
        installation.serviceAccount = {
            QString::fromUtf8(fixture::kServiceUser),
            QString::fromStdString(orm::PasswordHashHexa(servicePassword))};
    return installation;
}

// Runs the export and waits for its outcome to be shown.
void Export(ExportActions& actions) {
    QSignalSpy finished(&actions, &ExportActions::exportFinished);
    actions.btnExportClick();
    QVERIFY(actions.ExportRunning());
    QVERIFY(finished.wait(30000));
}

QStringList ShownTexts() {
    QStringList texts;
    for (const TfrmMessage::Shown& shown : TfrmMessage::ShownMessages()) texts << shown.text;
    return texts;
}

}  // namespace

class TestExportActions : public QObject {
    Q_OBJECT

public slots:
    // Stands in for the desktop's "open" of a file.
    void OpenUrl(const QUrl& url) { opened_ << url.toLocalFile(); }

private slots:
    void initTestCase() {
        server_ = fixture::StartServer();
        QVERIFY(workDir_.isValid());
        QDir::setCurrent(workDir_.path());
        QVERIFY(data::SaveConfig({QString::fromStdString(server_->Host()),
                                  QString::number(server_->Port()), fixture::kMain}));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "OpenUrl");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDir(AppFolder("export")).removeRecursively();
        QDir(AppFolder("data")).removeRecursively();
    }

    void init() {
        QDir(AppFolder("export")).removeRecursively();
        QDir(AppFolder("data")).removeRecursively();
        QDir().mkpath(AppFolder("data"));
        QVERIFY(fixture::MakeTemplates(AppFolder("data")));
        // The installation names no service account.
        session_ = Session(fixture::kUser, fixture::kMain);
        opened_.clear();
        TfrmMessage::ClearShownMessages();
        TfrmMessage::PresetAnswers({1});
    }
    void cleanup() {
        TfrmMessage::PresetAnswers({});
        session_.reset();
    }

    void exportOpensTheSavedFileAndKeepsTheUserSession() {
        QWidget window;  // destroyed after the host, whose strip it holds
        RecordingHost host;
        window.resize(900, 600);
        // The strip rests below the window, where the window slides it after an operation.
        host.bar.setParent(&window);
        host.bar.SetBounds(5, 600, 600, 5);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MoveRecorder moves;
        host.bar.installEventFilter(&moves);
        ExportActions actions(&host, *session_, &window);
        Export(actions);

        QCOMPARE(ShownTexts(), QStringList());
        QCOMPARE(Exported().size(), 1);
        QVERIFY(Exported().first().startsWith(QStringLiteral("выгрузка на ")));
        QCOMPARE(opened_, QStringList{AppFolder("export") + Exported().first()});
        QCOMPARE(host.bar.Max(), 5);
        QCOMPARE(host.bar.Position(), 0);
        QCOMPARE(moves.places, (QList<QPoint>{{5, 564}, {5, 600}}));

        // The user's own session still serves the window.
        QCOMPARE(session_->LogonName(), std::string(fixture::kUser));
        QVERIFY(session_->NewConnection()->Select("select count(*) as cnt from patients"));
        QCOMPARE(session_->Organisation(), fixture::kMain);
    }

    // With no application for .xls on the desktop, the clerk learns where the file went.
    void exportSaysWhereTheFileIsWhenNothingOpensIt() {
        RecordingHost host;
        QWidget window;
        QStringList asked;
        ExportActions actions(&host, *session_, &window, [&asked](const QString& path) {
            asked << path;
            return false;
        });
        Export(actions);
        QCOMPARE(Exported().size(), 1);
        const QString path = AppFolder("export") + Exported().first();
        QCOMPARE(asked, QStringList{path});
        QCOMPARE(ShownTexts(), QStringList{"Файл сохранен: " + QDir::toNativeSeparators(path)});
    }

    // A server that refuses the user's session the patients gets the service account, when the
    // installation names one; the user's session goes on serving the window.
    void refusedSessionExportsThroughTheServiceAccount() {
        session_ = Session(fixture::kRefusedUser, fixture::kMain, fixture::kServicePassword);
        RecordingHost host;
        QWidget window;
        ExportActions actions(&host, *session_, &window);
        Export(actions);
        QCOMPARE(ShownTexts(), QStringList());
        QCOMPARE(Exported().size(), 1);
        QCOMPARE(opened_, QStringList{AppFolder("export") + Exported().first()});
        QCOMPARE(session_->LogonName(), std::string(fixture::kRefusedUser));
    }

    void exportWithoutAFileSaysWhy_data() {
        QTest::addColumn<int>("mo");
        QTest::addColumn<bool>("userRefused");
        QTest::addColumn<QString>("servicePassword");  // empty: the installation names none
        QTest::addColumn<bool>("withTemplate");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("organisation without patients")
            << fixture::kEmpty << false << QString() << true << "Данных не найдено";
        QTest::newRow("another organisation's patients")
            << fixture::kTotals << false << QString() << true << "Данных не найдено";
        QTest::newRow("user refused, no service account")
            << fixture::kMain << true << QString() << true
            << "Сервер не разрешил учетной записи \"nopatients\" читать список пациентов";
        QTest::newRow("user refused, service account refused")
            << fixture::kMain << true << "WRONG" << true
            << "Сервер не принял служебную учетную запись";
        QTest::newRow("template missing")
            << fixture::kMain << false << QString() << false << "Ошибка при работе с excel файлом";
    }

    void exportWithoutAFileSaysWhy() {
        QFETCH(int, mo);
        QFETCH(bool, userRefused);
        QFETCH(QString, servicePassword);
        QFETCH(bool, withTemplate);
        QFETCH(QString, messageStart);
        session_ = Session(userRefused ? fixture::kRefusedUser : fixture::kUser, mo,
                           servicePassword.toStdString());
        if (!withTemplate) QVERIFY(QFile::remove(AppFolder("data") + "шаблон.xls"));

        RecordingHost host;
        QWidget window;
        ExportActions actions(&host, *session_, &window);
        Export(actions);
        QCOMPARE(ShownTexts().size(), 1);
        QVERIFY2(ShownTexts().first().startsWith(messageStart), qPrintable(ShownTexts().first()));
        QCOMPARE(Exported(), QStringList());
        QCOMPARE(opened_, QStringList());
    }

    void dataQualityShowsCountsThenWritesTheWorkbook() {
        QWidget window;
        ExportActions actions(nullptr, *session_, &window);
        QSignalSpy finished(&actions, &ExportActions::dataQualityCheckFinished);
        actions.PngSpeedButton1Click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(Exported().size(), 1);
        QVERIFY(Exported().first().startsWith(QStringLiteral("статистика на ")));
        // The counts come as a table, one row of label and count per check, so that they
        // line up; then the clerk is told where the workbook went.
        QCOMPARE(ShownTexts().size(), 2);
        QTextDocument shown;
        shown.setHtml(ShownTexts()[0]);
        QStringList cells;
        for (QTextBlock cell = shown.begin(); cell.isValid(); cell = cell.next()) {
            if (!cell.text().trimmed().isEmpty()) cells << cell.text().trimmed();
        }
        QStringList expected;
        for (const QString& line : fixture::MainQualityMessage().split("\n\r", Qt::SkipEmptyParts))
            expected << line.section('\t', 0, 0) << line.section('\t', 1);
        QCOMPARE(cells, expected);
        QCOMPARE(ShownTexts()[1],
                 "Число пациентов на учете записано в файл: " +
                     QDir::toNativeSeparators(AppFolder("export") + Exported().first()));
        QCOMPARE(opened_, QStringList());
        QDir(AppFolder("export")).removeRecursively();
    }

    // A persons' count the server refuses writes no workbook, and says why.
    void refusedPersonsCountWritesNoWorkbook() {
        QDir(AppFolder("export")).removeRecursively();
        auto refused = Session(fixture::kRefusedUser, fixture::kMain);
        QWidget window;
        ExportActions actions(nullptr, *refused, &window);
        QSignalSpy finished(&actions, &ExportActions::dataQualityCheckFinished);
        actions.PngSpeedButton1Click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(ShownTexts().size(), 2);
        QVERIFY2(ShownTexts()[1].startsWith("Число пациентов на учете не вычислено: ответ сервера"),
                 qPrintable(ShownTexts()[1]));
        QCOMPARE(Exported(), QStringList());
    }

private:
    // The session of `login` working for organisation `mo`, in an installation that names the
    // service account with `servicePassword` (none when empty).
    std::unique_ptr<data::RegisterSession> Session(const char* login, int mo,
                                                   const std::string& servicePassword = {}) {
        return testsupport::SessionAs(*server_, login, fixture::kUserPassword, mo,
                                      Installation(servicePassword));
    }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    QTemporaryDir workDir_;
    QStringList opened_;
};

QTEST_MAIN(TestExportActions)
#include "test_export_actions.moc"
