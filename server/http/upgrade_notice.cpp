#include "server/http/upgrade_notice.h"

#include <string_view>

namespace server {
namespace {

// The error body of the protocol, as the API would answer it.
constexpr std::string_view kUpgrading =
    "{\r\n\"errorCode\":503,\r\n\"errorText\":\"upgrading\"\r\n}";

}  // namespace

bool UpgradeNotice::Start(std::string& error) {
    if (!PrepareListener(options_, listener_, error)) return false;
    // Few, short connections: nothing here reads a body or waits on the register.
    daemon_ = MHD_start_daemon(
        listener_.flags | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG,
        static_cast<uint16_t>(options_.port), nullptr, nullptr, &UpgradeNotice::Answer, this,
        MHD_OPTION_SOCK_ADDR, &listener_.address, MHD_OPTION_CONNECTION_LIMIT, 64u,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, 8u, MHD_OPTION_CONNECTION_TIMEOUT, 5u, MHD_OPTION_ARRAY,
        listener_.tls.data(), MHD_OPTION_END);
    if (!daemon_) {
        error = CannotListen(options_);
        return false;
    }
    return true;
}

void UpgradeNotice::Stop() {
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

// Answers at once, whatever the request: a body it may carry is never read.
MHD_Result UpgradeNotice::Answer(void*, MHD_Connection* connection, const char*, const char*,
                                 const char*, const char*, size_t*, void**) {
    MHD_Response* response = MHD_create_response_from_buffer(
        kUpgrading.size(), const_cast<char*>(kUpgrading.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            "application/json; charset=UTF-8");
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
    const MHD_Result queued =
        MHD_queue_response(connection, MHD_HTTP_SERVICE_UNAVAILABLE, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace server
