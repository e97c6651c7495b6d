// The server link of start-up and the session a login makes of it.
#include <QFile>
#include <string_view>

#include "data/login_refusal.h"
#include "data/register_session.h"
#include "orm/protocol.h"

namespace data {
namespace {

// Passed as both time-out values of every connection's options: 30 seconds.
constexpr int kTimeoutMs = 30000;
// How the client's secure connection begins its words on a certificate that failed its check.
constexpr std::string_view kCertificateFailed = "Сертификат сервера";

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

QString AppTitle() { return QStringLiteral("Велорум"); }

// QFile::encodeName turns the CA path into the local file-system encoding instead of UTF-8.
orm::RestClientOptions ClientOptions(const InstallationSettings& installation) {
    orm::RestClientOptions options{kTimeoutMs, kTimeoutMs, installation.maxAnswerBytes};
    options.tls = installation.tls.enabled;
    options.caFile = QFile::encodeName(installation.tls.caFile).toStdString();
    return options;
}

std::unique_ptr<orm::RestClient> NewServerConnection(const InstallationSettings& installation,
                                                     const ServerAddress& address) {
    return std::make_unique<orm::RestClient>(Utf8(address.ip), Utf8(address.port),
                                             orm::CreateModel(), ClientOptions(installation));
}

// The workers are built last, in declaration order: NewConnection reads installation_, address_
// and login_, so these must already be set.
RegisterSession::RegisterSession(InstallationSettings installation, ServerAddress address,
                                 std::unique_ptr<orm::RestClient> login, int organisation)
    : installation_(std::move(installation)),
      address_(std::move(address)),
      settings_(address_),
      organisation_(organisation),
      login_(std::move(login)),
      worker_(std::make_unique<RegisterWorker>(NewConnection(), organisation_)),
      listWorker_(std::make_unique<RegisterWorker>(NewConnection(), organisation_)),
      reportWorker_(std::make_unique<RegisterWorker>(NewConnection(), organisation_)) {}

// Stops the workers in the order card, list, report, all before login_ is destroyed by the
// members' own destructors.
RegisterSession::~RegisterSession() {
    worker_.reset();
    listWorker_.reset();
    reportWorker_.reset();
}

// The connection joins login_'s session instead of signing in again.
std::unique_ptr<orm::RestClient> RegisterSession::NewConnection() const {
    auto connection = NewServerConnection(installation_, address_);
    connection->JoinSession(login_->ShareSession());
    return connection;
}

// settings_ changes only once the file is written. address_, which new connections use, keeps the
// address the session was made with.
bool RegisterSession::SaveSettings(const ServerAddress& address, QString* error) {
    if (!SaveConfig({address.ip, address.port, organisation_}, error)) return false;
    settings_ = address;
    return true;
}

ServerLink::ServerLink(InstallationSettings installation)
    : ServerLink(installation, ConfiguredAddress(installation)) {}

ServerLink::ServerLink(InstallationSettings installation, ServerAddress address)
    : installation_(std::move(installation)), address_(std::move(address)), client_(NewClient()) {}

std::unique_ptr<orm::RestClient> ServerLink::NewClient() const {
    return NewServerConnection(installation_, address_);
}

orm::Outcome<orm::Done> ServerLink::Connect() { return client_->Synchronize(); }

std::unique_ptr<RegisterSession> ServerLink::LogIn(const QString& login, const QString& password,
                                                   QString* refusal) {
    SignedIn signedIn = SignIn(login, password);
    if (refusal) *refusal = signedIn.refusal;
    return OpenSession(std::move(signedIn));
}

ServerLink::SignedIn ServerLink::SignIn(const QString& login, const QString& password,
                                        const std::atomic<bool>* abort) {
    // The abort flag stays on client_ for this attempt only: every exit clears it, either through
    // refuse or just before the client is handed on.
    client_->SetAbortFlag(abort);
    const auto refuse = [this](const QString& why) {
        client_->SetAbortFlag(nullptr);
        return SignedIn{nullptr, 0, why};
    };
    if (auto in = client_->SignIn(Utf8(login), orm::PasswordHashHexa(Utf8(password))); !in)
        return refuse(LoginRefusal(in.Error()));
    orm::TSQLMO mo;
    // A signed-in user counts only when a row of MO has this login. That row's ID becomes the
    // session's organisation.
    auto found = client_->RetrieveFirst("Login = ?", orm::BoundValue(Utf8(login)), mo);
    if (!found) return refuse(LoginRefusal(found.Error()));
    // An account of no organisation (a service account) has no list to work on.
    if (!found.Value()) {
        return refuse(
            QStringLiteral("Учетная запись не относится ни к одной организации: "
                           "работать с ней в программе нельзя."));
    }
    client_->SetAbortFlag(nullptr);
    // The signed-in connection moves into the result and client_ is replaced at once, so any later
    // attempt goes through a fresh connection.
    SignedIn signedIn{std::move(client_), static_cast<int>(mo.ID), QString()};
    client_ = NewClient();
    return signedIn;
}

std::unique_ptr<RegisterSession> ServerLink::OpenSession(SignedIn signedIn) const {
    // A refused sign-in carries no client, so it gives no session.
    if (!signedIn.client) return nullptr;
    return std::make_unique<RegisterSession>(installation_, address_, std::move(signedIn.client),
                                             signedIn.organisation);
}

// On HTTPS already there is nothing else to try. Otherwise the clock is asked once through a
// throw-away HTTPS connection. Success, or a failure with a non-zero status, means something
// answered. With status 0, only a TLS text that begins with the certificate-failure words counts.
bool ServerLink::AnswersHttpsOnly() const {
    if (installation_.tls.enabled) return false;
    InstallationSettings secure = installation_;
    secure.tls.enabled = true;
    const orm::Outcome<orm::Done> clock = NewServerConnection(secure, address_)->Synchronize();
    if (clock || clock.Error().status != 0) return true;
    const std::string& tls = clock.Error().tlsText;
    // rfind from position 0 tests for a prefix.
    return tls.rfind(kCertificateFailed, 0) == 0;
}

}  // namespace data
