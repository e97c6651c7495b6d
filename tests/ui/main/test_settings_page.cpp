// The settings page: the address and port in use, Save writing config.xml with the signed-in
// organisation, the empty-field message, and Cancel writing nothing.
#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/main/patient_list_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/settings_page.h"

// Fixture: the register server starts once for the whole case, while init gives every test
// function a fresh host and page, removes config.xml and clears the message log, so no test sees a
// file, call or message left by another.
class TestSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<fixture::Register> reg;
    // Recreated before each test, so its recorded calls and mode start empty and the comparisons
    // of host->calls see only that test's calls.
    std::unique_ptr<TestHost> host;
    std::unique_ptr<SettingsPage> page;

private slots:
    void initTestCase() {
        reg = std::make_unique<fixture::Register>();
        // Checks the signed-in organisation once, before any test relies on it being written into
        // config.xml.
        QCOMPARE(reg->session->Organisation(), fixture::kMO);
    }
    void cleanupTestCase() { reg.reset(); }
    void init() {
        // Removed first, so the tests that expect no config.xml are not misled by a file left
        // behind by the save test.
        QFile::remove("config.xml");
        TfrmMessage::ClearShownMessages();
        host = std::make_unique<TestHost>();
        page = std::make_unique<SettingsPage>(*host, *reg->session);
        page->show();
    }
    void cleanup() {
        page.reset();
        host.reset();
    }

    void openingShowsTheSettingsInUse() {
        page->btnSettingClick();
        QCOMPARE(host->manType, mantSetting);
        // The order matters: the operation tabs are shown before the operation begins.
        QCOMPARE(host->calls, (QStringList{"ShowOperationTabs", "BeginOperation:Настройки:save"}));
        QCOMPARE(page->edtIP()->text(), QString("127.0.0.1"));
        QCOMPARE(page->edtPort()->text(), QString::number(reg->server->Port()));
        // Both fields are read-only, so typing "99" into each must leave the shown text unchanged.
        for (QLineEdit* field : {page->edtIP(), page->edtPort()}) {
            QVERIFY(field->isReadOnly());
            QCOMPARE(field->alignment(), Qt::AlignCenter);
            const QString before = field->text();
            field->setFocus();
            QTest::keyClicks(field, "99");
            QCOMPARE(field->text(), before);
        }
        QVERIFY(!page->Button1()->isEnabled());
        QVERIFY(!page->btnAddUser()->isEnabled());
        QCOMPARE(page->Button1()->text(), QString("Исправить ФИО"));
        QCOMPARE(page->btnAddUser()->text(), QString("Добавить пользователя"));
    }

    void saveWritesConfigWithTheSignedInOrganisation() {
        page->btnSettingClick();
        host->calls.clear();
        QSignalSpy saved(page.get(), &SettingsPage::settingsSaved);
        // A successful save emits settingsSaved once, shows no message and closes the page through
        // the host's CancelClick, its only recorded call.
        QVERIFY(page->SaveSettings());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(host->calls, QStringList{"CancelClick"});
        QVERIFY(TfrmMessage::ShownMessages().isEmpty());

        QFile file("config.xml");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte, including CRLF line ends and tab indents, so any change to the
        // writer's formatting fails here. The port is read from the running server.
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t<connection>\r\n"
            "\t\t<ip>127.0.0.1</ip>\r\n\t\t<port>" +
            QByteArray::number(reg->server->Port()) +
            "</port>\r\n\t\t<mo_id>7</mo_id>\r\n\t</connection>\r\n</config>\r\n";
        QCOMPARE(file.readAll(), expected);
    }

    void emptyFieldShowsTheMessageAndWritesNothing() {
        page->btnSettingClick();
        page->edtPort()->setText(QString());
        host->calls.clear();
        // An answer is preset so the error message returns without waiting for a user.
        TfrmMessage::PresetAnswers({2});
        QVERIFY(!page->SaveSettings());
        const auto shown = TfrmMessage::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].type, msgtError);
        QCOMPARE(shown[0].title, QString("Ошибка!"));
        QCOMPARE(shown[0].text,
                 QString("Введите или выберите из списка вашу медицинскую организацию"));
        // A failed save must not close the page, so the host records no call at all.
        QVERIFY(host->calls.isEmpty());
        QVERIFY(!QFile::exists("config.xml"));
    }

    void cancelWritesNothing() {
        page->btnSettingClick();
        // Cancel goes through the host, as the page's own Save does on success.
        host->CancelClick();
        QVERIFY(!QFile::exists("config.xml"));
    }

    void statisticsButtonAsksForTheDataQualityCheck() {
        QSignalSpy asked(page.get(), &SettingsPage::dataQualityCheckRequested);
        // One click must emit the request exactly once.
        page->PngSpeedButton1()->click();
        QCOMPARE(asked.count(), 1);
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
