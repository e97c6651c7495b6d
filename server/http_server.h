#pragma once
// libmicrohttpd front of the API: epoll with an internal thread pool, connection limits and
// time-outs, size limits on request targets and bodies.
#include <microhttpd.h>

#include <string>

#include "server/api.h"

namespace server {

struct HttpOptions {
    std::string host = "127.0.0.1";
    int port = 8088;
    unsigned threads = 0;              // 0: one per core
    size_t maxBodyBytes = 1 << 20;     // larger bodies get 413
    size_t maxTargetBytes = 16 << 10;  // longer request targets get 414
    unsigned connectionTimeoutSeconds = 60;
    unsigned connectionLimit = 1000;
    unsigned perAddressConnectionLimit = 200;
};

class HttpServer {
public:
    HttpServer(Api& api, HttpOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // False with a message when the address cannot be served.
    bool Start(std::string& error);
    void Stop();

private:
    static void* BeginRequest(void* self, const char* uri, MHD_Connection* connection);
    static MHD_Result HandleRequest(void* self, MHD_Connection* connection, const char* url,
                                    const char* method, const char* version, const char* uploadData,
                                    size_t* uploadSize, void** context);
    static void EndRequest(void* self, MHD_Connection* connection, void** context,
                           MHD_RequestTerminationCode code);
    MHD_Result Send(MHD_Connection* connection, ApiResponse response);

    Api& api_;
    HttpOptions options_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace server
