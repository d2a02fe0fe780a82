// glowtrix-wasm-bench IMAGE [ROUNDS]: the benchmark's demo run on our core,
// built to WebAssembly and run under Node. Prints, per round, the simulated
// seconds per host CPU second with the loop skip and without it, for
// glowtrix-bench to compare with the native core.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>

#include "bench/demo_run.h"

// Node's CPU time of this process (all its threads: the compiler's too).
EM_JS(double, node_cpu_seconds, (), {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1e6;
});

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: glowtrix-wasm-bench IMAGE [ROUNDS]\n");
        return 1;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int i = 0; i < rounds; ++i) {
        const bench::DemoRun skip = bench::run_demo_on_core(argv[1], true, node_cpu_seconds);
        const bench::DemoRun stepped = bench::run_demo_on_core(argv[1], false, node_cpu_seconds);
        if (!skip.ok || !stepped.ok) {
            std::fprintf(stderr, "glowtrix-wasm-bench: %s\n", (skip.ok ? stepped : skip).error.c_str());
            return 1;
        }
        std::printf("%.6f %.6f\n", skip.speed(), stepped.speed());
        std::fflush(stdout);
    }
    return 0;
}
