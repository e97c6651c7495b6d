#pragma once
// Sessions for the client's tests, made as the program makes them: through the server link's
// login, or, where a test needs a session a login cannot give (an account of no organisation,
// a user viewing another organisation), straight from a signed-in connection.
#include <memory>
#include <string>

#include "data/register_session.h"
#include "tests/support/server_process.h"

namespace testsupport {

inline data::ServerAddress AddressOf(const ServerProcess& server) {
    return {QString::fromStdString(server.Host()), QString::number(server.Port())};
}

// The session of an organisation's user, as the login dialog makes it; nothing when refused.
inline std::unique_ptr<data::RegisterSession> LogIn(const ServerProcess& server,
                                                    const std::string& login,
                                                    const std::string& password,
                                                    data::InstallationSettings installation = {}) {
    data::ServerLink link(std::move(installation), AddressOf(server));
    return link.LogIn(QString::fromStdString(login), QString::fromStdString(password));
}

// A session of `login` working for organisation `mo`; nothing when the server refuses `login`.
inline std::unique_ptr<data::RegisterSession> SessionAs(
    const ServerProcess& server, const std::string& login, const std::string& password, int mo,
    data::InstallationSettings installation = {}) {
    auto client = data::NewServerConnection(installation, AddressOf(server));
    if (!client->SetUser(login, password)) return nullptr;
    return std::make_unique<data::RegisterSession>(std::move(installation), AddressOf(server),
                                                   std::move(client), mo);
}

}  // namespace testsupport
