// velorum-installation FILE SERVER_IP [ACCOUNT [--hash HEX]]
// Writes the installation settings file. ACCOUNT names the optional service account of the
// exports: its password is read from the first line of standard input and only its stored
// hash is written; --hash gives the hash directly instead. Without ACCOUNT the file names no
// service account and nothing is read.
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <optional>

#include "data/connection.h"
#include "orm/protocol.h"

namespace {

// The service account of the command line, its password read from standard input; nothing
// when no password is given.
std::optional<data::ServiceAccountSettings> AccountOf(const QStringList& args, QTextStream& err) {
    data::ServiceAccountSettings account{args[3], {}};
    if (args.size() == 6) {
        account.passwordHashHexa = args[5];
        return account;
    }
    const QString password = QTextStream(stdin).readLine();
    if (password.isEmpty()) {
        err << "Пароль учётной записи не задан на стандартном вводе.\n";
        return std::nullopt;
    }
    account.passwordHashHexa =
        QString::fromStdString(orm::PasswordHashHexa(password.toUtf8().toStdString()));
    return account;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    const bool hashGiven = args.size() == 6 && args[4] == QStringLiteral("--hash");
    if (args.size() != 3 && args.size() != 4 && !hashGiven) {
        err << "Использование: velorum-installation ФАЙЛ АДРЕС_СЕРВЕРА [УЧЁТНАЯ_ЗАПИСЬ "
               "[--hash ХЭШ]]\n"
               "Служебная учётная запись выгрузки необязательна; её пароль читается из первой "
               "строки стандартного ввода.\n";
        return 2;
    }
    data::ServiceAccountSettings account;
    if (args.size() > 3) {
        const std::optional<data::ServiceAccountSettings> given = AccountOf(args, err);
        if (!given) return 2;
        account = *given;
    }
    QString error;
    if (!data::WriteInstallationSettings(args[1], args[2], account, &error)) {
        err << error << '\n';
        return 1;
    }
    return 0;
}
