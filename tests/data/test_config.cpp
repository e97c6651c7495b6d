// config.xml written byte for byte and read back, every unusable file, and the
// installation settings file with its command.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <memory>

#include "data/settings.h"
#include "orm/protocol.h"
#include "tests/data/data_fixture.h"

namespace {

// An address from the documentation range. ConfiguredAddress returns it, together with port 8088,
// whenever config.xml is missing or refused.
const QString kDefaultIP = QStringLiteral("192.0.2.1");
// ReadConfigFile returns this id when LoadConfig gives nothing, so a row expecting 7 checks that
// the whole file was refused.
constexpr int kMOBefore = 7;

// The exact bytes SaveConfig writes: CRLF line ends and tab indents, with eight CRLFs in all.
QByteArray ConfigBytes(const QByteArray& ip, const QByteArray& port, const QByteArray& moId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t<connection>\r\n"
           "\t\t<ip>" +
           ip + "</ip>\r\n\t\t<port>" + port + "</port>\r\n\t\t<mo_id>" + moId +
           "</mo_id>\r\n\t</connection>\r\n</config>\r\n";
}

QString HashOf(const char* password) {
    return QString::fromStdString(orm::PasswordHashHexa(password));
}

// Only the default IP is set; every other field keeps its default.
data::InstallationSettings Installation() {
    data::InstallationSettings installation;
    installation.defaultServerIP = kDefaultIP;
    return installation;
}

// What a start-up reads: the address, and the organisation id of a usable file.
struct Read {
    data::ServerAddress address;
    int moId;
};
Read ReadConfigFile() {
    const std::optional<data::ConfigValues> values = data::LoadConfig();
    return {data::ConfiguredAddress(Installation()), values ? values->moId : kMOBefore};
}

}  // namespace

class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void savesExactBytes();
    void roundTripsEscapedText();
    void saveFailureIsReported();
    void loads_data();
    void loads();
    void missingFileGivesDefaults();

    void installationSettingsRoundTrip();
    void installationSettingsWithoutServiceAccount();
    void installationSettingsLimitAnswers();
    void installationSettingsServerTls();
    void installationSettingsProblems_data();
    void installationSettingsProblems();
    void installationCommandStoresOnlyTheHash();
    void installationCommandWithoutServiceAccount();
    void installationFileReadableByItsGroupOnlyWithAnAccount();

private:
    std::unique_ptr<TempCurrentDir> dir_;
};

// Each test runs in its own temporary current directory, and cleanup restores the previous one
// before that folder is removed.
void TestConfig::init() { dir_ = std::make_unique<TempCurrentDir>(); }

void TestConfig::cleanup() { dir_.reset(); }

void TestConfig::savesExactBytes() {
    QString error;
    QVERIFY(data::SaveConfig({QStringLiteral("10.0.0.5"), QStringLiteral("8090"), 42}, &error));
    // The file is compared byte for byte.
    QCOMPARE(ReadFile("config.xml"), ConfigBytes("10.0.0.5", "8090", "42"));

    QVERIFY(data::SaveConfig({QStringLiteral("сервер<&>\""), QStringLiteral("8090"), 42}, &error));
    // All four XML specials are escaped, and the Cyrillic text is written as UTF-8 bytes.
    QCOMPARE(ReadFile("config.xml"), ConfigBytes("сервер&lt;&amp;&gt;&quot;", "8090", "42"));
}

void TestConfig::roundTripsEscapedText() {
    // XML specials, both quote kinds, a space, CR LF and a tab must all come back unchanged.
    const QString ip = QStringLiteral("a<b>&c \"d\" 'e'\r\nf\tg");
    // Neither a port containing a space nor a negative id is refused on save or on load.
    QVERIFY(data::SaveConfig({ip, QStringLiteral("80 88"), -3}));
    // Still eight CRLFs, so the CR LF inside the value is written in a form that adds no raw CRLF
    // to the file.
    QCOMPARE(ReadFile("config.xml").count("\r\n"), 8);
    const Read read = ReadConfigFile();
    QCOMPARE(read.address.ip, ip);
    QCOMPARE(read.address.port, QStringLiteral("80 88"));
    QCOMPARE(read.moId, -3);
}

void TestConfig::saveFailureIsReported() {
    QVERIFY(QDir().mkdir("config.xml"));  // a folder in the way
    QString error;
    QVERIFY(!data::SaveConfig({QStringLiteral("h"), QStringLiteral("1"), 1}, &error));
    // The failure message names the file.
    QVERIFY2(error.contains("config.xml"), qPrintable(error));

    // XML cannot carry this character
    QVERIFY(!data::SaveConfig({QString(QChar(1)), QStringLiteral("1"), 1}, &error));
    // The refused character gives an error message as well.
    QVERIFY(!error.isEmpty());
}

// Each row gives the file's bytes, then the address and id ReadConfigFile should return. A refused
// file gives the installation default IP, port 8088 and kMOBefore.
void TestConfig::loads_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("moId");
    const QString dflt = kDefaultIP, dport = QStringLiteral("8088");
    QTest::newRow("as written") << ConfigBytes("10.1.1.1", "9000", "5") << "10.1.1.1"
                                << "9000" << 5;
    // Neither the root's name nor the declaration is checked, and LF line ends are accepted.
    QTest::newRow("LF, no declaration, other root")
        << QByteArray(
               "<settings><connection><ip>h</ip><port>1</port><mo_id>2</mo_id>"
               "</connection></settings>")
        << "h"
        << "1" << 2;
    // Element names match in any letter case.
    QTest::newRow("other letter case")
        << QByteArray(
               "<CONFIG><Connection><IP>h</IP><Port>1</Port><MO_ID>2</MO_ID>"
               "</Connection></CONFIG>")
        << "h"
        << "1" << 2;
    // Unknown elements are skipped, the children's order does not matter, and the first element of
    // a repeated name counts: ip a, port 1 and mo_id 3, all taken from the first connection.
    QTest::newRow("first of a name, children in any order")
        << QByteArray(
               "<config><x/><connection><mo_id>3</mo_id><ip>a</ip><ip>b</ip>"
               "<port>1</port><port>2</port></connection>"
               "<connection><ip>c</ip><port>3</port><mo_id>4</mo_id></connection></config>")
        << "a"
        << "1" << 3;
    // An empty ip is kept as it is rather than replaced by the default.
    QTest::newRow("empty ip") << ConfigBytes("", "8088", "1") << ""
                              << "8088" << 1;
    // A UTF-8 byte-order mark before the declaration is skipped.
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + ConfigBytes("h", "1", "2") << "h"
                                     << "1" << 2;
    // A bad mo_id refuses the whole file, so the address falls back to the defaults as well.
    QTest::newRow("mo_id not a number")
        << ConfigBytes("h", "1", "abc") << dflt << dport << kMOBefore;
    QTest::newRow("mo_id empty") << ConfigBytes("h", "1", "") << dflt << dport << kMOBefore;
    // Eleven digits are more than an int holds, so the value is refused.
    QTest::newRow("mo_id too large")
        << ConfigBytes("h", "1", "99999999999") << dflt << dport << kMOBefore;
    // Each of the three children is required: without one, the whole file is refused.
    QTest::newRow("mo_id missing")
        << QByteArray("<config><connection><ip>h</ip><port>1</port></connection></config>") << dflt
        << dport << kMOBefore;
    QTest::newRow("ip missing")
        << QByteArray("<config><connection><port>1</port><mo_id>2</mo_id></connection></config>")
        << dflt << dport << kMOBefore;
    QTest::newRow("port missing")
        << QByteArray("<config><connection><ip>h</ip><mo_id>2</mo_id></connection></config>")
        << dflt << dport << kMOBefore;
    // The three values count only inside a connection element.
    QTest::newRow("no connection")
        << QByteArray("<config><ip>h</ip></config>") << dflt << dport << kMOBefore;
    // ip must hold text only; a child element inside it refuses the file.
    QTest::newRow("element inside ip")
        << QByteArray(
               "<config><connection><ip><b>h</b></ip><port>1</port><mo_id>2</mo_id>"
               "</connection></config>")
        << dflt << dport << kMOBefore;
    // The first 60 bytes stop before the connection element's children, leaving the document
    // unclosed.
    QTest::newRow("cut short") << ConfigBytes("h", "1", "2").left(60) << dflt << dport << kMOBefore;
    // Anything after the root element refuses the file, even well-formed XML.
    QTest::newRow("junk after the root")
        << ConfigBytes("h", "1", "2") + "<more/>" << dflt << dport << kMOBefore;
    // An empty file and a file that is not XML are refused like a missing one.
    QTest::newRow("empty file") << QByteArray() << dflt << dport << kMOBefore;
    QTest::newRow("not XML") << QByteArray("ip=10.0.0.1\nport=8088\n") << dflt << dport
                             << kMOBefore;
}

void TestConfig::loads() {
    QFETCH(QByteArray, content);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(int, moId);
    WriteFile("config.xml", content);
    const Read read = ReadConfigFile();
    QCOMPARE(read.address.ip, ip);
    QCOMPARE(read.address.port, port);
    QCOMPARE(read.moId, moId);
}

void TestConfig::missingFileGivesDefaults() {
    // With no file, the address comes from the installation settings with port 8088.
    const Read read = ReadConfigFile();
    QCOMPARE(read.address.ip, kDefaultIP);
    QCOMPARE(read.address.port, QStringLiteral("8088"));
    QVERIFY(!data::LoadConfig());
    QVERIFY(!QFile::exists("config.xml"));  // reading never creates it
}

void TestConfig::installationSettingsRoundTrip() {
    const QString path = dir_->Path() + "/installation.xml";
    // The hash is given in upper case and read back as HashOf returns it, so the case of its hex
    // digits does not survive the round trip.
    const data::ServiceAccountSettings account{QStringLiteral("ЭКС"), HashOf("EXPORT").toUpper()};
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error), qPrintable(error));
    const auto settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->defaultServerIP, QStringLiteral("10.2.3.4"));
    QCOMPARE(settings->serviceAccount.name, QStringLiteral("ЭКС"));
    QCOMPARE(settings->serviceAccount.passwordHashHexa, HashOf("EXPORT"));  // the stored form
    // Without a max_answer_mb element, the client's default limit applies.
    QCOMPARE(settings->maxAnswerBytes, orm::RestClientOptions::kDefaultMaxAnswerBytes);
}

// No workstation needs the service account: a file without one loads, and one written
// without it names none.
void TestConfig::installationSettingsWithoutServiceAccount() {
    const QString path = dir_->Path() + "/installation.xml";
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", {}, &error), qPrintable(error));
    // Writing with an empty account leaves the service_account element out altogether.
    QVERIFY(!ReadFile(path).contains("service_account"));
    const auto settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->defaultServerIP, QStringLiteral("10.2.3.4"));
    QVERIFY(settings->serviceAccount.name.isEmpty());
    QVERIFY(settings->serviceAccount.passwordHashHexa.isEmpty());

    // A name without its hash is refused on write, and the error names the missing element.
    const data::ServiceAccountSettings halfAccount{QStringLiteral("ЭКС"), {}};
    QVERIFY(!data::WriteInstallationSettings(path, "10.2.3.4", halfAccount, &error));
    QVERIFY2(error.contains(QStringLiteral("password_hash")), qPrintable(error));
}

void TestConfig::installationSettingsLimitAnswers() {
    const QString path = dir_->Path() + "/installation.xml";
    WriteFile(path,
              "<installation><default_server_ip>h</default_server_ip><service_account>"
              "<name>ЭКС</name><password_hash>" +
                  HashOf("EXPORT").toUtf8() +
                  "</password_hash></service_account><max_answer_mb>64</max_answer_mb>"
                  "</installation>");
    QString error;
    const auto settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    // max_answer_mb counts mebibytes: 64 becomes 64 << 20 = 67108864 bytes, and ClientOptions
    // passes that on to the client.
    QCOMPARE(settings->maxAnswerBytes, size_t{64} << 20);
    QCOMPARE(data::ClientOptions(*settings).maxAnswerBytes, size_t{64} << 20);
}

void TestConfig::installationSettingsServerTls() {
    const QString path = dir_->Path() + "/installation.xml";
    const data::ServiceAccountSettings account{QStringLiteral("ЭКС"), HashOf("EXPORT")};
    QVERIFY(QDir(dir_->Path()).mkdir("certs"));
    // The CA path is written relative to the settings file, and loading resolves it against that
    // file's folder.
    WriteFile(dir_->Path() + "/certs/ca.pem", "-----BEGIN CERTIFICATE-----");
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error,
                                             {true, QStringLiteral("certs/ca.pem")}),
             qPrintable(error));
    QVERIFY(ReadFile(path).contains("<server_tls>on</server_tls>"));
    QVERIFY(ReadFile(path).contains("<server_ca_file>certs/ca.pem</server_ca_file>"));
    auto settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QVERIFY(settings->tls.enabled);
    QCOMPARE(settings->tls.caFile, dir_->Path() + "/certs/ca.pem");  // beside the file
    QVERIFY(data::ClientOptions(*settings).tls);
    QCOMPARE(data::ClientOptions(*settings).caFile, (dir_->Path() + "/certs/ca.pem").toStdString());
    // Through a link, as the package links the settings beside the executable.
    QVERIFY(QDir(dir_->Path()).mkdir("bin"));
    QVERIFY(QFile::link(path, dir_->Path() + "/bin/installation.xml"));
    settings = data::LoadInstallationSettings(dir_->Path() + "/bin/installation.xml", &error);
    QVERIFY2(settings, qPrintable(error));
    // Resolved against the folder of the file the link points to, not the link's own bin folder.
    QCOMPARE(settings->tls.caFile, dir_->Path() + "/certs/ca.pem");

    // A rewrite with no TLS options leaves no TLS elements in the file.
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error), qPrintable(error));
    QVERIFY(!ReadFile(path).contains("server_tls"));
    settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QVERIFY(!settings->tls.enabled);  // plain HTTP unless the installation says otherwise
    QVERIFY(!data::ClientOptions(*settings).tls);

    // A CA file with TLS off is refused on write, and the error names the element.
    QVERIFY(!data::WriteInstallationSettings(path, "10.2.3.4", account, &error,
                                             {false, QStringLiteral("certs/ca.pem")}));
    QVERIFY2(error.contains("server_ca_file"), qPrintable(error));
}

void TestConfig::installationSettingsProblems_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    const QByteArray hash = HashOf("EXPORT").toUtf8();
    const auto file = [](const QByteArray& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body;
    };
    // In every row the load must fail and its error must name the file, even when the file does
    // not exist.
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("not XML") << QByteArray("ip=127.0.0.1");
    // The document ends inside an open element.
    QTest::newRow("cut short") << file("<installation><default_server_ip>1.2.3.4");
    QTest::newRow("other root") << file("<config/>");
    // The default server address is required and must not be empty.
    QTest::newRow("no address") << file(
        "<installation><service_account><name>ЭКС</name><password_hash>" + hash +
        "</password_hash></service_account></installation>");
    QTest::newRow("empty address") << file(
        "<installation><default_server_ip/><service_account><name>ЭКС</name>"
        "<password_hash>" +
        hash + "</password_hash></service_account></installation>");
    // Name and hash must come together: either one alone refuses the file.
    QTest::newRow("account without its hash") << file(
        "<installation><default_server_ip>1.2.3.4</default_server_ip><service_account>"
        "<name>ЭКС</name></service_account></installation>");
    QTest::newRow("hash without its account") << file(
        "<installation><default_server_ip>1.2.3.4</default_server_ip><service_account>"
        "<password_hash>" +
        hash + "</password_hash></service_account></installation>");
    // A password_hash that is not in hash form is refused, so a clear password is never accepted.
    QTest::newRow("clear password instead of hash") << file(
        "<installation><default_server_ip>1.2.3.4</default_server_ip><service_account>"
        "<name>ЭКС</name><password_hash>EXPORT</password_hash></service_account>"
        "</installation>");
    const QByteArray start =
        "<installation><default_server_ip>1.2.3.4</default_server_ip>"
        "<service_account><name>ЭКС</name><password_hash>" +
        hash + "</password_hash></service_account>";
    // server_tls accepts only on or off.
    QTest::newRow("TLS neither on nor off") << file(start +
                                                    "<server_tls>yes</server_tls>"
                                                    "</installation>");
    // A CA file is refused when TLS is not on.
    QTest::newRow("CA file without TLS")
        << file(start +
                "<server_ca_file>/etc/ssl/certs/ca-certificates.crt</server_ca_file>"
                "</installation>");
    // A CA path made of a single space counts as empty.
    QTest::newRow("empty CA file") << file(start +
                                           "<server_tls>on</server_tls><server_ca_file> "
                                           "</server_ca_file></installation>");
    // The CA file is checked on load: a path that leads to no file refuses the settings.
    QTest::newRow("missing CA file") << file(start +
                                             "<server_tls>on</server_tls><server_ca_file>"
                                             "no-such-ca.pem</server_ca_file></installation>");
    // Each of these answer limits is refused: empty, zero, 16385, a fraction, a value with a unit,
    // and a negative number.
    for (const char* limit : {"", "0", "16385", "1.5", "64 MB", "-1"}) {
        QTest::addRow("answer limit '%s'", limit) << file(
            "<installation><default_server_ip>1.2.3.4</default_server_ip>"
            "<service_account><name>ЭКС</name><password_hash>" +
            hash + "</password_hash></service_account><max_answer_mb>" + limit +
            "</max_answer_mb></installation>");
    }
}

void TestConfig::installationSettingsProblems() {
    QFETCH(QByteArray, content);
    const QString path = dir_->Path() + "/installation.xml";
    // A row with empty content writes no file, which covers the missing-file case.
    if (!content.isEmpty()) WriteFile(path, content);
    QString error;
    QVERIFY(!data::LoadInstallationSettings(path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

void TestConfig::installationCommandStoresOnlyTheHash() {
    const QString path = dir_->Path() + "/installation.xml";
    QProcess tool;
    // The password is given on standard input, not as an argument.
    tool.start(VELORUM_INSTALLATION_TOOL, {path, "127.0.0.1", QStringLiteral("ЭКС")});
    QVERIFY(tool.waitForStarted());
    tool.write("EXPORT\n");
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    // The clear password must not appear anywhere in the file.
    QVERIFY(!ReadFile(path).contains("EXPORT"));
    QString error;
    auto settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->defaultServerIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings->serviceAccount.name, QStringLiteral("ЭКС"));
    QCOMPARE(settings->serviceAccount.passwordHashHexa, HashOf("EXPORT"));

    QProcess refused;  // an account named, but no password given
    refused.start(VELORUM_INSTALLATION_TOOL, {path, "127.0.0.1", QStringLiteral("ЭКС")});
    QVERIFY(refused.waitForStarted());
    refused.closeWriteChannel();
    QVERIFY(refused.waitForFinished());
    // With an account named and standard input closed empty, the tool exits with a nonzero status.
    QVERIFY(refused.exitCode() != 0);

    WriteFile(dir_->Path() + "/ca.pem", "-----BEGIN CERTIFICATE-----");
    QProcess secure;
    // --hash gives the hash directly, so no password is read from standard input; the relative
    // --ca-file ends up as the ca.pem in the settings' folder.
    secure.start(VELORUM_INSTALLATION_TOOL, {path, "127.0.0.1", QStringLiteral("ЭКС"), "--hash",
                                             HashOf("EXPORT"), "--tls", "--ca-file", "ca.pem"});
    QVERIFY(secure.waitForFinished());
    QCOMPARE(secure.exitCode(), 0);
    settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QVERIFY(settings->tls.enabled);
    QCOMPARE(settings->tls.caFile, dir_->Path() + "/ca.pem");
}

void TestConfig::installationCommandWithoutServiceAccount() {
    const QString path = dir_->Path() + "/installation.xml";
    QProcess tool;
    // Given only the path and the address, the tool writes settings without an account and reads
    // no password.
    tool.start(VELORUM_INSTALLATION_TOOL, {path, "10.0.0.5"});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    QString error;
    const auto settings = data::LoadInstallationSettings(path, &error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->defaultServerIP, QStringLiteral("10.0.0.5"));
    QVERIFY(settings->serviceAccount.name.isEmpty());
}

// The service account's hash is no one else's business: with an account the file is 0640,
// without one 0644, and a rewrite keeps the group an administrator gave the file.
void TestConfig::installationFileReadableByItsGroupOnlyWithAnAccount() {
    const QString path = dir_->Path() + "/installation.xml";
    const QByteArray native = QFile::encodeName(path);
    // Only the permission bits (07777) are compared, leaving the file type bits out; a failed stat
    // gives 0.
    const auto mode = [&] {
        struct stat file {};
        return stat(native.constData(), &file) == 0 ? file.st_mode & 07777 : 0u;
    };
    const data::ServiceAccountSettings account{QStringLiteral("ЭКС"), HashOf("EXPORT")};
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error), qPrintable(error));
    QCOMPARE(mode(), 0640u);
    // A rewrite without an account widens the mode to 0644.
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", {}, &error), qPrintable(error));
    QCOMPARE(mode(), 0644u);

    const gid_t other = getegid() == 100 ? 65534 : 100;  // users, else nogroup
    // A uid of -1 keeps the owner, so only the group changes.
    if (chown(native.constData(), static_cast<uid_t>(-1), other) != 0)
        QSKIP("only root may give the file a group it is not in");
    QProcess tool;
    // The tool's rewrite must keep the group set above and restore the 0640 mode.
    tool.start(VELORUM_INSTALLATION_TOOL,
               {path, "127.0.0.1", QStringLiteral("ЭКС"), "--hash", HashOf("EXPORT")});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    struct stat file {};
    QCOMPARE(stat(native.constData(), &file), 0);
    QCOMPARE(file.st_gid, other);
    QCOMPARE(file.st_mode & 07777, 0640u);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
