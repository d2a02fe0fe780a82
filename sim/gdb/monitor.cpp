// The server's monitor commands (GDB's `monitor ...`, the qRcmd packet).
#include <cstdio>
#include <sstream>

#include "gdb/gdb_server.h"
#include "text/escapes.h"

namespace sim::gdb {

namespace {

const char kHelp[] =
    "monitor commands of the virtual board:\n"
    "  help              this list\n"
    "  reset [halt|init] power-on reset, halted at the reset vector; cycles count from 0 again\n"
    "  reset run         power-on reset, and the board runs on (GDB sees it stopped until continue)\n"
    "  halt              stop the board where it is\n"
    "  resume            let the board run on (GDB sees it stopped until continue)\n"
    "  cycles            core cycles since power-on\n"
    "  time              simulated seconds since power-on\n"
    "  bus-errors        the bus errors of the run so far\n"
    "  trace-bus on|off  print every peripheral access on the simulator's terminal\n";

}  // namespace

std::string GdbServer::monitor(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, arg, extra;
    in >> cmd >> arg >> extra;
    char b[160];
    std::string text;
    if (cmd == "help" && arg.empty()) {
        text = kHelp;
    } else if (cmd == "reset" && extra.empty() && (arg.empty() || arg == "halt" || arg == "init")) {
        power_on_reset();
        std::snprintf(b, sizeof b, "power-on reset: halted at 0x%08X\n", board_.engine().reg(Reg::PC));
        text = b;
    } else if (cmd == "reset" && arg == "run" && extra.empty()) {
        power_on_reset();
        halted_ = false;
        text = "power-on reset: running\n";
    } else if (cmd == "halt" && arg.empty()) {
        // GDB already sees the board stopped: no stop reply, only the text.
        halted_ = true;
        last_stop_ = "T02";
        std::snprintf(b, sizeof b, "halted at 0x%08X\n", board_.engine().reg(Reg::PC));
        text = b;
    } else if (cmd == "resume" && arg.empty()) {
        halted_ = false;
        text = "running\n";
    } else if (cmd == "cycles" && arg.empty()) {
        std::snprintf(b, sizeof b, "%llu\n", static_cast<unsigned long long>(board_.cycles_since_power_on()));
        text = b;
    } else if (cmd == "time" && arg.empty()) {
        std::snprintf(b, sizeof b, "%.9f s\n", board_.seconds());
        text = b;
    } else if (cmd == "bus-errors" && arg.empty()) {
        const auto& errors = board_.bus().errors();
        std::snprintf(b, sizeof b, "%zu bus error%s\n", errors.size(), errors.size() == 1 ? "" : "s");
        text = b;
        for (size_t i = 0; i < errors.size() && i < 20; ++i)
            text += "  " + errors[i].message + " (" + format_access(errors[i].access) + ")\n";
    } else if (cmd == "trace-bus" && (arg == "on" || arg == "off") && extra.empty()) {
        if (arg == "on") {
            board_.bus().trace = [this](const BusAccess& a) {
                if (say) say("bus: " + format_access(a) + "  [" + board_.image().describe(a.pc) + "]");
            };
        } else {
            board_.bus().trace = nullptr;
        }
        text = "bus trace " + arg + "\n";
    } else {
        text = "unknown monitor command " + quoted(line) + "; 'monitor help' lists them\n";
    }
    return to_hex(text);
}

}  // namespace sim::gdb
