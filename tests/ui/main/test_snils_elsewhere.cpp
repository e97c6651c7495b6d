// The check of other organisations' registers on a save, in the real main window of an
// organisation's clerk against a real register: which saves ask the server, what the clerk
// is told of another organisation's patient, and that she may go back or save anyway.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"

using namespace cardfixture;

class TestSnilsElsewhere : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void savesAskAboutOtherOrganisations_data();
    void savesAskAboutOtherOrganisations();

private:
    bool CardOpen() const { return window_->pcMain()->currentWidget()->objectName() != "tsList"; }
    bool ClickSave() {
        return Saved(*window_->Card(), [this] {
            QTest::mouseClick(cardfixture::Field<QPushButton>(window_.get(), "btnSave"),
                              Qt::LeftButton);
        });
    }
    int64_t Checks() const {
        return server_->QueryInt("SELECT count(*) FROM Audit WHERE Changes LIKE '%SnilsCheck%'");
    }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<TfrmMain> window_;
};

// Organisation 13 ("ПНД") keeps patient 3 with this SNILS since 01.01.2018; the clerk of
// organisation 12 reads only her own patients, so the duplicate lookup cannot see him.
void TestSnilsElsewhere::initTestCase() {
    QVERIFY(StartRegister(server_, session_));
    server_->ExecSql("UPDATE Patients SET SS = '200-300-400 48' WHERE ID = 3");
    QVERIFY(ShowMainWindow(window_, *session_));
}

void TestSnilsElsewhere::init() {
    TfrmMessage::PresetAnswers({});
    TfrmMessage::ClearShownMessages();
}

void TestSnilsElsewhere::cleanup() {
    TfrmMessage::PresetAnswers({});
    if (CardOpen()) window_->CancelClick();
    server_->ExecSql("DELETE FROM Patients WHERE ID > 3");
    server_->ExecSql("UPDATE Patients SET SS = '' WHERE ID = 2");
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [this] { window_->LoadPatientList(); }));
}

void TestSnilsElsewhere::cleanupTestCase() {
    window_.reset();
    StopRegister(server_, session_);
}

void TestSnilsElsewhere::savesAskAboutOtherOrganisations_data() {
    QTest::addColumn<bool>("edit");   // patient 2, else a new card
    QTest::addColumn<QString>("ss");  // typed into the card
    QTest::addColumn<QString>("street");
    QTest::addColumn<bool>("asked");   // the server was asked
    QTest::addColumn<bool>("warned");  // the clerk was told of organisation 13
    QTest::newRow("new card: another organisation's patient")
        << false << "200-300-400 48" << QString() << true << true;
    QTest::newRow("new card: nobody's SNILS")
        << false << "500-600-700 01" << QString() << true << false;
    QTest::newRow("new card: no SNILS") << false << QString() << QString() << false << false;
    QTest::newRow("edit: SNILS changed to another organisation's")
        << true << "200-300-400 48" << QString() << true << true;
    QTest::newRow("edit: only the address changed")
        << true << QString() << "МИРА" << false << false;
}

// Closing the question keeps the card with what was typed; saving anyway stores it.
void TestSnilsElsewhere::savesAskAboutOtherOrganisations() {
    QFETCH(bool, edit);
    QFETCH(QString, ss);
    QFETCH(QString, street);
    QFETCH(bool, asked);
    QFETCH(bool, warned);
    if (edit) {
        window_->ListPage()->SelectRow(2);
        QVERIFY(Waited(window_->Card(), &TPatientCard::cardShown, [this] {
            QTest::mouseClick(window_->ListPage()->btnEdit(), Qt::LeftButton);
        }));
        auto* snils = cardfixture::Field<QLineEdit>(window_.get(), "edtSS");
        if (!ss.isEmpty()) {
            snils->setFocus();
            QTest::keyClicks(snils, QString(ss).remove('-').remove(' '));
        }
        if (!street.isEmpty())
            cardfixture::Field<QComboBox>(window_.get(), "cbbStreet")->setEditText(street);
    } else {
        QTest::mouseClick(window_->ListPage()->btnAdd(), Qt::LeftButton);
        Card c;
        c.ss = ss;
        Fill(window_.get(), c);
    }
    const int64_t checks = Checks();
    TfrmMessage::PresetAnswers({2});
    const bool stored = ClickSave();
    QCOMPARE(Checks(), checks + (asked ? 1 : 0));
    const auto shown = TfrmMessage::ShownMessages();
    QCOMPARE(stored, !warned);
    if (!warned) {
        QCOMPARE(shown.size(), 0);
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].type, msgtButton);
    QCOMPARE(shown[0].title, QString("Пациент другой организации"));
    QCOMPARE(shown[0].text, QString("Пациент с этим СНИЛС наблюдается в «ПНД» (взят на учет "
                                    "01.01.2018).\n\nСохранить все равно?"));
    QVERIFY(CardOpen());
    QCOMPARE(cardfixture::Field<QLineEdit>(window_.get(), "edtSS")->text(), ss);

    TfrmMessage::PresetAnswers({1});
    QVERIFY(ClickSave());
    QVERIFY(!CardOpen());
}

QTEST_MAIN(TestSnilsElsewhere)
#include "test_snils_elsewhere.moc"
