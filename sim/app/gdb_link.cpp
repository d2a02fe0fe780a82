#include "app/gdb_link.h"

namespace sim {

namespace {

// How long a halted board waits for the client in each slice (wall clock).
constexpr int kHaltedWaitMs = 20;

}  // namespace

GdbLink::GdbLink() = default;
GdbLink::~GdbLink() = default;

bool GdbLink::start(const GdbOptions& opt, Board& board, Messages& msg, std::string* error) {
    auto server = std::make_unique<gdb::GdbServer>(board);
    if (!server->listen(opt.host, static_cast<uint16_t>(opt.port), error)) return false;
    server->set_halted(!opt.no_wait);
    Messages* m = &msg;
    server->say = [m](const std::string& text) { m->line(text); };
    const std::string where =
        (opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host) + ":" + std::to_string(server->port());
    msg.say("glowtrix-sim: GDB server on %s (target remote %s)%s\n", where.c_str(), where.c_str(),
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
    const bool halted = turn == gdb::GdbServer::Turn::Halted;
    session.took(halted ? RunOutcome{} : last);
    return halted ? Slice::Halted : Slice::Ran;
}

void GdbLink::ended(int status) {
    if (server_ && !killed_) server_->board_ended(status);
}

}  // namespace sim
