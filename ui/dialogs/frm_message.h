#pragma once
// The one borderless modal dialog: errors, confirmations and the login form.
#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

namespace Ui {
class TfrmMessage;
}

enum TMsgType { msgtError = 0, msgtLogin = 1, msgtButton = 2 };

class TfrmMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* parent = nullptr);
    ~TfrmMessage() override;

    // 1 when confirmed (delete, successful login), 2 when closed, 3 for the second answer.
    // `confirm` names the confirming button of msgtButton ("Удалить" when empty); `other`,
    // when given, adds a second answer beside it. Asked while the dialog is already open, an
    // error follows once that one has closed, and a question returns 2.
    int ShowModalForm(TMsgType msgt, const QString& t, const QString& m,
                      const QString& confirm = QString(), const QString& other = QString());

    // The next dialog shown stays clear of `area` (global coordinates), such as the row a
    // question is about, when the screen leaves room above or below it.
    void KeepClearOfNext(const QRect& area) { clearOf_ = area; }

    // The login form's check. It may answer later, from the event loop, so that the form
    // stays responsive while the server is asked: `reply` takes an empty text when the name
    // and password let the user in, or else why not, shown under the fields. Until it answers
    // the form says it is logging in and takes no second attempt. Without a check every
    // attempt is refused.
    using LoginReply = std::function<void(const QString& refusal)>;
    using LoginCheck =
        std::function<void(const QString& login, const QString& password, LoginReply reply)>;
    void SetLoginCheck(LoginCheck check) { loginCheck_ = std::move(check); }
    // An attempt is waiting for its check's answer.
    bool LoginPending() const { return loginPending_; }

    // Tests: while answers are queued, ShowModalForm records what it was asked to show and
    // returns the next answer without showing anything. ShowPlainMessage records its text
    // (as msgtError with an empty title) without taking an answer.
    struct Shown {
        TMsgType type;
        QString title;
        QString text;
    };
    static void PresetAnswers(const QList<int>& answers);
    static QList<Shown> ShownMessages();
    static void ClearShownMessages();
    // True while answers are queued.
    static bool AnswersPreset();
    static void RecordShown(const Shown& shown);

    TMsgType MsgType() const { return msgType_; }

public slots:
    void btnCloseClick();
    void btnOKClick();
    void btnOtherClick();
    void btnLoginClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int ShowAfterTheOpenOne(TMsgType msgt, const QString& t, const QString& m);
    void PrepareMode(TMsgType msgt);
    void FitMessage();
    void CentreOnPrimaryScreen();
    // Centred, and clear of the area the question is about.
    void Place();
    void MoveClearOf(const QRect& area);
    void FadeOutWith(int result);
    void FormKeyDown(QKeyEvent* event);
    void SetLoginPending(bool pending);
    void LoginAnswered(const QString& refusal);

    std::unique_ptr<Ui::TfrmMessage> ui_;
    TMsgType msgType_ = msgtError;
    QString defaultConfirm_;
    bool closing_ = false;  // a fade-out towards a result is under way
    LoginCheck loginCheck_;
    QRect clearOf_;        // for the next showing
    QRect placedClearOf_;  // for the one shown
    bool loginPending_ = false;
    uint64_t loginAttempt_ = 0;  // counts the attempts: only the newest one's answer counts
};

extern TfrmMessage* frmMessage;

// The platform's plain message box (data-quality checks, exports) under the application's
// display name, with the same test hook: while PresetAnswers has answers queued it records
// the text instead of showing a box.
void ShowPlainMessage(QWidget* parent, const QString& text);
