// A regional link on one machine: two network namespaces, a clinic's and the server's, joined
// through a relay that delays each packet and limits the rate of each direction, as a VPN of a
// few tens of Mbit/s with tens of milliseconds of delay does. The kernel here has no netem, so
// the relay reads the packets from a TUN device on each side and writes them to the other one
// when their time has come; TCP sees the whole round trip and the bottleneck, as on a real link.
//
// Usage: regional_link [--rate-kbit N] [--delay-ms N] [--queue-ms N] [--name NAME] -- COMMAND…
// Runs COMMAND in the current namespace while the link is up, with
//   VELORUM_LINK_CLINIC_NETNS, VELORUM_LINK_SERVER_NETNS  the namespaces' names, and
//   VELORUM_LINK_SERVER_ADDRESS, VELORUM_LINK_CLINIC_ADDRESS  the two ends' addresses,
// so that it starts the server with `ip netns exec "$VELORUM_LINK_SERVER_NETNS" …` and the client
// likewise in the clinic's. Takes the link down afterwards and exits with COMMAND's status.
// Needs root (namespaces, TUN devices).
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    long rateKbit = 20000;
    long delayMs = 30;
    long queueMs = 100;  // what the bottleneck buffers before it drops, in time at the rate
    std::string name = "vlink";
    std::vector<std::string> command;
};

constexpr const char* kServerAddress = "10.77.0.1";
constexpr const char* kClinicAddress = "10.77.0.2";

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: regional_link [--rate-kbit N] [--delay-ms N] [--queue-ms N] "
                 "[--name NAME] -- COMMAND [ARG…]\n");
    std::exit(2);
}

long PositiveNumber(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 10'000'000) Usage();
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        if (flag == "--rate-kbit")
            options.rateKbit = PositiveNumber(value);
        else if (flag == "--delay-ms")
            options.delayMs = PositiveNumber(value);
        else if (flag == "--queue-ms")
            options.queueMs = PositiveNumber(value);
        else if (flag == "--name")
            options.name = value;
        else
            Usage();
    }
    for (++i; i < argc; ++i) options.command.emplace_back(argv[i]);
    if (options.command.empty() || options.rateKbit == 0) Usage();
    return options;
}

// Runs a program with its arguments (no shell) and waits; its exit status. A quiet one's
// complaints go nowhere.
int Run(const std::vector<std::string>& args, char** env = environ, bool quiet = false) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void MustRun(const std::vector<std::string>& args) {
    if (Run(args) != 0) {
        std::string line;
        for (const std::string& arg : args) line += arg + " ";
        throw std::runtime_error("failed: " + line);
    }
}

// A TUN device made inside the namespace `netns`; the calling thread returns to its own.
int OpenTunIn(const std::string& netns, const std::string& device) {
    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the namespace " + netns);
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", device.c_str());
    const bool made = tun >= 0 && ioctl(tun, TUNSETIFF, &request) == 0;
    setns(home, CLONE_NEWNET);
    close(home);
    close(target);
    if (!made) throw std::runtime_error("cannot make the TUN device " + device);
    return tun;
}

void ConfigureEnd(const std::string& netns, const std::string& device, const char* address,
                  const char* peer) {
    const std::vector<std::string> in{"ip", "netns", "exec", netns, "ip"};
    auto ip = [&](std::vector<std::string> args) {
        std::vector<std::string> all = in;
        all.insert(all.end(), args.begin(), args.end());
        MustRun(all);
    };
    ip({"link", "set", "lo", "up"});
    ip({"addr", "add", address, "peer", peer, "dev", device});
    ip({"link", "set", device, "up"});
}

// One direction of the link: a bottleneck of the given rate with a bounded queue, then the
// delay. Packets leave in the order they came.
class Direction {
public:
    Direction(int from, int to, const Options& options)
        : from_(from),
          to_(to),
          bitsPerSecond_(static_cast<double>(options.rateKbit) * 1000.0),
          delay_(std::chrono::milliseconds(options.delayMs)),
          queueLimit_(std::chrono::milliseconds(options.queueMs)) {}

    int From() const { return from_; }

    // Reads every packet waiting on the input side.
    void Take(Clock::time_point now) {
        std::vector<char> packet(65536);
        for (;;) {
            const ssize_t n = read(from_, packet.data(), packet.size());
            if (n <= 0) return;
            const Clock::time_point start = std::max(now, bottleneckFree_);
            if (start - now > queueLimit_) {  // the bottleneck's queue is full: tail drop
                ++dropped_;
                continue;
            }
            const auto sending = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(n) * 8.0 / bitsPerSecond_));
            bottleneckFree_ = start + sending;
            queue_.push_back(
                {bottleneckFree_ + delay_, std::vector<char>(packet.begin(), packet.begin() + n)});
            bytes_ += static_cast<uint64_t>(n);
        }
    }

    // Writes the packets whose time has come; the time of the next one, if any.
    std::optional<Clock::time_point> Release(Clock::time_point now) {
        while (!queue_.empty() && queue_.front().due <= now) {
            const std::vector<char>& data = queue_.front().data;
            if (write(to_, data.data(), data.size()) < 0) ++dropped_;
            queue_.pop_front();
        }
        if (queue_.empty()) return std::nullopt;
        return queue_.front().due;
    }

    void Report(const char* name) const {
        std::fprintf(stderr, "regional_link: %s %.1f MB, %lu packets dropped\n", name,
                     static_cast<double>(bytes_) / 1e6, static_cast<unsigned long>(dropped_));
    }

private:
    struct Packet {
        Clock::time_point due;
        std::vector<char> data;
    };
    int from_, to_;
    double bitsPerSecond_;
    Clock::duration delay_, queueLimit_;
    Clock::time_point bottleneckFree_{};
    std::deque<Packet> queue_;
    uint64_t bytes_ = 0, dropped_ = 0;
};

void Relay(Direction& up, Direction& down, const std::atomic<bool>& stop) {
    Direction* directions[] = {&up, &down};
    while (!stop.load()) {
        Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::milliseconds(50);
        for (Direction* direction : directions) {
            if (auto due = direction->Release(now)) next = std::min(next, *due);
        }
        const auto wait = std::max(Clock::duration::zero(), next - Clock::now());
        timespec timeout{};
        timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
        timeout.tv_nsec =
            std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count() % 1'000'000'000;
        pollfd fds[] = {{up.From(), POLLIN, 0}, {down.From(), POLLIN, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) > 0) {
            now = Clock::now();
            if (fds[0].revents & POLLIN) up.Take(now);
            if (fds[1].revents & POLLIN) down.Take(now);
        }
    }
}

void RemoveNamespaces(const std::string& clinic, const std::string& server) {
    Run({"ip", "netns", "del", clinic}, environ, true);
    Run({"ip", "netns", "del", server}, environ, true);
}

std::vector<std::string> Environment(const Options& options) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.push_back("VELORUM_LINK_CLINIC_NETNS=" + options.name + "-clinic");
    env.push_back("VELORUM_LINK_SERVER_NETNS=" + options.name + "-server");
    env.push_back(std::string("VELORUM_LINK_SERVER_ADDRESS=") + kServerAddress);
    env.push_back(std::string("VELORUM_LINK_CLINIC_ADDRESS=") + kClinicAddress);
    return env;
}

int RunCommand(const Options& options) {
    std::vector<std::string> env = Environment(options);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return Run(options.command, envp.data());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const std::string clinic = options.name + "-clinic", server = options.name + "-server";
    // The command's children get the terminal's signals; the link outlives them to clean up.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    int status = 1;
    try {
        RemoveNamespaces(clinic, server);  // leftovers of an earlier run that was killed
        MustRun({"ip", "netns", "add", clinic});
        MustRun({"ip", "netns", "add", server});
        const int clinicTun = OpenTunIn(clinic, "link0");
        const int serverTun = OpenTunIn(server, "link0");
        ConfigureEnd(clinic, "link0", kClinicAddress, kServerAddress);
        ConfigureEnd(server, "link0", kServerAddress, kClinicAddress);
        Direction up(clinicTun, serverTun, options), down(serverTun, clinicTun, options);
        std::atomic<bool> stop{false};
        std::thread relay([&] { Relay(up, down, stop); });
        std::fprintf(stderr, "regional_link: %ld kbit/s, %ld ms each way, queue %ld ms\n",
                     options.rateKbit, options.delayMs, options.queueMs);
        status = RunCommand(options);
        stop = true;
        relay.join();
        up.Report("clinic → server");
        down.Report("server → clinic");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "regional_link: %s\n", error.what());
    }
    RemoveNamespaces(clinic, server);
    return status;
}
