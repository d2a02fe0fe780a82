// The demo from power-on to the start of a pass of its show (whole passes),
// run as every front end runs the board: in a session (session/run_session.h),
// slice by slice. The native benchmark's rows and its WebAssembly build
// (sim/web/bench_main.cpp) all time this run, so their speeds compare like
// with like. Each row says which host clock times it: CPU seconds of the
// process (a busy host, other processes taking turns on the cores, slows
// neither side's figure) or the wall clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/timed_run.h"
#include "board/board.h"
#include "session/run_session.h"

namespace bench {

// The host's clocks, in seconds.
double process_cpu_seconds();
double wall_seconds();

struct DemoSettings {
    sim::EngineKind engine = sim::EngineKind::Core;
    bool loop_skip = true;
    bool jit = true;  // compiled blocks where the host has them (the WebAssembly build has none)
    int passes = 2;   // whole passes of the show: the run ends as the next one's banner starts
    // Tell when main is entered, as glowtrix-sim does without a debugger.
    bool watch_main = true;
    // The base timers' record of duty writes, for the figures of a step.
    bool timer_records = false;
    // The longest slice. The demo rows have always looked for the banner
    // every millisecond: the loop skip can jump no further than a slice, so
    // longer slices (glowtrix-sim's) would make their figures incomparable
    // with earlier ones (about 1.5 times as fast with the skip).
    double slice_seconds = 1e-3;
};

struct DemoRun : TimedRun {
    // The cycle at which each banner started (one more than the passes).
    std::vector<uint64_t> banner_cycles;
};

// A board with the demo loaded and its session, before the first cycle.
class DemoBoard {
public:
    DemoBoard(const std::string& image, const DemoSettings& settings);
    ~DemoBoard();
    // The image loaded; false with error().
    bool ok() const { return session_ != nullptr; }
    const std::string& error() const { return error_; }
    sim::Board& board() { return board_; }
    sim::RunSession& session() { return *session_; }

    // Runs the show from where it is to the start of the banner after the
    // last pass, timed by `host_seconds`. `run_slice` runs each slice (the
    // session's own run() when empty) and returns false to end the run.
    using RunSlice = std::function<bool(double seconds)>;
    DemoRun run(double (*host_seconds)(), const RunSlice& run_slice = {});

private:
    DemoSettings set_;
    sim::Board board_;
    std::unique_ptr<sim::RunSession> session_;
    std::string error_;
    std::vector<uint64_t> banners_;
    size_t frames_ = 0;  // frames channel 0 sent on its pin
};

// The demo on our core from power-on to the start of its third pass.
DemoRun run_demo_on_core(const std::string& image, bool loop_skip, double (*cpu_seconds)(), bool jit = true);

}  // namespace bench
