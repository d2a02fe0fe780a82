// The protocol's packets: one table row each, and a handler that parses
// the rest of the packet with PacketArgs and asks the debug target.
#include <algorithm>
#include <cstdio>

#include "gdb/gdb_server.h"
#include "gdb/target_description.h"

namespace sim::gdb {

namespace {

// The reply to a breakpoint or watchpoint past the server's limit: GDB
// says it could not insert it (ENOMEM).
const char kTooMany[] = "E0c";
const char kBad[] = "E01";       // a malformed packet, or memory nothing answers for
const char kNoSuch[] = "E00";    // a register or annex that does not exist

std::string hex32(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// "addr,length", all of the arguments.
bool addr_len(PacketArgs& a, uint32_t* addr, uint32_t* len) {
    return a.hex32(addr) && a.skip(',') && a.hex32(len) && a.end();
}

// A part of a document for qXfer:...:read:annex:offset,length.
std::string xfer_part(const std::string& text, PacketArgs& a) {
    uint32_t off = 0, len = 0;
    if (!addr_len(a, &off, &len)) return kBad;
    if (off >= text.size()) return "l";
    len = std::min<uint32_t>(len, GdbServer::kPacketSize - 16);
    const std::string part = text.substr(off, len);
    return (off + part.size() >= text.size() ? "l" : "m") + part;
}

}  // namespace

const std::vector<GdbServer::Handler>& GdbServer::packet_table() {
#define GLOWTRIX_GDB_ROW(name, prefix, handler) {name, prefix, &GdbServer::handler},
    static const std::vector<Handler> table = {GLOWTRIX_GDB_PACKETS(GLOWTRIX_GDB_ROW)};
#undef GLOWTRIX_GDB_ROW
    return table;
}

GdbServer::Reply GdbServer::stop_query(PacketArgs&) { return last_stop_; }

// --- registers -----------------------------------------------------------------

GdbServer::Reply GdbServer::read_registers(PacketArgs&) {
    std::string s;
    for (unsigned i = 0; i < kRegisterCount; ++i) s += hex_word_le(target_.read_register(i));
    return s;
}

// At least r0-r12, sp, lr, pc and xpsr, in whole words.
GdbServer::Reply GdbServer::write_registers(PacketArgs& a) {
    const std::string hex = a.rest();
    if (hex.size() < 8 * 17 || hex.size() % 8) return kBad;
    std::vector<uint32_t> v;
    for (size_t i = 0; i < hex.size() / 8 && i < kRegisterCount; ++i) {
        uint32_t w = 0;
        if (!parse_hex_word_le(hex.substr(8 * i, 8), &w)) return kBad;
        v.push_back(w);
    }
    for (size_t i = 0; i < v.size(); ++i) target_.write_register(static_cast<unsigned>(i), v[i]);
    return "OK";
}

GdbServer::Reply GdbServer::read_register(PacketArgs& a) {
    uint64_t n = 0;
    if (!a.hex(&n) || !a.end()) return kBad;
    if (n >= kRegisterCount) return kNoSuch;
    return hex_word_le(target_.read_register(static_cast<unsigned>(n)));
}

// n=value
GdbServer::Reply GdbServer::write_register(PacketArgs& a) {
    uint64_t n = 0;
    uint32_t v = 0;
    if (!a.hex(&n) || !a.skip('=') || !parse_hex_word_le(a.rest(), &v)) return kBad;
    if (n >= kRegisterCount) return kNoSuch;
    target_.write_register(static_cast<unsigned>(n), v);
    return "OK";
}

// --- memory --------------------------------------------------------------------

// addr,length; a long read is cut to what fits in a packet.
GdbServer::Reply GdbServer::read_memory(PacketArgs& a) {
    uint32_t addr = 0, len = 0;
    if (!addr_len(a, &addr, &len)) return kBad;
    len = std::min<uint32_t>(len, kPacketSize / 2 - 16);
    std::vector<uint8_t> bytes(len);
    const size_t got = target_.read_memory(addr, bytes.data(), len);
    if (got == 0 && len != 0) return kBad;
    return to_hex(bytes.data(), got);
}

namespace {

// addr,length:data, the data still as it came.
bool write_args(PacketArgs& a, uint32_t* addr, uint32_t* len, std::string* data) {
    if (!a.hex32(addr) || !a.skip(',') || !a.hex32(len) || !a.skip(':')) return false;
    *data = a.rest();
    return true;
}

}  // namespace

GdbServer::Reply GdbServer::write_memory_hex(PacketArgs& a) {
    uint32_t addr = 0, len = 0;
    std::string data, bytes;
    if (!write_args(a, &addr, &len, &data) || !from_hex(data, &bytes) || bytes.size() != len) return kBad;
    return target_.write_memory(addr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ? "OK" : kBad;
}

GdbServer::Reply GdbServer::write_memory_binary(PacketArgs& a) {
    uint32_t addr = 0, len = 0;
    std::string data;
    if (!write_args(a, &addr, &len, &data)) return kBad;
    const std::string bytes = rsp_unescape(data);
    if (bytes.size() != len) return kBad;
    return target_.write_memory(addr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ? "OK" : kBad;
}

// addr,length: whole erase blocks of the flash.
GdbServer::Reply GdbServer::flash_erase(PacketArgs& a) {
    uint32_t addr = 0, len = 0;
    if (!addr_len(a, &addr, &len) || addr % kFlashBlockSize || len % kFlashBlockSize ||
        uint64_t(addr) + len > Board::kFlashBase + Board::kFlashSize)
        return kBad;
    const std::vector<uint8_t> erased(len, 0xFF);
    return target_.write_memory(addr, erased.data(), erased.size()) ? "OK" : kBad;
}

// Each write went to the flash at once: nothing is left to do.
GdbServer::Reply GdbServer::flash_done(PacketArgs&) { return std::string("OK"); }

// addr:data (escaped binary)
GdbServer::Reply GdbServer::flash_write(PacketArgs& a) {
    uint32_t addr = 0;
    if (!a.hex32(&addr) || !a.skip(':')) return kBad;
    const std::string bytes = rsp_unescape(a.rest());
    if (uint64_t(addr) + bytes.size() > Board::kFlashBase + Board::kFlashSize) return kBad;
    return target_.write_memory(addr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ? "OK" : kBad;
}

// --- run control ---------------------------------------------------------------

// [addr]: continue or step, from `addr` when it is given.
GdbServer::Reply GdbServer::resume_from(PacketArgs& a, bool step) {
    const std::string text = a.rest();
    uint64_t addr = 0;
    if (!text.empty()) {
        if (!parse_hex(text, &addr)) return kBad;
        target_.write_register(15, static_cast<uint32_t>(addr) & ~1u);
    }
    resume(step);
    return std::nullopt;  // the stop reply comes when the target stops
}

GdbServer::Reply GdbServer::continue_at(PacketArgs& a) { return resume_from(a, false); }
GdbServer::Reply GdbServer::step_at(PacketArgs& a) { return resume_from(a, true); }

// sig;addr: the signal means nothing to the board.
GdbServer::Reply GdbServer::continue_with_signal(PacketArgs& a) {
    a.until(';');
    return continue_at(a);
}

GdbServer::Reply GdbServer::step_with_signal(PacketArgs& a) {
    a.until(';');
    return step_at(a);
}

GdbServer::Reply GdbServer::vcont_actions(PacketArgs&) { return std::string("vCont;c;C;s;S;t"); }

// action[:thread];... : there is one thread, so the first action that
// names it or names none is what it does.
GdbServer::Reply GdbServer::vcont(PacketArgs& a) {
    while (!a.end()) {
        const std::string action = a.until(';');
        const std::string verb = action.substr(0, action.find(':'));
        if (verb.empty()) continue;
        switch (verb[0]) {
            case 'c':
            case 'C': resume(false); return std::nullopt;
            case 's':
            case 'S': resume(true); return std::nullopt;
            case 't':
                halted_ = true;
                last_stop_ = "T00";
                return last_stop_;
            default: return kBad;
        }
    }
    return kBad;
}

// type,addr,kind: 0 and 1 breakpoints, 2 to 4 write, read and access watchpoints.
GdbServer::Reply GdbServer::point(PacketArgs& a, bool insert) {
    const std::string type = a.until(',');
    uint32_t addr = 0, len = 0;
    if (type.size() != 1 || !addr_len(a, &addr, &len)) return kBad;
    if (type[0] == '0' || type[0] == '1') {
        TargetBreakpoints* b = target_.breakpoints();
        if (!b) return std::string();
        addr &= ~1u;
        if (insert) {
            if (!breakpoints_.count(addr)) {
                if (breakpoints_.size() >= kMaxBreakpoints) return kTooMany;
                b->add_breakpoint(addr);
            }
            breakpoints_[addr] = type[0] == '1';
        } else if (breakpoints_.erase(addr)) {
            b->remove_breakpoint(addr);
        }
        return "OK";
    }
    TargetWatchpoints* w = target_.watchpoints();
    if (type[0] < '2' || type[0] > '4' || !w) return std::string();
    const WatchKind kind = type[0] == '2' ? WatchKind::Write : type[0] == '3' ? WatchKind::Read : WatchKind::Access;
    if (insert) {
        if (watches_.size() >= kMaxWatchpoints) return kTooMany;
        if (!w->add_watchpoint(addr, len, kind)) return std::string();  // GDB falls back to software watchpoints
        watches_.add(addr, len, kind);
        return "OK";
    }
    if (watches_.remove(addr, len, kind)) w->remove_watchpoint(addr, len, kind);
    return "OK";
}

GdbServer::Reply GdbServer::insert_point(PacketArgs& a) { return point(a, true); }
GdbServer::Reply GdbServer::remove_point(PacketArgs& a) { return point(a, false); }

// The board then does what set_after_detach() says (client_gone).
GdbServer::Reply GdbServer::detach(PacketArgs&) {
    send("OK");
    transport_.disconnect();
    return std::nullopt;
}

GdbServer::Reply GdbServer::kill_packet(PacketArgs&) {
    kill();
    return std::nullopt;
}

GdbServer::Reply GdbServer::vkill(PacketArgs&) {
    send("OK");
    kill();
    return std::nullopt;
}

// extended mode: run and kill restart the board, the server stays.
GdbServer::Reply GdbServer::extended_mode(PacketArgs&) {
    extended_ = true;
    return "OK";
}

// The image is the one in flash, whatever file GDB names: the board starts
// it from power-on, halted at its reset vector.
GdbServer::Reply GdbServer::vrun(PacketArgs&) {
    if (!extended_ || !target_.reset()) return kBad;
    power_on_reset();
    return last_stop_;
}

// --- queries ---------------------------------------------------------------------

GdbServer::Reply GdbServer::supported(PacketArgs&) {
    std::string s = "PacketSize=" + hex32(kPacketSize) +
                    ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+";
    if (target_.breakpoints()) s += ";swbreak+;hwbreak+";
    return s;
}

GdbServer::Reply GdbServer::start_no_ack(PacketArgs&) {
    send("OK");  // acknowledged in ack mode, then acks stop
    transport_.stop_acks();
    return std::nullopt;
}

GdbServer::Reply GdbServer::features(PacketArgs& a) {
    if (a.until(':') != "target.xml") return kNoSuch;
    return xfer_part(target_xml(), a);
}

GdbServer::Reply GdbServer::memory_map(PacketArgs& a) {
    if (!a.until(':').empty()) return kNoSuch;
    return xfer_part(memory_map_xml(), a);
}

GdbServer::Reply GdbServer::monitor_packet(PacketArgs& a) {
    std::string cmd;
    if (!from_hex(a.rest(), &cmd)) return kBad;
    return monitor(cmd);
}

// There is one thread: any thread named is it, and it is alive.
GdbServer::Reply GdbServer::select_thread(PacketArgs&) { return std::string("OK"); }
GdbServer::Reply GdbServer::thread_alive(PacketArgs&) { return std::string("OK"); }
// No symbols wanted.
GdbServer::Reply GdbServer::symbol_lookup(PacketArgs&) { return std::string("OK"); }
GdbServer::Reply GdbServer::attached(PacketArgs&) { return std::string("1"); }
GdbServer::Reply GdbServer::current_thread(PacketArgs&) { return std::string("QC1"); }
GdbServer::Reply GdbServer::first_thread(PacketArgs&) { return std::string("m1"); }
GdbServer::Reply GdbServer::next_thread(PacketArgs&) { return std::string("l"); }

}  // namespace sim::gdb
