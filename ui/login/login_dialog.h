#pragma once
// The login: the message dialog's login form, whose every attempt goes through the server
// link on a thread of its own, so that the form stays responsive while the server answers;
// the attempt that succeeds makes the session.
#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "data/register_session.h"

class TfrmMessage;

class LoginDialog {
public:
    LoginDialog(TfrmMessage& dialog, data::ServerLink& link);
    // An attempt still under way is broken off.
    ~LoginDialog();
    LoginDialog(const LoginDialog&) = delete;
    LoginDialog& operator=(const LoginDialog&) = delete;

    // Shows the form until a login succeeds (the session) or the user closes it (nothing).
    std::unique_ptr<data::RegisterSession> Exec();

private:
    void StopAttempt();

    TfrmMessage& dialog_;
    data::ServerLink& link_;
    std::atomic<bool> abort_{false};
    std::thread attempt_;
    std::unique_ptr<data::RegisterSession> session_;
    QObject answers_;  // the attempts' answers come back through it, and not once it is gone
};
