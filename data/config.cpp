// config.xml: the server address, port and organisation id, in the current directory.
#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <optional>

#include "data/settings_files.h"
#include "data/xml_text.h"

namespace data {

namespace {

// A relative name, so it resolves against the process's current directory.
const QString kConfigFile = QStringLiteral("config.xml");

// Compares the qualified name, prefix included, ignoring case, so <IP> or <Mo_Id> match too.
bool NameIs(const QXmlStreamReader& xml, QStringView name) {
    return xml.qualifiedName().compare(name, Qt::CaseInsensitive) == 0;
}

// The first `ip`, `port` and `mo_id` children of the current `connection` element.
std::optional<ConfigValues> ReadConnection(QXmlStreamReader& xml) {
    // Each slot stays empty until its element first appears; a repeated element is skipped, so the
    // first one wins.
    std::optional<QString> ip, port, moId;
    // Returns false at the end tag of `connection`, which leaves the reader where ReadConfig
    // expects it.
    while (xml.readNextStartElement()) {
        std::optional<QString>* slot = NameIs(xml, u"ip")      ? &ip
                                       : NameIs(xml, u"port")  ? &port
                                       : NameIs(xml, u"mo_id") ? &moId
                                                               : nullptr;
        if (slot && !*slot) {
            *slot = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        } else {
            xml.skipCurrentElement();
        }
    }
    ConfigValues values;
    // All three elements are required, and mo_id must be accepted by ParseDecimalInt; otherwise
    // the connection gives no values.
    if (!ip || !port || !moId || !ParseDecimalInt(*moId, values.moId)) return std::nullopt;
    values.ip = *ip;
    values.port = *port;
    return values;
}

// Writes one indented line. With indent 2 and name ip this gives two tabs, <ip>text</ip> and CR
// LF.
void WriteLine(QXmlStreamWriter& xml, int indent, const QString& name, const QString& text) {
    xml.writeCharacters(QString(indent, u'\t'));
    xml.writeStartElement(name);
    WriteXmlText(xml, text);
    xml.writeEndElement();
    xml.writeCharacters(QStringLiteral("\r\n"));
}

// The file as written: eight lines ended by CR LF, one tab per nesting level.
QByteArray ConfigDocument(const ConfigValues& values) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&buffer);
    xml.writeStartDocument();
    xml.writeCharacters(QStringLiteral("\r\n"));
    xml.writeStartElement(QStringLiteral("config"));
    xml.writeCharacters(QStringLiteral("\r\n\t"));
    xml.writeStartElement(QStringLiteral("connection"));
    xml.writeCharacters(QStringLiteral("\r\n"));
    WriteLine(xml, 2, QStringLiteral("ip"), values.ip);
    WriteLine(xml, 2, QStringLiteral("port"), values.port);
    WriteLine(xml, 2, QStringLiteral("mo_id"), QString::number(values.moId));
    xml.writeCharacters(QStringLiteral("\t"));
    xml.writeEndElement();
    xml.writeCharacters(QStringLiteral("\r\n"));
    xml.writeEndElement();
    xml.writeCharacters(QStringLiteral("\r\n"));
    // SaveConfig takes the empty array as its signal for invalid characters.
    if (xml.hasError()) return {};  // a character XML cannot carry
    return bytes;
}

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

// The root element's own name does not matter.
std::optional<ConfigValues> ReadConfig(QIODevice& file) {
    QXmlStreamReader xml(&file);
    std::optional<ConfigValues> values;
    // The first start element is the root, whatever its name.
    if (xml.readNextStartElement()) {
        bool connectionSeen = false;
        while (xml.readNextStartElement()) {
            // Only the first `connection` is read; later ones are skipped like any other element.
            if (!connectionSeen && NameIs(xml, u"connection")) {
                connectionSeen = true;
                values = ReadConnection(xml);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    while (!xml.atEnd()) xml.readNext();  // the whole file must be well-formed
    // An error anywhere in the file discards even a connection that was read successfully.
    if (xml.hasError()) return std::nullopt;
    return values;
}

std::optional<ConfigValues> LoadConfig() {
    QFile file(kConfigFile);
    // A missing or unreadable file gives no config, just as a malformed one does; callers cannot
    // tell these cases apart.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return ReadConfig(file);
}

// A file that gives an address gives the port with it: one without the other is no address.
ServerAddress ConfiguredAddress(const InstallationSettings& installation) {
    const std::optional<ConfigValues> values = LoadConfig();
    // Without a usable config.xml, the installation's default address is paired with kDefaultPort.
    if (!values) return {installation.defaultServerIP, QString::fromLatin1(kDefaultPort)};
    return {values->ip, values->port};
}

bool SaveConfig(const ConfigValues& values, QString* error) {
    const QByteArray bytes = ConfigDocument(values);
    if (bytes.isEmpty()) {
        SetError(error, QStringLiteral("Адрес или порт сервера содержит недопустимые символы"));
        return false;
    }
    // QSaveFile writes to a temporary file and replaces config.xml only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(kConfigFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        SetError(error, QStringLiteral("Не удалось сохранить файл %1: %2")
                            .arg(kConfigFile, file.errorString()));
        return false;
    }
    return true;
}

}  // namespace data
