#pragma once
// A plain TCP connection to the test server, for requests no HTTP library would send: odd
// methods, half-sent requests, readers that never read. It may leave from another loopback
// address (127.0.0.2 …), as a second machine on the network would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace servertest {

class RawSocket {
public:
    // Connects to 127.0.0.1:port from `from`; Connected() tells whether it worked. A small
    // `receiveBuffer` makes a reader that takes an answer only as fast as it reads.
    RawSocket(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() {
        if (fd_ >= 0) close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    bool Send(const std::string& bytes) {
        return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
    }

    // Everything that arrives until the peer closes or `wait` passes without a byte.
    std::string ReadAll(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::string received;
        char buffer[65536];
        pollfd ready{fd_, POLLIN, 0};
        while (fd_ >= 0 && poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }

    // True when bytes arrive within `wait`, leaving them to be read.
    bool ReadableWithin(std::chrono::milliseconds wait) {
        pollfd ready{fd_, POLLIN, 0};
        return fd_ >= 0 && poll(&ready, 1, static_cast<int>(wait.count())) > 0;
    }

    // True when the server closed the connection within `wait` (bytes before the close are
    // read and dropped).
    bool ClosedWithin(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char buffer[65536];
        while (fd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

// The body of a raw HTTP answer (after the blank line that ends its head).
inline std::string AnswerBody(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace servertest
