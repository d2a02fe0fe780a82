// `make run` and Ctrl-C: the simulator takes the terminal's foreground for
// itself, so the interrupt ends the run (status 0) and not the make that
// started it. A makefile of one rule stands in for the project's `run`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/firmware.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

TEST(MakeRun, CtrlCEndsTheRunAndMakeWithStatus0) {
    const std::string makefile = ::testing::TempDir() + "glowtrix_run_" + std::to_string(getpid()) + ".mk";
    {
        std::ofstream f(makefile);
        f << "run:\n\t@";
        for (const std::string& a : test::sim_args({test::image_path()})) f << a << " ";
        f << "\n\t@echo after the simulator\n";
    }
    test::Session s({"/usr/bin/make", "-s", "-f", makefile, "run"});
    ASSERT_TRUE(s.read_until("Welcome to Glowtrix!")) << test::printable(s.output);
    ASSERT_EQ(write(s.master, "\x03", 1), 1);
    EXPECT_EQ(s.finish(), 0) << test::printable(s.output);
    EXPECT_NE(s.output.find("interrupted after"), std::string::npos) << test::printable(s.output);
    EXPECT_NE(s.output.find("after the simulator"), std::string::npos) << test::printable(s.output);
    EXPECT_EQ(s.output.find("Interrupt"), std::string::npos) << test::printable(s.output);
    EXPECT_TRUE(test::same_mode(s.mode(), s.before));
    std::remove(makefile.c_str());
}

}  // namespace
