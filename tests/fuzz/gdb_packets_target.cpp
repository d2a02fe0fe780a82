#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "fuzz_targets.h"
#include "gdb/gdb_server.h"
#include "gdb/rsp_codec.h"

namespace fuzz {

namespace {

// A continued board runs this long (simulated) after each packet, so that
// stops at breakpoints and watchpoints are reported as well.
constexpr double kSliceSeconds = 50e-6;

sim::Board& board() {
    static std::unique_ptr<sim::Board> b = [] {
        sim::BoardOptions o;
        o.record_bus = false;
        o.jit = false;
        auto b = std::make_unique<sim::Board>(o);
        std::string error;
        if (!b->load(std::string(GLOWTRIX_FIRMWARE_DIR) + "/glowtrix.elf", &error)) std::abort();
        return b;
    }();
    return *b;
}

}  // namespace

void gdb_packets(const uint8_t* data, size_t n) {
    // The packets, as the transport would hand them over: a raw input goes
    // through the framing decoder, the lines of the others are payloads.
    std::vector<sim::gdb::RspEvent> events;
    if (n > 0 && data[0] == 0) {
        sim::gdb::RspDecoder decoder(sim::gdb::GdbServer::kPacketSize);
        decoder.feed(reinterpret_cast<const char*>(data) + 1, n - 1, &events);
    } else {
        const std::string text(reinterpret_cast<const char*>(data), n);
        for (size_t at = 0; at <= text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            events.push_back({sim::gdb::RspEvent::Packet, text.substr(at, end - at)});
            at = end + 1;
        }
    }
    sim::Board& b = board();
    b.power_on();
    // A server of its own for each input: nothing one input set is left for the next.
    sim::gdb::GdbServer server(b);
    server.client_connected();
    for (const sim::gdb::RspEvent& e : events) {
        if (e.kind == sim::gdb::RspEvent::Packet) {
            server.handle(e.data);
        } else if (e.kind == sim::gdb::RspEvent::Interrupt) {
            server.interrupt();
        }
        sim::RunOutcome o;
        if (!server.halted() && !server.kill_requested()) server.turn(kSliceSeconds, 0, &o);
    }
    server.client_gone();
}

}  // namespace fuzz
