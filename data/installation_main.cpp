// velorum-installation FILE SERVER_IP ACCOUNT [--hash HEX]
// Writes the installation settings file. The service account's password is read from the
// first line of standard input and only its stored hash is written; --hash gives the hash
// directly instead.
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include "data/connection.h"
#include "orm/protocol.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    const bool hashGiven = args.size() == 6 && args[4] == QStringLiteral("--hash");
    if (args.size() != 4 && !hashGiven) {
        err << "Использование: velorum-installation ФАЙЛ АДРЕС_СЕРВЕРА УЧЁТНАЯ_ЗАПИСЬ [--hash "
               "ХЭШ]\n"
               "Пароль учётной записи читается из первой строки стандартного ввода.\n";
        return 2;
    }
    data::ServiceAccountSettings account{args[3], {}};
    if (hashGiven) {
        account.passwordHashHexa = args[5];
    } else {
        const QString password = QTextStream(stdin).readLine();
        if (password.isEmpty()) {
            err << "Пароль учётной записи не задан на стандартном вводе.\n";
            return 2;
        }
        account.passwordHashHexa =
            QString::fromStdString(orm::PasswordHashHexa(password.toUtf8().toStdString()));
    }
    QString error;
    if (!data::WriteInstallationSettings(args[1], args[2], account, &error)) {
        err << error << '\n';
        return 1;
    }
    return 0;
}
