/*
 * Measures how much of the demo's speed is left with a GDB client attached. For each engine, plain
 * runs alternate with runs driven through a GdbServer, and the fastest of each kind gives the
 * printed speeds and their ratio. The client is a bare loopback socket held by the same function
 * that turns the server: it sends its packets in one go and never reads a reply.
 */
#include "bench/gdb_rows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench/demo_run.h"
#include "bench/verdict.h"
#include "board/board.h"
#include "gdb/gdb_server.h"
#include "gdb/rsp_codec.h"

namespace bench {

namespace {

constexpr double kSliceSeconds = sim::kFrontEndSliceSeconds;  // what glowtrix-sim runs per turn
constexpr int kRounds = 3;
// Handlers the show never enters: where the three breakpoints go.
const char* const kElsewhere[] = {"HardFault_Handler", "NMI_Handler", "SVC_Handler"};

struct Speed {
    bool ok = false;
    std::string error;
    double value = 0;  // simulated s per host s
};

// From power-on to the banner number `banners` + 1 (whole passes of the show),
// slice by slice as glowtrix-sim runs it (no stop at main, whose breakpoints
// are the debugger's); with `debugger`, through the GDB server with a client
// that has set the breakpoints and continued.
Speed run(const std::string& image, sim::EngineKind engine, int banners, bool debugger) {
    Speed s;
    DemoSettings set;
    set.engine = engine;
    set.passes = banners;
    set.watch_main = false;
    set.slice_seconds = kSliceSeconds;
    DemoBoard demo(image, set);
    if (!demo.ok()) {
        s.error = demo.error();
        return s;
    }
    sim::Board& board = demo.board();

    // Declared after demo, so it is destroyed before the board it was given.
    std::unique_ptr<sim::gdb::GdbServer> server;
    int client = -1;
    if (debugger) {
        server = std::make_unique<sim::gdb::GdbServer>(board);
        // Port 0 lets the system pick a free port, which server->port() then tells the client.
        if (!server->listen("127.0.0.1", 0, &s.error)) return s;
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection from the listen queue, so this returns although the
        // server has not had a turn yet.
        if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            s.error = "cannot connect to the server";
            return s;
        }
        // Goes first because this client never acknowledges a reply.
        std::string packets = sim::gdb::rsp_frame("QStartNoAckMode");
        for (const char* f : kElsewhere) {
            const auto sym = board.find_symbol(f);
            if (!sym) {
                s.error = std::string("the image has no ") + f;
                ::close(client);
                return s;
            }
            char z[32];
            // Z1 asks for a hardware breakpoint, here on a 2-byte Thumb instruction. Bit 0 of a
            // Thumb function's symbol marks the instruction set and is not part of the address:
            // 0x40D1 becomes "Z1,40d0,2".
            std::snprintf(z, sizeof z, "Z1,%x,2", sym->value & ~1u);
            packets += sim::gdb::rsp_frame(z);
        }
        // Continue must come last: the breakpoints have to be in place before the board runs.
        packets += sim::gdb::rsp_frame("c");
        if (::send(client, packets.data(), packets.size(), 0) != ssize_t(packets.size())) {
            s.error = "cannot send to the server";
            ::close(client);
            return s;
        }
        // Until the server has taken them all and runs the board.
        sim::RunOutcome o;
        // The number of turns is bounded, so a server that stays halted gives an error and not an
        // endless loop. These turns come before demo.run() starts its clock.
        for (int i = 0; i < 1000 && server->halted(); ++i) server->turn(kSliceSeconds, 5, &o);
        if (server->halted()) {
            s.error = "the server did not continue";
            ::close(client);
            return s;
        }
    }

    // Stays empty without a server, and DemoBoard::run() then lets the session run each slice
    // itself.
    DemoBoard::RunSlice through_server;
    if (server)
        through_server = [&](double slice) {
            sim::RunOutcome o;
            // Any other result, such as a stop, ends the run early, and demo.run() then reports
            // the banner that did not start.
            if (server->turn(slice, 0, &o) != sim::gdb::GdbServer::Turn::Ran) return false;
            // The server ran the slice in place of the session, so the session has to be handed
            // the outcome to judge it.
            demo.session().took(o);
            return true;
        };
    const DemoRun r = demo.run(wall_seconds, through_server);
    // Closed only after the timed run, so that the client stays attached throughout.
    if (client >= 0) ::close(client);
    if (!r.ok) {
        s.error = "the show stopped early: " + r.error;
        return s;
    }
    s.value = r.speed();
    s.ok = true;
    return s;
}

}  // namespace

bool gdb_rows(const std::string& image) {
    struct Kind {
        const char* name;
        sim::EngineKind engine;
        int banners;  // the own core skips the waiting loops: longer runs time better
    };
    // Six passes on the own core end at the seventh banner, one pass on Unicorn at the second.
    const Kind kinds[] = {{"own core", sim::EngineKind::Core, 6}, {"Unicorn", sim::EngineKind::Unicorn, 1}};
    bool ok = true;
    std::printf("\nGDB server attached, continuing, three breakpoints elsewhere (best of %d interleaved rounds):\n",
                kRounds);
    for (const Kind& k : kinds) {
        Speed plain, attached;
        // Plain and attached runs take turns, so that a drift in the host's speed touches both
        // alike.
        for (int r = 0; r < kRounds; ++r) {
            const Speed p = run(image, k.engine, k.banners, false);
            const Speed a = run(image, k.engine, k.banners, true);
            if (!p.ok || !a.ok) {
                std::printf("  %s: run failed: %s\n", k.name, (!p.ok ? p : a).error.c_str());
                ok = false;
                // Gives up on this engine only; the next one is still measured.
                break;
            }
            if (!plain.ok || p.value > plain.value) plain = p;
            if (!attached.ok || a.value > attached.value) attached = a;
        }
        // A failure in a later round still leaves the best of the earlier rounds, which are
        // printed although the function returns false.
        if (!plain.ok || !attached.ok) continue;
        std::printf("%-52s %12.2f\n", (std::string("demo, ") + k.name + ", no GDB: simulated s per host s").c_str(),
                    plain.value);
        std::printf("%-52s %12.2f\n", (std::string("demo, ") + k.name + ", GDB attached: simulated s per host s").c_str(),
                    attached.value);
        // For example, 45 attached against 50 plain gives 0.9, exactly the target.
        verdict((std::string(k.name) + ": with GDB / without").c_str(), attached.value / plain.value, 0.9);
    }
    return ok;
}

}  // namespace bench
