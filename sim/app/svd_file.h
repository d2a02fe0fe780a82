// glowtrix-sim --write-svd FILE: the board's CMSIS-SVD file (board/svd.h),
// made for the board the other options describe (its interrupt wiring).
#pragma once

#include "app/options.h"

namespace sim {

// Writes opt.svd; the exit status (kExitOk, or kExitUsage after a message).
int write_svd_file(const CliOptions& opt);

}  // namespace sim
