// The patient card inside the real main window, driven from the keyboard as a clerk would:
// Insert on the list, Enter to save, Escape to cancel, Delete to remove.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <memory>

#include "data/connection.h"
#include "data/lookups.h"
#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"

using namespace cardfixture;

class TestPatientCardWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void insertFillEnterStoresAndSelectsNewRow();
    void enterOnFailedCardKeepsFocusOnFirstFailure();
    void deleteKeyRemovesSelectedPatient();

private:
    QWidget* Page() const { return window_->pcMain()->currentWidget(); }
    QTableView* Grid() const { return window_->ListPage()->dgPatients(); }
    int64_t LastId() const { return server_->QueryInt("select max(ID) from Patients"); }
    int64_t PatientCount() const { return server_->QueryInt("select count(*) from Patients"); }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<TfrmMain> window_;
};

void TestPatientCardWindow::initTestCase() {
    QVERIFY(StartRegister(server_));
    QVERIFY(ShowMainWindow(window_));
    Grid()->setFocus();
}

void TestPatientCardWindow::init() {
    TfrmMessage::PresetAnswers({});
    TfrmMessage::ClearShownMessages();
}

void TestPatientCardWindow::cleanupTestCase() {
    frmMain = nullptr;
    window_.reset();
    StopRegister(server_);
}

void TestPatientCardWindow::insertFillEnterStoresAndSelectsNewRow() {
    QTest::keyClick(Grid(), Qt::Key_Insert);
    QCOMPARE(Page()->objectName(), QString("tsData"));
    QCOMPARE(window_->findChild<QLabel*>("lblInfo")->text(), QString("Добавление данных"));

    Card c;
    c.fam = "ГРОМОВА";
    Fill(window_.get(), c);
    auto* fam = Field<QComboBox>(window_.get(), "cbbFam");
    fam->setFocus();
    QTest::keyClick(fam, Qt::Key_Return);

    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QCOMPARE(window_->ManType(), mantAdd);  // the one Enter did not go on to open a card
    QCOMPARE(window_->findChild<QLabel*>("lblInfo")->text(), ProgramTitle());
    const int last = data::PatientsTable->RowCount();
    QCOMPARE(window_->CurrentPatientRow(), last);
    const int idColumn = data::PatientsTable->FieldIndex("id");
    QCOMPARE(std::stoll(data::PatientsTable->Get(last, idColumn)), LastId());
    QCOMPARE(StoredRow(*server_, LastId()), Stored(c));
}

// The window's Enter saves; the failed save puts the focus on the first failed field, and
// the name field's own "Enter goes on" must not move it away from there.
void TestPatientCardWindow::enterOnFailedCardKeepsFocusOnFirstFailure() {
    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Card c;
    c.fam.clear();
    Fill(window_.get(), c);
    auto* im = Field<QComboBox>(window_.get(), "cbbIm");
    im->setFocus();
    const int64_t before = PatientCount();
    TfrmMessage::PresetAnswers({2});
    QTest::keyClick(im, Qt::Key_Return);
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(TfrmMessage::ShownMessages()[0].title, QString("Внимание"));
    QTest::qWait(20);
    QVERIFY(Field<QComboBox>(window_.get(), "cbbFam")->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QCOMPARE(PatientCount(), before);
}

void TestPatientCardWindow::deleteKeyRemovesSelectedPatient() {
    window_->ListPage()->SelectRow(data::PatientsTable->RowCount());
    Grid()->setFocus();
    const int64_t last = LastId();
    TfrmMessage::PresetAnswers({1});
    QTest::keyClick(Grid(), Qt::Key_Delete);
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(server_->QueryInt("select count(*) from Patients where ID = " + std::to_string(last)),
             0);
    QVERIFY(Grid()->hasFocus());
}

QTEST_MAIN(TestPatientCardWindow)
#include "test_patient_card_window.moc"
