#pragma once
// The login: the message dialog's login form, whose every attempt goes through the server
// link; the attempt that succeeds makes the session.
#include <memory>

#include "data/register_session.h"

class TfrmMessage;

class LoginDialog {
public:
    LoginDialog(TfrmMessage& dialog, data::ServerLink& link);

    // Shows the form until a login succeeds (the session) or the user closes it (nothing).
    std::unique_ptr<data::RegisterSession> Exec();

private:
    TfrmMessage& dialog_;
    data::ServerLink& link_;
};
