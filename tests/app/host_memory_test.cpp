// The host's memory stays in step with what a file asks, however large:
// measured as the peak resident memory of a real glowtrix-sim run, against
// the same run with a file of one step. AddressSanitizer keeps freed memory
// in quarantine and doubles what it holds, so there the figures say nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"

namespace {

std::string scenario_of(size_t steps) {
    std::string y = "version: 1\nsteps:\n";
    for (size_t i = 0; i < steps; ++i) y += i % 10 ? "  - delay: 1us\n" : "  - delay: 250us\n";
    return y;
}

// Each step is kept in 40 bytes, its result in 8, and yaml-cpp's reader holds
// about 32 for each list item until the document ends: some 5 times a file
// of short steps, with or without a JUnit report (written a case at a time).
TEST(HostMemory, AScenarioTakesASmallMultipleOfItsSize) {
    if (!test::kPeakMemoryMeasurable) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
    const std::string small = test::temp_file("memory_small.yaml", scenario_of(1));
    const std::string text = scenario_of(200000);
    const std::string big = test::temp_file("memory_big.yaml", text);
    const std::string junit = test::temp_path("memory_big.xml");
    auto peak = [](const std::string& file, const std::string& report) {
        std::vector<std::string> args = {"--fast", "--timeout", "100", "--scenario", file};
        if (!report.empty()) args.insert(args.end(), {"--junit", report});
        args.push_back(test::image_path());
        const test::MeasuredRun r = test::run_measured(test::sim_args(args));
        EXPECT_EQ(r.status, 0);
        return r.peak_kib;
    };
    const long idle = peak(small, "");
    const long file_kib = static_cast<long>(text.size() / 1024);
    for (const std::string& report : {std::string(), junit}) {
        SCOPED_TRACE(report.empty() ? "no report" : "with a JUnit report");
        const long used = peak(big, report) - idle;
        EXPECT_LT(used, 7 * file_kib) << used << " KiB for a file of " << file_kib << " KiB";
    }
    // The report is whole: a case for each step.
    EXPECT_NE(test::read_text(junit).find("name=\"200000: delay 1us\""), std::string::npos);
}

}  // namespace
