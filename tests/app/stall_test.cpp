// A run that ends (or a status line that refreshes) while the CPU has spent
// the last simulated second in one polling loop says where: the function,
// the PC, the register by its name in the model's table, and since when.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/firmware.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

struct StallCase {
    const char* name;
    std::string args;
    const char* image;
    const char* registers;  // as the report names them
    const char* function;
    double since_before;  // the loop starts this early
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stalls : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stalls, TheReportSaysWhereTheCpuPolls) {
    const StallCase& c = GetParam();
    const test::SimResult r = test::run_sim(c.args + " " + test::image_path(c.image) + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    std::smatch m;
    const std::regex report(std::string("the CPU has been polling ") + c.registers + " in " + c.function +
                            " \\(PC 0x([0-9A-F]{8})\\) since ([0-9.]+) s, ([0-9.]+) s without a bus write");
    ASSERT_TRUE(std::regex_search(r.output, m, report)) << r.output;
    const uint32_t pc = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    auto board = test::make_board({}, c.image);
    const auto fn = board->image().symbol(c.function);
    ASSERT_TRUE(fn.has_value());
    EXPECT_GE(pc, fn->value & ~1u);
    EXPECT_LT(pc, (fn->value & ~1u) + fn->size);
    EXPECT_LT(std::stod(m[2]), c.since_before) << r.output;
    EXPECT_GT(std::stod(m[3]), 1.0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Stalls,
    ::testing::Values(
        StallCase{"PllNeverLocks", "--fast --seconds 3 --clock-fail pll", "glowtrix.elf",
                  "SCM_STR of clock unit at 0x40010004", "SystemInit", 0.01},
        StallCase{"OscillatorNeverStarts", "--fast --seconds 3 --clock-fail osc", "glowtrix.elf",
                  "SCM_STR of clock unit at 0x40010004", "SystemInit", 0.01},
        // This loop compares two registers; the report names both (the
        // reference engine sees its reads at the block's start, so only one).
        StallCase{"ClockSwitchNeverHappens", "--fast --seconds 3 --clock-fail switch", "glowtrix.elf",
                  "(?:SCM_CTL of clock unit at 0x40010000 and )?SCM_STR of clock unit at 0x40010004", "SystemInit",
                  0.01},
        // A console waiting for a key is reported as what it is.
        StallCase{"ConsoleWaitsForAKey", "--fast --seconds 3", "console.elf",
                  "SSR of serial channel 0 at 0x40038005", "Uart_Getch", 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stalls, NoReportForABoardThatGetsOnOrASecondNotYetPassed) {
    for (const char* args : {"--fast --seconds 3", "--fast --seconds 0.9 --clock-fail pll"}) {
        const test::SimResult r = test::run_sim(std::string(args) + " " + test::image_path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("polling"), std::string::npos) << args << "\n" << r.output;
    }
}

TEST(Stalls, TheStatusLineSaysItToo) {
    test::Session s(test::sim_args({"--clock-fail", "pll", test::image_path()}));
    EXPECT_TRUE(s.read_until("polling SCM_STR in SystemInit since 0.00")) << test::printable(s.output);
}

}  // namespace
