// The main window frame against the demo register, logged in as "ДЕМО".
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <atomic>

#include "data/register_session.h"
#include "tests/ui/demo_register.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/youtube_progress.h"
#include "ui/main/frm_main.h"
#include "ui/main/patient_card.h"
#include "ui/main/patient_list_page.h"
#include "ui/main/patients_model.h"
#include "ui/main/statistics_page.h"

namespace {

// Drives one main window per test against a demo register that is started once, with one logged-in
// session shared by every window and one message dialog installed as the global frmMessage. init
// builds, shows and activates a fresh TfrmMain. cleanup fails any test that left a recorded
// message uncleared, then destroys the window. Child, Color, VisibleTabs, Key and WaitForRest read
// the window by object name and send keys to whatever holds focus. That lets each check follow the
// frame through its menu slides, operation pages and fades. The colour constants are the panel
// colours expected at rest and during an operation.
const QColor kGrey(240, 240, 240);
const QColor kLightYellow(255, 255, 225);
const QColor kRed(255, 21, 21);
const QColor kOrange(255, 128, 0);
const QColor kGreen(128, 255, 0);

// Whether a widget has been painted.
class PaintSeen : public QObject {
public:
    // Watches the widget by installing itself as its event filter; the widget does not become its
    // parent.
    explicit PaintSeen(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Latches: once a Paint event has passed, painted stays true, and returning false lets
        // every event, paint included, go on to the widget.
        painted = painted || event->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace

class TestFrmMain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void frameAtStart();
    void cardListsWaitForTheFirstPaintOfTheList();
    void cardOpensWhileTheListLoads();
    void anOrganisationsUserHasNoChoiceOfOrganisation();
    void menuTogglesOnlyAtRest();
    void operations_data();
    void operations();
    void escapeClosesTheMenuFirst();
    void escapeInTheSearchBoxStaysOnTheList();
    void enterOpensTheHighlightedMatch();
    void functionKeys();
    void cardKeys();
    void statisticsTextRestsWhileTheMenuSlides();
    void aboutAndHelpPages();
    void closeFadesOut();

private:
    // Looks up a descendant of the current window by object name and type; it returns null when
    // none matches.
    template <typename T = QWidget>
    T* Child(const char* name) const {
        return window->findChild<T*>(name);
    }
    // Colour of a named panel as effects::PanelColor reports it, compared in the tests against the
    // k* constants.
    QColor Color(const char* panel) const { return effects::PanelColor(Child(panel)); }
    QStringList VisibleTabs() const;
    // The page shown in the window's page control; tests compare it with the tsList, tsData or
    // tsStatistics child.
    QWidget* CurrentPage() const { return window->pcMain()->currentWidget(); }
    void Key(int key);
    void WaitForRest();

    // Members are destroyed in reverse order, so the window goes before the dialog, the session
    // and the demo register it uses.
    testsupport::DemoRegister demo;
    std::unique_ptr<data::RegisterSession> session;
    std::unique_ptr<TfrmMessage> message;
    std::unique_ptr<TfrmMain> window;
};

void TestFrmMain::initTestCase() {
    // The demo register is started once for the whole run, not per test.
    QVERIFY(demo.Start());
    data::ServerLink link({});  // config.xml points at the demo register
    QVERIFY(link.Connect());
    // Every window built in init uses this one session.
    session = link.LogIn("ДЕМО", "DEMO");
    QVERIFY(session);
    message = std::make_unique<TfrmMessage>();
    // frmMessage is the global dialog the frame and its pages use; it points at this owned
    // instance until cleanupTestCase clears it.
    frmMessage = message.get();
}

void TestFrmMain::init() {
    // Empties the message record so that cleanup counts only the messages of the coming test.
    TfrmMessage::ClearShownMessages();
    window = std::make_unique<TfrmMain>(*session);
    window->show();
    window->activateWindow();
    // Keys are sent to the focused widget, so no test starts before the window is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestFrmMain::cleanup() {
    // No page may have shown a message the test did not expect.
    QCOMPARE(TfrmMessage::ShownMessages().size(), 0);
    // A failing QCOMPARE returns before this reset; the next init's make_unique then replaces the
    // old window.
    window.reset();
}

void TestFrmMain::cleanupTestCase() {
    // The global pointer is cleared before the dialog it names is deleted, then the session goes,
    // and the demo server last.
    frmMessage = nullptr;
    message.reset();
    session.reset();
    demo.server.reset();
}

// Captions of the shown tabs in tab order; hidden tabs are skipped, so a list holding only
// "Список" means the patient list is the one page offered.
QStringList TestFrmMain::VisibleTabs() const {
    QStringList captions;
    QTabWidget* tabs = window->pcMain();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabVisible(i)) captions << tabs->tabText(i);
    return captions;
}

void TestFrmMain::Key(int key) {
    // Sends the key to the focused widget when it belongs to this window, otherwise to the window
    // itself, so keys land where a keyboard would send them.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == window.get() ? focus : window.get(), Qt::Key(key));
}

// Polls until none of the menu, the title, close and save holders or the progress bar is
// animating; each QTRY_VERIFY can time out and fail on its own.
void TestFrmMain::WaitForRest() {
    for (const char* name :
         {"pnlMenu", "pnlTitle", "pnlCloseHolder", "pnlSaveHolder", "pbProgress"})
        QTRY_VERIFY(!effects::IsAnimating(Child(name)));
}

void TestFrmMain::frameAtStart() {
    QCOMPARE(window->size(), QSize(900, 600));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(window->windowTitle(), QString("Велорум v1.4"));
    QCOMPARE(frmMessage->windowTitle(), QString("Велорум v1.4"));
    QCOMPARE(Child<QLabel>("lblInfo")->text(), QString("Велорум v1.4"));
    // A fresh window starts in mantMO, the mode of the patient list.
    QCOMPARE(window->ManType(), mantMO);
    QCOMPARE(window->pcMain()->tabPosition(), QTabWidget::South);
    QStringList all;
    for (int i = 0; i < window->pcMain()->count(); ++i) all << window->pcMain()->tabText(i);
    QCOMPARE(all, QStringList({"Список", "Данные", "Диагноз", "История", "Настройки", "О программе",
                               "Статистика", "Помощь"}));
    // Of the eight pages only the list is shown at start.
    QCOMPARE(VisibleTabs(), QStringList{"Список"});
    QCOMPARE(CurrentPage(), Child("tsList"));
    // Focus starts on the patient grid, so typed keys reach the list.
    QCOMPARE(QApplication::focusWidget(), window->ListPage()->dgPatients());
    QVERIFY(window->MenuFullyHidden());
    // The 320-wide menu is parked at x 900, just past the right edge of the 900-wide window;
    // shown, it slides in to a left of 570.
    QCOMPARE(Child("pnlMenu")->geometry(), QRect(900, 0, 320, 495));
    QCOMPARE(window->MenuShownLeft(), 570);
    QVERIFY(!Child("pnlSaveHolder")->isVisible());
    QCOMPARE(Child<QPushButton>("btnClose")->text(), QString("Закрыть"));
    QCOMPARE(Color("pnlTitle"), kGrey);
    QCOMPARE(Color("pnlCloseHolder"), kRed);
    TYoutubeProgress* bar = window->Progress();
    QCOMPARE(bar->parentWidget(), window.get());
    // The bar is 5 pixels high at y 564 inside the 600-high window; after an operation the
    // operations test finds it at y 600.
    QCOMPARE(bar->geometry(), QRect(5, 564, 600, 5));
    QCOMPARE(bar->Color(), QColor(184, 12, 12));
    QCOMPARE(bar->Position(), 0);
    QCOMPARE(bar->Speed(), msFast);
    QCOMPARE(bar->Mode(), pmNormal);
    // Top edge of each menu button; every one is 290 by 50 at x 15.
    const QList<std::pair<const char*, int>> menu{{"btnMenuClose", 8}, {"btnStatistics", 87},
                                                  {"btnHelp", 143},    {"btnExport", 199},
                                                  {"btnAbout", 255},   {"btnSetting", 427}};
    for (const auto& [name, top] : menu) QCOMPARE(Child(name)->geometry(), QRect(15, top, 290, 50));
}

// The card's value lists read the whole register, so the patient list is shown first.
void TestFrmMain::cardListsWaitForTheFirstPaintOfTheList() {
    // Replaces the window init showed with one not yet shown, so nothing of it has been painted.
    window = std::make_unique<TfrmMain>(*session);
    auto* surnames = Child<QComboBox>("cbbFam");
    QTest::qWait(50);
    // After 50 ms without a show the surname list is still empty.
    QCOMPARE(surnames->count(), 0);

    // Filters the grid's viewport, where the table's cells are painted.
    PaintSeen grid(window->ListPage()->dgPatients()->viewport());
    bool paintedFirst = false;
    // Records whether the grid had painted by the time a surname row arrived; the OR keeps it true
    // for later rows.
    connect(surnames->model(), &QAbstractItemModel::rowsInserted, this,
            [&] { paintedFirst = paintedFirst || grid.painted; });
    window->show();
    QTRY_VERIFY(surnames->count() > 0);
    QVERIFY(paintedFirst);
    QVERIFY(surnames->findText("ИВАНОВ") >= 0);
}

// The list's reads (the whole list, the card's value lists) may take seconds on a large
// register: a card opened meanwhile does not wait for them. The list's worker is held busy
// here until the card has shown.
void TestFrmMain::cardOpensWhileTheListLoads() {
    // Waits for the first load to finish, so the blocking job below is the only work the list's
    // worker holds.
    QTRY_VERIFY(window->ListPage()->PatientsTable() && !window->ListPage()->LoadPending());
    std::atomic<bool> release = false;
    // Queues a job that spins until release is set; the empty result handler ignores the 0 it
    // returns.
    session->ListWorker().Run(
        this,
        [&release](data::PatientStore&) {
            while (!release) QThread::msleep(5);
            return 0;
        },
        [](int) {});
    // This reload queues behind the blocker, so LoadPending stays true while the card opens.
    window->LoadPatientList();
    QSignalSpy shown(window->Card(), &TPatientCard::cardShown);
    QTest::keyClick(window->ListPage()->dgPatients(), Qt::Key_Return);
    // LoadPending is read before the worker is released, so this proves the card showed while the
    // list still waited.
    const bool cardFirst = shown.wait(5000) && window->ListPage()->LoadPending();
    // Released before the QVERIFY, so a failure does not return while the job still spins on a
    // flag local to this test.
    release = true;
    QVERIFY(cardFirst);
    QCOMPARE(CurrentPage()->objectName(), QString("tsData"));
    QTRY_VERIFY(!window->ListPage()->LoadPending());
    // Closes the card so that cleanup starts from the list.
    window->CancelClick();
}

// It reads its own patients only: there is nothing to choose.
void TestFrmMain::anOrganisationsUserHasNoChoiceOfOrganisation() {
    // The visibility check is made only after the list has loaded.
    QTRY_VERIFY(window->ListPage()->PatientsTable() && !window->ListPage()->LoadPending());
    QVERIFY(!Child<QComboBox>("cbbOrganisation")->isVisible());
}

void TestFrmMain::menuTogglesOnlyAtRest() {
    QAbstractButton* btnMenu = window->ListPage()->btnMenu();
    // A click on the menu button checks it and starts the slide in.
    QTest::mouseClick(btnMenu, Qt::LeftButton);
    QVERIFY(btnMenu->isChecked());
    QTRY_VERIFY(!window->MenuFullyHidden());
    // btnMenuClick during the slide is ignored, so the menu still arrives fully shown.
    window->btnMenuClick();  // in motion: ignored
    QTRY_VERIFY(window->MenuFullyShown());
    // The 50 ms wait shows the ignored click queued no slide back.
    QTest::qWait(50);
    QVERIFY(window->MenuFullyShown());
    // The menu's own close button unchecks the menu button as well.
    QTest::mouseClick(Child<QAbstractButton>("btnMenuClose"), Qt::LeftButton);
    QVERIFY(!btnMenu->isChecked());
    QTRY_VERIFY(window->MenuFullyHidden());

    // HideMenu has no rest rule: it turns an opening menu round.
    window->btnMenuClick();
    QTRY_VERIFY(!window->MenuFullyHidden());
    window->HideMenu();
    QTRY_VERIFY(window->MenuFullyHidden());
    QVERIFY(!btnMenu->isChecked());
}

// One row per menu button: the mode it sets, the caption in lblInfo, the single tab it shows and
// whether the Save holder appears, which only settings has.
void TestFrmMain::operations_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("manType");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<bool>("save");
    QTest::newRow("about") << "btnAbout" << int(mantAbout) << "О программе"
                           << "О программе" << false;
    QTest::newRow("help") << "btnHelp" << int(mantHelp) << "Помощь по программе"
                          << "Помощь" << false;
    QTest::newRow("settings") << "btnSetting" << int(mantSetting) << "Настройки"
                              << "Настройки" << true;
    QTest::newRow("statistics") << "btnStatistics" << int(mantStats) << "Статистика"
                                << "Статистика" << false;
}

void TestFrmMain::operations() {
    QFETCH(QString, button);
    QFETCH(int, manType);
    QFETCH(QString, title);
    QFETCH(QString, tab);
    QFETCH(bool, save);
    window->btnMenuClick();
    // The menu is waited for in full before its button is clicked.
    QTRY_VERIFY(window->MenuFullyShown());
    // Button names are ASCII, so toLatin1 yields the object name findChild takes.
    QTest::mouseClick(Child<QAbstractButton>(button.toLatin1()), Qt::LeftButton);
    // Mode, tab, caption, close caption and Save change at the click, before any animation ends.
    QCOMPARE(int(window->ManType()), manType);
    QCOMPARE(VisibleTabs(), QStringList{tab});
    QCOMPARE(window->pcMain()->tabText(window->pcMain()->currentIndex()), tab);
    QCOMPARE(Child<QLabel>("lblInfo")->text(), title);
    QCOMPARE(Child<QPushButton>("btnClose")->text(), QString("Отмена"));
    QCOMPARE(Child("pnlSaveHolder")->isVisible(), save);
    QCOMPARE(Child("btnSave")->isEnabled(), save);
    // The menu slides out and the panels fade to the operation colours only after the animations
    // finish.
    WaitForRest();
    QVERIFY(window->MenuFullyHidden());
    QCOMPARE(Color("pnlTitle"), kLightYellow);
    QCOMPARE(Color("pnlCloseHolder"), kOrange);
    if (save) QCOMPARE(Color("pnlSaveHolder"), kGreen);

    // Cancel: back to the list; Save goes disabled at once and hides after its fade.
    QTest::mouseClick(Child<QAbstractButton>("btnClose"), Qt::LeftButton);
    QCOMPARE(VisibleTabs(), QStringList{"Список"});
    QCOMPARE(CurrentPage(), Child("tsList"));
    QCOMPARE(Child<QLabel>("lblInfo")->text(), QString("Велорум v1.4"));
    QCOMPARE(Child<QPushButton>("btnClose")->text(), QString("Закрыть"));
    QVERIFY(!Child("btnSave")->isEnabled());
    // Right after Cancel the Save holder of the settings page is still visible while it fades.
    QCOMPARE(Child("pnlSaveHolder")->isVisible(), save);
    QCOMPARE(int(window->ManType()), manType);  // kept until the next operation
    WaitForRest();
    QVERIFY(!Child("pnlSaveHolder")->isVisible());
    QCOMPARE(Color("pnlTitle"), kGrey);
    QCOMPARE(Color("pnlCloseHolder"), kRed);
    // The progress bar lies at y 600, the window's bottom edge.
    QCOMPARE(window->Progress()->y(), 600);
    QVERIFY(window->isVisible());  // the close button closes only from the list
}

void TestFrmMain::escapeClosesTheMenuFirst() {
    window->btnMenuClick();
    QTRY_VERIFY(window->MenuFullyShown());
    // The first Escape only closes the open menu.
    Key(Qt::Key_Escape);
    QTRY_VERIFY(window->MenuFullyHidden());
    QCOMPARE(CurrentPage(), Child("tsList"));
    // A second Escape on the list changes nothing: the list stays and the mode stays mantMO.
    Key(Qt::Key_Escape);
    QCOMPARE(CurrentPage(), Child("tsList"));
    QCOMPARE(window->ManType(), mantMO);
}

void TestFrmMain::escapeInTheSearchBoxStaysOnTheList() {
    QLineEdit* search = window->ListPage()->edtSearch();
    // A digit typed on the grid moves focus to the search box and shows it.
    QTest::keyClick(window->ListPage()->dgPatients(), Qt::Key_1);
    QTRY_COMPARE(QApplication::focusWidget(), search);
    QTRY_VERIFY(window->ListPage()->SearchShown());
    // Escape in the search box hands focus back to the grid without leaving the list.
    Key(Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), window->ListPage()->dgPatients());
    QCOMPARE(CurrentPage(), Child("tsList"));
    QCOMPARE(window->ManType(), mantMO);
}

// Down moves to the second of the patients the search lists; Enter opens that one's card.
void TestFrmMain::enterOpensTheHighlightedMatch() {
    PatientListPage* list = window->ListPage();
    // Rows and an idle load are needed so that the search has patients to match.
    QTRY_VERIFY(list->PatientsGridModel()->rowCount() > 0 && !list->LoadPending());
    // Released where the focus is by then, as a keyboard does.
    QTest::sendKeyEvent(QTest::Press, list->dgPatients(), Qt::Key_unknown, QString("и"),
                        Qt::NoModifier);
    QTRY_COMPARE(QApplication::focusWidget(), list->edtSearch());
    QTest::sendKeyEvent(QTest::Release, list->edtSearch(), Qt::Key_unknown, QString("и"),
                        Qt::NoModifier);
    // At least two matches are needed for Down to reach a second one.
    QTRY_VERIFY(!list->SearchPending() && list->lstMatches()->count() >= 2);
    QVERIFY(list->lstMatches()->isVisible());
    // Each match line starts with the patient's id before the first space; a line beginning "17 "
    // gives 17.
    const qlonglong second =
        list->lstMatches()->item(1)->text().section(QLatin1Char(' '), 0, 0).toLongLong();
    Key(Qt::Key_Down);
    // Down in the search box makes the second match the list's current patient at once.
    QCOMPARE(list->CurrentPatientId(), std::optional<int64_t>(second));
    Key(Qt::Key_Return);
    // Enter opens that patient's card for editing; the current patient stays the same.
    QTRY_COMPARE(window->ManType(), mantEdit);
    QCOMPARE(list->CurrentPatientId(), std::optional<int64_t>(second));
    // Escape leaves the untouched card without a question.
    Key(Qt::Key_Escape);
    QTRY_COMPARE(CurrentPage(), Child("tsList"));
    WaitForRest();
}

void TestFrmMain::functionKeys() {
    // F1 from the list opens the help page alone.
    Key(Qt::Key_F1);
    QCOMPARE(window->ManType(), mantHelp);
    QCOMPARE(VisibleTabs(), QStringList{"Помощь"});
    Key(Qt::Key_F1);      // only from the list
    Key(Qt::Key_Return);  // does nothing on the help page
    QCOMPARE(window->ManType(), mantHelp);
    Key(Qt::Key_Escape);
    QCOMPARE(CurrentPage(), Child("tsList"));

    // F2 from an untouched card closes it: no half-working card stays behind the statistics.
    Key(Qt::Key_Insert);
    QCOMPARE(window->ManType(), mantAdd);
    QCOMPARE(VisibleTabs(), QStringList({"Данные", "Диагноз"}));
    QCOMPARE(CurrentPage(), Child("tsData"));
    Key(Qt::Key_F2);
    QCOMPARE(window->ManType(), mantStats);
    QCOMPARE(VisibleTabs(), QStringList({"Статистика"}));
    QCOMPARE(CurrentPage(), Child("tsStatistics"));
    // Enter on the statistics page does nothing either.
    Key(Qt::Key_Return);
    QCOMPARE(CurrentPage(), Child("tsStatistics"));
    Key(Qt::Key_Escape);
    QCOMPARE(VisibleTabs(), QStringList{"Список"});
    WaitForRest();
}

void TestFrmMain::cardKeys() {
    Key(Qt::Key_Insert);
    QCOMPARE(window->ManType(), mantAdd);
    QCOMPARE(Child<QLabel>("lblInfo")->text(), QString("Добавление данных"));
    QVERIFY(Child("pnlSaveHolder")->isVisible());
    // Enter on an empty card saves, which the card refuses with its message.
    TfrmMessage::PresetAnswers({2});
    QSignalSpy saved(window->Card(), &TPatientCard::saveFinished);
    Key(Qt::Key_Return);
    // Waits for saveFinished, since the save reports after the key press returns.
    QVERIFY(saved.wait());
    QCOMPARE(TfrmMessage::ShownMessages().size(), 1);
    QCOMPARE(TfrmMessage::ShownMessages()[0].text, QString("Все поля должны быть верно заполнены"));
    // Cleared once checked, so that cleanup finds no message left.
    TfrmMessage::ClearShownMessages();
    QCOMPARE(CurrentPage(), Child("tsData"));
    // Escape closes a card left as it was shown without a question.
    Key(Qt::Key_Escape);
    QCOMPARE(CurrentPage(), Child("tsList"));
    WaitForRest();
}

void TestFrmMain::statisticsTextRestsWhileTheMenuSlides() {
    // F2 from the list opens statistics; the wait lets its slides end first.
    Key(Qt::Key_F2);
    WaitForRest();
    QWidget* text = window->Statistics()->mStatistics();
    window->btnMenuClick();
    QTRY_VERIFY(window->MenuFullyShown());
    // A second hide replaces the first slide before it finishes; the text still resumes.
    window->HideMenu();
    // The statistics text stops updating as soon as the hide slide starts.
    QVERIFY(!text->updatesEnabled());
    QTest::qWait(50);
    // This second hide comes 50 ms into the first slide.
    window->HideMenu();
    QTRY_VERIFY(window->MenuFullyHidden());
    // Updates come back once the menu is fully hidden.
    QTRY_VERIFY(text->updatesEnabled());
    Key(Qt::Key_Escape);
    WaitForRest();
}

void TestFrmMain::aboutAndHelpPages() {
    QCOMPARE(Child<QLabel>("lblPO")->text(), QString("Велорум v1.4"));
    const QStringList help = Child<QLabel>("lblHelp")->text().split('\n');
    // The help text has 23 lines, and the one at index 4 is empty.
    QCOMPARE(help.size(), 23);
    QCOMPARE(help[1], QString("  1) нажмите клавишу \"стрелка влево\""));
    QCOMPARE(help[4], QString());
    QCOMPARE(help[22], QString("При сохранении правильно заполненные поля обрамляются зеленым "
                               "цветом, а неправильно красным."));
    // Every key the window and the card answer to is named.
    const QString keys = help.join('\n');
    // QVERIFY2 names in its message the key the text lacks.
    for (const char* key :
         {"Esc -", "Enter -", "Insert -", "Delete -", "F1 -", "F2 -", "# и номер",
          "Tab / Shift+Tab -", "Ctrl+Tab", "стрелка влево / вправо", "Alt+стрелка вниз"})
        QVERIFY2(keys.contains(QString::fromUtf8(key)), key);
    // Only the start of the search example is fixed; the rest of that line is not checked.
    QVERIFY(
        help[6].startsWith("Поиск по ФИО идет путем написания через пробел, к примеру "
                           "написав "));
}

void TestFrmMain::closeFadesOut() {
    QSignalSpy closed(window.get(), &TfrmMain::closed);
    QTest::mouseClick(Child<QAbstractButton>("btnClose"), Qt::LeftButton);
    // The window stays visible right after the click, since it fades out first.
    QVERIFY(window->isVisible());
    // closed is emitted once, when the fade has reached opacity 0 and the window is hidden.
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(window->windowOpacity(), 0.0);
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(TestFrmMain)
#include "test_frm_main.moc"
