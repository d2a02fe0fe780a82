// The run loop of glowtrix-sim: it ends when asked, whatever the board does,
// and a board that resets before it ever reaches main says so in its status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include "support/firmware.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

using test::run_sim;

TEST(RunLoop, WatchdogPeriodUnderOneClockCycleIsABadOption) {
    // Re-armed at each reset for less than a cycle, it would expire at the
    // cycle it was armed: reset after reset with no time passing.
    const test::SimResult r = run_sim("--fast --seconds 0.01 --watchdog-seconds 1e-7 " + test::image_path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("--watchdog-seconds: needs 0 (never expires) or at least one clock cycle"),
              std::string::npos)
        << r.output;
    // One cycle is the shortest period taken.
    EXPECT_EQ(run_sim("--fast --seconds 0.001 --watchdog-seconds 2.5e-7 " + test::image_path()).status, 4);
}

// Models whose events keep firing at the same cycle (here a watchdog of a
// nanosecond, below what the command line takes) must not hold a stop request.
TEST(RunLoop, StopFlagEndsARunWhoseEventsFireWithoutEnd) {
    sim::BoardOptions o;
    o.watchdog_seconds = 1e-9;
    auto board = test::make_board(o);
    static volatile std::sig_atomic_t stop = 0;
    stop = 0;
    board->set_stop_flag(&stop);
    auto run = std::async(std::launch::async, [&] { return board->run_for(1.0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = 1;
    if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the run did not stop on request\n");
        std::_Exit(1);  // the run cannot be joined
    }
    EXPECT_EQ(run.get().what, sim::Outcome::Stopped);
}

// The count in the summary line.
int watchdog_resets(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("bus errors?, ([0-9]+) watchdog resets?\n"))) return -1;
    return std::stoi(m[1]);
}

TEST(RunLoop, SigtermEndsAResetLoopAtOnce) {
    // A reset every cycle: the board never gets anywhere, the run has no time
    // limit, and SIGTERM still ends it with its report.
    test::Session s(test::sim_args({"--watchdog-seconds", "2.5e-7", test::image_path()}));
    ASSERT_TRUE(s.read_until("reset the board")) << test::printable(s.output);
    kill(s.pid, SIGTERM);
    EXPECT_EQ(s.finish(20), 4) << test::printable(s.output);
    EXPECT_NE(s.output.find("interrupted after"), std::string::npos) << test::printable(s.output);
}

TEST(RunLoop, ResetsBeforeMainAreAResetLoopWithStatus4) {
    // A watchdog of two cycles expires before the start-up code can stop it,
    // every time: thousands of resets in 10 ms, none reaching main.
    const test::SimResult r = run_sim("--fast --seconds 0.01 --watchdog-seconds 5e-7 " + test::image_path());
    EXPECT_EQ(r.status, 4) << r.output;
    const int resets = watchdog_resets(r.output);
    EXPECT_GT(resets, 1000) << r.output;
    EXPECT_NE(r.output.find("the hardware watchdog reset the board"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("reset loop: the board was reset " + std::to_string(resets) +
                            " times in a row before it reached main"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("main entered"), std::string::npos) << r.output;
}

TEST(RunLoop, ABoardThatReachesMainIsNoResetLoop) {
    const test::SimResult r = run_sim("--fast --seconds 0.01 " + test::image_path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(watchdog_resets(r.output), 0) << r.output;
    EXPECT_EQ(r.output.find("reset loop"), std::string::npos) << r.output;
}

}  // namespace
