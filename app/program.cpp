#include "app/program.h"

#include <memory>

#include "app/dialog_autocloser.h"
#include "app/velorum_application.h"
#include "data/register_session.h"
#include "platform/desktop_services.h"
#include "platform/single_instance.h"
#include "ui/dialogs/frm_message.h"
#include "ui/dialogs/gray_out.h"
#include "ui/login/login_dialog.h"
#include "ui/main/frm_main.h"

namespace {

const QString kInstanceName = QStringLiteral("Сантарикс");
const QString kErrorTitle = QStringLiteral("Ошибка!");

// Why the server's clock could not be read. A certificate that fails its check, or a server
// that speaks only HTTPS to a workstation left on HTTP, is no network fault: say what is wrong.
QString NoClockMessage(const data::ServerLink& link, const orm::Failure& failure) {
    if (!failure.tlsText.empty()) return QString::fromStdString(failure.tlsText);
    if (link.AnswersHttpsOnly()) {
        return QStringLiteral(
            "Сервер принимает только подключения по HTTPS, а эта установка "
            "программы подключается без него. Включите HTTPS в настройках "
            "установки (server_tls в installation.xml).");
    }
    return QStringLiteral(
        "Удаленный сервер не отвечает. Проверьте подключение к ведомственной "
        "сети.");
}

// Reads the settings, connects and shows the login; the session when the user logged in.
std::unique_ptr<data::RegisterSession> ConnectAndLogIn() {
    QString error;
    std::optional<data::InstallationSettings> installation =
        data::LoadInstallationSettings(data::InstallationSettingsPath(), &error);
    if (!installation) {
        frmMessage->ShowModalForm(msgtError, kErrorTitle, error);
        return nullptr;
    }
    data::ServerLink link(std::move(*installation));
    if (const auto clock = link.Connect(); !clock) {
        frmMessage->ShowModalForm(msgtError, kErrorTitle, NoClockMessage(link, clock.Error()));
        return nullptr;
    }
    return LoginDialog(*frmMessage, link).Exec();
}

void RunMainWindow(QApplication& app, data::RegisterSession& session) {
    auto window = std::make_unique<TfrmMain>(session);
    QObject::connect(window.get(), &TfrmMain::closed, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window->show();
    app.exec();
}

}  // namespace

int RunProgram(int argc, char** argv) {
    VelorumApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(data::AppTitle());
    const std::unique_ptr<DialogAutoCloser> autoCloser = DialogAutoCloser::FromEnvironment();
    if (!platform::HoldSingleInstanceLock(kInstanceName)) {
        ShowPlainMessage(nullptr, QStringLiteral("Внимание! Программа уже запущена."));
        return 0;
    }
    {
        const auto message = std::make_unique<TfrmMessage>();
        frmMessage = message.get();
        // The window goes before the session, whose workers its pages still use.
        if (std::unique_ptr<data::RegisterSession> session = ConnectAndLogIn())
            RunMainWindow(app, *session);
        frmMessage = nullptr;
    }
    effects::HideGrayOut();
    platform::ClearPaths();
    return 0;
}
