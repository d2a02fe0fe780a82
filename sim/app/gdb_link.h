// glowtrix-sim --gdb: the GDB server beside the run. The server decides, slice
// by slice, whether the board runs (the debugger may hold it halted, with
// simulated time standing still) and the client hears how the run ended.
#pragma once

#include <memory>
#include <string>

#include "app/board_messages.h"
#include "app/options.h"
#include "gdb/gdb_server.h"
#include "session/run_session.h"

namespace sim {

class GdbLink {
public:
    GdbLink();
    ~GdbLink();
    GdbLink(const GdbLink&) = delete;
    GdbLink& operator=(const GdbLink&) = delete;

    // Starts the server --gdb asks for and says where it listens (halted at
    // the reset vector unless --gdb-nowait). A reset from the debugger
    // (monitor reset, extended-remote run) powers the board on again and
    // restarts `session`: a fresh run, its time, cycles and summary from
    // zero. False with a message.
    bool start(const GdbOptions& opt, Board& board, RunSession& session, Messages& msg, std::string* error);
    bool on() const { return server_ != nullptr; }

    enum class Slice {
        Ran,       // the board ran the slice
        Halted,    // the debugger holds the board: no time passed
        Killed,    // the client killed the run: the session has ended
        Detached,  // the client went, and --after-detach exit ends the run: the session has ended
    };
    // One slice of the session's run, as the debugger lets it.
    Slice run(RunSession& session, double slice);
    bool killed() const { return killed_; }
    bool detached() const { return detached_; }
    // For the status line: "" while the board runs, otherwise that it is
    // halted by GDB, or waiting for one to connect.
    std::string state() const;
    // The run is over with the process's exit status `status`: the client
    // is told (unless it killed the run itself).
    void ended(int status);

private:
    std::unique_ptr<gdb::GdbServer> server_;
    bool killed_ = false;
    bool detached_ = false;
    std::string where_;  // host:port, as GDB's target command takes it
};

}  // namespace sim
