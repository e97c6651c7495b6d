#include "server/admin/stop_signal.h"

#include <pthread.h>

namespace server {

StopSignal::StopSignal() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] {
        int signal = 0;
        sigwait(&signals_, &signal);
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        came_.notify_all();
    });
}

StopSignal::~StopSignal() {
    // The thread waits for a signal that never came: send it one of its own.
    if (!requested_) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void StopSignal::Wait() {
    std::unique_lock lock(mutex_);
    came_.wait(lock, [this] { return requested_.load(); });
}

}  // namespace server
