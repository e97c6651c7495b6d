#pragma once
// The running server: the API over the register, its HTTP transport and the scheduled
// backups. It starts them in the order the register allows and stops them in the one order
// that loses nothing.
#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include "server/admin/backup_schedule.h"
#include "server/admin/serve_options.h"
#include "server/api/api.h"
#include "server/api/clock.h"
#include "server/http/http_server.h"

namespace server {

class RegisterServer {
public:
    // `out` takes what the server does, `log` its warnings.
    RegisterServer(ServeSettings settings, std::ostream& out, std::ostream& log);
    ~RegisterServer() { Stop(); }
    RegisterServer(const RegisterServer&) = delete;
    RegisterServer& operator=(const RegisterServer&) = delete;

    enum class Started { Serving, Stopped, Failed };
    // Checks and upgrades the register while a notice answers on the address, then serves it.
    // Stopped when `stop` was set during the upgrade, Failed when the address cannot be
    // served; `error` then says why.
    Started Start(const std::atomic<bool>& stop, std::string& error);
    // Finishes what runs and keeps what was read; idempotent.
    void Stop();

private:
    ServeSettings settings_;
    std::ostream& out_;
    std::ostream& log_;
    const RealClock clock_;
    std::unique_ptr<Api> api_;
    std::unique_ptr<HttpServer> http_;  // after api_, which it serves
    std::unique_ptr<BackupSchedule> backups_;
    bool stopped_ = false;
};

}  // namespace server
