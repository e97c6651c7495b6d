#pragma once
// The link to the register before and after a login. A ServerLink is the connection that start-
// up opens with the settings (the clock, then the login dialog's attempts); a successful login
// turns it into the RegisterSession, which the program owns and hands to the main window, its
// pages, the reports and the exports. The session keeps the signed-in connection (it alone
// signs the session out) and three workers, each with a connection of its own signed with the
// same session: one for the list, the search and the card's value lists, reads of seconds on a
// large register; one for the card's own calls, which must never wait behind those, so that a
// card opens at any moment; one for reports and exports, which may take minutes and must not
// hold up the list, the search or a card.
#include <QString>
#include <atomic>
#include <memory>

#include "data/register_worker.h"
#include "data/settings.h"
#include "orm/outcome.h"
#include "orm/rest_client.h"

namespace data {

class RegisterSession {
public:
    // `login` is signed in as a user of organisation `organisation`.
    RegisterSession(InstallationSettings installation, ServerAddress address,
                    std::unique_ptr<orm::RestClient> login, int organisation);
    ~RegisterSession();  // the workers stop first, then the session is signed out
    RegisterSession(const RegisterSession&) = delete;
    RegisterSession& operator=(const RegisterSession&) = delete;

    const InstallationSettings& Installation() const { return installation_; }
    // Id of the logged-in organisation's row of table MO.
    int Organisation() const { return organisation_; }
    std::string LogonName() const { return login_->LogonName(); }

    // The address and port that config.xml holds, as the settings page shows and saves them.
    // The session's connections keep the address they were made with until the next start.
    const ServerAddress& Settings() const { return settings_; }
    // Writes config.xml with `address` and the organisation; false with the reason otherwise.
    bool SaveSettings(const ServerAddress& address, QString* error);

    // The card's calls: opening, the diagnosis, saving and deleting.
    RegisterWorker& Worker() { return *worker_; }
    // The list, the search and the card's value lists.
    RegisterWorker& ListWorker() { return *listWorker_; }
    RegisterWorker& ReportWorker() { return *reportWorker_; }

    // A new connection to the session's server, signed with the session; for a thread of its
    // own. The session must outlive it.
    std::unique_ptr<orm::RestClient> NewConnection() const;

private:
    InstallationSettings installation_;
    ServerAddress address_;  // of every connection of the session
    ServerAddress settings_;
    int organisation_;
    std::unique_ptr<orm::RestClient> login_;
    std::unique_ptr<RegisterWorker> worker_, listWorker_, reportWorker_;
};

class ServerLink {
public:
    // Reads config.xml: the server's address, or the installation's default one.
    explicit ServerLink(InstallationSettings installation);
    ServerLink(InstallationSettings installation, ServerAddress address);

    const ServerAddress& Address() const { return address_; }
    // The connection the next login attempt goes through.
    const orm::RestClient& Client() const { return *client_; }

    // Synchronises the clock with the server; the failure when it does not answer.
    orm::Outcome<orm::Done> Connect();
    // The session of an organisation's user; nothing when the server refuses the user or no
    // organisation logs in with that name, and then `refusal` (when given) says why, for the
    // clerk. After a session is made the link has a new connection for any later attempt.
    std::unique_ptr<RegisterSession> LogIn(const QString& login, const QString& password,
                                           QString* refusal = nullptr);

    // A login in two steps, so that its calls to the server leave the interface thread free:
    // SignIn makes them, on any thread, one attempt at a time (`abort`, when it turns true,
    // ends the call under way); OpenSession then makes the session on the thread that will
    // use it (its workers answer there).
    struct SignedIn {
        std::unique_ptr<orm::RestClient> client;  // signed in; none when refused
        int organisation = 0;
        QString refusal;  // why not, for the clerk
    };
    SignedIn SignIn(const QString& login, const QString& password,
                    const std::atomic<bool>* abort = nullptr);
    std::unique_ptr<RegisterSession> OpenSession(SignedIn signedIn) const;
    // After the clock request failed on plain HTTP: whether the server answers HTTPS
    // instead, so that the clerk is told the installation must turn it on. Only the clock is
    // asked: a certificate that fails the check still shows the server speaks HTTPS.
    bool AnswersHttpsOnly() const;

private:
    std::unique_ptr<orm::RestClient> NewClient() const;

    InstallationSettings installation_;
    ServerAddress address_;
    std::unique_ptr<orm::RestClient> client_;
};

// A new connection to `address` made as the installation says (time-outs, answer limit, HTTPS).
std::unique_ptr<orm::RestClient> NewServerConnection(const InstallationSettings& installation,
                                                     const ServerAddress& address);

}  // namespace data
