// The patient card inside the real main window, driven from the keyboard as a clerk would:
// Insert on the list, Enter to open and to save, Escape to cancel, Delete to remove, and the
// message dialog answered from the keyboard too.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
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
#include "ui/main/frame_colors.h"
#include "ui/main/frm_main.h"
#include "ui/main/frm_menu_sort.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"

using namespace cardfixture;

namespace {
const char kLongCategory[] = "Активное диспансерное наблюдение";
}  // namespace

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
    void leavingAChangedCardAsks_data();
    void leavingAChangedCardAsks();
    void leavingAnUnchangedCardAsksNothing();
    void enterInNameAndAddressGoesOn_data();
    void enterInNameAndAddressGoesOn();
    void newCardDatesStartEmpty_data();
    void newCardDatesStartEmpty();
    void completionStoresTheRegistersSpelling();
    void tabRunsOverBothPagesAndTheTabBar();
    void tabReachesOnlyTheCheckedSex();
    void selectionFollowsThePatient();
    void longestCategoryIsShownWhole();
    // Last: on the offscreen platform no window is active again after a popup has closed.
    void escapeInAnOpenListClosesOnlyTheList();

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
    void ClickDiagnoseTab() {
        QTabBar* tabs = window_->pcMain()->tabBar();
        const int diagnose = window_->pcMain()->indexOf(window_->findChild<QWidget*>("tsDiagnose"));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(diagnose).center());
    }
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
    server_->ExecSql("INSERT INTO Uchet (ID, Name, Abbr) VALUES (4, '" +
                     std::string(kLongCategory) + "', 'АД')");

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
    auto* house = Field<QLineEdit>(window_.get(), "edtHouse");
    house->setFocus();
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded, [&] {
        QVERIFY(Saved(*PatientCard(), [&] { QTest::keyClick(house, Qt::Key_Return); }));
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
// the birth date's own "Enter goes on" must not move it away from there.
void TestPatientCardWindow::enterOnFailedCardKeepsFocusOnFirstFailure() {
    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Card c;
    c.fam.clear();
    Fill(window_.get(), c);
    auto* dr = Field<QLineEdit>(window_.get(), "dedtDr");
    dr->setFocus();
    const int64_t before = PatientCount();
    TfrmMessage::PresetAnswers({2});
    QVERIFY(!Saved(*PatientCard(), [&] { QTest::keyClick(dr, Qt::Key_Return); }));
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(TfrmMessage::ShownMessages()[0].title, QString("Внимание"));
    QTest::qWait(20);
    QVERIFY(Field<QComboBox>(window_.get(), "cbbFam")->hasFocus());

    TfrmMessage::PresetAnswers({3});  // "Не сохранять"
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
    ClickDiagnoseTab();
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

// Escape, "Отмена" and F2 on a card with changes ask first: closing the question goes back
// to the card with everything kept, "Не сохранять" drops the card, "Сохранить" stores it and
// then goes where the clerk was going.
void TestPatientCardWindow::leavingAChangedCardAsks_data() {
    QTest::addColumn<QString>("leave");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("pageAfter");
    QTest::addColumn<int>("added");
    for (const char* leave : {"Escape", "Отмена", "F2"}) {
        QTest::addRow("%s, closed", leave) << leave << 2 << "tsData" << 0;
        QTest::addRow("%s, not saved", leave)
            << leave << 3 << (QString(leave) == "F2" ? "tsStatistics" : "tsList") << 0;
        QTest::addRow("%s, saved", leave)
            << leave << 1 << (QString(leave) == "F2" ? "tsStatistics" : "tsList") << 1;
    }
}

void TestPatientCardWindow::leavingAChangedCardAsks() {
    QFETCH(QString, leave);
    QFETCH(int, answer);
    QFETCH(QString, pageAfter);
    QFETCH(int, added);
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Card c;
    c.fam = "ЛЕБЕДЕВА";
    Fill(window_.get(), c);
    auto* house = Field<QLineEdit>(window_.get(), "edtHouse");
    house->setFocus();
    QTest::keyClicks(house, "9");
    const int64_t before = PatientCount();
    TfrmMessage::PresetAnswers({answer});
    QSignalSpy saved(PatientCard(), &TPatientCard::saveFinished);
    QSignalSpy loaded(window_->ListPage(), &PatientListPage::listLoaded);
    if (leave == "Отмена") {
        QTest::mouseClick(window_->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    } else {
        QTest::keyClick(house, leave == "F2" ? Qt::Key_F2 : Qt::Key_Escape);
    }
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(TfrmMessage::ShownMessages()[0].title, QString("Сохранить изменения?"));
    if (answer == 1) {
        QVERIFY(saved.count() > 0 || saved.wait(20000));
        QVERIFY(loaded.count() > 0 || loaded.wait(20000));  // the list shows the new patient
    }
    QTRY_COMPARE(Page()->objectName(), pageAfter);
    QCOMPARE(PatientCount(), before + added);
    if (answer == 2) {
        QCOMPARE(house->text(), c.house + "9");
        QCOMPARE(Field<QComboBox>(window_.get(), "cbbFam")->currentText(), c.fam);
        QCOMPARE(window_->ManType(), mantAdd);
    }
    TfrmMessage::PresetAnswers({});
    window_->CancelClick();
    if (added) {
        server_->ExecSql("DELETE FROM Patients WHERE Fam = 'ЛЕБЕДЕВА'");
        QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                       [&] { window_->LoadPatientList(); }));
    }
    BackToTheList();
}

// A card left as it was opened closes without a question, and its save writes nothing.
void TestPatientCardWindow::leavingAnUnchangedCardAsksNothing() {
    BackToTheList();
    window_->ListPage()->SelectRow(data::RowFromID(Patients(), 1));
    QCOMPARE(window_->CurrentPatientId(), 1);
    const std::string input = "select Input from Patients where ID = 1";
    const std::string before = server_->QueryText(input);
    QVERIFY(Waited(PatientCard(), &TPatientCard::cardShown,
                   [&] { QTest::keyClick(Grid(), Qt::Key_Return); }));
    TfrmMessage::PresetAnswers({2});
    QVERIFY(Saved(*PatientCard(), [&] { QTest::keyClick(Focus(), Qt::Key_Return); }));
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QCOMPARE(server_->QueryText(input), before);
    QCOMPARE(window_->CurrentPatientId(), 1);
    QVERIFY(Waited(PatientCard(), &TPatientCard::cardShown,
                   [&] { QTest::keyClick(Grid(), Qt::Key_Return); }));
    TfrmMessage::PresetAnswers({2});  // a question, were one asked, keeps the card
    QTest::keyClick(Focus(), Qt::Key_Escape);
    QCOMPARE(Page()->objectName(), QString("tsList"));
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    TfrmMessage::PresetAnswers({});
}

// One Escape closes the open list of a field and nothing more.
void TestPatientCardWindow::escapeInAnOpenListClosesOnlyTheList() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Fill(window_.get(), Card());
    ClickDiagnoseTab();
    auto* uchet = Field<QComboBox>(window_.get(), "cbbUchet");
    uchet->setFocus();
    QTest::keyClick(uchet, Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(uchet->view()->isVisible());
    QTest::keyClick(uchet->view(), Qt::Key_Escape);
    QTRY_VERIFY(!uchet->view()->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), uchet);
    QCOMPARE(Page()->objectName(), QString("tsDiagnose"));
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    window_->CancelClick();
}

// Enter in the name and address fields goes on to the next field; it never saves a
// half-typed card.
void TestPatientCardWindow::enterInNameAndAddressGoesOn_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("next");
    QTest::newRow("surname") << "cbbFam"
                             << "cbbIm";
    QTest::newRow("name") << "cbbIm"
                          << "cbbOt";
    QTest::newRow("patronymic") << "cbbOt"
                                << "dedtDr";
    QTest::newRow("district") << "cbbRegion"
                              << "cbbLocality";
    QTest::newRow("locality") << "cbbLocality"
                              << "cbbStreet";
    QTest::newRow("street") << "cbbStreet"
                            << "edtHouse";
}

void TestPatientCardWindow::enterInNameAndAddressGoesOn() {
    QFETCH(QString, field);
    QFETCH(QString, next);
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    auto* combo = window_->findChild<QComboBox*>(field);
    combo->setFocus();
    QTest::sendKeyEvent(QTest::Click, combo, Qt::Key_unknown, QString("б"), Qt::NoModifier);
    TfrmMessage::PresetAnswers(QList<int>(3, 2));
    QSignalSpy saved(PatientCard(), &TPatientCard::saveFinished);
    QTest::keyClick(combo, Qt::Key_Return);
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    };
    QTRY_COMPARE(focusName(), next);
    QTest::qWait(50);
    QCOMPARE(saved.count(), 0);
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
    QCOMPARE(Page()->objectName(), QString("tsData"));
    TfrmMessage::PresetAnswers({});
    window_->CancelClick();
    BackToTheList();
}

// A new card starts with empty dates, whatever the card before showed; a click anywhere in
// an empty date starts typing at the day; a text that is not a date stays as typed, framed
// red.
void TestPatientCardWindow::newCardDatesStartEmpty_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("failed");
    QTest::newRow("a date") << "01032020"
                            << "01.03.2020" << false;
    QTest::newRow("not a date") << "32132020"
                                << "32.13.2020" << true;
}

void TestPatientCardWindow::newCardDatesStartEmpty() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, failed);
    BackToTheList();
    window_->ListPage()->SelectRow(data::RowFromID(Patients(), 1));  // taken on 15.01.2020
    QVERIFY(Waited(PatientCard(), &TPatientCard::cardShown,
                   [&] { QTest::keyClick(Grid(), Qt::Key_Return); }));
    QTest::keyClick(Focus(), Qt::Key_Escape);
    QTest::keyClick(Grid(), Qt::Key_Insert);
    ClickDiagnoseTab();
    auto* taken = Field<NullableDateEdit>(window_.get(), "dedtUchet_vzat");
    QVERIFY(taken->isEmpty());
    QTest::mouseClick(taken, Qt::LeftButton, {}, taken->rect().center());
    QTest::keyClicks(taken, typed);
    QTest::keyClick(taken, Qt::Key_Tab);
    QVERIFY(!taken->hasFocus());
    QCOMPARE(taken->text(), shown);
    QCOMPARE(card::FrameColor(taken) == card::clFailed, failed);
    window_->CancelClick();
    BackToTheList();
}

// "за" completes to the district the register holds as "Заречный"; the card stores that
// spelling, not a second one in capitals.
void TestPatientCardWindow::completionStoresTheRegistersSpelling() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Card c;
    c.fam = "ЗАЙЦЕВА";
    c.region.clear();
    Fill(window_.get(), c);
    auto* region = Field<QComboBox>(window_.get(), "cbbRegion");
    region->setFocus();
    for (const QChar letter : QString("за")) {
        QTest::sendKeyEvent(QTest::Click, region, Qt::Key(letter.toUpper().unicode()),
                            QString(letter), Qt::NoModifier);
    }
    QTest::keyClick(region, Qt::Key_Tab);
    QVERIFY(Saved(*PatientCard(), [&] {
        QTest::mouseClick(window_->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    }));
    QCOMPARE(QString::fromStdString(
                 server_->QueryText("select Region from Patients where Fam = 'ЗАЙЦЕВА'")),
             QString("Заречный"));
    server_->ExecSql("DELETE FROM Patients WHERE Fam = 'ЗАЙЦЕВА'");
    BackToTheList();
}

// Tab from the last field of "Данные" goes on to "Диагноз", from its last field to the tab
// bar; Shift+Tab goes back the same way.
void TestPatientCardWindow::tabRunsOverBothPagesAndTheTabBar() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    };
    Field<QLineEdit>(window_.get(), "edtFlat")->setFocus();
    QTest::keyClick(Focus(), Qt::Key_Tab);
    QCOMPARE(Page()->objectName(), QString("tsDiagnose"));
    QCOMPARE(focusName(), QString("dedtUchet_vzat"));
    QTest::keyClick(Focus(), Qt::Key_Backtab);
    QCOMPARE(Page()->objectName(), QString("tsData"));
    QCOMPARE(focusName(), QString("edtFlat"));
    QTest::keyClick(Focus(), Qt::Key_Tab);
    // Removal date and reason are off for a category other than "Архивный".
    for (const char* next : {"dedtLast_visit", "dedtLast_stac", "cbbUchet", "edtDS"}) {
        QTest::keyClick(Focus(), Qt::Key_Tab);
        QCOMPARE(focusName(), QString(next));
    }
    QTest::keyClick(Focus(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window_->pcMain()->tabBar());
    QTest::keyClick(Focus(), Qt::Key_Backtab);
    QCOMPARE(focusName(), QString("edtDS"));
    window_->CancelClick();
    BackToTheList();
}

// On a man's card Tab lands on "Мужской", and Space leaves him a man; an arrow chooses the
// other sex.
void TestPatientCardWindow::tabReachesOnlyTheCheckedSex() {
    BackToTheList();
    window_->ListPage()->SelectRow(data::RowFromID(Patients(), 1));
    QVERIFY(Waited(PatientCard(), &TPatientCard::cardShown,
                   [&] { QTest::keyClick(Grid(), Qt::Key_Return); }));
    auto* man = Field<QPushButton>(window_.get(), "btnSexM");
    auto* woman = Field<QPushButton>(window_.get(), "btnSexW");
    QVERIFY(man->isChecked());
    Field<QLineEdit>(window_.get(), "dedtDr")->setFocus();
    QTest::keyClick(Focus(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), man);
    QTest::keyClick(Focus(), Qt::Key_Space);
    QVERIFY(man->isChecked());
    QTest::keyClick(Focus(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Field<QComboBox>(window_.get(), "cbbRegion"));
    QTest::keyClick(Focus(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), man);
    QTest::keyClick(Focus(), Qt::Key_Left);
    QVERIFY(woman->isChecked());
    QCOMPARE(QApplication::focusWidget(), woman);
    window_->CancelClick();
    BackToTheList();
}

// In name order a new patient is no longer the last row: the list selects her all the same,
// and a change of order keeps the selected patient, not the row.
void TestPatientCardWindow::selectionFollowsThePatient() {
    BackToTheList();
    TfrmMenuSort* sort = window_->MenuSort();
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [&] { sort->btnOrderByFIO()->click(); }));
    QTest::keyClick(Grid(), Qt::Key_Insert);
    Card c;
    c.fam = "БОРИСОВА";
    Fill(window_.get(), c);
    auto* house = Field<QLineEdit>(window_.get(), "edtHouse");
    house->setFocus();
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded, [&] {
        QVERIFY(Saved(*PatientCard(), [&] { QTest::keyClick(house, Qt::Key_Return); }));
    }));
    QVERIFY(window_->ListPage()->CurrentRow() < Patients().RowCount());
    QCOMPARE(window_->CurrentPatientId(), NewestId());

    window_->ListPage()->SelectRow(data::RowFromID(Patients(), 2));
    QVERIFY(Waited(window_->ListPage(), &PatientListPage::listLoaded,
                   [&] { sort->btnOrderByNumber()->click(); }));
    QCOMPARE(window_->CurrentPatientId(), 2);
    server_->ExecSql("DELETE FROM Patients WHERE Fam = 'БОРИСОВА'");
    BackToTheList();
}

// The category box is as wide as its longest name.
void TestPatientCardWindow::longestCategoryIsShownWhole() {
    BackToTheList();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    ClickDiagnoseTab();
    auto* uchet = Field<QComboBox>(window_.get(), "cbbUchet");
    uchet->setCurrentIndex(uchet->findText(kLongCategory));
    QStyleOptionComboBox option;
    option.initFrom(uchet);
    option.currentText = uchet->currentText();
    const QRect text = uchet->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, uchet);
    QVERIFY2(text.width() >= uchet->fontMetrics().horizontalAdvance(kLongCategory),
             qPrintable(QString::number(text.width())));
    window_->CancelClick();
    BackToTheList();
}

QTEST_MAIN(TestPatientCardWindow)
#include "test_patient_card_window.moc"
