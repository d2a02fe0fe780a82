// The interactive run of glowtrix-sim: board, pacing, Ctrl-C, final report.
#pragma once

#include "app/options.h"

namespace sim {

int run_cli(const CliOptions& opt);

}  // namespace sim
