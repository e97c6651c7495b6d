#include "app/program.h"

#include <memory>

#include "app/dialog_autocloser.h"
#include "app/velorum_application.h"
#include "data/connection.h"
#include "platform/desktop_services.h"
#include "platform/single_instance.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/gray_out.h"
#include "ui/main/frm_main.h"

namespace {

const QString kInstanceName = QStringLiteral("Сантарикс");
const QString kErrorTitle = QStringLiteral("Ошибка!");

// Shows the login after connecting; true when the user logged in.
bool ConnectAndLogIn() {
    QString error;
    if (!data::LoadInstallationSettings(&error)) {
        frmMessage->ShowModalForm(msgtError, kErrorTitle, error);
        return false;
    }
    if (!data::Connect()) {
        // A certificate that fails its check is no network fault: say what failed instead.
        const QString tlsError = QString::fromStdString(data::Client->LastTlsError());
        frmMessage->ShowModalForm(msgtError, kErrorTitle,
                                  !tlsError.isEmpty()
                                      ? tlsError
                                      : QStringLiteral("Удаленный сервер не отвечает. Проверьте "
                                                       "поключение к ведомственной сети."));
        return false;
    }
    return frmMessage->ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()) == 1;
}

void RunMainWindow(QApplication& app) {
    auto window = std::make_unique<TfrmMain>();
    frmMain = window.get();
    QObject::connect(window.get(), &TfrmMain::closed, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window->show();
    app.exec();
    frmMain = nullptr;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    VelorumApplication app(argc, argv);
    const std::unique_ptr<DialogAutoCloser> autoCloser = DialogAutoCloser::FromEnvironment();
    if (!platform::HoldSingleInstanceLock(kInstanceName)) {
        ShowPlainMessage(nullptr, QStringLiteral("Внимание! Программа уже запущена."));
        return 0;
    }
    {
        const auto message = std::make_unique<TfrmMessage>();
        frmMessage = message.get();
        if (ConnectAndLogIn()) RunMainWindow(app);
        frmMessage = nullptr;
    }
    effects::HideGrayOut();
    data::Disconnect();
    platform::ClearPaths();
    return 0;
}
