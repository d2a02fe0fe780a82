/*
 * Puts a GDB server between the run loop and the session. start() creates the server and connects
 * its messages and resets to the session; run() then asks it for one slice at a time and tells the
 * session what came of it. run() needs a start() that succeeded, whereas state() and ended() also
 * work without a server.
 */
#include "app/gdb_link.h"

namespace sim {

namespace {

// How long a halted board waits for the client in each slice (wall clock).
constexpr int kHaltedWaitMs = 20;

}  // namespace

GdbLink::GdbLink() = default;
GdbLink::~GdbLink() = default;

bool GdbLink::start(const GdbOptions& opt, Board& board, RunSession& session, Messages& msg, std::string* error) {
    // Held locally until it listens, so that a failed start leaves on() false.
    auto server = std::make_unique<gdb::GdbServer>(board);
    if (!server->listen(opt.host, static_cast<uint16_t>(opt.port), error)) return false;
    server->set_halted(!opt.no_wait);
    server->set_after_detach(opt.after_detach);
    // The callbacks keep plain pointers, so `msg` and `session` must outlive the server.
    Messages* m = &msg;
    server->say = [m](const std::string& text) { m->line(text); };
    // Called inside the server's poll, before the board runs on: the output
    // after the reset is the new run's.
    RunSession* s = &session;
    server->on_reset = [s] { s->restart(); };
    // An address with colons needs brackets to set the port apart: host ::1 and port 3333 give
    // [::1]:3333. The port is asked of the server because option value 0 lets it pick one.
    where_ =
        (opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host) + ":" + std::to_string(server->port());
    msg.say("glowtrix-sim: GDB server on %s (target remote %s)%s\n", where_.c_str(), where_.c_str(),
            opt.no_wait ? "" : ", halted at the reset vector until GDB continues");
    server_ = std::move(server);
    return true;
}

GdbLink::Slice GdbLink::run(RunSession& session, double slice) {
    RunOutcome last;
    const auto turn = server_->turn(slice, kHaltedWaitMs, &last);
    if (turn == gdb::GdbServer::Turn::Killed) {
        killed_ = true;
        session.end(false, Ending::Check, kExitOk, "the debugger killed the run");
        return Slice::Killed;
    }
    if (turn == gdb::GdbServer::Turn::Detached) {
        detached_ = true;
        session.end(false, Ending::Check, kExitOk, "the debugger detached (--after-detach exit)");
        return Slice::Detached;
    }
    const bool halted = turn == gdb::GdbServer::Turn::Halted;
    // A halted turn is booked as an empty outcome, so the session does not count a slice that
    // never ran.
    session.took(halted ? RunOutcome{} : last);
    return halted ? Slice::Halted : Slice::Ran;
}

std::string GdbLink::state() const {
    if (!server_ || !server_->halted()) return "";
    return server_->has_client() ? "halted by GDB" : "halted, waiting for GDB on " + where_;
}

void GdbLink::ended(int status) {
    if (server_ && !killed_) server_->board_ended(status);
}

}  // namespace sim
