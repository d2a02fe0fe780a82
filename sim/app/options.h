// Command-line options of glowtrix-sim.
#pragma once

#include <cstdio>
#include <string>

#include "board/board.h"

namespace sim {

// Exit statuses (also in README.md).
constexpr int kExitOk = 0;         // time limit reached or interrupted with Ctrl-C
constexpr int kExitUsage = 1;      // bad option, an image that cannot run on the board, or an output
                                   // (--vcd file, --pty) that cannot be made
constexpr int kExitTrap = 2;       // CPU stuck in an exception handler, lockup or engine failure
constexpr int kExitBusError = 3;   // the run made accesses that no model accepts

struct CliOptions {
    std::string image;
    BoardOptions board;
    double seconds = -1;  // < 0: until Ctrl-C
    bool trace_bus = false;
    bool fast = false;
    bool pty = false;  // serial channel 0 on a pseudo-terminal instead of this terminal
    std::string vcd;   // waveform file, empty: none
    bool help = false;
};

bool parse_cli(int argc, char** argv, CliOptions* out, std::string* error);
void print_usage(FILE* f);

}  // namespace sim
