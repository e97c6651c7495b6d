// The server link of start-up and the session a login makes of it, against a real
// velorum-server: the clock, the organisation's login, the service account's sign-in, the
// session's connections and its settings.
#include <QtTest>
#include <memory>

#include "data/register_session.h"
#include "orm/protocol.h"
#include "tests/data/data_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/test_certificates.h"

namespace {

// The mo_id that init writes to config.xml; loginMakesTheOrganisationsSession checks that the
// session's organisation does not come from it.
constexpr int kMOBefore = 5;

// The hex hash of a password, which the service account signs in with in place of the password
// itself.
QString HashOf(const char* password) {
    return QString::fromStdString(orm::PasswordHashHexa(password));
}

// config.xml names a port where a server listened a moment ago.
void PointConfigAtStoppedServer() {
    // The process provides a port a server was just listening on; after Stop nothing answers
    // there.
    testsupport::ServerProcess stopped;
    const int port = stopped.Port();
    stopped.Stop();
    // config.xml then names that dead port, so the next Connect or LogIn gets no answer.
    QVERIFY(PointConfigAt(stopped.Host(), port));
}

}  // namespace

class TestRegisterSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectToStoppedServer();
    void connectWithEmptyAddress();
    void connectToRunningServer();
    void refusedLogin_data();
    void refusedLogin();
    void loginWithoutAnswer();
    void serviceAccount();
    void loginBindsTheLogonName();
    void loginMakesTheOrganisationsSession();
    void sessionConnectionsShareTheLogin();
    void settingsSaveKeepsTheOrganisation();
    void connectOverHttps_data();
    void connectOverHttps();

private:
    // There is one server for all slots, with its organisations and users made in initTestCase;
    // each slot gets a fresh current directory of its own.
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<TempCurrentDir> dir_;
    // IDs the server gave the two organisations, compared with what the sessions report as their
    // Organisation().
    int64_t clinicMO_ = 0, quotedMO_ = 0;
};

void TestRegisterSession::initTestCase() {
    server_ = std::make_unique<testsupport::ServerProcess>();
    clinicMO_ = server_->AddMO("ГБУЗ «Наркологический диспансер»", "clinic");
    // This login contains an apostrophe, so loginBindsTheLogonName shows the name reaches the
    // organisation lookup intact.
    quotedMO_ = server_->AddMO("Клиника О'Хара", "o'hara");
    QVERIFY(clinicMO_ > 0 && quotedMO_ > 0);
    QVERIFY(server_->AddUser("clinic", "Пароль1", "User"));
    QVERIFY(server_->AddUser("o'hara", "secret", "User"));
    // A user with no organisation of the same login, for the last row of refusedLogin.
    QVERIFY(server_->AddUser("noorg", "secret", "User"));
    // The export account's password is upper case; serviceAccount shows that the hash of the
    // lower-case form is refused.
    QVERIFY(server_->AddUser("ЭКС", "EXPORT", "Export"));
}

void TestRegisterSession::init() {
    // A fresh directory per slot keeps one slot's config.xml from reaching the next; each slot
    // starts at the running server with mo_id kMOBefore.
    dir_ = std::make_unique<TempCurrentDir>();
    QVERIFY(PointConfigAt(server_->Host(), server_->Port(), kMOBefore));
}

void TestRegisterSession::cleanup() { dir_.reset(); }

void TestRegisterSession::connectToStoppedServer() {
    PointConfigAtStoppedServer();
    // ServerLink takes its address from config.xml; the empty braces give it default installation
    // settings.
    data::ServerLink link({});
    const auto clock = link.Connect();
    QVERIFY(!clock);
    QCOMPARE(clock.Error().status, 0);  // the server just did not answer
}

void TestRegisterSession::connectWithEmptyAddress() {
    // An empty host with a valid port must fail.
    QVERIFY(PointConfigAt("", server_->Port()));
    data::ServerLink link({});
    QVERIFY(!link.Connect());
}

void TestRegisterSession::connectToRunningServer() {
    data::ServerLink link({});
    QVERIFY(link.Connect());
    // Address() reports the port read from config.xml, and Connect alone does not sign the client
    // in.
    QCOMPARE(link.Address().port, QString::number(server_->Port()));
    QVERIFY(!link.Client().SignedIn());
}

// The signedIn column says whether the link's client stays signed in after the refused LogIn. Only
// the user without an organisation gets past the server; the rest are refused at sign-in.
void TestRegisterSession::refusedLogin_data() {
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

void TestRegisterSession::refusedLogin() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, signedIn);
    data::ServerLink link({});
    QVERIFY(link.Connect());
    QVERIFY(!link.LogIn(login, password));
    // For the user without an organisation, the server's sign-in stands even though LogIn fails.
    QCOMPARE(link.Client().SignedIn(), signedIn);
}

void TestRegisterSession::loginWithoutAnswer() {
    PointConfigAtStoppedServer();
    data::ServerLink link({});
    // LogIn is called without a prior Connect, against the stopped server.
    QVERIFY(!link.LogIn("clinic", "Пароль1"));
}

// The exports' account signs in with the stored hash alone, on a connection of its own.
void TestRegisterSession::serviceAccount() {
    data::ServerLink link({});
    QVERIFY(link.Connect());
    auto service = data::NewServerConnection({}, link.Address());
    // The hash of the password in the wrong case is refused. The account's own connection becomes
    // signed in, while the link's client stays signed out.
    QVERIFY(!service->SignIn("ЭКС", HashOf("export").toStdString()));
    QVERIFY(service->SignIn("ЭКС", HashOf("EXPORT").toStdString()));
    QVERIFY(service->SignedIn());
    QVERIFY(!link.Client().SignedIn());
}

void TestRegisterSession::loginBindsTheLogonName() {
    data::ServerLink link({});
    QVERIFY(link.Connect());
    const auto session = link.LogIn("o'hara", "secret");
    QVERIFY(session);
    // The organisation is found by the logon name with its apostrophe intact.
    QCOMPARE(session->Organisation(), int(quotedMO_));
}

void TestRegisterSession::loginMakesTheOrganisationsSession() {
    data::ServerLink link({});
    QVERIFY(link.Connect());
    const auto session = link.LogIn("clinic", "Пароль1");
    QVERIFY(session);
    QCOMPARE(session->Organisation(), int(clinicMO_));  // not config.xml's mo_id
    QCOMPARE(session->LogonName(), std::string("clinic"));
    // After a successful login the link's own client is not signed in, so the same link can log in
    // again for another organisation.
    QVERIFY(!link.Client().SignedIn());  // a later attempt starts afresh
    QVERIFY(link.LogIn("o'hara", "secret"));
}

// A connection of the session signs with the login's session and leaves it open when it
// ends; the session's end signs it out, so the connections left then must log in anew.
void TestRegisterSession::sessionConnectionsShareTheLogin() {
    data::ServerLink link({});
    QVERIFY(link.Connect());
    auto session = link.LogIn("clinic", "Пароль1");
    QVERIFY(session);
    // NewConnection comes back already signed in with the session's login, which the equal
    // ShareSession ids below show.
    auto first = session->NewConnection();
    QVERIFY(first->SignedIn());
    QVERIFY(first->Select("SELECT count(*) FROM Patients"));
    const uint32_t shared = first->ShareSession().id;
    // Ending a connection leaves the shared login open, so the next connection reuses its id.
    first.reset();
    auto second = session->NewConnection();
    QCOMPARE(second->ShareSession().id, shared);
    QVERIFY(second->Select("SELECT count(*) FROM Patients"));
    QCOMPARE(second->ShareSession().id, shared);  // no new login was needed

    // Ending the session signs the shared login out. The remaining connection's next call logs in
    // again and gets a new id.
    session.reset();
    QVERIFY(second->Select("SELECT count(*) FROM Patients"));  // logged in again
    QVERIFY(second->ShareSession().id != shared);
}

// The organisation is the login's, whatever config.xml says; saving the settings writes it.
void TestRegisterSession::settingsSaveKeepsTheOrganisation() {
    data::ServerLink link({});
    // Here LogIn succeeds without an explicit Connect.
    auto session = link.LogIn("clinic", "Пароль1");
    QVERIFY(session);
    // config.xml is rewritten with mo_id 999 after the login; the session's organisation stays the
    // login's.
    QVERIFY(PointConfigAt(server_->Host(), server_->Port(), 999));
    QCOMPARE(session->Organisation(), int(clinicMO_));
    QString error;
    // The address is only saved and never dialled.
    const data::ServerAddress other{QStringLiteral("10.9.8.7"), QStringLiteral("8099")};
    QVERIFY2(session->SaveSettings(other, &error), qPrintable(error));
    QCOMPARE(session->Settings(), other);
    const std::optional<data::ConfigValues> saved = data::LoadConfig();
    QVERIFY(saved);
    QCOMPARE(saved->ip, other.ip);
    // Saving writes the login's organisation, not the 999 put there just before.
    QCOMPARE(saved->moId, int(clinicMO_));
    // The connections keep the address they were made with.
    QVERIFY(session->NewConnection()->Select("SELECT count(*) FROM Patients"));
}

void TestRegisterSession::connectOverHttps_data() {
    // Each row gives the host the client dials, the CA file it trusts, and the exact TLS message
    // expected. The server's certificate is the same in every row.
    const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("tlsError");  // empty: Connect and the login succeed
    QTest::newRow("trusted CA, address") << "127.0.0.1" << QString::fromStdString(files.ca) << "";
    // The server's certificate is accepted whether it is reached by address or by name.
    QTest::newRow("trusted CA, name") << "localhost" << QString::fromStdString(files.ca) << "";
    QTest::newRow("unknown CA") << "127.0.0.1" << QString::fromStdString(files.otherCa)
                                << "Сертификат сервера не прошел проверку: он выдан "
                                   "неизвестным удостоверяющим центром.";
}

void TestRegisterSession::connectOverHttps() {
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(QString, tlsError);
    const testsupport::TestCertificates& files = testsupport::TestCertificates::Get();
    testsupport::ServerOptions options;
    // Each row starts its own TLS server, so the shared plain-HTTP server is left alone.
    options.tls = {files.server.certificate, files.server.key, files.ca};
    testsupport::ServerProcess secure(options);
    secure.AddMO("ГБУЗ «Наркологический диспансер»", "clinic");
    QVERIFY(secure.AddUser("clinic", "Пароль1", "User"));
    QVERIFY(PointConfigAt(host.toStdString(), secure.Port()));
    data::InstallationSettings installation;
    // TLS is switched on, with the row's CA file as the one the client trusts.
    installation.tls = {true, caFile};
    data::ServerLink link(installation);
    const auto clock = link.Connect();
    // Connect fails exactly when an error is expected, and its tlsText then carries the message
    // word for word.
    QCOMPARE(clock.Ok(), tlsError.isEmpty());
    if (!tlsError.isEmpty()) {
        QCOMPARE(QString::fromStdString(clock.Error().tlsText), tlsError);
        return;
    }
    const auto session = link.LogIn("clinic", "Пароль1");
    QVERIFY(session);
    QVERIFY(session->NewConnection()->Select("SELECT ID FROM Patients"));
}

QTEST_GUILESS_MAIN(TestRegisterSession)
#include "test_register_session.moc"
