// velorum-installation FILE SERVER_IP [ACCOUNT [--hash HEX]] [--tls [--ca-file CA_FILE]]
// Writes the installation settings file. ACCOUNT names the optional service account of the
// exports: its password is read from the first line of standard input and only its stored
// hash is written; --hash gives the hash directly instead. Without ACCOUNT the file names no
// service account and nothing is read. --tls makes the client reach the server over HTTPS,
// checking its certificate against CA_FILE (relative to the settings file's folder) or the
// system's CAs.
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <optional>

#include "data/settings.h"
#include "orm/protocol.h"

namespace {

struct Arguments {
    QString file, serverIP;
    data::ServiceAccountSettings account;  // no name: none
    std::optional<QString> hash;
    data::ServerTlsSettings tls;
};

// Nothing when the arguments are not as the usage says.
std::optional<Arguments> Parse(const QStringList& args) {
    if (args.size() < 3) return std::nullopt;
    Arguments parsed{args[1], args[2], {}, std::nullopt, {}};
    qsizetype i = 3;
    if (i < args.size() && !args[i].startsWith(QStringLiteral("--")))
        parsed.account.name = args[i++];
    for (; i < args.size(); ++i) {
        const bool valueFollows = i + 1 < args.size();
        if (args[i] == QStringLiteral("--hash") && valueFollows && !parsed.account.name.isEmpty())
            parsed.hash = args[++i];
        else if (args[i] == QStringLiteral("--ca-file") && valueFollows)
            parsed.tls.caFile = args[++i];
        else if (args[i] == QStringLiteral("--tls"))
            parsed.tls.enabled = true;
        else
            return std::nullopt;
    }
    return parsed;
}

// The account's stored hash: the one given, or that of the password on standard input;
// nothing when no password is given.
std::optional<QString> PasswordHashOf(const Arguments& args, QTextStream& err) {
    if (args.hash) return *args.hash;
    const QString password = QTextStream(stdin).readLine();
    if (password.isEmpty()) {
        err << "Пароль учётной записи не задан на стандартном вводе.\n";
        return std::nullopt;
    }
    return QString::fromStdString(orm::PasswordHashHexa(password.toUtf8().toStdString()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    std::optional<Arguments> args = Parse(app.arguments());
    if (!args) {
        err << "Использование: velorum-installation ФАЙЛ АДРЕС_СЕРВЕРА [УЧЁТНАЯ_ЗАПИСЬ "
               "[--hash ХЭШ]]\n"
               "                            [--tls [--ca-file ФАЙЛ_СЕРТИФИКАТА_УЦ]]\n"
               "Служебная учётная запись выгрузки необязательна; её пароль читается из первой "
               "строки стандартного ввода.\n"
               "--tls: связь с сервером по HTTPS; сертификат сервера проверяется по сертификату\n"
               "удостоверяющего центра из --ca-file (путь относительно папки ФАЙЛА) или по\n"
               "сертификатам, которым доверяет система.\n";
        return 2;
    }
    if (!args->account.name.isEmpty()) {
        const std::optional<QString> hash = PasswordHashOf(*args, err);
        if (!hash) return 2;
        args->account.passwordHashHexa = *hash;
    }
    QString error;
    if (!data::WriteInstallationSettings(args->file, args->serverIP, args->account, &error,
                                         args->tls)) {
        err << error << '\n';
        return 1;
    }
    return 0;
}
