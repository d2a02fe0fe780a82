// What glowtrix-sim tells on standard error while the board runs: the first
// bus errors each on a line of their own as they happen, the rest only
// counted, and every one of them in the summary and the failure line; and
// the lines the options and the run add around the summary.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/firmware.h"
#include "support/sim_cli.h"

namespace {

size_t count(const std::string& text, const std::regex& re) {
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(RunMessages, FirstBusErrorsShownTheRestCounted) {
    // Each 'b' makes the probe read where the chip has nothing.
    const test::SimRun r =
        test::run_glowtrix_sim({"--fast", "--seconds", "0.2", "--send", std::string(25, 'b'),
                                test::image_path("ending_probe.elf")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(count(r.err, std::regex("BUS ERROR at [0-9.]+ s: no peripheral model at 0x400F0000 \\([^\n]*, in main\\+")),
              20u)
        << r.err;
    EXPECT_EQ(count(r.err, std::regex("further bus errors are counted, not shown\n")), 1u) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("failed at [0-9.]+ s simulated: 25 bus errors, the first: no peripheral model at 0x400F0000")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("ended after [0-9.]+ s simulated \\([0-9]+ cycles\\), 25 bus errors")))
        << r.err;
}

// Each line comes from a different part of the run (the bus trace, the
// waveform file, the sleep figure, the interrupt wiring), so each is checked
// where a user meets it: said by the run that asks for it, and not by the
// same run without the option or the cause.
struct RunLine {
    const char* what;
    std::vector<std::string> with, without;  // glowtrix-sim's arguments, the image last
    const char* line;                        // a regex for one whole line of standard error
};

TEST(RunMessages, TheLinesAroundTheRunSayWhatItDid) {
    const std::string demo = test::image_path("glowtrix.elf");
    const std::string irq = test::image_path("serial_irq.elf");
    const std::string vcd = test::temp_path("run_lines.vcd");
    const RunLine cases[] = {
        {"every peripheral access traced, with the time, the access and the function",
         {"--fast", "--seconds", "0.0001", "--trace-bus", demo}, {"--fast", "--seconds", "0.0001", demo},
         R"(bus: 0\.000002750 s cycle 11 pc 0x0000411E W32 0x40011C00 <- 0x1ACCE551  \[SystemInit\+6 \(0x0000411E\)\])"},
        {"the waveform file named before the run", {"--fast", "--seconds", "0.01", "--vcd", vcd, demo},
         {"--fast", "--seconds", "0.01", demo}, R"(glowtrix-sim: waveforms go to .*run_lines\.vcd)"},
        {"the share of time asleep, for a core that sleeps", {"--fast", "--seconds", "0.05", "--irq", "uart0.rx=5", irq},
         {"--fast", "--seconds", "0.05", demo}, R"(glowtrix-sim: the core slept (9[0-9]|100)\.[0-9]% of the time \(WFI, WFE\))"},
        {"the wiring warnings counted at the end", {"--fast", "--seconds", "0.05", irq},
         {"--fast", "--seconds", "0.05", "--irq", "uart0.rx=5", irq}, R"(glowtrix-sim: 1 interrupt wiring warning \(above\))"},
    };
    for (const RunLine& c : cases) {
        SCOPED_TRACE(c.what);
        const std::regex line(std::string("(^|\n)") + c.line + "\n");
        const test::SimRun with = test::run_glowtrix_sim(c.with);
        EXPECT_TRUE(std::regex_search(with.err, line)) << with.err;
        const test::SimRun without = test::run_glowtrix_sim(c.without);
        EXPECT_EQ(without.status, 0) << without.err;
        EXPECT_FALSE(std::regex_search(without.err, line)) << without.err;
    }
}

}  // namespace
