// The host's memory stays in step with what a file asks, however large:
// measured as the peak resident memory of a real glowtrix-sim run, against
// the same run with a file of one step. AddressSanitizer keeps freed memory
// in quarantine and doubles what it holds, so there the figures say nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"

namespace {

std::string scenario_of(size_t steps) {
    std::string y = "version: 1\nsteps:\n";
    for (size_t i = 0; i < steps; ++i) y += i % 10 ? "  - delay: 1us\n" : "  - delay: 250us\n";
    return y;
}

TEST(HostMemory, AScenarioTakesASmallMultipleOfItsSize) {
    if (!test::kPeakMemoryMeasurable) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
    const std::string small = test::temp_file("memory_small.yaml", scenario_of(1));
    const std::string text = scenario_of(200000);
    const std::string big = test::temp_file("memory_big.yaml", text);
    auto peak = [](const std::string& file) {
        const test::MeasuredRun r = test::run_measured(
            test::sim_args({"--fast", "--timeout", "100", "--scenario", file, test::image_path()}));
        EXPECT_EQ(r.status, 0);
        return r.peak_kib;
    };
    const long idle = peak(small), used = peak(big) - idle;
    const long file_kib = static_cast<long>(text.size() / 1024);
    // About 16 times the file: each step as read and its case in the report.
    EXPECT_LT(used, 20 * file_kib) << used << " KiB for a file of " << file_kib << " KiB";
}

}  // namespace
