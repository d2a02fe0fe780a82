#include "bench/wasm_rows.h"

#include <cstdio>
#include <string>

#include "bench/demo_run.h"
#include "bench/verdict.h"

namespace bench {

namespace {

constexpr int kRounds = 3;  // interleaved with the native runs; the best of each kind counts

struct Best {
    double skip = 0, stepped = 0;
    void keep(double a, double b) {
        if (a > skip) skip = a;
        if (b > stepped) stepped = b;
    }
};

// One round of the WebAssembly build under Node: both speeds, or false. The
// process runs the demo twice and the faster run counts: V8 compiles the
// module's functions with its optimising tier only once they have run a while,
// and the first run pays for that.
bool wasm_round(const std::string& image, const std::string& wasm_bench, Best* best, std::string* error) {
    const std::string cmd = "node '" + wasm_bench + "' '" + image + "' 2 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *error = "cannot start node";
        return false;
    }
    char line[256] = {};
    std::string out;
    int runs = 0;
    while (std::fgets(line, sizeof line, p)) {
        out += line;
        double skip = 0, stepped = 0;
        if (std::sscanf(line, "%lf %lf", &skip, &stepped) == 2) {
            best->keep(skip, stepped);
            ++runs;
        }
    }
    if (pclose(p) != 0 || runs == 0) {
        *error = "node " + wasm_bench + ": " + out;
        return false;
    }
    return true;
}


}  // namespace

bool wasm_rows(const std::string& image, const std::string& wasm_bench) {
    std::printf("\nour core in WebAssembly (Node) against the native core, the demo's two passes\n");
    if (wasm_bench.empty()) {
        std::printf("  not built: make web builds build/wasm/glowtrix-wasm-bench.js\n");
        return true;
    }
    // The WebAssembly build is the interpreter: it compares with the native
    // interpreter (the same code, compiled for another machine); the native
    // core as glowtrix-sim runs it, with compiled blocks, is shown too.
    Best native, interp, wasm;
    std::string error;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool jit : {true, false}) {
            const DemoRun skip = run_demo_on_core(image, true, process_cpu_seconds, jit);
            const DemoRun stepped = run_demo_on_core(image, false, process_cpu_seconds, jit);
            if (!skip.ok || !stepped.ok) {
                std::fprintf(stderr, "glowtrix-bench: %s\n", (skip.ok ? stepped : skip).error.c_str());
                return false;
            }
            (jit ? native : interp).keep(skip.speed(), stepped.speed());
        }
        if (!wasm_round(image, wasm_bench, &wasm, &error)) {
            std::fprintf(stderr, "glowtrix-bench: %s\n", error.c_str());
            return false;
        }
    }
    std::printf("%-52s %12s %12s %12s\n", "", "native", "--no-jit", "WebAssembly");
    std::printf("%-52s %12.2f %12.2f %12.2f\n", "demo, own core, --no-skip: simulated s per CPU s", native.stepped,
                interp.stepped, wasm.stepped);
    std::printf("%-52s %12.2f %12.2f %12.2f\n", "demo, own core, loops skipped: simulated s per CPU s", native.skip,
                interp.skip, wasm.skip);
    std::printf("%-52s %12.2f %12.2f\n", "WebAssembly / native (with compiled blocks)", wasm.stepped / native.stepped,
                wasm.skip / native.skip);
    std::printf("targets:\n");
    verdict("core in WebAssembly / native --no-jit, --no-skip", wasm.stepped / interp.stepped, 0.5);
    verdict("core in WebAssembly / native --no-jit, loops skipped", wasm.skip / interp.skip, 0.5);
    return true;
}

}  // namespace bench
