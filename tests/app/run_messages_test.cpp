// What glowtrix-sim tells on standard error while the board runs: the first
// bus errors each on a line of their own as they happen, the rest only
// counted, and every one of them in the summary and the failure line.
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

}  // namespace
