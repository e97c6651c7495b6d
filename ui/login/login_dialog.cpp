#include "ui/login/login_dialog.h"

#include "ui/dialogs/frm_message.h"

LoginDialog::LoginDialog(TfrmMessage& dialog, data::ServerLink& link)
    : dialog_(dialog), link_(link) {
    dialog_.setWindowTitle(QStringLiteral("Авторизация. ") + data::AppTitle());
}

std::unique_ptr<data::RegisterSession> LoginDialog::Exec() {
    std::unique_ptr<data::RegisterSession> session;
    dialog_.SetLoginCheck([this, &session](const QString& login, const QString& password) {
        QString refusal;
        session = link_.LogIn(login, password, &refusal);
        return refusal;
    });
    const int result = dialog_.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString());
    dialog_.SetLoginCheck({});
    if (result != 1) session.reset();
    return session;
}
