// The connection guard on a clock moved by hand: the deadline of each phase of a connection,
// and the places kept for addresses that hold none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "server/http/connection_guard.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// Four places in all, at most two per address, and one place held back; the phase deadlines
// expected below follow from these values, e.g. the idle phase's 40s equals idleTimeout 30s plus
// requestTimeout 10s.
constexpr ConnectionLimits kLimits{.maxConnections = 4,
                                   .maxPerAddress = 2,
                                   .reserve = 1,
                                   .requestTimeout = 10s,
                                   .idleTimeout = 30s,
                                   .sendTimeLimit = 300s};

// Whether the guard has shut the other end of `socket`.
bool Shut(int socket) {
    // recv returns 0 only at end of stream, after the other end was shut; on an open pair with
    // nothing sent, MSG_DONTWAIT makes it return -1 at once instead of blocking, so the answer is
    // false.
    char byte = 0;
    return recv(socket, &byte, 1, MSG_DONTWAIT) == 0;
}

// Each phase gets its own clock, guard and socket pair, so no deadline carries over from an
// earlier phase.
TEST(ConnectionGuardTest, EachPhaseEndsTheConnectionAtItsOwnDeadline) {
    using Tracked = ConnectionGuard::Tracked;
    struct Phase {
        const char* name;
        std::function<void(ConnectionGuard&, Tracked*, ManualClock&)> enter;
        std::optional<Clock::duration> dueIn;  // from the phase's start; none: no deadline
    };
    // Second phase: 4s pass before RequestStarted and 6s remain, so the deadline stays 10s after
    // opening. Last phase: the request starts 5s into idle and is due 10s later, 15s after
    // opening.
    const Phase phases[] = {
        {"opened: the first request is due", [](auto&, auto*, auto&) {}, 10s},
        {"the first request counts from the connection's start",
         [](ConnectionGuard& guard, Tracked* connection, ManualClock& clock) {
             clock.Advance(4s);
             guard.RequestStarted(connection);
         },
         6s},
        {"working: no deadline",
         [](ConnectionGuard& guard, Tracked* connection, auto&) { guard.Working(connection); },
         std::nullopt},
        {"sending: the answer must be taken",
         [](ConnectionGuard& guard, Tracked* connection, auto&) {
             guard.Working(connection);
             guard.Sending(connection);
         },
         300s},
        {"idle: the next request is due",
         [](ConnectionGuard& guard, Tracked* connection, auto&) { guard.Idle(connection); }, 40s},
        {"a later request counts from its first line",
         [](ConnectionGuard& guard, Tracked* connection, ManualClock& clock) {
             guard.Idle(connection);
             clock.Advance(5s);
             guard.RequestStarted(connection);
         },
         10s},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        ManualClock clock;
        ConnectionGuard guard(clock, kLimits);
        int sockets[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        Tracked* connection = guard.Opened("127.0.0.2", sockets[0]);
        phase.enter(guard, connection, clock);
        // A phase without a deadline is checked a day on instead, where nothing may have been
        // shut.
        clock.Advance(phase.dueIn.value_or(24h) - 1ns);
        guard.ShutOverdue();
        EXPECT_FALSE(Shut(sockets[1]));
        clock.Advance(1ns);
        guard.ShutOverdue();
        // The Working phase expects false here: the connection stays open however long it works.
        EXPECT_EQ(Shut(sockets[1]), phase.dueIn.has_value());
        // The guard is told of the close before both descriptors are closed.
        guard.Closed(connection);
        close(sockets[0]);
        close(sockets[1]);
    }
}

TEST(ConnectionGuardTest, KeepsTheLastPlacesForAddressesHoldingNone) {
    const RealClock clock;
    ConnectionGuard guard(clock, kLimits);
    EXPECT_TRUE(guard.Admit("127.0.0.2"));
    auto* first = guard.Opened("127.0.0.2", -1);
    auto* second = guard.Opened("127.0.0.2", -1);
    EXPECT_FALSE(guard.Admit("127.0.0.2")) << "its own limit";
    auto* third = guard.Opened("127.0.0.3", -1);
    EXPECT_FALSE(guard.Admit("127.0.0.3")) << "the last place is kept for a new address";
    EXPECT_TRUE(guard.Admit("127.0.0.4"));
    auto* fourth = guard.Opened("127.0.0.4", -1);
    EXPECT_FALSE(guard.Admit("127.0.0.5")) << "all taken";
    for (auto* connection : {first, second, third, fourth}) guard.Closed(connection);
    // Closing every connection frees all places and the per-address counts, so .2 is admitted
    // again.
    EXPECT_TRUE(guard.Admit("127.0.0.2"));
}

}  // namespace
}  // namespace server
