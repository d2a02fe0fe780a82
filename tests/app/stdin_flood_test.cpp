// Floods on standard input to the console image: from a file the keys are
// read as the board takes them and the host's memory stays where an idle
// run has it, though the firmware echoes every key; from a terminal a paste
// far larger than the key queue does not hold up the Ctrl-C typed after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

TEST(StdinFlood, FromAFileMemoryStaysFlat) {
    if (!test::kPeakMemoryMeasurable) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
    // The host's memory does not depend on the engine, and Unicorn takes
    // minutes over the simulated time this needs.
    if (test::engine_under_test() == sim::EngineKind::Unicorn) GTEST_SKIP() << "measured on the core";
    const std::string flood = test::temp_path("flood.txt");
    {
        std::ofstream f(flood, std::ios::binary);
        const std::string command = "help\r";
        for (size_t n = 0; n < (8u << 20); n += command.size()) f << command;
    }
    // 300 simulated seconds take about 3.5 MB of it, and the answers to
    // the commands are many times that.
    auto peak = [](const std::string& input) {
        const test::MeasuredRun r = test::run_measured(
            test::sim_args({"--fast", "--seconds", "300", test::image_path("console.elf")}), input);
        EXPECT_EQ(r.status, 0);
        return r.peak_kib;
    };
    const long idle = peak(""), flooded = peak(flood);
    EXPECT_LT(flooded - idle, 20 * 1024) << "idle " << idle << " KiB, flooded " << flooded << " KiB";
    std::remove(flood.c_str());
}

TEST(StdinFlood, CtrlCAfterAPasteStillEndsTheRunWithItsSummary) {
    test::Session s(test::sim_args({test::image_path("console.elf")}));
    ASSERT_TRUE(s.read_until("> ")) << test::printable(s.output);
    fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
    // Far more than the key queue and the terminal's own buffer hold, and
    // more than the board takes in minutes at 115200 baud.
    const std::string chunk(64 * 1024, 'x');
    size_t pasted = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pasted < (4u << 20) && std::chrono::steady_clock::now() < deadline) {
        const ssize_t w = write(s.master, chunk.data(), chunk.size());
        if (w > 0) pasted += static_cast<size_t>(w);
        s.read_some(w > 0 ? 0 : 5);
    }
    EXPECT_GE(pasted, 4u << 20) << "the paste did not get through";
    bool sent = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        sent = write(s.master, "\x03", 1) == 1;
        s.read_some(5);
    }
    ASSERT_TRUE(sent) << "the terminal never took the Ctrl-C";
    EXPECT_EQ(s.finish(20), 0) << test::printable(s.output.substr(s.output.size() - 2000));
    EXPECT_NE(s.output.find("interrupted after"), std::string::npos);
    EXPECT_NE(s.output.find("typed keys dropped"), std::string::npos);
}

}  // namespace
