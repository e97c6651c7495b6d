#include "server/admin/register_server.h"

#include <exception>

#include "server/http/upgrade_notice.h"
#include "server/store/disk_room.h"
#include "server/store/start_up.h"
#include "server/store/upgrade.h"

namespace server {

RegisterServer::RegisterServer(ServeSettings settings, std::ostream& out, std::ostream& log)
    : settings_(std::move(settings)), out_(out), log_(log) {}

RegisterServer::Started RegisterServer::Start(const std::atomic<bool>& stop, std::string& error) {
    const std::string& path = settings_.api.dbPath;
    CheckBeforeServing(path, ReserveBytes(settings_.api.maxLogBytes), log_);
    {
        // Until the server proper takes the address. One the notice cannot take, the server
        // proper fails on below, once the register has been checked.
        UpgradeNotice notice(settings_.http);
        std::string noticeError;
        notice.Start(noticeError);
        try {
            UpgradeRegister(path, out_, false, &stop);
        } catch (const std::exception& stopped) {
            if (!stop) throw;
            error = stopped.what();
            return Started::Stopped;
        }
        PrepareToServe(path, out_, log_);
        api_ = std::make_unique<Api>(settings_.api, clock_);
        http_ = std::make_unique<HttpServer>(*api_, settings_.http, clock_);
    }
    if (!http_->Start(error)) return Started::Failed;
    out_ << "velorum-server serves " << path << " on "
         << (settings_.http.tls ? "https://" : "http://") << settings_.http.host << ":"
         << settings_.http.port << "/root" << std::endl;
    if (settings_.backups) backups_ = std::make_unique<BackupSchedule>(path, *settings_.backups);
    return Started::Serving;
}

void RegisterServer::Stop() {
    if (stopped_ || !api_) return;
    stopped_ = true;
    api_->StopStatements();  // what runs would otherwise hold the stop until its time limit
    backups_.reset();
    // The statements' threads finish, the read events under way are kept, the daemon stops.
    http_->Stop();
    api_->Close();  // no request runs any more: the journal's events go into the audit trail
}

}  // namespace server
