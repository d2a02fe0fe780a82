// A GDB remote-serial-protocol server for the virtual board, in three parts:
// the transport (rsp_transport.h: socket, acknowledgements, the interrupt
// byte), the protocol (this class: the run state and stop replies, and the
// table of packet handlers in packet_table.cpp, each parsing its arguments
// with packet_args.h), and the debug target it drives (debug_target.h; the
// board's is board_target.h).
//
// One client at a time on a TCP port (127.0.0.1 unless told otherwise).
// The server decides when the board may run: it is halted while the
// debugger looks at it (simulated time stands still) and runs in slices,
// through turn(), once the debugger continues. Breakpoints and watchpoints
// go to the CPU engine (breakpoints stop at full speed; watchpoints stop
// before the accessing instruction, with its exact PC); a single step runs
// exactly one instruction, into an exception handler when one is taken.
//
// Stop replies: T05 with swbreak:/hwbreak: for breakpoints, watch:/rwatch:/
// awatch: with the data address for watchpoints (the PC is that of the
// accessing instruction, which has not run yet), T02 after an interrupt
// (0x03), T0b when the CPU is stuck in a fault handler or locked up, W00
// when the board's time limit passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "gdb/board_target.h"
#include "gdb/debug_target.h"
#include "gdb/packet_args.h"
#include "gdb/rsp_transport.h"

namespace sim::gdb {

class GdbServer {
public:
    // Largest packet we accept (and announce as PacketSize).
    static constexpr size_t kPacketSize = 0x4000;
    // At most this many breakpoints and watchpoints at a time, whatever a
    // client sends (each costs the engine a little, watchpoints more).
    static constexpr size_t kMaxBreakpoints = 256;
    static constexpr size_t kMaxWatchpoints = 32;

    // Serves the board (through a BoardTarget of its own).
    explicit GdbServer(Board& board);
    // Serves `target`, which must outlive the server.
    explicit GdbServer(DebugTarget& target);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listen on host:port (port 0: any free one). False with a message.
    bool listen(const std::string& host, uint16_t port, std::string* error);
    uint16_t port() const { return transport_.port(); }

    // Halted at first (like a board held at its reset vector until the
    // debugger continues); `false`: run until a client connects.
    void set_halted(bool halted) { halted_ = halted; }
    bool halted() const { return halted_; }
    bool has_client() const { return transport_.connected(); }
    // The client sent 'k': the run should end.
    bool kill_requested() const { return killed_; }

    // What the board does once its debugger has gone, by a detach (GDB's
    // `detach`, or its `quit`, which detaches from an attached target) or
    // with its connection lost: stay halted where it is until a debugger
    // connects again (as a board on a probe does), run on by itself, or end
    // the run. Halted by default, so that a board run flat out never runs on
    // with nobody watching it.
    enum class AfterDetach { Halt, Run, Exit };
    void set_after_detach(AfterDetach a) { after_detach_ = a; }
    // The debugger went and the run is to end (AfterDetach::Exit).
    bool detach_ended() const { return detach_ended_; }

    enum class Turn { Halted, Ran, Killed, Detached };
    // Service the client (waiting up to `halted_wait_ms` while halted), then
    // run the board for up to `slice_seconds` if the debugger lets it. A
    // stop the debugger must hear of (breakpoint, watchpoint, a fault
    // handler's loop, lockup, an engine error) halts the board and is
    // reported: Halted. `out` is the run's outcome for Ran. Killed after the
    // client's kill, Detached once it has gone under AfterDetach::Exit.
    Turn turn(double slice_seconds, int halted_wait_ms, RunOutcome* out);
    // Handle what the client sent, waiting up to `timeout_ms` for it.
    void poll(int timeout_ms);
    // The board's run is over (exit status for W): tell the client.
    void board_ended(int status);

    // Messages for the user (connections, monitor trace-bus output).
    std::function<void(const std::string&)> say;
    // Called when 'monitor reset' (or vRun) has powered the board on again.
    std::function<void()> on_reset;

private:
    struct Watch {
        uint32_t addr, len;
        WatchKind kind;
    };
    // A packet's reply; none when it comes later (a stop) or never.
    using Reply = std::optional<std::string>;
    // One row of the packet table (packet_table.cpp): the packet's name,
    // whether that is all of it or only its start, and its handler, which
    // gets the rest of the packet.
    struct Handler {
        const char* name;
        bool prefix;
        Reply (GdbServer::*handle)(PacketArgs& args);
    };
    static const std::vector<Handler>& packet_table();

    void wire_transport();
    void handle(const std::string& packet);
    void send(const std::string& payload);
    void report_stop(const RunOutcome& o);
    void clear_debug_state();
    void client_gone();
    void power_on_reset();
    void kill();
    void resume(bool step);

    // --- the packet handlers (packet_table.cpp) -----------------------------
    Reply stop_query(PacketArgs& a);
    Reply read_registers(PacketArgs& a);
    Reply write_registers(PacketArgs& a);
    Reply read_register(PacketArgs& a);
    Reply write_register(PacketArgs& a);
    Reply read_memory(PacketArgs& a);
    Reply write_memory_hex(PacketArgs& a);
    Reply write_memory_binary(PacketArgs& a);
    Reply resume_from(PacketArgs& a, bool step);
    Reply continue_at(PacketArgs& a);
    Reply step_at(PacketArgs& a);
    Reply continue_with_signal(PacketArgs& a);
    Reply step_with_signal(PacketArgs& a);
    Reply insert_point(PacketArgs& a);
    Reply remove_point(PacketArgs& a);
    Reply point(PacketArgs& a, bool insert);
    Reply detach(PacketArgs& a);
    Reply kill_packet(PacketArgs& a);
    Reply extended_mode(PacketArgs& a);
    Reply ok(PacketArgs& a);
    Reply supported(PacketArgs& a);
    Reply start_no_ack(PacketArgs& a);
    Reply features(PacketArgs& a);
    Reply memory_map(PacketArgs& a);
    Reply vcont_actions(PacketArgs& a);
    Reply vcont(PacketArgs& a);
    Reply monitor_packet(PacketArgs& a);
    Reply flash_erase(PacketArgs& a);
    Reply flash_write(PacketArgs& a);
    Reply vkill(PacketArgs& a);
    Reply vrun(PacketArgs& a);
    Reply attached(PacketArgs& a);
    Reply current_thread(PacketArgs& a);
    Reply first_thread(PacketArgs& a);
    Reply next_thread(PacketArgs& a);
    // The monitor commands (monitor.cpp).
    std::string monitor(const std::string& line);

    std::unique_ptr<BoardTarget> own_target_;
    DebugTarget& target_;
    RspTransport transport_{kPacketSize};

    bool halted_ = true;
    bool killed_ = false;
    bool extended_ = false;  // the client sent '!' (target extended-remote)
    AfterDetach after_detach_ = AfterDetach::Halt;
    bool detach_ended_ = false;
    bool board_ended_ = false;  // the run is over (board_ended): the client goes with it
    std::string last_stop_ = "S05";
    std::map<uint32_t, bool> breakpoints_;  // address -> hardware (Z1)
    std::vector<Watch> watches_;
    static constexpr std::chrono::milliseconds kRunningPoll{2};
    std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace sim::gdb
