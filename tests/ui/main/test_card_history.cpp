// The card says who the patient is and what happened to the record, in the real main window
// against a real register: the header, live as the clerk types; the page "История" with the
// changes the audit trail holds, read when the page is first shown and reached by Tab and by
// Ctrl+Tab; a clear message when the history cannot be read.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "data/patient_queries.h"
#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/card_history_page.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_list_page.h"

using namespace cardfixture;

// One server, one main window and one session last for the whole case. other_ logs in with the
// same account as the window, so changes made through it appear in the audit trail under "crb" and
// reach the window only when the list is reloaded.
class TestCardHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void theHeaderSaysWhoThePatientIsAsTheClerkTypes();
    void theHistoryPageListsTheChangesWithWhoAndWhen();
    void tabAndCtrlTabReachTheHistoryPage();
    void aHistoryThatCannotBeReadIsReported();

private:
    TPatientCard* Card() const { return window_->Card(); }
    QWidget* Page() const { return window_->pcMain()->currentWidget(); }
    // The list page is named tsList, so any other current page means a card is open.
    bool CardOpen() const { return Page()->objectName() != "tsList"; }
    // The header is checked through its tool tip, which holds the full text the tests compare.
    QString Header() const { return Card()->Header()->toolTip(); }
    QTableWidget* Table() const { return Card()->HistoryPage()->Table(); }
    void EditRow(int row);
    // The table's rows: when is left out, the other cells joined by "|".
    QStringList Rows() const;

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<TfrmMain> window_;
    std::unique_ptr<testsupport::Session> other_;
};

void TestCardHistory::initTestCase() {
    QVERIFY(StartRegister(server_, session_));
    QVERIFY(ShowMainWindow(window_, *session_));
    other_ = std::make_unique<testsupport::Session>(server_->BaseUrl(), "crb", "secret");
    QVERIFY(other_->Login());
}

void TestCardHistory::init() {
    // Answers and shown messages are reset so each test sees only its own dialogs; the reload
    // picks up whatever other_ changed in an earlier test.
    TfrmMessage::PresetAnswers({});
    TfrmMessage::ClearShownMessages();
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [this] { window_->LoadPatientList(); }));
}

void TestCardHistory::cleanup() {
    // A card left open would keep the next test's EditRow off the list page.
    if (CardOpen()) window_->CancelClick();
}

void TestCardHistory::cleanupTestCase() {
    // The window goes first because it was built over session_, which StopRegister destroys.
    window_.reset();
    other_.reset();
    StopRegister(server_, session_);
}

void TestCardHistory::EditRow(int row) {
    window_->ListPage()->SelectRow(row);
    // The click runs inside Waited, so a cardShown emitted before the wait starts is still
    // counted.
    QVERIFY(Waited(Card(), &TPatientCard::cardShown,
                   [this] { QTest::mouseClick(window_->ListPage()->btnEdit(), Qt::LeftButton); }));
}

QStringList TestCardHistory::Rows() const {
    QStringList rows;
    for (int row = 0; row < Table()->rowCount(); ++row) {
        QStringList cells;
        // Column 0 holds the time of the change, which differs from run to run; it is checked on
        // its own for its format.
        for (int column = 1; column < Table()->columnCount(); ++column)
            cells << Table()->item(row, column)->text();
        rows << cells.join('|');
    }
    return rows;
}

void TestCardHistory::theHeaderSaysWhoThePatientIsAsTheClerkTypes() {
    EditRow(1);
    QVERIFY(Card()->Header()->isVisible());
    // 54 years: born 1970-03-04, and the card's clock reads 2024-06-15, after this year's
    // birthday.
    QCOMPARE(Header(), QString("№ 1 · СМИРНОВ ПЁТР ИВАНОВИЧ · 54 года · Мужской · ЦРБ"));
    auto* im = window_->findChild<QComboBox*>("cbbIm");
    QTest::mouseClick(im->lineEdit(), Qt::LeftButton);
    // Ctrl+A selects the whole first name, so the typed text replaces ПЁТР instead of joining it;
    // the header follows the edit before anything is saved.
    QTest::keyClick(im->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    TypeText(im->lineEdit(), "ПАВЕЛ");
    QCOMPARE(Header(), QString("№ 1 · СМИРНОВ ПАВЕЛ ИВАНОВИЧ · 54 года · Мужской · ЦРБ"));
    // The header stays over the other card pages.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(Page()->objectName(), QString("tsDiagnose"));
    QVERIFY(Card()->Header()->isVisible());
    // The header is moved onto whichever card page is current, so it stays visible over each page.
    QCOMPARE(Card()->Header()->parentWidget(), Page());
    window_->CancelClick();
    QVERIFY(!Card()->Header()->isVisible());

    // A new card: no number, and no history page.
    QTest::keyClick(window_->ListPage()->dgPatients(), Qt::Key_Insert);
    QTRY_VERIFY(CardOpen());
    QVERIFY(Header().startsWith("Новая карта · Женский · ЦРБ"));
    QVERIFY(!window_->pcMain()->isTabVisible(window_->pcMain()->indexOf(Card()->HistoryPage())));
}

void TestCardHistory::theHistoryPageListsTheChangesWithWhoAndWhen() {
    const auto changed =
        other_->Call("PUT", "root/Patients/2", R"({"Flat":"15","Uchet":1,"DS":1})");
    QCOMPARE(changed.status, 200L);
    EditRow(2);
    // Opening the card reads no history; only showing the page fills the table.
    QCOMPARE(Table()->rowCount(), 0);  // read only when the page is shown
    QVERIFY(Waited(Card()->HistoryPage(), &CardHistoryPage::historyShown,
                   [this] { window_->pcMain()->setCurrentWidget(Card()->HistoryPage()); }));
    // Categories by name, diagnoses by code.
    QCOMPARE(Rows(), (QStringList{"crb|Квартира|—|15", "crb|Учет|Консультативный|Диспансерный",
                                  "crb|Диагноз по МКБ|F20|F10.2"}));
    QVERIFY(QDateTime::fromString(Table()->item(0, 0)->text(), "dd.MM.yyyy hh:mm").isValid());
    QVERIFY(Table()->hasFocus());
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
}

void TestCardHistory::tabAndCtrlTabReachTheHistoryPage() {
    EditRow(1);
    QTabWidget* pages = window_->pcMain();
    // Ctrl+Tab goes from page to page: Данные, Диагноз, История.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(pages->currentWidget(), Card()->HistoryPage());
    QTRY_VERIFY(Table()->hasFocus());
    // Tab: from the diagnosis code to the history, on to the tab bar, and back.
    auto* ds = window_->findChild<QLineEdit*>("edtDS");
    pages->setCurrentWidget(window_->findChild<QWidget*>("tsDiagnose"));
    ds->setFocus();
    // edtDS is the last field on the diagnosis page, so Tab from it moves on to the history page
    // and focuses its table.
    QTest::keyClick(ds, Qt::Key_Tab);
    QCOMPARE(pages->currentWidget(), Card()->HistoryPage());
    QVERIFY(Table()->hasFocus());
    QTest::keyClick(Table(), Qt::Key_Tab);
    QVERIFY(pages->tabBar()->hasFocus());
    QTest::keyClick(pages->tabBar(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(Table()->hasFocus());
    QTest::keyClick(Table(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(pages->currentWidget()->objectName(), QString("tsDiagnose"));
    QVERIFY(ds->hasFocus());
    // The help names the keys.
    const QString help = window_->findChild<QLabel*>("lblHelp")->text();
    QVERIFY(help.contains("Ctrl+Tab"));
    QVERIFY(help.contains("История"));
}

void TestCardHistory::aHistoryThatCannotBeReadIsReported() {
    const auto added =
        other_->Call("POST", "root/Patients", R"({"Fam":"ВРЕМЕННЫЙ","MO":12,"DS":1})");
    QCOMPARE(added.status, 201L);
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [this] { window_->LoadPatientList(); }));
    // The 9 characters cut off are "Patients/", leaving the record number; the DELETE below
    // rebuilds the path as "root/" plus the whole Location.
    const QString id = QString::fromStdString(added.Header("Location").substr(9));
    EditRow(data::RowFromID(*window_->ListPage()->PatientsTable(), id.toLongLong()));
    QVERIFY2(Header().startsWith("№ " + id + " · ВРЕМЕННЫЙ · "), qPrintable(Header()));
    // The record is deleted while its card is open, so the later history read finds nothing on the
    // server.
    QCOMPARE(other_->Call("DELETE", "root/" + added.Header("Location")).status, 200L);
    // An answer is preset for the error message the failed read is expected to show.
    TfrmMessage::PresetAnswers({2});
    QVERIFY(Waited(Card()->HistoryPage(), &CardHistoryPage::historyShown,
                   [this] { window_->pcMain()->setCurrentWidget(Card()->HistoryPage()); }));
    const auto shown = TfrmMessage::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].type, msgtError);
    QCOMPARE(shown[0].text, QString("Записи нет на сервере: её удалил другой пользователь."));
    QCOMPARE(Table()->rowCount(), 0);
}

QTEST_MAIN(TestCardHistory)
#include "test_card_history.moc"
