// A run of glowtrix-sim: the options read, the board made and run in a
// session (session/run_session.h) with its terminal, outputs and debugger.
#pragma once

#include "app/options.h"

namespace sim {

int run_cli(const CliOptions& opt);

}  // namespace sim
