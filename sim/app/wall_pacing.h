// The wall clock of an interactive run: how long it has been going, and the
// board's simulated time held back to it unless the run goes flat out.
#pragma once

#include <chrono>
#include <thread>

namespace sim {

class WallPacing {
public:
    // Wall seconds since the start (or since the pacing picked up again).
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    // The board runs again after standing still at `sim_seconds`: pacing
    // picks up from now, with no burst to catch up the time it stood still.
    void resume_at(double sim_seconds) {
        start_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sim_seconds));
    }
    // Sleeps until the wall clock has caught up with `sim_seconds`.
    void wait_for(double sim_seconds) const {
        const double w = elapsed();
        if (sim_seconds > w) std::this_thread::sleep_for(std::chrono::duration<double>(sim_seconds - w));
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
};

}  // namespace sim
