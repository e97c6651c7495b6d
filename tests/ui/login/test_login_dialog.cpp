// The login dialog against the demo register (user "ДЕМО", password "DEMO", organisation 1),
// typed into the real dialog: a refused attempt shakes it and keeps it open, the right one
// gives the organisation's session, closing it gives none.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <functional>
#include <memory>

#include "tests/ui/demo_register.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/frm_message.h"
#include "ui/login/login_dialog.h"

class TestLoginDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedThenAcceptedGivesTheSession();
    void closedGivesNoSession();
    void staysResponsiveWhileTheServerAnswers();
    void throttledAttemptsSayHowLongToWait();

private:
    // Runs the dialog, and `act` once it has faded in.
    std::unique_ptr<data::RegisterSession> LogIn(const std::function<void()>& act);
    void Key(int key) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : dialog_.get(), Qt::Key(key));
    }

    testsupport::DemoRegister demo_;
    std::unique_ptr<data::ServerLink> link_;
    std::unique_ptr<TfrmMessage> dialog_;
};

void TestLoginDialog::initTestCase() {
    QVERIFY(demo_.Start());
    link_ = std::make_unique<data::ServerLink>(data::InstallationSettings{});
    QVERIFY(link_->Connect());
    dialog_ = std::make_unique<TfrmMessage>();
}

void TestLoginDialog::cleanupTestCase() {
    dialog_.reset();
    link_.reset();
    demo_.server.reset();
}

std::unique_ptr<data::RegisterSession> TestLoginDialog::LogIn(const std::function<void()>& act) {
    QTimer shown;
    connect(&shown, &QTimer::timeout, this, [&] {
        if (!dialog_->isVisible() || effects::IsAnimating(dialog_.get())) return;
        shown.stop();
        act();
    });
    shown.start(10);
    return LoginDialog(*dialog_, *link_).Exec();
}

void TestLoginDialog::refusedThenAcceptedGivesTheSession() {
    bool shook = false;
    auto session = LogIn([&] {
        dialog_->findChild<QLineEdit*>("edtLogin")->insert("демо");
        dialog_->findChild<QLineEdit*>("edtPassword")->insert("wrong");
        Key(Qt::Key_Return);
        QVERIFY(dialog_->isVisible());
        QTRY_COMPARE(dialog_->findChild<QLabel*>("lblLoginRefusal")->text(),
                     QString("Неверное имя пользователя или пароль"));
        shook = effects::IsAnimating(dialog_.get());
        QTRY_VERIFY(!effects::IsAnimating(dialog_.get()));
        auto* password = dialog_->findChild<QLineEdit*>("edtPassword");
        password->clear();
        password->setFocus();
        QTest::keyClicks(password, "demo");
        Key(Qt::Key_Return);
    });
    QVERIFY(shook);
    QVERIFY(session);
    QCOMPARE(session->Organisation(), 1);
    QCOMPARE(dialog_->windowTitle(), QString("Авторизация. Велорум"));
}

void TestLoginDialog::closedGivesNoSession() {
    QVERIFY(!LogIn([&] { Key(Qt::Key_Escape); }));
}

// Enter hands the attempt to the server and returns at once: the form says it is logging in,
// takes no second attempt, and Escape still closes it, leaving the attempt behind.
void TestLoginDialog::staysResponsiveWhileTheServerAnswers() {
    QString said;
    bool pending = false;
    const auto session = LogIn([&] {
        dialog_->findChild<QLineEdit*>("edtLogin")->insert("демо");
        dialog_->findChild<QLineEdit*>("edtPassword")->insert("demo");
        Key(Qt::Key_Return);
        pending = dialog_->LoginPending();
        said = dialog_->findChild<QLabel*>("lblLoginRefusal")->text();
        Key(Qt::Key_Escape);
    });
    QVERIFY(pending);
    QCOMPARE(said, QString("Вход в систему…"));
    QVERIFY(!session);
    QVERIFY(!dialog_->LoginPending());
}

// The server slows down a name after repeated failures: the clerk is told to wait, and for
// how long, not that her password is wrong.
void TestLoginDialog::throttledAttemptsSayHowLongToWait() {
    QString said;
    LogIn([&] {
        auto* label = dialog_->findChild<QLabel*>("lblLoginRefusal");
        for (int attempt = 0; attempt < 8 && !label->text().startsWith("Слишком"); ++attempt) {
            auto* login = dialog_->findChild<QLineEdit*>("edtLogin");
            auto* password = dialog_->findChild<QLineEdit*>("edtPassword");
            login->setText("ДЕМО");
            password->setText("WRONG");
            password->setFocus();
            Key(Qt::Key_Return);
            QTRY_VERIFY(!dialog_->LoginPending());
        }
        said = label->text();
        Key(Qt::Key_Escape);
    });
    QVERIFY2(said.startsWith("Слишком много неудачных попыток входа"), qPrintable(said));
    QVERIFY(said.contains("от 30 секунд до 5 минут"));
}

QTEST_MAIN(TestLoginDialog)
#include "test_login_dialog.moc"
