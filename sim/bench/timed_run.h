// A timed run of the benchmark: whether it did its work, and how many
// simulated seconds it covered in how many host seconds (each row says
// which host clock: the wall clock or the process's CPU time).
#pragma once

#include <string>

namespace bench {

struct TimedRun {
    bool ok = false;
    std::string error;
    double sim_seconds = 0;
    double host_seconds = 0;
    // Simulated seconds per host second; 0 when nothing was timed.
    double speed() const { return host_seconds > 0 ? sim_seconds / host_seconds : 0; }
};

}  // namespace bench
