// installation.xml beside the executable: the default server address, whether the server is
// reached over HTTPS and, optionally, the service account of the exports (the password only in
// the stored hash form).
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "data/settings_files.h"
#include "data/xml_text.h"

namespace data {

namespace {

// The element names of installation.xml. Matching with xml.name() below is case-sensitive, unlike
// config.xml.
const QString kRoot = QStringLiteral("installation");
const QString kServerIP = QStringLiteral("default_server_ip");
const QString kAccount = QStringLiteral("service_account");
const QString kAccountName = QStringLiteral("name");
const QString kPasswordHash = QStringLiteral("password_hash");
const QString kMaxAnswer = QStringLiteral("max_answer_mb");
const QString kServerTls = QStringLiteral("server_tls");
const QString kServerCaFile = QStringLiteral("server_ca_file");
const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");
// The stored hash must be exactly 64 hex digits.
constexpr int kHashLength = 64;  // hex of SHA-256
// The upper bound in megabytes; shifted left by 20, it gives 16 GiB in bytes.
constexpr int kLargestMaxAnswerMB = 16384;

// An absent element stays nullopt while an empty one holds "", and Problem reports the two cases
// differently. A repeated element overwrites the earlier one, so the last one wins.
struct InstallationValues {
    std::optional<QString> serverIP, accountName, passwordHash, maxAnswerMB, serverTls, caFile;
};

bool Fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

// Accepts both letter cases; the hash is lowercased when it is read and when it is written.
bool IsHashHexa(const QString& text) {
    if (text.size() != kHashLength) return false;
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// Reads the children of service_account and skips unknown ones; here too a repeated child
// overwrites the earlier one.
void ReadAccount(QXmlStreamReader& xml, InstallationValues& values) {
    while (xml.readNextStartElement()) {
        if (xml.name() == kAccountName) {
            values.accountName = xml.readElementText();
        } else if (xml.name() == kPasswordHash) {
            values.passwordHash = xml.readElementText();
        } else {
            xml.skipCurrentElement();
        }
    }
}

// The limit in megabytes; 0 when the text is no whole number within the bounds.
int MaxAnswerMB(const QString& text) {
    // "512" gives 512, while "0", "20000" and "abc" all give 0, which Problem reports as out of
    // bounds.
    int megabytes = 0;
    return ParseDecimalInt(text, megabytes) && megabytes >= 1 && megabytes <= kLargestMaxAnswerMB
               ? megabytes
               : 0;
}

// The service account is optional, but when the file names one it names it whole.
bool HasServiceAccount(const InstallationValues& values) {
    // True when either part is present, so that Problem then demands both parts.
    return values.accountName || values.passwordHash;
}

// Empty when `server_tls` and `server_ca_file` are usable; otherwise why not, naming the file.
QString TlsProblem(const QString& path, const InstallationValues& values) {
    // An absent server_tls counts as off. The text is trimmed but compared case-sensitively, so
    // "ON" is rejected.
    const QString tls = values.serverTls.value_or(kOff).trimmed();
    if (tls != kOn && tls != kOff) {
        return QStringLiteral("В файле настроек установки «%1» элемент %2 должен быть %3 или %4.")
            .arg(path, kServerTls, kOn, kOff);
    }
    if (values.caFile && values.caFile->trimmed().isEmpty())
        return QStringLiteral("В файле настроек установки «%1» пуст элемент %2.")
            .arg(path, kServerCaFile);
    // A CA file only makes sense with TLS on.
    if (values.caFile && tls != kOn) {
        return QStringLiteral(
                   "В файле настроек установки «%1» задан элемент %2, но защищенное соединение "
                   "выключено: добавьте <%3>%4</%3>.")
            .arg(path, kServerCaFile, kServerTls, kOn);
    }
    return {};
}

// The CA file as an absolute path: a relative one lies beside the installation file, where
// the file really is when the path is a link to it (as the package installs it).
QString ResolvedCaFile(const QString& installationPath, const QString& caFile) {
    // canonicalFilePath follows links and is empty when the file does not exist; in that case the
    // folder of the path as given is used instead. An absolute caFile stays as it is.
    const QFileInfo installation(installationPath);
    const QString real = installation.canonicalFilePath();
    const QDir folder = real.isEmpty() ? installation.absoluteDir() : QFileInfo(real).absoluteDir();
    return QFileInfo(folder, caFile.trimmed()).absoluteFilePath();
}

// Empty when the values are usable; otherwise why not, naming the file.
QString Problem(const QString& path, const InstallationValues& values) {
    // Pairs each value with its element name for the message; the first missing or empty value in
    // this order is the one reported.
    std::vector<std::pair<const std::optional<QString>*, QString>> required{
        {&values.serverIP, kServerIP}};
    if (HasServiceAccount(values)) {
        required.push_back({&values.accountName, kAccount + u'/' + kAccountName});
        required.push_back({&values.passwordHash, kAccount + u'/' + kPasswordHash});
    }
    for (const auto& [slot, name] : required) {
        const std::optional<QString>& value = *slot;
        if (!value)
            return QStringLiteral("В файле настроек установки «%1» нет элемента %2.")
                .arg(path, name);
        if (value->isEmpty())
            return QStringLiteral("В файле настроек установки «%1» пуст элемент %2.")
                .arg(path, name);
    }
    if (values.passwordHash && !IsHashHexa(*values.passwordHash)) {
        return QStringLiteral(
                   "В файле настроек установки «%1» хэш пароля служебной учётной записи должен "
                   "состоять из %2 шестнадцатеричных цифр.")
            .arg(path)
            .arg(kHashLength);
    }
    // max_answer_mb is optional, but when it is present it must be within 1 to
    // kLargestMaxAnswerMB.
    if (values.maxAnswerMB && MaxAnswerMB(*values.maxAnswerMB) == 0) {
        return QStringLiteral(
                   "В файле настроек установки «%1» элемент %2 должен быть целым числом "
                   "мегабайт от 1 до %3.")
            .arg(path, kMaxAnswer)
            .arg(kLargestMaxAnswerMB);
    }
    return TlsProblem(path, values);
}

std::optional<InstallationValues> ReadValues(QXmlStreamReader& xml, const QString& path,
                                             QString* error) {
    InstallationValues values;
    if (xml.readNextStartElement()) {
        // The root must be named exactly `installation`; any other root rejects the file before
        // its contents are read.
        if (xml.name() != kRoot) {
            Fail(error, QStringLiteral("Файл «%1» не является файлом настроек установки: "
                                       "корневой элемент должен называться %2.")
                            .arg(path, kRoot));
            return std::nullopt;
        }
        // Only direct children of the root are read; any other element is skipped whole.
        while (xml.readNextStartElement()) {
            if (xml.name() == kServerIP) {
                values.serverIP = xml.readElementText();
            } else if (xml.name() == kAccount) {
                ReadAccount(xml, values);
            } else if (xml.name() == kMaxAnswer) {
                values.maxAnswerMB = xml.readElementText();
            } else if (xml.name() == kServerTls) {
                values.serverTls = xml.readElementText();
            } else if (xml.name() == kServerCaFile) {
                values.caFile = xml.readElementText();
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    while (!xml.atEnd()) xml.readNext();
    // Reading to the end first means that damage after the last useful element still rejects the
    // file.
    if (xml.hasError()) {
        Fail(error, QStringLiteral("Файл настроек установки «%1» повреждён (строка %2): %3.")
                        .arg(path)
                        .arg(xml.lineNumber())
                        .arg(xml.errorString()));
        return std::nullopt;
    }
    return values;
}

// A file naming the service account holds the hash a login needs: readable by its owner and
// its group only (the workstation's users, whose group an administrator gives the file and a
// rewrite keeps), by everyone without one. Set on the new file before anything is written.
bool SetAccess(QSaveFile& file, const QString& path, bool holdsAccount, QString* error) {
    // Reports errno as set by whichever of fchown and fchmod failed.
    const auto failed = [&] {
        return Fail(error,
                    QStringLiteral("Не удалось задать права доступа к файлу настроек установки "
                                   "«%1»: %2.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    };
    struct stat existing {};
    // When a file already exists at `path`, its group is copied to the new file, with the owner
    // unchanged (-1). Without an existing file, the group is left as created.
    if (stat(QFile::encodeName(path).constData(), &existing) == 0 &&
        fchown(file.handle(), static_cast<uid_t>(-1), existing.st_gid) != 0)
        return failed();
    // 0640 gives the owner read and write and the group read only; 0644 lets everyone read.
    if (fchmod(file.handle(), holdsAccount ? 0640 : 0644) != 0) return failed();
    return true;
}

}  // namespace

QString InstallationSettingsPath() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("installation.xml"));
}

// Parses, then validates, then builds the settings, and finally checks that the CA file exists.
// Any failure fills `error` and returns nothing.
std::optional<InstallationSettings> ReadInstallationSettings(QIODevice& file, const QString& path,
                                                             QString* error) {
    QXmlStreamReader xml(&file);
    const std::optional<InstallationValues> values = ReadValues(xml, path, error);
    if (!values) return std::nullopt;
    if (const QString problem = Problem(path, *values); !problem.isEmpty()) {
        Fail(error, problem);
        return std::nullopt;
    }
    InstallationSettings settings;
    settings.defaultServerIP = *values->serverIP;
    if (HasServiceAccount(*values))
        settings.serviceAccount = {*values->accountName, values->passwordHash->toLower()};
    if (values->maxAnswerMB)
        settings.maxAnswerBytes = static_cast<size_t>(MaxAnswerMB(*values->maxAnswerMB)) << 20;
    // TLS is enabled only by exactly "on" after trimming; an absent element leaves it off.
    settings.tls.enabled = values->serverTls && values->serverTls->trimmed() == kOn;
    if (values->caFile) {
        settings.tls.caFile = ResolvedCaFile(path, *values->caFile);
        // The CA file must exist when the settings are read, not merely when a connection is made.
        if (!QFileInfo::exists(settings.tls.caFile)) {
            Fail(error, QStringLiteral("Не найден файл сертификата удостоверяющего центра «%1», "
                                       "указанный в файле настроек установки «%2».")
                            .arg(settings.tls.caFile, path));
            return std::nullopt;
        }
    }
    return settings;
}

std::optional<InstallationSettings> LoadInstallationSettings(const QString& path, QString* error) {
    QFile file(path);
    // Checking existence first gives a missing file its own message, separate from a file that
    // cannot be opened.
    if (!file.exists()) {
        Fail(error, QStringLiteral("Не найден файл настроек установки «%1».").arg(path));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(error, QStringLiteral("Не удалось открыть файл настроек установки «%1»: %2.")
                        .arg(path, file.errorString()));
        return std::nullopt;
    }
    return ReadInstallationSettings(file, path, error);
}

bool WriteInstallationSettings(const QString& path, const QString& defaultServerIP,
                               const ServiceAccountSettings& account, QString* error,
                               const ServerTlsSettings& tls) {
    // A null caFile leaves the element out. An empty but non-null one is kept, and Problem then
    // rejects it as empty.
    const std::optional<QString> caFile =
        tls.caFile.isNull() ? std::nullopt : std::optional(tls.caFile);
    // max_answer_mb is not among the values written, so the written file never contains it.
    InstallationValues values{defaultServerIP,          std::nullopt, std::nullopt, std::nullopt,
                              tls.enabled ? kOn : kOff, caFile};
    // Either field being non-empty brings in the account, and Problem then requires both parts to
    // be present and non-empty.
    if (!account.name.isEmpty() || !account.passwordHashHexa.isEmpty()) {
        values.accountName = account.name;
        values.passwordHash = account.passwordHashHexa;
    }
    const QString problem = Problem(path, values);
    if (!problem.isEmpty()) return Fail(error, problem);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Fail(error, QStringLiteral("Не удалось записать файл настроек установки «%1»: %2.")
                               .arg(path, file.errorString()));
    }
    // Access is set on the temporary file's handle before any byte is written, and QSaveFile
    // carries it over on commit.
    if (!SetAccess(file, path, values.accountName.has_value(), error)) return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    // A negative indent makes QXmlStreamWriter indent with tabs.
    xml.setAutoFormattingIndent(-1);  // one tab per level
    const auto element = [&xml](const QString& name, const QString& text) {
        xml.writeStartElement(name);
        WriteXmlText(xml, text);
        xml.writeEndElement();
    };
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    element(kServerIP, defaultServerIP);
    if (values.accountName) {
        xml.writeStartElement(kAccount);
        element(kAccountName, account.name);
        element(kPasswordHash, account.passwordHashHexa.toLower());
        xml.writeEndElement();
    }
    // server_tls is written only when on; when it is absent, reading takes it as off.
    if (tls.enabled) element(kServerTls, kOn);
    if (caFile) element(kServerCaFile, *caFile);
    xml.writeEndElement();
    xml.writeEndDocument();
    // On any failure the commit does not happen and the previous installation.xml stays as it was.
    if (xml.hasError() || !file.commit()) {
        return Fail(error, QStringLiteral("Не удалось записать файл настроек установки «%1»: %2.")
                               .arg(path, file.errorString()));
    }
    return true;
}

}  // namespace data
