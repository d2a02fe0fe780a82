// A GDB client cannot stop or exhaust the board: one that never reads its
// replies is dropped with a message while the board runs on, and the
// breakpoint and watchpoint tables have a limit that a client hears about.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "gdb/wire_client.h"
#include "support/firmware.h"
#include "support/sim_process.h"

namespace {

// A client that asks and never reads: a small receive buffer, so that the
// server's replies pile up soon. The requests go out as far as the socket
// takes them; each flood() call sends more.
class DeafClient {
public:
    explicit DeafClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int small = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);  // completes while the server polls
    }
    ~DeafClient() { ::close(fd_); }
    // Queues `packet`, then sends what the socket takes of the queue.
    void flood(const std::string& packet, size_t times = 1) {
        for (size_t i = 0; i < times && pending_.size() < (1u << 20); ++i) pending_ += packet;
        const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (n > 0) pending_.erase(0, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    std::string pending_;
};

// Each read asks for 8 KiB: 16 KiB of reply.
const std::string kBigRead = test::WireClient::frame("m0,2000");

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(GdbLimits, AClientThatNeverReadsIsDroppedAndTheBoardRunsOn) {
    test::GdbRig rig;
    // A client dropped is a debugger gone: told to, the board runs on.
    rig.server().set_after_detach(sim::gdb::GdbServer::AfterDetach::Run);
    std::string said;
    rig.server().say = [&](const std::string& m) { said += m + "\n"; };
    DeafClient deaf(rig.server().port());
    deaf.flood(test::WireClient::frame("c"));
    bool dropped = false, connected = false;
    uint64_t cycles_at_drop = 0;
    for (const double end = now() + 20; now() < end && !dropped;) {
        sim::RunOutcome o;
        rig.server().turn(0.001, 1, &o);
        connected = connected || rig.server().has_client();
        deaf.flood(kBigRead, 4);
        if (connected && !rig.server().has_client()) {
            dropped = true;
            cycles_at_drop = rig.board().cycles();
        }
    }
    ASSERT_TRUE(dropped) << said;
    EXPECT_NE(said.find("GDB client dropped: it has not read"), std::string::npos) << said;
    EXPECT_GT(cycles_at_drop, 0u) << "the board did not run while the client flooded it";
    // The board was running when the client went; it runs on, and the next
    // client is served (connecting halts it, as a probe attaching does).
    rig.turn_for(0.1);
    EXPECT_GT(rig.board().cycles(), cycles_at_drop);
    test::WireClient next(rig);
    EXPECT_EQ(next.ask("?"), "T02");
    EXPECT_EQ(next.ask("m20000000,4").size(), 8u);
}

// glowtrix-sim itself, with such a client on its port: SIGTERM still ends
// the run with its summary.
TEST(GdbLimits, SigtermEndsTheRunWhileAClientNeverReads) {
    test::Session s(test::sim_args({"--gdb", "0", "--gdb-no-wait", test::image_path()}));
    ASSERT_TRUE(s.read_until(")")) << s.output;  // "(target remote 127.0.0.1:PORT)"
    const size_t at = s.output.find("target remote 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << s.output;
    const uint16_t port = static_cast<uint16_t>(std::stoi(s.output.substr(at + 24)));
    DeafClient deaf(port);
    deaf.flood(test::WireClient::frame("c"));
    for (int i = 0; i < 200; ++i) {
        deaf.flood(kBigRead, 4);
        s.read_some(5);
    }
    ::kill(s.pid, SIGTERM);
    EXPECT_NE(s.finish(10), -1) << "glowtrix-sim did not end on SIGTERM\n" << s.output;
    EXPECT_NE(s.output.find("simulated"), std::string::npos) << s.output;
}

TEST(GdbLimits, BreakpointAndWatchpointCountsHaveALimit) {
    test::GdbRig rig;
    test::WireClient c(rig);
    const struct {
        const char* kind;
        size_t limit;
        const char* packet;  // Z packet of the i-th, at base + stride * i
        uint32_t base, stride;
        bool same_again_is_one;  // a breakpoint is one per address
    } tables[] = {
        {"breakpoints", sim::gdb::GdbServer::kMaxBreakpoints, "Z1,%x,2", 0x5000, 2, true},
        {"watchpoints", sim::gdb::GdbServer::kMaxWatchpoints, "Z2,%x,4", 0x20000100, 4, false},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.kind);
        const auto insert = [&t](size_t i) {
            char b[32];
            std::snprintf(b, sizeof b, t.packet, t.base + t.stride * static_cast<uint32_t>(i));
            return std::string(b);
        };
        for (size_t i = 0; i < t.limit; ++i) ASSERT_EQ(c.ask(insert(i)), "OK") << i;
        EXPECT_EQ(c.ask(insert(t.limit)), "E0c");
        if (t.same_again_is_one) {
            EXPECT_EQ(c.ask(insert(0)), "OK") << "the same one again takes no new place";
        }
        const std::string first = insert(0);
        EXPECT_EQ(c.ask("z" + first.substr(1)), "OK");
        EXPECT_EQ(c.ask(insert(t.limit)), "OK") << "a place freed is taken again";
    }
}

}  // namespace
