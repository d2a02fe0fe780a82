// The demo from power-on to the start of its third pass (two whole passes) on
// our own core, timed: the run both the native benchmark and its WebAssembly
// build (sim/web/bench_main.cpp) make, so their speeds compare like with like.
// Each side times it in its process's CPU seconds, so that a busy host (other
// processes taking turns on the cores) slows neither side's figure.
#pragma once

#include <string>

namespace bench {

struct DemoRun {
    bool ok = false;
    std::string error;
    double sim_seconds = 0;
    double host_seconds = 0;  // CPU seconds of the process
    double speed() const { return sim_seconds / host_seconds; }  // simulated s per host s
};

// `cpu_seconds` reads the process's CPU time. `jit`: with compiled blocks
// where the host has them (the WebAssembly build has none).
DemoRun run_demo_on_core(const std::string& image, bool loop_skip, double (*cpu_seconds)(), bool jit = true);

}  // namespace bench
