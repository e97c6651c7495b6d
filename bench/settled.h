#pragma once
// A server just started checks its register in the background; measured meanwhile, it would
// be charged that check's CPU and lose a core to it.
#include <chrono>
#include <thread>

#include "tests/support/server_process.h"

namespace bench {

// Waits (at most a minute) until the server no longer says its integrity check is under way;
// a server without /health is taken as settled.
inline void WaitUntilSettled(const testsupport::ServerProcess& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline &&
           server.Http("GET", "health").body.find("\"integrity\":\"checking\"") !=
               std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace bench
