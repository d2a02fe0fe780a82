// The protocol's run state: when the target runs, how a stop is reported,
// and what a client leaves behind when it goes. The packets are in
// packet_table.cpp.
#include "gdb/gdb_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::gdb {

GdbServer::GdbServer(Board& board) : own_target_(std::make_unique<BoardTarget>(board)), target_(*own_target_) {
    own_target_->say = [this](const std::string& m) {
        if (say) say(m);
    };
    wire_transport();
}

GdbServer::GdbServer(DebugTarget& target) : target_(target) { wire_transport(); }

void GdbServer::wire_transport() {
    transport_.say = [this](const std::string& m) {
        if (say) say(m);
    };
    transport_.on_connect = [this] { client_connected(); };
    transport_.on_disconnect = [this] { client_gone(); };
    transport_.on_packet = [this](const std::string& p) { handle(p); };
    transport_.on_interrupt = [this] { interrupt(); };
}

void GdbServer::client_connected() {
    extended_ = false;
    // Like a hardware probe attaching: the core halts where it is.
    if (!halted_) {
        halted_ = true;
        last_stop_ = "T02";
    }
}

void GdbServer::interrupt() {
    if (halted_) return;
    halted_ = true;
    last_stop_ = "T02";
    send(last_stop_);
}

GdbServer::~GdbServer() = default;

bool GdbServer::listen(const std::string& host, uint16_t port, std::string* error) {
    return transport_.listen(host, port, error);
}

void GdbServer::poll(int timeout_ms) { transport_.poll(timeout_ms); }

void GdbServer::send(const std::string& payload) { transport_.send(payload); }

// The handler whose name is the longest that fits the packet.
void GdbServer::handle(const std::string& p) {
    const Handler* best = nullptr;
    size_t best_len = 0;
    for (const Handler& h : packet_table()) {
        const size_t n = std::strlen(h.name);
        const bool fits = h.prefix ? p.compare(0, n, h.name) == 0 : p == h.name;
        if (fits && (!best || n > best_len)) {
            best = &h;
            best_len = n;
        }
    }
    if (!best) return send("");  // not supported
    PacketArgs args(p.substr(best_len));
    const Reply r = (this->*best->handle)(args);
    if (r) send(*r);
}

void GdbServer::clear_debug_state() {
    if (TargetBreakpoints* b = target_.breakpoints())
        for (auto& bp : breakpoints_) b->remove_breakpoint(bp.first);
    breakpoints_.clear();
    if (TargetWatchpoints* w = target_.watchpoints())
        for (const WatchList::Watch& wp : watches_) w->remove_watchpoint(wp.addr, wp.len, wp.kind);
    watches_.clear();
}

// Whatever the debugger had set goes with it; the board then does what
// after_detach_ says (nothing more when the client went because the run is
// over or was killed).
void GdbServer::client_gone() {
    clear_debug_state();
    if (killed_ || board_ended_) return;
    switch (after_detach_) {
        case AfterDetach::Halt:
            if (!halted_) {
                halted_ = true;
                last_stop_ = "T02";
            }
            break;
        case AfterDetach::Run: halted_ = false; break;
        case AfterDetach::Exit: detach_ended_ = true; break;
    }
}

void GdbServer::power_on_reset() {
    clear_debug_state();  // GDB inserts its breakpoints again before it resumes
    if (TargetReset* r = target_.reset()) r->power_on_reset();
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

// Continue (the stop reply comes when the target stops) or one step.
void GdbServer::resume(bool step) {
    if (!step) {
        halted_ = false;
        return;
    }
    bool stepped = false;
    const RunOutcome o = target_.step(&stepped);
    if (stepped && !breakpoints_.count(o.pc)) {
        halted_ = true;
        last_stop_ = "T05";
        send(last_stop_);
        return;
    }
    report_stop(o);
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
    if (detach_ended_) return Turn::Detached;
    if (halted_) return Turn::Halted;
    RunOutcome o = target_.resume(slice_seconds);
    if (o.what == Outcome::TimeUp) {
        *out = o;
        return Turn::Ran;
    }
    report_stop(o);
    return Turn::Halted;
}

void GdbServer::report_stop(const RunOutcome& o) {
    halted_ = true;
    char addr[12];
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
            for (const WatchList::Watch& w : watches_) {
                if (o.watch_addr < w.addr || o.watch_addr - w.addr >= w.len) continue;
                if ((w.kind == WatchKind::Read) == (o.watch_kind == WatchKind::Read) && w.kind != WatchKind::Access) {
                    exact = true;
                } else if (!exact && w.kind == WatchKind::Access) {
                    kind = "awatch";
                }
            }
            if (exact) kind = o.watch_kind == WatchKind::Read ? "rwatch" : "watch";
            std::snprintf(addr, sizeof addr, "%x", o.watch_addr);
            last_stop_ = std::string("T05") + kind + ":" + addr + ";";
            break;
        }
        case Outcome::TimeUp: last_stop_ = "T05"; break;
        case Outcome::Stopped: last_stop_ = "T02"; break;  // the run was asked to stop: as an interrupt
        case Outcome::Asleep:  // asleep with nothing that can wake it: halted where it sleeps
            last_stop_ = "T05";
            if (say) say(target_.describe(o));
            break;
        case Outcome::Trap:
        case Outcome::Lockup:
        case Outcome::Error:
            last_stop_ = "T0b";
            if (say) say(target_.describe(o));
            break;
    }
    send(last_stop_);
}

void GdbServer::board_ended(int status) {
    board_ended_ = true;
    if (!transport_.connected()) return;
    send("W" + to_hex(std::string(1, static_cast<char>(status & 0xFF))));
    transport_.disconnect();
}

}  // namespace sim::gdb
