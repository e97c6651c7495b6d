// config.xml written byte for byte and read back, every unusable file, and the
// installation settings file with its command.
#include <QProcess>
#include <QtTest>
#include <memory>

#include "data/connection.h"
#include "orm/protocol.h"
#include "tests/data/data_fixture.h"

namespace {

const QString kDefaultIP = QStringLiteral("192.0.2.1");
constexpr int kMOBefore = 7;

QByteArray ConfigBytes(const QByteArray& ip, const QByteArray& port, const QByteArray& moId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n\t<connection>\r\n"
           "\t\t<ip>" +
           ip + "</ip>\r\n\t\t<port>" + port + "</port>\r\n\t\t<mo_id>" + moId +
           "</mo_id>\r\n\t</connection>\r\n</config>\r\n";
}

QString HashOf(const char* password) {
    return QString::fromStdString(orm::PasswordHashHexa(password));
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
    void defaultConnectionKeepsMO();

    void installationSettingsRoundTrip();
    void installationSettingsWithoutServiceAccount();
    void installationSettingsLimitAnswers();
    void installationSettingsServerTls();
    void installationSettingsProblems_data();
    void installationSettingsProblems();
    void installationCommandStoresOnlyTheHash();
    void installationCommandWithoutServiceAccount();

private:
    std::unique_ptr<TempCurrentDir> dir_;
};

void TestConfig::init() {
    dir_ = std::make_unique<TempCurrentDir>();
    data::DefaultServerIP = kDefaultIP;
    data::ServerIP = QStringLiteral("stale");
    data::ServerPort = QStringLiteral("1");
    data::CurrentMO = kMOBefore;
}

void TestConfig::cleanup() {
    data::ServerTls = {};
    dir_.reset();
}

void TestConfig::savesExactBytes() {
    data::ServerIP = QStringLiteral("10.0.0.5");
    data::ServerPort = QStringLiteral("8090");
    data::CurrentMO = 42;
    QString error;
    QVERIFY(data::SaveConfig(&error));
    QCOMPARE(ReadFile("config.xml"), ConfigBytes("10.0.0.5", "8090", "42"));

    data::ServerIP = QStringLiteral("сервер<&>\"");
    QVERIFY(data::SaveConfig(&error));
    QCOMPARE(ReadFile("config.xml"), ConfigBytes("сервер&lt;&amp;&gt;&quot;", "8090", "42"));
}

void TestConfig::roundTripsEscapedText() {
    const QString ip = QStringLiteral("a<b>&c \"d\" 'e'\r\nf\tg");
    data::ServerIP = ip;
    data::ServerPort = QStringLiteral("80 88");
    data::CurrentMO = -3;
    QVERIFY(data::SaveConfig());
    QCOMPARE(ReadFile("config.xml").count("\r\n"), 8);
    data::ServerIP.clear();
    data::ServerPort.clear();
    data::CurrentMO = 0;
    data::LoadConfig();
    QCOMPARE(data::ServerIP, ip);
    QCOMPARE(data::ServerPort, QStringLiteral("80 88"));
    QCOMPARE(data::CurrentMO, -3);
}

void TestConfig::saveFailureIsReported() {
    QVERIFY(QDir().mkdir("config.xml"));  // a folder in the way
    QString error;
    QVERIFY(!data::SaveConfig(&error));
    QVERIFY2(error.contains("config.xml"), qPrintable(error));

    data::ServerIP = QString(QChar(1));  // XML cannot carry this character
    QVERIFY(!data::SaveConfig(&error));
    QVERIFY(!error.isEmpty());
}

void TestConfig::loads_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("moId");
    const QString dflt = kDefaultIP, dport = QStringLiteral("8088");
    QTest::newRow("as written") << ConfigBytes("10.1.1.1", "9000", "5") << "10.1.1.1"
                                << "9000" << 5;
    QTest::newRow("LF, no declaration, other root")
        << QByteArray(
               "<settings><connection><ip>h</ip><port>1</port><mo_id>2</mo_id>"
               "</connection></settings>")
        << "h"
        << "1" << 2;
    QTest::newRow("other letter case")
        << QByteArray(
               "<CONFIG><Connection><IP>h</IP><Port>1</Port><MO_ID>2</MO_ID>"
               "</Connection></CONFIG>")
        << "h"
        << "1" << 2;
    QTest::newRow("first of a name, children in any order")
        << QByteArray(
               "<config><x/><connection><mo_id>3</mo_id><ip>a</ip><ip>b</ip>"
               "<port>1</port><port>2</port></connection>"
               "<connection><ip>c</ip><port>3</port><mo_id>4</mo_id></connection></config>")
        << "a"
        << "1" << 3;
    QTest::newRow("empty ip") << ConfigBytes("", "8088", "1") << ""
                              << "8088" << 1;
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + ConfigBytes("h", "1", "2") << "h"
                                     << "1" << 2;
    QTest::newRow("mo_id not a number")
        << ConfigBytes("h", "1", "abc") << dflt << dport << kMOBefore;
    QTest::newRow("mo_id empty") << ConfigBytes("h", "1", "") << dflt << dport << kMOBefore;
    QTest::newRow("mo_id too large")
        << ConfigBytes("h", "1", "99999999999") << dflt << dport << kMOBefore;
    QTest::newRow("mo_id missing")
        << QByteArray("<config><connection><ip>h</ip><port>1</port></connection></config>") << dflt
        << dport << kMOBefore;
    QTest::newRow("ip missing")
        << QByteArray("<config><connection><port>1</port><mo_id>2</mo_id></connection></config>")
        << dflt << dport << kMOBefore;
    QTest::newRow("port missing")
        << QByteArray("<config><connection><ip>h</ip><mo_id>2</mo_id></connection></config>")
        << dflt << dport << kMOBefore;
    QTest::newRow("no connection")
        << QByteArray("<config><ip>h</ip></config>") << dflt << dport << kMOBefore;
    QTest::newRow("element inside ip")
        << QByteArray(
               "<config><connection><ip><b>h</b></ip><port>1</port><mo_id>2</mo_id>"
               "</connection></config>")
        << dflt << dport << kMOBefore;
    QTest::newRow("cut short") << ConfigBytes("h", "1", "2").left(60) << dflt << dport << kMOBefore;
    QTest::newRow("junk after the root")
        << ConfigBytes("h", "1", "2") + "<more/>" << dflt << dport << kMOBefore;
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
    data::LoadConfig();
    QCOMPARE(data::ServerIP, ip);
    QCOMPARE(data::ServerPort, port);
    QCOMPARE(data::CurrentMO, moId);
}

void TestConfig::missingFileGivesDefaults() {
    data::LoadConfig();
    QCOMPARE(data::ServerIP, kDefaultIP);
    QCOMPARE(data::ServerPort, QStringLiteral("8088"));
    QCOMPARE(data::CurrentMO, kMOBefore);
    QVERIFY(!QFile::exists("config.xml"));  // reading never creates it
}

void TestConfig::defaultConnectionKeepsMO() {
    data::SetDefaultConnection();
    QCOMPARE(data::ServerIP, kDefaultIP);
    QCOMPARE(data::ServerPort, QStringLiteral("8088"));
    QCOMPARE(data::CurrentMO, kMOBefore);
}

void TestConfig::installationSettingsRoundTrip() {
    const QString path = dir_->Path() + "/installation.xml";
    const data::ServiceAccountSettings account{QStringLiteral("ЭКС"), HashOf("EXPORT").toUpper()};
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error), qPrintable(error));
    data::ServiceAccount = {};
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QCOMPARE(data::DefaultServerIP, QStringLiteral("10.2.3.4"));
    QCOMPARE(data::ServiceAccount.name, QStringLiteral("ЭКС"));
    QCOMPARE(data::ServiceAccount.passwordHashHexa, HashOf("EXPORT"));  // the stored form
    QCOMPARE(data::MaxAnswerBytes, orm::RestClientOptions::kDefaultMaxAnswerBytes);
}

// No workstation needs the service account: a file without one loads, and one written
// without it names none.
void TestConfig::installationSettingsWithoutServiceAccount() {
    const QString path = dir_->Path() + "/installation.xml";
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", {}, &error), qPrintable(error));
    QVERIFY(!ReadFile(path).contains("service_account"));
    data::ServiceAccount = {QStringLiteral("ЭКС"), HashOf("EXPORT")};
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QCOMPARE(data::DefaultServerIP, QStringLiteral("10.2.3.4"));
    QVERIFY(data::ServiceAccount.name.isEmpty());
    QVERIFY(data::ServiceAccount.passwordHashHexa.isEmpty());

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
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QCOMPARE(data::MaxAnswerBytes, size_t{64} << 20);
    QCOMPARE(data::ClientOptions().maxAnswerBytes, size_t{64} << 20);
    data::MaxAnswerBytes = orm::RestClientOptions::kDefaultMaxAnswerBytes;
}

void TestConfig::installationSettingsServerTls() {
    const QString path = dir_->Path() + "/installation.xml";
    const data::ServiceAccountSettings account{QStringLiteral("ЭКС"), HashOf("EXPORT")};
    QVERIFY(QDir(dir_->Path()).mkdir("certs"));
    WriteFile(dir_->Path() + "/certs/ca.pem", "-----BEGIN CERTIFICATE-----");
    QString error;
    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error,
                                             {true, QStringLiteral("certs/ca.pem")}),
             qPrintable(error));
    QVERIFY(ReadFile(path).contains("<server_tls>on</server_tls>"));
    QVERIFY(ReadFile(path).contains("<server_ca_file>certs/ca.pem</server_ca_file>"));
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QVERIFY(data::ServerTls.enabled);
    QCOMPARE(data::ServerTls.caFile, dir_->Path() + "/certs/ca.pem");  // beside the file
    QVERIFY(data::ClientOptions().tls);
    QCOMPARE(data::ClientOptions().caFile, (dir_->Path() + "/certs/ca.pem").toStdString());
    // Through a link, as the package links the settings beside the executable.
    QVERIFY(QDir(dir_->Path()).mkdir("bin"));
    QVERIFY(QFile::link(path, dir_->Path() + "/bin/installation.xml"));
    data::ServerTls = {};
    QVERIFY2(data::LoadInstallationSettings(dir_->Path() + "/bin/installation.xml", &error),
             qPrintable(error));
    QCOMPARE(data::ServerTls.caFile, dir_->Path() + "/certs/ca.pem");

    QVERIFY2(data::WriteInstallationSettings(path, "10.2.3.4", account, &error), qPrintable(error));
    QVERIFY(!ReadFile(path).contains("server_tls"));
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QVERIFY(!data::ServerTls.enabled);  // plain HTTP unless the installation says otherwise
    QVERIFY(!data::ClientOptions().tls);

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
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("not XML") << QByteArray("ip=127.0.0.1");
    QTest::newRow("cut short") << file("<installation><default_server_ip>1.2.3.4");
    QTest::newRow("other root") << file("<config/>");
    QTest::newRow("no address") << file(
        "<installation><service_account><name>ЭКС</name><password_hash>" + hash +
        "</password_hash></service_account></installation>");
    QTest::newRow("empty address") << file(
        "<installation><default_server_ip/><service_account><name>ЭКС</name>"
        "<password_hash>" +
        hash + "</password_hash></service_account></installation>");
    QTest::newRow("account without its hash") << file(
        "<installation><default_server_ip>1.2.3.4</default_server_ip><service_account>"
        "<name>ЭКС</name></service_account></installation>");
    QTest::newRow("hash without its account") << file(
        "<installation><default_server_ip>1.2.3.4</default_server_ip><service_account>"
        "<password_hash>" +
        hash + "</password_hash></service_account></installation>");
    QTest::newRow("clear password instead of hash") << file(
        "<installation><default_server_ip>1.2.3.4</default_server_ip><service_account>"
        "<name>ЭКС</name><password_hash>EXPORT</password_hash></service_account>"
        "</installation>");
    const QByteArray start =
        "<installation><default_server_ip>1.2.3.4</default_server_ip>"
        "<service_account><name>ЭКС</name><password_hash>" +
        hash + "</password_hash></service_account>";
    QTest::newRow("TLS neither on nor off") << file(start +
                                                    "<server_tls>yes</server_tls>"
                                                    "</installation>");
    QTest::newRow("CA file without TLS")
        << file(start +
                "<server_ca_file>/etc/ssl/certs/ca-certificates.crt</server_ca_file>"
                "</installation>");
    QTest::newRow("empty CA file") << file(start +
                                           "<server_tls>on</server_tls><server_ca_file> "
                                           "</server_ca_file></installation>");
    QTest::newRow("missing CA file") << file(start +
                                             "<server_tls>on</server_tls><server_ca_file>"
                                             "no-such-ca.pem</server_ca_file></installation>");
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
    if (!content.isEmpty()) WriteFile(path, content);
    data::DefaultServerIP = kDefaultIP;
    QString error;
    QVERIFY(!data::LoadInstallationSettings(path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(data::DefaultServerIP, kDefaultIP);
}

void TestConfig::installationCommandStoresOnlyTheHash() {
    const QString path = dir_->Path() + "/installation.xml";
    QProcess tool;
    tool.start(VELORUM_INSTALLATION_TOOL, {path, "127.0.0.1", QStringLiteral("ЭКС")});
    QVERIFY(tool.waitForStarted());
    tool.write("EXPORT\n");
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(!ReadFile(path).contains("EXPORT"));
    QString error;
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QCOMPARE(data::DefaultServerIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(data::ServiceAccount.name, QStringLiteral("ЭКС"));
    QCOMPARE(data::ServiceAccount.passwordHashHexa, HashOf("EXPORT"));

    QProcess refused;  // an account named, but no password given
    refused.start(VELORUM_INSTALLATION_TOOL, {path, "127.0.0.1", QStringLiteral("ЭКС")});
    QVERIFY(refused.waitForStarted());
    refused.closeWriteChannel();
    QVERIFY(refused.waitForFinished());
    QVERIFY(refused.exitCode() != 0);

    WriteFile(dir_->Path() + "/ca.pem", "-----BEGIN CERTIFICATE-----");
    QProcess secure;
    secure.start(VELORUM_INSTALLATION_TOOL, {path, "127.0.0.1", QStringLiteral("ЭКС"), "--hash",
                                             HashOf("EXPORT"), "--tls", "--ca-file", "ca.pem"});
    QVERIFY(secure.waitForFinished());
    QCOMPARE(secure.exitCode(), 0);
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QVERIFY(data::ServerTls.enabled);
    QCOMPARE(data::ServerTls.caFile, dir_->Path() + "/ca.pem");
}

void TestConfig::installationCommandWithoutServiceAccount() {
    const QString path = dir_->Path() + "/installation.xml";
    QProcess tool;
    tool.start(VELORUM_INSTALLATION_TOOL, {path, "10.0.0.5"});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    QString error;
    QVERIFY2(data::LoadInstallationSettings(path, &error), qPrintable(error));
    QCOMPARE(data::DefaultServerIP, QStringLiteral("10.0.0.5"));
    QVERIFY(data::ServiceAccount.name.isEmpty());
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
