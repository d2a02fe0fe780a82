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
#include "engine/watch_list.h"
#include "gdb/board_target.h"
#include "gdb/debug_target.h"
#include "gdb/packet_args.h"
#include "gdb/rsp_transport.h"

namespace sim::gdb {

// The packets the server answers, one row each: the packet's name, whether
// that is only its start (the rest of the packet is its arguments), and the
// member of GdbServer that answers it (packet_table.cpp). The members are
// declared and the packet table is made from this one list.
#define GLOWTRIX_GDB_PACKETS(X)                           \
    X("?", false, stop_query)                             \
    X("g", false, read_registers)                         \
    X("G", true, write_registers)                         \
    X("p", true, read_register)                           \
    X("P", true, write_register)                          \
    X("m", true, read_memory)                             \
    X("M", true, write_memory_hex)                        \
    X("X", true, write_memory_binary)                     \
    X("c", true, continue_at)                             \
    X("s", true, step_at)                                 \
    X("C", true, continue_with_signal)                    \
    X("S", true, step_with_signal)                        \
    X("Z", true, insert_point)                            \
    X("z", true, remove_point)                            \
    X("D", true, detach)                                  \
    X("k", false, kill_packet)                            \
    X("!", false, extended_mode)                          \
    X("H", true, select_thread)                           \
    X("T", true, thread_alive)                            \
    X("qSupported", true, supported)                      \
    X("QStartNoAckMode", false, start_no_ack)             \
    X("qXfer:features:read:", true, features)             \
    X("qXfer:memory-map:read:", true, memory_map)         \
    X("vCont?", false, vcont_actions)                     \
    X("vCont;", true, vcont)                              \
    X("qRcmd,", true, monitor_packet)                     \
    X("vFlashErase:", true, flash_erase)                  \
    X("vFlashWrite:", true, flash_write)                  \
    X("vFlashDone", false, flash_done)                    \
    X("vKill", true, vkill)                               \
    X("vRun", true, vrun)                                 \
    X("qAttached", true, attached)                        \
    X("qC", false, current_thread)                        \
    X("qfThreadInfo", false, first_thread)                \
    X("qsThreadInfo", false, next_thread)                 \
    X("qSymbol", true, symbol_lookup)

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

    // The protocol's side of the transport, which calls these as the client
    // connects, sends packets and the interrupt byte, and goes; a program
    // may call them itself to drive the protocol without a socket (the fuzz
    // target does). Replies go to the transport, which drops them while no
    // client is connected.
    void client_connected();
    void handle(const std::string& packet);  // one packet's payload, still escaped
    void interrupt();
    void client_gone();

    // Messages for the user (connections, monitor trace-bus output).
    std::function<void(const std::string&)> say;
    // Called when 'monitor reset' (or vRun) has powered the board on again.
    std::function<void()> on_reset;

private:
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
    void send(const std::string& payload);
    void report_stop(const RunOutcome& o);
    void clear_debug_state();
    void power_on_reset();
    void kill();
    void resume(bool step);

    // --- the packet handlers (packet_table.cpp), declared from the list ------
#define GLOWTRIX_GDB_HANDLER(name, prefix, handler) Reply handler(PacketArgs& a);
    GLOWTRIX_GDB_PACKETS(GLOWTRIX_GDB_HANDLER)
#undef GLOWTRIX_GDB_HANDLER
    // What several handlers share.
    Reply resume_from(PacketArgs& a, bool step);
    Reply point(PacketArgs& a, bool insert);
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
    WatchList watches_;  // the client's, as it set them
    static constexpr std::chrono::milliseconds kRunningPoll{2};
    std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace sim::gdb
