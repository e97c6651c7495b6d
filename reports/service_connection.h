#pragma once
// When a server refuses the user's own session an export's reading, the export reads through
// a connection of its own, signed in as the installation's read-only service account, and
// releases it when it ends: the user's session keeps serving the window.
#include <QString>
#include <memory>

#include "data/connection.h"
#include "orm/rest_client.h"

namespace reports {

struct ServerAddress {
    QString host;
    QString port;
};

// The address as config.xml gives it now (read again, as every export does).
ServerAddress ConfiguredServerAddress();

// A new connection to `address` signed in as `account`, over HTTPS when the installation
// says so; nullptr with a message for the user when the server does not answer, its
// certificate fails the check or it refuses the account.
std::unique_ptr<orm::RestClient> OpenServiceConnection(const ServerAddress& address,
                                                       const data::ServiceAccountSettings& account,
                                                       QString* error);

}  // namespace reports
