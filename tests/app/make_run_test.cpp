// `make run` and Ctrl-C: the simulator takes the terminal's foreground for
// itself, so the interrupt ends the run (status 0) and not the make that
// started it. A makefile of one rule stands in for the project's `run`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

// Also flat out with no limit (make run ARGS=--fast): someone is at the
// terminal to end it, so the run is not refused as a CI run would be.
TEST(MakeRun, CtrlCEndsTheRunAndMakeWithStatus0) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--fast"}}) {
        SCOPED_TRACE(args.empty() ? "make run" : "make run ARGS=--fast");
        const std::string makefile = ::testing::TempDir() + "glowtrix_run_" + std::to_string(getpid()) + ".mk";
        {
            std::ofstream f(makefile);
            f << "run:\n\t@";
            std::vector<std::string> all = args;
            all.push_back(test::image_path());
            for (const std::string& a : test::sim_args(all)) f << a << " ";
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
}

// make run APP=...: the image of an application that exists, and for one
// that does not, the list of those there are.
TEST(MakeRun, AnUnknownAppListsTheApplications) {
    const std::string script = std::string(GLOWTRIX_SOURCE_DIR) + "/scripts/app-image.sh";
    std::string err;
    auto [out, status] = test::run_piped({"/bin/sh", script, GLOWTRIX_FIRMWARE_DIR, "serial_irq"}, "", &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out, test::image_path("serial_irq.elf") + "\n");

    auto [none, refused] = test::run_piped({"/bin/sh", script, GLOWTRIX_FIRMWARE_DIR, "nosuch"}, "", &err);
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(none.empty()) << none;
    EXPECT_NE(err.find("there is no application 'nosuch'"), std::string::npos) << err;
    for (const char* app : {" console ", " glowtrix ", " serial_irq ", " ticker "})
        EXPECT_NE(err.find(app), std::string::npos) << app << " not in: " << err;
}

}  // namespace
