#include "gdb/gdb_server.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/thumb_flow.h"
#include "gdb/target_description.h"

namespace sim::gdb {

namespace {

constexpr uint32_t kVectorCount = 48;
// A single step that waits longer than this (simulated) for its instruction
// to finish, say on a WFI, reports where it is.
constexpr double kStepLimitSeconds = 1.0;

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// "addr,len" in hex.
bool parse_addr_len(const std::string& s, uint32_t* addr, uint32_t* len) {
    const size_t comma = s.find(',');
    uint64_t a = 0, l = 0;
    if (comma == std::string::npos || !parse_hex(s.substr(0, comma), &a) || !parse_hex(s.substr(comma + 1), &l) ||
        a > 0xFFFFFFFFu || l > 0xFFFFFFFFu)
        return false;
    *addr = static_cast<uint32_t>(a);
    *len = static_cast<uint32_t>(l);
    return true;
}

// The reply to a breakpoint or watchpoint past the server's limit: GDB
// says it could not insert it (ENOMEM).
const char kTooMany[] = "E0c";

std::string hex32(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

}  // namespace

GdbServer::GdbServer(Board& board) : board_(board) {
    transport_.say = [this](const std::string& m) {
        if (say) say(m);
    };
    transport_.on_connect = [this] {
        extended_ = false;
        // Like a hardware probe attaching: the core halts where it is.
        if (!halted_) {
            halted_ = true;
            last_stop_ = "T02";
        }
    };
    // Whatever the debugger had set goes with it; the board keeps its state
    // (halted or running) for the next client.
    transport_.on_disconnect = [this] { clear_debug_state(); };
    transport_.on_packet = [this](const std::string& p) { handle(p); };
    transport_.on_interrupt = [this] {
        if (halted_) return;
        halted_ = true;
        last_stop_ = "T02";
        send(last_stop_);
    };
}

GdbServer::~GdbServer() = default;

bool GdbServer::listen(const std::string& host, uint16_t port, std::string* error) {
    return transport_.listen(host, port, error);
}

void GdbServer::clear_debug_state() {
    for (auto& b : breakpoints_) board_.engine().remove_breakpoint(b.first);
    breakpoints_.clear();
    for (const Watch& w : watches_) board_.engine().remove_watchpoint(w.addr, w.len, w.kind);
    watches_.clear();
}

void GdbServer::poll(int timeout_ms) { transport_.poll(timeout_ms); }

void GdbServer::send(const std::string& payload) { transport_.send(payload); }

GdbServer::Turn GdbServer::turn(double slice_seconds, int halted_wait_ms, RunOutcome* out) {
    // While the board runs, the socket is looked at every kRunningPoll of
    // wall time, not after every slice: a slice of a fast run takes a few
    // microseconds, about what a poll costs.
    const auto now = std::chrono::steady_clock::now();
    if (halted_ || now - last_poll_ >= kRunningPoll) {
        last_poll_ = now;
        poll(halted_ ? halted_wait_ms : 0);
    }
    if (killed_) return Turn::Killed;
    if (halted_) return Turn::Halted;
    RunOutcome o = board_.run_for(slice_seconds);
    if (o.what == Outcome::TimeUp) {
        *out = o;
        return Turn::Ran;
    }
    report_stop(o);
    return Turn::Halted;
}

void GdbServer::report_stop(const RunOutcome& o) {
    halted_ = true;
    switch (o.what) {
        case Outcome::Reached:
        case Outcome::Breakpoint: {
            auto it = breakpoints_.find(o.pc);
            last_stop_ = it == breakpoints_.end() ? "T05" : it->second ? "T05hwbreak:;" : "T05swbreak:;";
            break;
        }
        case Outcome::Watchpoint: {
            // The debugger's watchpoint that saw it: its own kind first.
            const char* kind = o.watch_kind == WatchKind::Read ? "rwatch" : "watch";
            bool exact = false;
            for (const Watch& w : watches_) {
                if (o.watch_addr < w.addr || o.watch_addr - w.addr >= std::max<uint32_t>(w.len, 1)) continue;
                if ((w.kind == WatchKind::Read) == (o.watch_kind == WatchKind::Read) && w.kind != WatchKind::Access) {
                    exact = true;
                } else if (!exact && w.kind == WatchKind::Access) {
                    kind = "awatch";
                }
            }
            if (exact) kind = o.watch_kind == WatchKind::Read ? "rwatch" : "watch";
            last_stop_ = std::string("T05") + kind + ":" + hex32(o.watch_addr) + ";";
            break;
        }
        case Outcome::TimeUp: last_stop_ = "T05"; break;
        case Outcome::Stopped: last_stop_ = "T02"; break;  // the run was asked to stop: as an interrupt
        case Outcome::Asleep:  // asleep with nothing that can wake it: halted where it sleeps
            last_stop_ = "T05";
            if (say) say(describe(o));
            break;
        case Outcome::Trap:
        case Outcome::Lockup:
        case Outcome::Error:
            last_stop_ = "T0b";
            if (say) say(describe(o));
            break;
    }
    send(last_stop_);
}

void GdbServer::board_ended(int status) {
    if (!transport_.connected()) return;
    send("W" + to_hex(std::string(1, static_cast<char>(status & 0xFF))));
    transport_.disconnect();
}

std::string GdbServer::stop_reply() const { return last_stop_; }

void GdbServer::step() {
    Engine& e = board_.engine();
    const uint32_t pc = e.reg(Reg::PC);
    ThumbFlowIo io{
        [&](uint32_t a) {
            uint16_t v = 0;
            e.read_memory(a, &v, 2);
            return v;
        },
        [&](unsigned r) {
            return e.reg(r == kFlowMsp ? Reg::MSP : r == kFlowPsp ? Reg::PSP : static_cast<Reg>(r));
        },
        [&](uint32_t a) {
            uint32_t v = 0;
            e.read_memory(a, &v, 4);
            return v;
        },
    };
    // Stop wherever the instruction can go: its successors and, for an
    // exception it may raise or let in, every handler.
    std::set<uint32_t> stops;
    for (uint32_t a : thumb_next_pcs(pc, io)) stops.insert(a);
    for (uint32_t i = 1; i < kVectorCount; ++i) {
        uint32_t v = 0;
        if (e.read_memory(e.vtor() + 4 * i, &v, 4) && (v & 1) && v < Board::kFlashBase + Board::kFlashSize)
            stops.insert(v & ~1u);
    }
    std::vector<uint32_t> added;
    for (uint32_t a : stops)
        if (!breakpoints_.count(a)) {
            e.add_breakpoint(a);
            added.push_back(a);
        }
    RunOutcome o = board_.run_for(kStepLimitSeconds);
    for (uint32_t a : added) e.remove_breakpoint(a);
    if ((o.what == Outcome::Reached || o.what == Outcome::Breakpoint) && !breakpoints_.count(o.pc)) {
        halted_ = true;
        last_stop_ = "T05";
        send(last_stop_);
        return;
    }
    report_stop(o);
}

std::string GdbServer::read_registers() {
    std::string s;
    for (unsigned i = 0; i < kRegisterCount; ++i) s += hex_word_le(board_.engine().reg(register_for(i)));
    return s;
}

bool GdbServer::write_registers(const std::string& hex) {
    if (hex.size() < 8 * 17 || hex.size() % 8) return false;
    std::vector<uint32_t> v;
    for (size_t i = 0; i < hex.size() / 8 && i < kRegisterCount; ++i) {
        uint32_t w = 0;
        if (!parse_hex_word_le(hex.substr(8 * i, 8), &w)) return false;
        v.push_back(w);
    }
    for (size_t i = 0; i < v.size(); ++i) board_.engine().set_reg(register_for(static_cast<unsigned>(i)), v[i]);
    return true;
}

std::string GdbServer::read_memory(const std::string& args) {
    uint32_t addr = 0, len = 0;
    if (!parse_addr_len(args, &addr, &len)) return "E01";
    len = std::min<uint32_t>(len, kPacketSize / 2 - 16);
    std::vector<uint8_t> bytes(len);
    const size_t got = board_.bus().debug_read(addr, bytes.data(), len);
    if (got == 0 && len != 0) return "E01";
    return to_hex(bytes.data(), got);
}

std::string GdbServer::write_memory(uint32_t addr, const std::string& bytes) {
    std::string error;
    if (!board_.bus().debug_write(addr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error))
        return "E01";
    return "OK";
}

std::string GdbServer::breakpoint(const std::string& packet, bool insert) {
    // Z<type>,<addr>,<kind>
    if (packet.size() < 4 || packet[2] != ',') return "E01";
    const char type = packet[1];
    uint32_t addr = 0, len = 0;
    if (!parse_addr_len(packet.substr(3), &addr, &len)) return "E01";
    Engine& e = board_.engine();
    if (type == '0' || type == '1') {
        addr &= ~1u;
        if (insert) {
            if (!breakpoints_.count(addr)) {
                if (breakpoints_.size() >= kMaxBreakpoints) return kTooMany;
                e.add_breakpoint(addr);
            }
            breakpoints_[addr] = type == '1';
        } else if (breakpoints_.erase(addr)) {
            e.remove_breakpoint(addr);
        }
        return "OK";
    }
    if (type < '2' || type > '4') return "";
    const WatchKind kind = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
    if (insert) {
        if (watches_.size() >= kMaxWatchpoints) return kTooMany;
        if (!e.add_watchpoint(addr, len, kind)) return "";  // GDB falls back to software watchpoints
        watches_.push_back({addr, len, kind});
        return "OK";
    }
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [&](const Watch& w) { return w.addr == addr && w.len == len && w.kind == kind; });
    if (it != watches_.end()) {
        watches_.erase(it);
        e.remove_watchpoint(addr, len, kind);
    }
    return "OK";
}

std::string GdbServer::xfer(const std::string& packet) {
    // qXfer:<object>:read:<annex>:<offset>,<length>
    std::string object, rest;
    std::string text;
    if (starts_with(packet, "qXfer:features:read:target.xml:")) {
        text = target_xml();
        rest = packet.substr(std::strlen("qXfer:features:read:target.xml:"));
    } else if (starts_with(packet, "qXfer:memory-map:read::")) {
        text = memory_map_xml();
        rest = packet.substr(std::strlen("qXfer:memory-map:read::"));
    } else if (starts_with(packet, "qXfer:features:read:")) {
        return "E00";  // no such annex
    } else {
        return "";
    }
    uint32_t off = 0, len = 0;
    if (!parse_addr_len(rest, &off, &len)) return "E01";
    if (off >= text.size()) return "l";
    len = std::min<uint32_t>(len, kPacketSize - 16);
    const std::string part = text.substr(off, len);
    return (off + part.size() >= text.size() ? "l" : "m") + part;
}

std::string GdbServer::resume(char action, const std::string& addr) {
    if (!addr.empty()) {
        uint64_t a = 0;
        if (!parse_hex(addr, &a)) return "E01";
        board_.engine().set_reg(Reg::PC, static_cast<uint32_t>(a) & ~1u);
    }
    if (action == 's') {
        step();
    } else {
        halted_ = false;
    }
    return std::string();  // the stop reply comes when the target stops
}

std::string GdbServer::vcont(const std::string& actions) {
    // vCont;action[:thread];... : there is one thread, so the first action
    // that names it or names none is what it does.
    size_t pos = 0;
    while (pos < actions.size()) {
        size_t end = actions.find(';', pos + 1);
        if (end == std::string::npos) end = actions.size();
        std::string a = actions.substr(pos + 1, end - pos - 1);
        const size_t colon = a.find(':');
        if (colon != std::string::npos) a = a.substr(0, colon);
        if (!a.empty()) {
            switch (a[0]) {
                case 'c':
                case 'C': resume('c', ""); return "";
                case 's':
                case 'S': resume('s', ""); return "";
                case 't':
                    halted_ = true;
                    last_stop_ = "T00";
                    send(last_stop_);
                    return "";
                default: return "E01";
            }
        }
        pos = end;
    }
    return "E01";
}

void GdbServer::power_on_reset() {
    clear_debug_state();  // GDB inserts its breakpoints again before it resumes
    board_.power_cycle();
    halted_ = true;
    last_stop_ = "S05";
    if (on_reset) on_reset();
}

// A plain connection's kill ends the run; in extended mode the board only
// halts, for the next run.
void GdbServer::kill() {
    if (extended_) {
        clear_debug_state();
        halted_ = true;
        return;
    }
    killed_ = true;
    transport_.disconnect();
}

void GdbServer::detach() {
    clear_debug_state();
    halted_ = false;  // the board runs on by itself
}

void GdbServer::handle(const std::string& p) {
    if (p.empty()) {
        send("");
        return;
    }
    const std::string args = p.substr(1);
    switch (p[0]) {
        case '?': send(stop_reply()); return;
        case 'g': send(read_registers()); return;
        case 'G': send(write_registers(args) ? "OK" : "E01"); return;
        case 'p': {
            uint64_t n = 0;
            if (!parse_hex(args, &n)) return send("E01");
            if (n >= kRegisterCount) return send("E00");
            return send(hex_word_le(board_.engine().reg(register_for(static_cast<unsigned>(n)))));
        }
        case 'P': {
            const size_t eq = args.find('=');
            uint64_t n = 0;
            uint32_t v = 0;
            if (eq == std::string::npos || !parse_hex(args.substr(0, eq), &n) ||
                !parse_hex_word_le(args.substr(eq + 1), &v))
                return send("E01");
            if (n >= kRegisterCount) return send("E00");
            board_.engine().set_reg(register_for(static_cast<unsigned>(n)), v);
            return send("OK");
        }
        case 'm': send(read_memory(args)); return;
        case 'M':
        case 'X': {
            const size_t colon = args.find(':');
            uint32_t addr = 0, len = 0;
            if (colon == std::string::npos || !parse_addr_len(args.substr(0, colon), &addr, &len))
                return send("E01");
            std::string bytes;
            if (p[0] == 'M') {
                if (!from_hex(args.substr(colon + 1), &bytes)) return send("E01");
            } else {
                bytes = rsp_unescape(args.substr(colon + 1));
            }
            if (bytes.size() != len) return send("E01");
            return send(write_memory(addr, bytes));
        }
        case 'c':
        case 's': {
            const std::string r = resume(p[0], args);
            if (!r.empty()) send(r);
            return;
        }
        case 'C':
        case 'S': {  // signal;addr: the signal means nothing to the board
            const size_t semi = args.find(';');
            const std::string r = resume(static_cast<char>(p[0] + ('a' - 'A')),
                                         semi == std::string::npos ? "" : args.substr(semi + 1));
            if (!r.empty()) send(r);
            return;
        }
        case 'Z':
        case 'z': send(breakpoint(p, p[0] == 'Z')); return;
        case 'D':
            send("OK");
            detach();
            transport_.disconnect();
            return;
        case 'k':
            kill();
            return;
        case '!':  // extended mode: run and kill restart the board, the server stays
            extended_ = true;
            send("OK");
            return;
        case 'H': send("OK"); return;
        case 'T': send("OK"); return;
        default: break;
    }
    if (starts_with(p, "qSupported")) {
        return send("PacketSize=" + hex32(kPacketSize) +
                    ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+;swbreak+;hwbreak+");
    }
    if (p == "QStartNoAckMode") {
        send("OK");  // acknowledged in ack mode, then acks stop
        transport_.stop_acks();
        return;
    }
    if (starts_with(p, "qXfer:")) return send(xfer(p));
    if (p == "vCont?") return send("vCont;c;C;s;S;t");
    if (starts_with(p, "vCont;")) {
        const std::string r = vcont(p.substr(5));
        if (!r.empty()) send(r);
        return;
    }
    if (starts_with(p, "qRcmd,")) {
        std::string cmd;
        if (!from_hex(p.substr(6), &cmd)) return send("E01");
        return send(monitor(cmd));
    }
    if (starts_with(p, "vFlashErase:")) {
        uint32_t addr = 0, len = 0;
        if (!parse_addr_len(p.substr(12), &addr, &len) || addr % kFlashBlockSize || len % kFlashBlockSize ||
            uint64_t(addr) + len > Board::kFlashBase + Board::kFlashSize)
            return send("E01");
        const std::string erased(len, '\xFF');
        return send(write_memory(addr, erased));
    }
    if (starts_with(p, "vFlashWrite:")) {
        const size_t colon = p.find(':', 12);
        uint64_t addr = 0;
        if (colon == std::string::npos || !parse_hex(p.substr(12, colon - 12), &addr)) return send("E01");
        const std::string bytes = rsp_unescape(p.substr(colon + 1));
        if (addr + bytes.size() > Board::kFlashBase + Board::kFlashSize) return send("E01");
        return send(write_memory(static_cast<uint32_t>(addr), bytes));
    }
    if (p == "vFlashDone") return send("OK");  // each write went to the flash at once
    if (starts_with(p, "vKill")) {
        send("OK");
        kill();
        return;
    }
    if (starts_with(p, "vRun")) {
        // The image is the one in flash, whatever file GDB names: the board
        // starts it from power-on, halted at its reset vector.
        if (!extended_) return send("E01");
        power_on_reset();
        return send(last_stop_);
    }
    if (p == "qAttached") return send("1");
    if (p == "qC") return send("QC1");
    if (p == "qfThreadInfo") return send("m1");
    if (p == "qsThreadInfo") return send("l");
    if (starts_with(p, "qSymbol")) return send("OK");
    send("");  // not supported
}

}  // namespace sim::gdb
