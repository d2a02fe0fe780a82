// glowtrix-sim --stats: the share of compiled code and the ways out of it,
// named by function, as the end of a real run prints them.
#include <gtest/gtest.h>

#include "core/jit.h"
#include "support/firmware.h"
#include "support/sim_process.h"

namespace {

TEST(Stats, NamesTheWaysOutOfCompiledCode) {
    // The console waits at its prompt polling the serial status register:
    // compiled code leaves before that I/O read, in Uart_Getch.
    const test::SimResult r = test::run_sim("--fast --no-skip --seconds 0.05 --stats " +
                                            test::image_path("console.elf") + " </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    if (test::engine_under_test() != sim::EngineKind::Core || !sim::core::Jit::available()) {
        EXPECT_NE(r.output.find("stats: no compiled code in this run"), std::string::npos) << r.output;
        return;
    }
    EXPECT_NE(r.output.find("ran in compiled code"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Uart_Getch+"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("before a load or store outside the data windows"), std::string::npos) << r.output;
}

TEST(Stats, SaysWhenNothingWasCompiled) {
    const test::SimResult r =
        test::run_sim("--fast --no-jit --seconds 0.01 --stats " + test::image_path() + " </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("stats: no compiled code in this run"), std::string::npos) << r.output;
}

}  // namespace
