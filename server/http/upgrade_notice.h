#pragma once
// While `serve` upgrades the register, before the API can stand on it, answers every request
// on the server's address with 503 "upgrading": a monitor sees the service alive and busy,
// not dead, and a client is told to come back later.
#include <microhttpd.h>

#include <string>

#include "server/http/http_server.h"

namespace server {

class UpgradeNotice {
public:
    // `options` must outlive the notice.
    explicit UpgradeNotice(const HttpOptions& options) : options_(options) {}
    ~UpgradeNotice() { Stop(); }
    UpgradeNotice(const UpgradeNotice&) = delete;
    UpgradeNotice& operator=(const UpgradeNotice&) = delete;

    // False with a message when the address cannot be served.
    bool Start(std::string& error);
    // Closes the address for the server proper; idempotent.
    void Stop();

private:
    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* body,
                             size_t* bodySize, void** state);

    const HttpOptions& options_;
    Listener listener_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace server
