// The monitor commands (GDB's `monitor ...`, the qRcmd packet): the
// server's own, for run control, then the target's.
#include <cstdio>
#include <sstream>

#include "gdb/gdb_server.h"
#include "text/escapes.h"

namespace sim::gdb {

namespace {

const char kRunControlHelp[] =
    "  reset [halt|init] power-on reset, halted at the reset vector; cycles count from 0 again\n"
    "  reset run         power-on reset, and the board runs on (GDB sees it stopped until continue)\n"
    "  halt              stop the board where it is\n"
    "  resume            let the board run on (GDB sees it stopped until continue)\n";

}  // namespace

// Splits the line on whitespace and tries the server's own commands first; the target sees only
// what none of them matches, such as "halt now" with its extra word.
std::string GdbServer::monitor(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    const std::string cmd = words.empty() ? "" : words[0];
    const std::string arg = words.size() > 1 ? words[1] : "";
    const size_t n = words.size();
    // Null when the target cannot reset; the reset commands then fall through to the target's
    // monitor.
    TargetReset* reset = target_.reset();
    char b[160];
    std::string text;
    if (cmd == "help" && n == 1) {
        text = "monitor commands of the virtual board:\n  help              this list\n";
        if (reset) text += kRunControlHelp;
        if (TargetMonitor* m = target_.monitor()) text += m->monitor_help();
    } else if (reset && cmd == "reset" && (n == 1 || (n == 2 && (arg == "halt" || arg == "init")))) {
        power_on_reset();
        // Read after the reset, so register 15, the PC, is where the board will start.
        std::snprintf(b, sizeof b, "power-on reset: halted at 0x%08X\n", target_.read_register(15));
        text = b;
    } else if (reset && cmd == "reset" && n == 2 && arg == "run") {
        power_on_reset();
        // Must follow power_on_reset(), which sets halted_; the next turn() can then run the
        // board.
        halted_ = false;
        text = "power-on reset: running\n";
    } else if (cmd == "halt" && n == 1) {
        // GDB already sees the board stopped: no stop reply, only the text.
        halted_ = true;
        last_stop_ = "T02";
        std::snprintf(b, sizeof b, "halted at 0x%08X\n", target_.read_register(15));
        text = b;
    } else if (cmd == "resume" && n == 1) {
        // Nothing runs here: turn() does that later, and a stop then goes out through
        // report_stop().
        halted_ = false;
        text = "running\n";
    } else if (TargetMonitor* m = target_.monitor(); !(m && m->monitor(words, &text))) {
        // Reached when the target has no monitor part or refuses the words.
        text = "unknown monitor command " + quoted(line) + "; 'monitor help' lists them\n";
    }
    // The reply travels as hex, two digits a byte: "at" becomes 6174.
    return to_hex(text);
}

}  // namespace sim::gdb
