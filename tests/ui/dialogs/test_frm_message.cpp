/*
 * Exercises one shared message dialog in its error, login and question modes: size, centring,
 * title fit, keys and buttons, fading over the gray overlay, login fields, nested reports and
 * preset answers. ShowAndThen opens each modal showing and runs the test's action from inside its
 * event loop, once the dialog is visible and its fade-in has ended, so every check sees a settled
 * dialog. The dialog is built once in initTestCase and published through frmMessage, so the slots
 * share its state and their declared order matters. The rows' results read 1 for the confirming
 * answer, 2 for closing and 3 for the second answer.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/gray_out.h"
#include "ui/dialogs/title_label.h"

// The message dialog; its login form checks each attempt through the check it is given (here
// one that lets "ДЕМО" in with "DEMO", as the demo register does).
class TestFrmMessage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void modes_data();
    void modes();
    void titlesStayClearOfTheStripsRightEnd_data();
    void titlesStayClearOfTheStripsRightEnd();
    void keysAndButtons_data();
    void keysAndButtons();
    void fadesInOverTheOverlayAndOutBeforeReturning();
    void loginFieldsTakeCapitalsAndSwitchLayout();
    void wrongLoginShakesAndKeepsTheFields();
    void rightLoginConfirms();
    void presetAnswers();
    void reportsWhileOpenFollowAfterIt();
    void plainMessageGivesTheFocusBack();

private:
    // Shows the dialog and, once it is fully faded in, runs `act`; a watchdog ends a dialog
    // that the action left open.
    int ShowAndThen(TMsgType type, const QString& title, const QString& text,
                    const std::function<void()>& act, const QString& other = {});
    // Finds a descendant of the dialog by object name; the result is null when no child of that
    // type carries the name.
    template <typename T>
    T* Child(const char* name) {
        return dialog->findChild<T*>(name);
    }
    // Sends the key to whichever widget holds the focus, so it arrives where a user's key would.
    void Key(int key);

    // Owned here; the global frmMessage points at the same object while the tests run.
    std::unique_ptr<TfrmMessage> dialog;
    QStringList attempts;  // "name:password" as the check was asked
};

void TestFrmMessage::initTestCase() {
    dialog = std::make_unique<TfrmMessage>();
    frmMessage = dialog.get();
    // Every login attempt passes through this check, which records it before answering.
    dialog->SetLoginCheck([this](const QString& login, const QString& password,
                                 const TfrmMessage::LoginReply& reply) {
        attempts << login + ':' + password;
        // An empty reply accepts the attempt and any text refuses it, so only "ДЕМО" with "DEMO"
        // gets in.
        reply(login == "ДЕМО" && password == "DEMO" ? QString() : QString("refused"));
    });
}

void TestFrmMessage::cleanupTestCase() {
    // Cleared before the reset so the global never points at a destroyed dialog.
    frmMessage = nullptr;
    dialog.reset();
}

int TestFrmMessage::ShowAndThen(TMsgType type, const QString& title, const QString& text,
                                const std::function<void()>& act, const QString& other) {
    // Polls every 10 ms, which only happens while ShowModalForm below is spinning its modal loop.
    QTimer shown;
    connect(&shown, &QTimer::timeout, this, [&] {
        // Waits out both the appearance and the fade-in before acting.
        if (!dialog->isVisible() || effects::IsAnimating(dialog.get())) return;
        // Stopped before act because act may spin the event loop itself (QTRY macros, nested
        // showings), and a live timer would run act a second time.
        shown.stop();
        act();
    });
    shown.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After 15 s the dialog ends with 0, a result no row expects, so a showing left open fails its
    // comparison instead of blocking the run.
    connect(&watchdog, &QTimer::timeout, dialog.get(), [this] { dialog->done(0); });
    watchdog.start(15000);
    // Blocks until the dialog closes; both timers are destroyed on return and cannot fire into the
    // next showing.
    return dialog->ShowModalForm(type, title, text, {}, other);
}

void TestFrmMessage::Key(int key) {
    QWidget* focus = QApplication::focusWidget();
    // With nothing focused the key goes to the dialog itself.
    QTest::keyClick(focus ? focus : dialog.get(), Qt::Key(key));
}

void TestFrmMessage::modes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("localeShown");
    QTest::addColumn<QString>("textLabel");
    // The mode number doubles as the expected page of pcMessage, and each mode has its own fixed
    // size.
    QTest::newRow("error") << int(msgtError) << QSize(550, 190) << false << "lblError";
    // An empty label name skips the text check for the login page.
    QTest::newRow("login") << int(msgtLogin) << QSize(500, 360) << true << "";
    QTest::newRow("button") << int(msgtButton) << QSize(500, 280) << false << "lblMessage";
}

void TestFrmMessage::modes() {
    QFETCH(int, mode);
    QFETCH(QSize, size);
    QFETCH(bool, localeShown);
    QFETCH(QString, textLabel);
    const int result = ShowAndThen(TMsgType(mode), "Заголовок", "Текст сообщения", [&] {
        QCOMPARE(dialog->windowOpacity(), 1.0);
        QCOMPARE(dialog->size(), size);
        // Holds only while each TMsgType value equals the index of its page in the stack.
        QCOMPARE(Child<QStackedWidget>("pcMessage")->currentIndex(), mode);
        QCOMPARE(Child<QLabel>("lblInfo")->text(), QString("Заголовок"));
        QCOMPARE(Child<QLabel>("lblLocale")->isVisible(), localeShown);
        if (!textLabel.isEmpty())
            QCOMPARE(Child<QLabel>(textLabel.toLatin1())->text(), QString("Текст сообщения"));
        // The dialog sits centred on the primary screen with integer halving, e.g. a 1920×1080
        // screen and the 550×190 error size give (685, 445).
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(dialog->pos(), QPoint((screen.width() - size.width()) / 2,
                                       (screen.height() - size.height()) / 2));
        // Escape ends every mode with 2.
        Key(Qt::Key_Escape);
    });
    QCOMPARE(result, 2);
}

// The title is read in full, left of the layout indicator and the close button, smaller
// than designed where it must be.
void TestFrmMessage::titlesStayClearOfTheStripsRightEnd_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::newRow("deletion") << int(msgtButton) << "Удаление записи";
    QTest::newRow("login") << int(msgtLogin) << "Авторизация";
    QTest::newRow("error") << int(msgtError) << "Ошибка!";
}

void TestFrmMessage::titlesStayClearOfTheStripsRightEnd() {
    QFETCH(int, mode);
    QFETCH(QString, title);
    ShowAndThen(TMsgType(mode), title, "Текст", [&] {
        auto* label = Child<TitleLabel>("lblInfo");
        QWidget* rightEnd =
            mode == msgtLogin ? Child<QWidget>("lblLocale") : Child<QWidget>("pnlCloseHolder");
        QVERIFY(label->geometry().right() < rightEnd->geometry().left());
        const QFont shown = label->ShownFont();
        // Integer arithmetic makes this floor 24 pixels; the shown font may shrink, but not below
        // it.
        QVERIFY(QFontInfo(shown).pixelSize() >= 37 * 2 / 3);
        // The whole title fits between the indents on both sides, so nothing is cut off.
        QVERIFY(QFontMetrics(shown).horizontalAdvance(title) <=
                label->contentsRect().width() - 2 * label->indent());
        Key(Qt::Key_Escape);
    });
}

void TestFrmMessage::keysAndButtons_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    // Enter answers 1 on a question but 2 on an error, which has no confirming answer.
    QTest::newRow("error, Enter") << int(msgtError) << "Enter" << 2;
    QTest::newRow("error, close button") << int(msgtError) << "btnClose" << 2;
    QTest::newRow("question, Enter") << int(msgtButton) << "Enter" << 1;
    QTest::newRow("question, delete button") << int(msgtButton) << "btnDelete" << 1;
    QTest::newRow("question, Esc") << int(msgtButton) << "Esc" << 2;
    QTest::newRow("question, close button") << int(msgtButton) << "btnClose" << 2;
    QTest::newRow("question, second answer") << int(msgtButton) << "btnOther" << 3;
    QTest::newRow("question, second answer's letter") << int(msgtButton) << "letter" << 3;
    QTest::newRow("login, close button") << int(msgtLogin) << "btnClose" << 2;
    QTest::newRow("window system close") << int(msgtButton) << "close" << 2;
}

void TestFrmMessage::keysAndButtons() {
    QFETCH(int, mode);
    QFETCH(QString, action);
    QFETCH(int, result);
    // Only the rows that use the second answer supply its text, so all other rows also check that
    // it stays hidden.
    const QString other =
        action == "btnOther" || action == "letter" ? QString("Не сохранять") : QString();
    const int got = ShowAndThen(
        TMsgType(mode), "Удаление", "Удалить запись?",
        [&] {
            // The second answer shows only when asked for.
            QCOMPARE(Child<QWidget>("pnlOtherHolder")->isVisible(), !other.isEmpty());
            if (action == "Enter") Key(Qt::Key_Return);
            if (action == "Esc") Key(Qt::Key_Escape);
            if (action == "close") dialog->close();
            if (action == "letter") {
                // The event carries the key code Y but the text "н", the first letter of "Не
                // сохранять"; the row expects that answer's result, 3.
                QTest::sendKeyEvent(QTest::Click, dialog.get(), Qt::Key_Y, QString("н"),
                                    Qt::NoModifier);
            }
            if (action.startsWith("btn"))
                QTest::mouseClick(Child<QPushButton>(action.toLatin1()), Qt::LeftButton);
        },
        other);
    QCOMPARE(got, result);
}

void TestFrmMessage::fadesInOverTheOverlayAndOutBeforeReturning() {
    // The previous showings have faded out fully, leaving the opacity at zero.
    QCOMPARE(dialog->windowOpacity(), 0.0);
    bool overlaid = false;
    const int result = ShowAndThen(msgtError, "Ошибка!", "Текст", [&] {
        // Recorded here and checked after return, since a failed QVERIFY inside act would only
        // leave the lambda.
        overlaid = effects::GrayOutWindows().size() == QGuiApplication::screens().size();
        Key(Qt::Key_Escape);
        // The dialog stays until its fade-out has finished.
        QVERIFY(dialog->isVisible());
        QVERIFY(effects::IsAnimating(dialog.get()));
    });
    QCOMPARE(result, 2);
    QVERIFY(overlaid);
    // Once ShowModalForm has returned, the dialog is hidden at zero opacity and every overlay is
    // gone.
    QCOMPARE(dialog->windowOpacity(), 0.0);
    QVERIFY(effects::GrayOutWindows().isEmpty());
    QVERIFY(!dialog->isVisible());
}

void TestFrmMessage::loginFieldsTakeCapitalsAndSwitchLayout() {
    auto* login = Child<QLineEdit>("edtLogin");
    auto* password = Child<QLineEdit>("edtPassword");
    auto* locale = Child<QLabel>("lblLocale");
    const int result = ShowAndThen(msgtLogin, "Авторизация", "", [&] {
        // The login field takes the focus as the page opens.
        QCOMPARE(QApplication::focusWidget(), login);
        // The indicator follows the focused field: РУ for the login, EN for the password.
        QCOMPARE(locale->text(), QString("РУ"));
        QTest::keyClicks(login, "abc");
        // Text inserted without key events is capitalised as well.
        login->insert("где");
        QCOMPARE(login->text(), QString("ABCГДЕ"));
        password->setFocus();
        QCOMPARE(locale->text(), QString("EN"));
        QTest::keyClicks(password, "pass");
        QCOMPARE(password->text(), QString("PASS"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        Key(Qt::Key_Escape);
    });
    QCOMPARE(result, 2);
    // A second showing starts with empty fields.
    ShowAndThen(msgtLogin, "Авторизация", "", [&] {
        QVERIFY(login->text().isEmpty() && password->text().isEmpty());
        Key(Qt::Key_Escape);
    });
}

void TestFrmMessage::wrongLoginShakesAndKeepsTheFields() {
    auto* login = Child<QLineEdit>("edtLogin");
    auto* password = Child<QLineEdit>("edtPassword");
    int shakes = 0;
    const int result = ShowAndThen(msgtLogin, "Авторизация", "", [&] {
        const QPoint place = dialog->pos();
        // Both fields empty, then a wrong password: each attempt is refused with a shake.
        for (const QString& typed : {QString(), QString("wrong")}) {
            password->setText(typed);
            if (!typed.isEmpty()) login->setText("ДЕМО");
            Key(Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            // Adds 1 only when a shake started right after Enter, so two refusals with shakes give
            // 2.
            shakes += effects::IsAnimating(dialog.get());
            QTRY_VERIFY(!effects::IsAnimating(dialog.get()));
            // The shake returns the dialog to exactly where it stood.
            QCOMPARE(dialog->pos(), place);
        }
        QCOMPARE(login->text(), QString("ДЕМО"));
        // The field capitalises text set by setText too, so the check saw "WRONG".
        QCOMPARE(password->text(), QString("WRONG"));
        Key(Qt::Key_Escape);
    });
    QCOMPARE(result, 2);
    QCOMPARE(shakes, 2);
    // The check records login and password joined by a colon, so the two empty fields appear as
    // ":".
    QCOMPARE(attempts.mid(attempts.size() - 2), (QStringList{":", "ДЕМО:WRONG"}));
}

void TestFrmMessage::rightLoginConfirms() {
    const int result = ShowAndThen(msgtLogin, "Авторизация", "", [&] {
        // Lowercase input is capitalised to "ДЕМО" before the check sees it.
        Child<QLineEdit>("edtLogin")->insert("демо");
        Child<QLineEdit>("edtPassword")->setFocus();
        QTest::keyClicks(Child<QLineEdit>("edtPassword"), "demo");
        // The keypad Enter confirms just as Return does in the other tests.
        Key(Qt::Key_Enter);
    });
    QCOMPARE(result, 1);
    QCOMPARE(attempts.last(), QString("ДЕМО:DEMO"));
}

// Work that ends in the background while the clerk answers a question: its error follows
// the open dialog, a second question is not asked over it and counts as declined.
void TestFrmMessage::reportsWhileOpenFollowAfterIt() {
    int nested = -1, question = -1;
    const int result = ShowAndThen(msgtButton, "Удаление записи", "Удалить?", [&] {
        // Called while the dialog is already open: both calls return 2 at once without replacing
        // the outer message.
        nested = dialog->ShowModalForm(msgtError, "Ошибка!", "Нет связи");
        question = dialog->ShowModalForm(msgtButton, "Дубликат?", "Сохранить все равно?");
        // The outer question is still on show after both nested calls.
        QCOMPARE(Child<QLabel>("lblMessage")->text(), QString("Удалить?"));
        Key(Qt::Key_Return);
    });
    QCOMPARE(result, 1);
    QCOMPARE(nested, 2);
    QCOMPARE(question, 2);
    // Filled by the timer below, which reads each follow-up's text and closes it with Escape.
    QStringList followed;  // what the dialog showed afterwards, each closed with Esc
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (!dialog->isVisible() || effects::IsAnimating(dialog.get())) return;
        followed
            << Child<QLabel>(dialog->MsgType() == msgtError ? "lblError" : "lblMessage")->text();
        Key(Qt::Key_Escape);
    });
    answer.start(10);
    QTRY_COMPARE(followed, QStringList{"Нет связи"});
    // Gives a dropped question time to appear before the list is checked again.
    QTest::qWait(100);
    QCOMPARE(followed, QStringList{"Нет связи"});  // the question was not asked afterwards
}

// The next key after the platform's message box goes where it went before the box.
void TestFrmMessage::plainMessageGivesTheFocusBack() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // Setting the focus only sticks once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [] {
        // Escapes whatever modal box is up; the box is only reachable through the application
        // while ShowPlainMessage blocks.
        QWidget* box = QApplication::activeModalWidget();
        if (box && box->isVisible()) QTest::keyClick(box, Qt::Key_Escape);
    });
    answer.start(20);
    ShowPlainMessage(&window, "Файл сохранен");
    answer.stop();
    // Activation comes back asynchronously, hence the retrying comparison before the focus check.
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    QCOMPARE(QApplication::focusWidget(), edit);
}

void TestFrmMessage::presetAnswers() {
    // Clears the record of earlier showings, so the list below holds only this test's messages.
    TfrmMessage::ClearShownMessages();
    // Queued answers are handed out in order instead of showing the dialog: the plain message
    // consumes none, since the next two calls still get 1 and then 2.
    TfrmMessage::PresetAnswers({1, 2});
    ShowPlainMessage(nullptr, "Выгрузка завершена");
    QCOMPARE(dialog->ShowModalForm(msgtButton, "Удаление", "Удалить?"), 1);
    QCOMPARE(dialog->ShowModalForm(msgtError, "Ошибка!", "Нет связи"), 2);
    // No showing ever made the dialog visible.
    QVERIFY(!dialog->isVisible());
    // All three messages are recorded in order, the plain message first.
    const QList<TfrmMessage::Shown> shown = TfrmMessage::ShownMessages();
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[0].text, QString("Выгрузка завершена"));
    QCOMPARE(shown[1].type, msgtButton);
    QCOMPARE(shown[2].title, QString("Ошибка!"));
    QCOMPARE(shown[2].text, QString("Нет связи"));
    TfrmMessage::ClearShownMessages();
    QVERIFY(TfrmMessage::ShownMessages().isEmpty());
}

QTEST_MAIN(TestFrmMessage)
#include "test_frm_message.moc"
