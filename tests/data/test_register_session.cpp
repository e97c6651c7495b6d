// Connect, CheckLogin, the service account and Disconnect against a real velorum-server.
// The slots run in order: the refused logins come before the first successful one.
#include <QtTest>
#include <memory>

#include "data/connection.h"
#include "orm/protocol.h"
#include "tests/data/data_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/test_certificates.h"

namespace {

constexpr int kMOBefore = 5;

QString HashOf(const char* password) {
    return QString::fromStdString(orm::PasswordHashHexa(password));
}

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectToStoppedServer();
    void connectWithEmptyAddress();
    void connectToRunningServer();
    void connectKeepsEarlierClientsUntilDisconnect();
    void refusedLogin_data();
    void refusedLogin();
    void loginWithoutConnection();
    void serviceAccount();
    void loginBindsTheLogonName();
    void loginSetsCurrentMO();
    void configAfterLoginKeepsCurrentMO();
    void connectOverHttps_data();
    void connectOverHttps();

private:
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<TempCurrentDir> dir_;
    int64_t clinicMO_ = 0, quotedMO_ = 0;
};

void TestConnection::initTestCase() {
    server_ = std::make_unique<testsupport::ServerProcess>();
    clinicMO_ = server_->AddMO("ГБУЗ «Наркологический диспансер»", "clinic");
    quotedMO_ = server_->AddMO("Клиника О'Хара", "o'hara");
    QVERIFY(clinicMO_ > 0 && quotedMO_ > 0);
    QVERIFY(server_->AddUser("clinic", "Пароль1", "User"));
    QVERIFY(server_->AddUser("o'hara", "secret", "User"));
    QVERIFY(server_->AddUser("noorg", "secret", "User"));
    QVERIFY(server_->AddUser("ЭКС", "EXPORT", "Export"));
}

void TestConnection::init() {
    dir_ = std::make_unique<TempCurrentDir>();
    QVERIFY(PointConfigAt(server_->Host(), server_->Port(), kMOBefore));
    data::CurrentMO = 0;
}

void TestConnection::cleanup() {
    data::ServerTls = {};
    data::Disconnect();
    dir_.reset();
}

void TestConnection::connectToStoppedServer() {
    testsupport::ServerProcess stopped;
    const int port = stopped.Port();
    stopped.Stop();
    QVERIFY(PointConfigAt(stopped.Host(), port));
    QVERIFY(!data::Connect());
    QVERIFY(data::Client);  // the connection exists; the server just did not answer
}

void TestConnection::connectWithEmptyAddress() {
    QVERIFY(PointConfigAt("", server_->Port()));
    QVERIFY(!data::Connect());
}

void TestConnection::connectToRunningServer() {
    QVERIFY(data::Connect());
    QCOMPARE(data::ServerPort, QString::number(server_->Port()));
    QCOMPARE(data::CurrentMO, kMOBefore);  // from config.xml: nobody has logged in yet
    QVERIFY(data::Model && data::Client);
    QVERIFY(!data::Client->SignedIn());
}

void TestConnection::connectKeepsEarlierClientsUntilDisconnect() {
    QVERIFY(data::Connect());
    const std::weak_ptr<orm::RestClient> firstClient = data::Client;
    const std::weak_ptr<orm::TSQLModel> firstModel = data::Model;
    QVERIFY(data::Connect());
    QVERIFY(data::Client != firstClient.lock());
    QVERIFY(data::Model != firstModel.lock());
    QVERIFY(!firstClient.expired() && !firstModel.expired());
    data::Disconnect();
    QVERIFY(!data::Client && !data::Model);
    QVERIFY(firstClient.expired() && firstModel.expired());
}

void TestConnection::refusedLogin_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("wrong password") << "clinic"
                                    << "пароль1" << false;
    QTest::newRow("unknown user") << "nobody"
                                  << "secret" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
    // The server accepts the user, but no organisation logs in with that name.
    QTest::newRow("user without organisation") << "noorg"
                                               << "secret" << true;
}

void TestConnection::refusedLogin() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, signedIn);
    QVERIFY(data::Connect());
    QVERIFY(!data::CheckLogin(login, password));
    QCOMPARE(data::CurrentMO, kMOBefore);
    QCOMPARE(data::Client->SignedIn(), signedIn);
    QVERIFY(!data::LoginSucceeded());
}

void TestConnection::loginWithoutConnection() {
    QVERIFY(!data::CheckLogin("clinic", "Пароль1"));
    QVERIFY(!data::SignInServiceAccount());
    QVERIFY(!data::LoginSucceeded());
}

void TestConnection::serviceAccount() {
    QVERIFY(data::Connect());
    data::ServiceAccount = {QStringLiteral("ЭКС"), HashOf("export")};
    QVERIFY(!data::SignInServiceAccount());
    data::ServiceAccount = {QStringLiteral("ЭКС"), HashOf("EXPORT")};
    QVERIFY(data::SignInServiceAccount());
    QVERIFY(data::Client->SignedIn());
    QVERIFY(!data::LoginSucceeded());  // the exports' account is not the organisation's login
}

void TestConnection::loginBindsTheLogonName() {
    QVERIFY(data::Connect());
    QVERIFY(data::CheckLogin("o'hara", "secret"));
    QCOMPARE(data::CurrentMO, int(quotedMO_));
}

void TestConnection::loginSetsCurrentMO() {
    QVERIFY(data::Connect());
    QVERIFY(data::CheckLogin("clinic", "Пароль1"));
    QCOMPARE(data::CurrentMO, int(clinicMO_));
    QVERIFY(data::LoginSucceeded());
}

void TestConnection::configAfterLoginKeepsCurrentMO() {
    QVERIFY(data::Connect());
    QVERIFY(data::CheckLogin("clinic", "Пароль1"));
    // An export connects again: the address comes from the file, the organisation stays.
    QVERIFY(PointConfigAt(server_->Host(), server_->Port(), 999));
    data::CurrentMO = int(clinicMO_);
    data::ServerPort.clear();
    QVERIFY(data::Connect());
    QCOMPARE(data::ServerPort, QString::number(server_->Port()));
    QCOMPARE(data::CurrentMO, int(clinicMO_));
}

void TestConnection::connectOverHttps_data() {
    const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("tlsError");  // empty: Connect and the login succeed
    QTest::newRow("trusted CA, address") << "127.0.0.1" << QString::fromStdString(files.ca) << "";
    QTest::newRow("trusted CA, name") << "localhost" << QString::fromStdString(files.ca) << "";
    QTest::newRow("unknown CA") << "127.0.0.1" << QString::fromStdString(files.otherCa)
                                << "Сертификат сервера не прошел проверку: он выдан "
                                   "неизвестным удостоверяющим центром.";
}

void TestConnection::connectOverHttps() {
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(QString, tlsError);
    const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
    testsupport::ServerOptions options;
    options.tls = {files.server.certificate, files.server.key, files.ca};
    testsupport::ServerProcess secure(options);
    secure.AddMO("ГБУЗ «Наркологический диспансер»", "clinic");
    QVERIFY(secure.AddUser("clinic", "Пароль1", "User"));
    QVERIFY(PointConfigAt(host.toStdString(), secure.Port()));
    data::ServerTls = {true, caFile};
    QCOMPARE(data::Connect(), tlsError.isEmpty());
    QCOMPARE(QString::fromStdString(data::Client->LastTlsError()), tlsError);
    if (tlsError.isEmpty()) {
        QVERIFY(data::CheckLogin("clinic", "Пароль1"));
        QVERIFY(data::Client->ExecuteList("SELECT ID FROM Patients"));
    }
}

QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
