/*
 * Runs each login attempt from the form on a worker thread and posts its outcome back to the GUI
 * thread through answers_. There the session is opened and the form is given the refusal text.
 * StopAttempt sets the abort flag and joins, so at most one worker runs. Exec removes the check
 * and stops the worker after the form closes.
 */
#include "ui/login/login_dialog.h"

#include "ui/dialogs/frm_message.h"

LoginDialog::LoginDialog(TfrmMessage& dialog, data::ServerLink& link)
    : dialog_(dialog), link_(link) {
    dialog_.setWindowTitle(QStringLiteral("Авторизация. ") + data::AppTitle());
}

LoginDialog::~LoginDialog() { StopAttempt(); }

void LoginDialog::StopAttempt() {
    abort_ = true;
    // The join waits for SignIn, which is passed abort_ so it can break off early.
    if (attempt_.joinable()) attempt_.join();
    abort_ = false;
}

std::unique_ptr<data::RegisterSession> LoginDialog::Exec() {
    dialog_.SetLoginCheck(
        [this](const QString& login, const QString& password, TfrmMessage::LoginReply reply) {
            StopAttempt();  // the form takes one attempt at a time: the last one has answered
            attempt_ = std::thread([this, login, password, reply = std::move(reply)] {
                auto signedIn = std::make_shared<data::ServerLink::SignedIn>(
                    link_.SignIn(login, password, &abort_));
                // Queued to answers_, so session_ and the reply are touched only on answers_'s
                // thread; once answers_ is gone, the call is dropped.
                QMetaObject::invokeMethod(
                    &answers_,
                    [this, signedIn, reply] {
                        const QString refusal = signedIn->refusal;
                        session_ = link_.OpenSession(std::move(*signedIn));
                        reply(refusal);
                    },
                    Qt::QueuedConnection);
            });
        });
    const int result = dialog_.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString());
    dialog_.SetLoginCheck({});
    StopAttempt();
    // Any result other than confirmation (1) discards a session opened by the last answer.
    if (result != 1) session_.reset();
    return std::move(session_);
}
