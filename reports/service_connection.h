#pragma once
// When a server refuses the user's own session an export's reading, the export reads through
// a connection of its own, signed in as the installation's read-only service account, and
// releases it when it ends: the user's session keeps serving the window.
#include <QString>
#include <memory>

#include "data/settings.h"
#include "orm/rest_client.h"

namespace reports {

// A new connection to `address` signed in as the installation's service account, over HTTPS
// when the installation says so; nullptr with a message for the user when the server does not
// answer, its certificate fails the check or it refuses the account.
std::unique_ptr<orm::RestClient> OpenServiceConnection(
    const data::InstallationSettings& installation, const data::ServerAddress& address,
    QString* error);

}  // namespace reports
