// Command-line options of glowtrix-sim, declared once with CLI11: the parser,
// the range checks and --help all come from declare_options().
//
// Adding options: put the values in CliOptions (a sub-struct for a feature
// with several), declare them in their own group in options.cpp (one
// add_<group>_options function each, called from declare_options), and keep
// the exit-status table below and README.md the same.
#pragma once

#include <string>
#include <vector>

#include "app/serial_routes.h"
#include "board/board.h"
#include "gdb/gdb_server.h"
#include "scenario/run_check.h"
#include "session/verdict.h"

namespace CLI {
class App;
}

namespace sim {

// Exit statuses: the codes are in session/verdict.h; this is the table
// --help and README.md show.
extern const char* const kExitStatusTable;

// The GDB server: off unless --gdb or --gdb-listen gives a port.
struct GdbOptions {
    std::string host = "127.0.0.1";  // loopback only, unless --gdb-listen says otherwise
    int port = -1;                   // < 0: no server; 0: any free port (printed)
    bool no_wait = false;            // run at once instead of halting at the reset vector
    gdb::GdbServer::AfterDetach after_detach = gdb::GdbServer::AfterDetach::Halt;  // once GDB has gone
    bool enabled() const { return port >= 0; }
};

// What a CI job checks in a run, and what it keeps of it.
struct CiOptions {
    double timeout = -1;  // simulated seconds; < 0: none
    int timeout_exit_code = kExitTimeoutDefault;
    std::vector<std::string> expect_texts;  // as given, with C escapes
    std::vector<std::string> fail_texts;
    std::string send;
    std::string serial_log;
    std::string scenario;
    std::string junit;
    bool semihosting = false;
};

struct CliOptions {
    std::string image;
    BoardOptions board;   // --engine, --no-skip, --trim, --watchdog-seconds, --clock-fail
    double seconds = -1;  // < 0: until Ctrl-C
    bool fast = false;
    bool trace_bus = false;
    bool stats = false;  // --stats: the share of compiled code and the ways out of it
    bool pty = false;  // serial channel 0 on a pseudo-terminal instead of this terminal
    bool pty_wait = true;  // the board starts once a program has opened it
    std::string console_file;  // --serial 0=file:PATH: channel 0's output there, not on stdout
    std::vector<SerialRoute> serial;  // --serial, every channel named (0's also in pty / console_file)
    std::string vcd;   // waveform file, empty: none
    GdbOptions gdb;
    std::string svd;   // --write-svd: write the board's SVD file there and exit
    std::string reference;  // --reference: print that page of docs/ and exit
    CiOptions ci;      // --timeout, --expect-text, --scenario, --junit, --semihosting, ...
};

// Declares every option on `app`, each stored into `opt` when parsed.
void declare_options(CLI::App& app, CliOptions& opt);

// A run that nothing would end: --fast with no --seconds, --timeout or
// --scenario, and nobody at a terminal, a channel's pseudo-terminal or a
// debugger to stop it (a CI job whose text never comes would hang until the job's own
// limit, with no verdict). Such a run is refused with kWithoutEndMessage.
bool runs_without_end(const CliOptions& opt, bool stdin_is_terminal);
inline constexpr const char* kWithoutEndMessage =
    "--fast with no limit would run for ever here (standard input is no terminal, so nobody can press "
    "Ctrl-C): add --seconds D to run that long, --timeout D to fail a check not done by then, or a --scenario "
    "(each of its steps has a limit)";

// Parses the command line into `opt`. Returns kContinue when the board is to
// run, otherwise the exit status: 0 after --help or --version (printed on
// stdout), kExitUsage after a message on stderr.
constexpr int kContinue = -1;
int parse_cli(int argc, const char* const* argv, CliOptions* opt);

}  // namespace sim
