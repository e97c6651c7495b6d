// Start-up and shutdown of the real program. Each run uses a copy of the executable in a
// temporary folder (with its installation settings beside it), a working folder with
// config.xml and a runtime folder of its own for the single-instance lock. With
// VELORUM_TEST_CLOSE_DIALOGS=1 the program prints each dialog and closes it with Esc.
#include <sys/stat.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include "data/settings.h"
#include "orm/protocol.h"
#include "tests/support/test_certificates.h"
#include "tests/ui/demo_register.h"

namespace {

// The whole standard output expected when the configured port has no listener: exactly this one
// dialog line, so any extra dialog fails the comparison.
const QString kServerDown = QStringLiteral(
    "dialog: Ошибка! | Удаленный сервер не отвечает. Проверьте подключение к ведомственной "
    "сети.\n");
// The output of a copy started while another copy holds the single-instance lock.
const QString kAlreadyRunning = QStringLiteral("dialog: Внимание! Программа уже запущена.\n");

// Passes HTTP between the program and the server and notes each request line.
class RecordingProxy : public QTcpServer {
public:
    // Listens on a free local port; serverPort() then gives the port to write into the client's
    // config.
    explicit RecordingProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, &RecordingProxy::Accept);
    }
    QStringList requests;

private:
    // Each accepted client gets its own upstream socket, parented to the client so that it is
    // deleted along with it. Bytes are forwarded in both directions as they arrive.
    void Accept() {
        while (QTcpSocket* client = nextPendingConnection()) {
            auto* upstream = new QTcpSocket(client);
            upstream->connectToHost(QHostAddress::LocalHost, quint16(upstreamPort_));
            // Holds the bytes after the last CRLF until the rest of their line arrives; the
            // client's disconnect handler frees it.
            auto* pending = new QByteArray;
            connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, pending] {
                const QByteArray data = client->readAll();
                *pending += data;
                // Every complete line is examined, headers included, but only lines containing "
                // HTTP/1." are noted as requests, e.g. "GET /root/timestamp HTTP/1.1".
                for (qsizetype end; (end = pending->indexOf("\r\n")) >= 0;) {
                    const QByteArray line = pending->left(end);
                    pending->remove(0, end + 2);
                    if (line.contains(" HTTP/1.")) requests << QString::fromUtf8(line);
                }
                // The received bytes go upstream unchanged, whatever was parsed from them.
                upstream->write(data);
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(client, &QTcpSocket::disconnected, client, [client, pending] {
                delete pending;
                client->deleteLater();
            });
        }
    }
    int upstreamPort_;
};

// A port on which nothing listens.
int ClosedPort() {
    // Binds a free port and releases it when probe is destroyed on return, so a connection to the
    // returned port finds no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

}  // namespace

// init gives each test a fresh temporary root holding the copied program, its installation
// settings and a config that points at a closed port. A test that needs a server rewrites
// config.xml before starting the program.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void init();
    void serverDownShowsTheErrorAndEnds();
    void closedLoginEndsAfterTheClockRequestOnly();
    void secondCopyEndsAtOnceAndTheLockGoesWithTheProcess();
    void missingInstallationSettingsAreNamed();
    void httpsServerIsCheckedAtStartUp_data();
    void httpsServerIsCheckedAtStartUp();

private:
    std::unique_ptr<QProcess> Start(bool closeDialogs);
    // Waits for the end of the program; its standard output.
    QString Finish(QProcess& process);
    bool LockHeld() const;

    // Replaced by each init, which deletes the previous test's folders along with the old
    // QTemporaryDir.
    std::unique_ptr<QTemporaryDir> root;
    QString bin, work, runtime;
};

void TestProgram::init() {
    root = std::make_unique<QTemporaryDir>();
    QDir dir(root->path());
    // The program folder is named in Cyrillic, so every path the program builds from its own
    // location carries non-ASCII text.
    for (const char* folder : {"Программа", "work", "run"}) QVERIFY(dir.mkdir(folder));
    bin = dir.filePath("Программа");
    work = dir.filePath("work");
    runtime = dir.filePath("run");
    // The program is started from this copy, so the installation.xml written beside it is the one
    // it reads.
    QVERIFY(QFile::copy(VELORUM_APP_PATH, bin + "/velorum"));
    QString error;
    // The service account is stored by its password hash only, in the form orm::PasswordHashHexa
    // returns.
    const data::ServiceAccountSettings account{
        "ЭКС", QString::fromStdString(orm::PasswordHashHexa("EXPORT"))};
    QVERIFY2(
        data::WriteInstallationSettings(bin + "/installation.xml", "127.0.0.1", account, &error),
        qPrintable(error));
    // By default the client points at a port nothing listens on, which
    // serverDownShowsTheErrorAndEnds relies on.
    QVERIFY(testsupport::WriteClientConfig(work + "/config.xml", "127.0.0.1", ClosedPort()));
}

std::unique_ptr<QProcess> TestProgram::Start(bool closeDialogs) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI run without a display, and XDG_RUNTIME_DIR puts the
    // single-instance lock into this test's own run folder.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("VELORUM_TEST_CLOSE_DIALOGS", closeDialogs ? "1" : "0");
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(work);
    // Standard error is kept apart, so Finish returns only what the program prints on standard
    // output.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(bin + "/velorum", {});
    return process;
}

QString TestProgram::Finish(QProcess& process) {
    // The test macros leave their function with a bare return, which a function returning QString
    // cannot take. Inside the lambda a failure is recorded, and Finish still returns whatever
    // output there is.
    [&] {
        // Polls for up to 30 seconds while events are processed; a crash or a nonzero exit code
        // then fails the test.
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 30000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }();
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool TestProgram::LockHeld() const {
    // Read from the kernel's lock table, so the test never takes the lock itself.
    struct stat info {};
    // Without a lock file there can be no lock on it.
    if (stat(QFile::encodeName(runtime + "/Сантарикс.lock").constData(), &info) != 0) return false;
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly)) return false;
    // /proc/locks names a locked file as major:minor:inode followed by a space, so ":<inode> "
    // picks out this file, e.g. ":5678 " in "08:02:5678 0 EOF".
    const QByteArray inode = ':' + QByteArray::number(qulonglong(info.st_ino)) + ' ';
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains(" FLOCK ") && line.contains(inode)) return true;
    return false;
}

void TestProgram::serverDownShowsTheErrorAndEnds() {
    auto program = Start(true);
    QCOMPARE(Finish(*program), kServerDown);
}

void TestProgram::closedLoginEndsAfterTheClockRequestOnly() {
    testsupport::DemoRegister demo;
    QVERIFY(demo.Start());
    // The program talks to the demo server through the proxy, so every request it makes before the
    // login dialog closes is recorded.
    RecordingProxy proxy(demo.server->Port());
    QVERIFY(testsupport::WriteClientConfig(work + "/config.xml", "127.0.0.1", proxy.serverPort()));
    auto program = Start(true);
    const QString output = Finish(*program);
    QVERIFY2(output.startsWith("dialog: Авторизация | "), qPrintable(output));
    // Exactly one dialog and exactly one HTTP request: closing the login dialog must send nothing
    // more.
    QCOMPARE(output.count("dialog:"), 1);
    QCOMPARE(proxy.requests.size(), 1);
    QVERIFY2(proxy.requests[0].startsWith("GET /root/timestamp"), qPrintable(proxy.requests[0]));
}

void TestProgram::secondCopyEndsAtOnceAndTheLockGoesWithTheProcess() {
    // The first copy keeps its error dialog open.
    auto first = Start(false);
    // Polls for up to 20 seconds until the kernel lists a lock on the lock file.
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(), 20000);
    // The second ends before it reads any settings: with the installation settings gone it
    // would otherwise complain about them.
    QVERIFY(QFile::remove(bin + "/installation.xml"));
    auto second = Start(true);
    QCOMPARE(Finish(*second), kAlreadyRunning);
    // Refusing the second copy must not have disturbed the first.
    QCOMPARE(first->state(), QProcess::Running);

    // A copy that dies leaves no lock behind.
    first->kill();
    QVERIFY(first->waitForFinished(10000));
    auto third = Start(true);
    // The third copy gets past the lock and reaches the settings check, which fails because
    // installation.xml was removed earlier.
    QVERIFY(Finish(*third).startsWith("dialog: Ошибка! | Не найден файл настроек установки"));
}

void TestProgram::missingInstallationSettingsAreNamed() {
    // The output must name the missing file by its full path.
    QVERIFY(QFile::remove(bin + "/installation.xml"));
    auto program = Start(true);
    const QString output = Finish(*program);
    QVERIFY2(output.contains(bin + "/installation.xml"), qPrintable(output));
}

// Each row gives the server's certificate and key, whether the client uses TLS, and the start of
// the one dialog the program should show.
void TestProgram::httpsServerIsCheckedAtStartUp_data() {
    const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("clientTls");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("trusted") << QString::fromStdString(files.server.certificate)
                             << QString::fromStdString(files.server.key) << true
                             << "dialog: Авторизация | ";
    QTest::newRow("expired") << QString::fromStdString(files.expired.certificate)
                             << QString::fromStdString(files.expired.key) << true
                             << "dialog: Ошибка! | Сертификат сервера не прошел проверку: срок его "
                                "действия истек.\n";
    QTest::newRow("another host's")
        << QString::fromStdString(files.wrongHost.certificate)
        << QString::fromStdString(files.wrongHost.key) << true
        << "dialog: Ошибка! | Сертификат сервера не прошел проверку: он "
           "выдан не для адреса 127.0.0.1.\n";
    // A workstation left on plain HTTP is told the server needs HTTPS, not that it is down.
    QTest::newRow("plain HTTP client") << QString::fromStdString(files.server.certificate)
                                       << QString::fromStdString(files.server.key) << false
                                       << "dialog: Ошибка! | Сервер принимает только "
                                          "подключения по HTTPS";
}

void TestProgram::httpsServerIsCheckedAtStartUp() {
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(bool, clientTls);
    QFETCH(QString, dialog);
    const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
    testsupport::ServerOptions options;
    // The server gets the row's certificate and key along with the test CA.
    options.tls = {certificate.toStdString(), key.toStdString(), files.ca};
    testsupport::ServerProcess server(options);
    // The CA certificate beside the installation settings, named relative to them.
    QVERIFY(QFile::copy(QString::fromStdString(files.ca), bin + "/velorum-ca.pem"));
    const data::ServiceAccountSettings account{
        "ЭКС", QString::fromStdString(orm::PasswordHashHexa("EXPORT"))};
    QString error;
    // The CA file is named only when TLS is on, since the installation settings refuse a CA file
    // without TLS.
    QVERIFY2(data::WriteInstallationSettings(
                 bin + "/installation.xml", "127.0.0.1", account, &error,
                 {clientTls, clientTls ? QString("velorum-ca.pem") : QString()}),
             qPrintable(error));
    QVERIFY(testsupport::WriteClientConfig(work + "/config.xml", "127.0.0.1", server.Port()));
    auto program = Start(true);
    const QString output = Finish(*program);
    // Only the start of the output is compared, because some expected dialogs are just the
    // beginning of a longer message.
    QVERIFY2(output.startsWith(dialog), qPrintable(output));
    QCOMPARE(output.count("dialog:"), 1);
}

QTEST_MAIN(TestProgram)
#include "test_program.moc"
