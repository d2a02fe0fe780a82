#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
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

std::string hex32(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

}  // namespace

GdbServer::GdbServer(Board& board) : board_(board) {}

GdbServer::~GdbServer() {
    drop_client();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool GdbServer::listen(const std::string& host, uint16_t port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
        *error = "not a numeric address to listen on: " + host;
        return false;
    }
    const int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        *error = "cannot listen for GDB on " + host + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        freeaddrinfo(res);
        return false;
    }
    freeaddrinfo(res);
    sockaddr_storage sa{};
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    listen_fd_ = fd;
    return true;
}

void GdbServer::accept_client() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {  // one debugger at a time
        ::close(fd);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    decoder_.reset();
    ack_mode_ = true;
    // Like a hardware probe attaching: the core halts where it is.
    if (!halted_) {
        halted_ = true;
        last_stop_ = "T02";
    }
    if (say) say("GDB connected");
}

void GdbServer::drop_client() {
    if (client_ < 0) return;
    ::close(client_);
    client_ = -1;
    decoder_.reset();
    // Whatever the debugger had set goes with it; the board keeps its
    // state (halted or running) for the next client.
    clear_debug_state();
    if (say) say("GDB disconnected");
}

void GdbServer::clear_debug_state() {
    for (auto& b : breakpoints_) board_.engine().remove_breakpoint(b.first);
    breakpoints_.clear();
    for (const Watch& w : watches_) board_.engine().remove_watchpoint(w.addr, w.len, w.kind);
    watches_.clear();
}

void GdbServer::poll(int timeout_ms) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client_, POLLIN, 0}};
    const int n = ::poll(fds, client_ >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0) return;
    if (fds[0].revents & POLLIN) accept_client();
    if (client_ >= 0 && fds[1].fd == client_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_client();
}

void GdbServer::read_client() {
    char buf[4096];
    const ssize_t r = ::recv(client_, buf, sizeof buf, 0);
    if (r <= 0) {
        drop_client();  // gone, maybe in the middle of a packet
        return;
    }
    std::vector<RspEvent> events;
    decoder_.feed(buf, static_cast<size_t>(r), &events);
    for (RspEvent& e : events) {
        if (client_ < 0) return;
        switch (e.kind) {
            case RspEvent::Packet:
                if (ack_mode_) send_raw("+");
                handle(e.data);
                break;
            case RspEvent::Interrupt:
                if (!halted_) {
                    halted_ = true;
                    last_stop_ = "T02";
                    send(last_stop_);
                }
                break;
            case RspEvent::Nak:
                if (ack_mode_ && !last_sent_.empty()) send_raw(last_sent_);
                break;
            case RspEvent::BadChecksum:
                if (ack_mode_) send_raw("-");  // the client sends it again
                break;
            case RspEvent::Overlong:
                if (ack_mode_) send_raw("+");
                send("E01");
                break;
            case RspEvent::Ack: break;
        }
    }
}

void GdbServer::send_raw(const std::string& bytes) {
    size_t off = 0;
    while (client_ >= 0 && off < bytes.size()) {
        const ssize_t w = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            drop_client();
            return;
        }
        off += static_cast<size_t>(w);
    }
}

void GdbServer::send(const std::string& payload) {
    last_sent_ = rsp_frame(payload);
    send_raw(last_sent_);
}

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
    if (client_ < 0) return;
    send("W" + to_hex(std::string(1, static_cast<char>(status & 0xFF))));
    drop_client();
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
            if (!breakpoints_.count(addr)) e.add_breakpoint(addr);
            breakpoints_[addr] = type == '1';
        } else if (breakpoints_.erase(addr)) {
            e.remove_breakpoint(addr);
        }
        return "OK";
    }
    if (type < '2' || type > '4') return "";
    const WatchKind kind = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
    if (insert) {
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
            drop_client();
            return;
        case 'k':
            killed_ = true;
            drop_client();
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
        ack_mode_ = false;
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
        killed_ = true;
        drop_client();
        return;
    }
    if (p == "qAttached") return send("1");
    if (p == "qC") return send("QC1");
    if (p == "qfThreadInfo") return send("m1");
    if (p == "qsThreadInfo") return send("l");
    if (starts_with(p, "qSymbol")) return send("OK");
    send("");  // not supported
}

}  // namespace sim::gdb
