// The patient card inside the real main window, driven from the keyboard as a clerk would:
// Insert on the list, Enter to open and to save, Escape to cancel, Delete to remove, and the
// message dialog answered from the keyboard too.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "data/patient_queries.h"
#include "tests/support/server_process.h"
#include "tests/ui/main/patient_card_fixture.h"
#include "ui/dialogs/animation_module.h"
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
    void enterOnTheListOnlyOpensTheCard_data();
    void enterOnTheListOnlyOpensTheCard();
    void dialogKeysStayInTheDialog_data();
    void dialogKeysStayInTheDialog();
    void focusReturnsAfterTheDialog();
    void typingAfterAPageSwitchFillsThatPage();
    void backOnTheListTypingSearchesAfresh();
    void cardFieldsDrawInTheirFont();
    void completionShowsCapitals();
    void deleteKeyRemovesSelectedPatient();

private:
    // Where a typed key goes: the focused widget, or the window when nothing has the focus.
    QWidget* Focus() const {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus : window_.get();
    }
    // Runs `open`, which shows the message dialog once, and answers it with `key` as soon as
    // it has faded in.
    void AnswerDialogWith(Qt::Key key, const std::function<void()>& open);
    void BackToTheList();
    QWidget* Page() const { return window_->pcMain()->currentWidget(); }
    QTableView* Grid() const { return window_->ListPage()->dgPatients(); }
    int64_t NewestId() const { return server_->QueryInt("select max(ID) from Patients"); }
    int64_t PatientCount() const { return server_->QueryInt("select count(*) from Patients"); }

    TPatientCard* PatientCard() const { return window_->Card(); }
    const orm::TSQLTable& Patients() const { return *window_->ListPage()->PatientsTable(); }

    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<data::RegisterSession> session_;
    std::unique_ptr<TfrmMain> window_;
};

void TestPatientCardWindow::initTestCase() {
    QVERIFY(StartRegister(server_, session_));
    // Record 12 carries a SNILS whose check number is wrong: saving it would be refused. Its
    // district is stored in small letters, as older records may be.
    server_->ExecSql(
        "INSERT INTO Patients (ID, MO, SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Uchet, DS, "
        "Last_visit, Uchet_vzat, Input) VALUES (12, 12, '112-233-445 00', 'ПЕТРОВ', 'ИВАН', "
        "'ИВАНОВИЧ', 'М', '1975-01-01', 'Заречный', 'ГОРОД', 1, 1, '2024-05-01', "
        "'2020-01-15', '2024-01-05T10:00:00')");

    QVERIFY(ShowMainWindow(window_, *session_));
    Grid()->setFocus();
}

void TestPatientCardWindow::init() {
    TfrmMessage::PresetAnswers({});
    TfrmMessage::ClearShownMessages();
}

void TestPatientCardWindow::cleanupTestCase() {
    window_.reset();
    StopRegister(server_, session_);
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
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded, [&] {
        QVERIFY(Saved(*PatientCard(), [&] { QTest::keyClick(fam, Qt::Key_Return); }));
    }));

    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QCOMPARE(window_->ManType(), mantAdd);  // the one Enter did not go on to open a card
    QCOMPARE(window_->findChild<QLabel*>("lblInfo")->text(), ProgramTitle());
    const int last = Patients().RowCount();
    QCOMPARE(window_->CurrentPatientId(), NewestId());
    QCOMPARE(*data::PatientIdAt(Patients(), last), NewestId());
    QCOMPARE(StoredRow(*server_, NewestId()), Stored(c));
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
    QVERIFY(!Saved(*PatientCard(), [&] { QTest::keyClick(im, Qt::Key_Return); }));
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(TfrmMessage::ShownMessages()[0].title, QString("Внимание"));
    QTest::qWait(20);
    QVERIFY(Field<QComboBox>(window_.get(), "cbbFam")->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QCOMPARE(PatientCount(), before);
}

void TestPatientCardWindow::AnswerDialogWith(Qt::Key key, const std::function<void()>& open) {
    int answers = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&answers, key] {
        if (!frmMessage->isVisible() || effects::IsAnimating(frmMessage)) return;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == frmMessage ? focus : frmMessage, key);
        ++answers;
    });
    poll.start(20);
    open();
    poll.stop();
    QCOMPARE(answers, 1);
    QVERIFY(!frmMessage->isVisible());
}

void TestPatientCardWindow::BackToTheList() {
    window_->CancelClick();
    Grid()->setFocus();
}

// Enter on the list, and in the search box, opens the card; the same key must not go on to
// save it (record 1 would be stored again, record 12 refused).
void TestPatientCardWindow::enterOnTheListOnlyOpensTheCard_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("fromSearch");
    QTest::addColumn<QString>("ss");
    QTest::newRow("grid") << 1 << false << "112-233-445 95";
    QTest::newRow("search box") << 12 << true << "112-233-445 00";
}

void TestPatientCardWindow::enterOnTheListOnlyOpensTheCard() {
    QFETCH(int, id);
    QFETCH(bool, fromSearch);
    QFETCH(QString, ss);
    BackToTheList();
    const std::string input = "select Input from Patients where ID = " + std::to_string(id);
    const std::string before = server_->QueryText(input);
    QWidget* receiver = Grid();
    if (fromSearch) {
        QTest::keyClick(Grid(), Qt::Key_NumberSign);
        QLineEdit* search = window_->ListPage()->edtSearch();
        QTRY_COMPARE(QApplication::focusWidget(), search);
        QTest::keyClicks(search, QString::number(id));
        QCOMPARE(search->text(), "#" + QString::number(id));
        receiver = search;
    } else {
        window_->ListPage()->SelectRow(data::RowFromID(Patients(), id));
    }
    // Each save the key might set off is refused, and its message recorded.
    TfrmMessage::PresetAnswers(QList<int>(10, 2));
    QVERIFY(Waited(PatientCard(), &TPatientCard::cardShown,
                   [&] { QTest::keyClick(receiver, Qt::Key_Return); }));
    QTest::qWait(50);

    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Page()->objectName(), QString("tsData"));
    QCOMPARE(window_->findChild<QLabel*>("lblInfo")->text(), QString("Изменение данных"));
    QCOMPARE(Field<QLineEdit>(window_.get(), "edtSS")->text(), ss);
    QCOMPARE(QApplication::focusWidget(), Field<QLineEdit>(window_.get(), "edtSS"));
    QCOMPARE(server_->QueryText(input), before);
    TfrmMessage::PresetAnswers({});
    BackToTheList();
}

// The key that answers the dialog ends there: Enter does not save the card again, Escape
// does not discard it.
void TestPatientCardWindow::dialogKeysStayInTheDialog_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TestPatientCardWindow::dialogKeysStayInTheDialog() {
    QFETCH(int, key);
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    auto* fam = Field<QComboBox>(window_.get(), "cbbFam");
    AnswerDialogWith(Qt::Key(key), [&] {
        QVERIFY(!Saved(*PatientCard(), [&] { QTest::keyClick(Focus(), Qt::Key_Return); }));
    });
    QTest::qWait(50);
    QCOMPARE(Page()->objectName(), QString("tsData"));
    QVERIFY(!frmMessage->isVisible());
    QCOMPARE(QApplication::focusWidget(), fam);
    BackToTheList();
}

// A declined deletion leaves the focus in the grid, where the next key acts at once.
void TestPatientCardWindow::focusReturnsAfterTheDialog() {
    BackToTheList();
    AnswerDialogWith(Qt::Key_Escape, [&] {
        QVERIFY(Waited(PatientCard(), &TPatientCard::deleteFinished,
                       [&] { QTest::keyClick(Grid(), Qt::Key_Delete); }));
    });
    QTRY_COMPARE(QApplication::activeWindow(), window_.get());
    QCOMPARE(QApplication::focusWidget(), Grid());
}

// The clerk clicks "Диагноз" on a new card and types on, with the focus left in the
// diagnosis field by the card before.
void TestPatientCardWindow::typingAfterAPageSwitchFillsThatPage() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Field<QLineEdit>(window_.get(), "edtDS")->setFocus();
    QTest::keyClick(Focus(), Qt::Key_Escape);
    QTest::keyClick(Grid(), Qt::Key_Insert);
    QTabBar* tabs = window_->pcMain()->tabBar();
    const int diagnose = window_->pcMain()->indexOf(window_->findChild<QWidget*>("tsDiagnose"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(diagnose).center());
    QCOMPARE(Page()->objectName(), QString("tsDiagnose"));

    const auto type = [this](const QString& text) { QTest::keyClicks(Focus(), text); };
    const auto key = [this](Qt::Key k) { QTest::keyClick(Focus(), k); };
    type("10012020");
    key(Qt::Key_Tab);
    type("05022024");
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Down);
    key(Qt::Key_Tab);
    type("x99.9");

    QCOMPARE(Field<QLineEdit>(window_.get(), "dedtUchet_vzat")->text(), QString("10.01.2020"));
    QCOMPARE(Field<QLineEdit>(window_.get(), "dedtLast_visit")->text(), QString("05.02.2024"));
    QCOMPARE(Field<QComboBox>(window_.get(), "cbbUchet")->currentText(), QString("Диспансерный"));
    QCOMPARE(Field<QLineEdit>(window_.get(), "edtDS")->text(), QString("X99.9"));
    QCOMPARE(QApplication::focusWidget(), Field<QLineEdit>(window_.get(), "edtDS"));
    BackToTheList();
}

// A card opened from the search box and left with Escape: the list has the focus, not the
// hidden search box, so the next digits start a new search.
void TestPatientCardWindow::backOnTheListTypingSearchesAfresh() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_NumberSign);
    QLineEdit* search = window_->ListPage()->edtSearch();
    QTest::keyClicks(search, "12");
    QVERIFY(Waited(PatientCard(), &TPatientCard::cardShown,
                   [&] { QTest::keyClick(search, Qt::Key_Return); }));
    QCOMPARE(Page()->objectName(), QString("tsData"));
    QCOMPARE(Field<QLineEdit>(window_.get(), "edtSS")->text(), QString("112-233-445 00"));
    QTest::keyClick(Focus(), Qt::Key_Escape);
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QCOMPARE(QApplication::focusWidget(), Grid());
    QTRY_VERIFY(!window_->ListPage()->SearchShown());  // the panel has slid away
    QTest::keyClick(Focus(), Qt::Key_1);
    QCOMPARE(QApplication::focusWidget(), search);
    QCOMPARE(search->text(), QString("1"));
    BackToTheList();
}

// Every combo box of the card, its edit and its list draw in the card's 19-pixel Tahoma,
// also after the frames have changed colour.
void TestPatientCardWindow::cardFieldsDrawInTheirFont() {
    BackToTheList();
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* page : {"tsData", "tsDiagnose"}) {
            for (auto* combo : window_->findChild<QWidget*>(page)->findChildren<QComboBox*>()) {
                for (QWidget* part :
                     {static_cast<QWidget*>(combo), static_cast<QWidget*>(combo->lineEdit()),
                      static_cast<QWidget*>(combo->view())}) {
                    if (!part) continue;  // a pick-only box has no edit
                    const QFontInfo font(part->font());
                    QVERIFY2(font.family() == "Tahoma" && font.pixelSize() == 19,
                             qPrintable(combo->objectName()));
                }
            }
        }
        // Opening a card and failing its save reframe every field.
        QTest::keyClick(Grid(), Qt::Key_Insert);
        TfrmMessage::PresetAnswers({2});
        QVERIFY(!Saved(*PatientCard(), [&] { QTest::keyClick(Focus(), Qt::Key_Return); }));
        BackToTheList();
    }
}

// Typed letters become capitals, and so does what the list completes them with; leaving
// the field keeps the capitals.
void TestPatientCardWindow::completionShowsCapitals() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    auto* region = Field<QComboBox>(window_.get(), "cbbRegion");
    QVERIFY(region->findText("Заречный") >= 0);
    region->setFocus();
    for (const QChar letter : QString("за")) {  // as a Russian keyboard sends them
        QTest::sendKeyEvent(QTest::Click, region, Qt::Key(letter.toUpper().unicode()),
                            QString(letter), Qt::NoModifier);
    }
    QCOMPARE(region->currentText(), QString("ЗАРЕЧНЫЙ"));
    QCOMPARE(region->lineEdit()->selectedText(), QString("РЕЧНЫЙ"));
    QTest::keyClick(region, Qt::Key_Tab);
    QVERIFY(!region->hasFocus());
    QCOMPARE(region->currentText(), QString("ЗАРЕЧНЫЙ"));
    BackToTheList();
}

void TestPatientCardWindow::deleteKeyRemovesSelectedPatient() {
    window_->ListPage()->SelectRow(Patients().RowCount());
    Grid()->setFocus();
    const int64_t last = NewestId();
    TfrmMessage::PresetAnswers({1});
    QVERIFY(Waited(PatientCard(), &TPatientCard::deleteFinished,
                   [&] { QTest::keyClick(Grid(), Qt::Key_Delete); }));
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(server_->QueryInt("select count(*) from Patients where ID = " + std::to_string(last)),
             0);
    QVERIFY(Grid()->hasFocus());
}

QTEST_MAIN(TestPatientCardWindow)
#include "test_patient_card_window.moc"
