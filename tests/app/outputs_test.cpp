// Where glowtrix-sim's output goes can fail or go away: a reader that quits
// early ends the run cleanly, a write that fails is reported with status 1,
// and input is read only as fast as the board takes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/firmware.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

TEST(Outputs, AReaderThatQuitsEndsTheRunWithTheTerminalRestored) {
    // As typed in a terminal: glowtrix-sim ... | head -c 10
    std::vector<std::string> args = test::sim_args({"--fast", "--seconds", "100", test::image_path()});
    args.insert(args.begin(), {"/bin/bash", "-c", "\"$@\" | head -c 10; echo \" sim=${PIPESTATUS[0]}\"", "sim"});
    test::Session s(args);
    ASSERT_TRUE(s.read_until("sim=")) << test::printable(s.output);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_NE(s.output.find("sim=0"), std::string::npos) << test::printable(s.output);
    EXPECT_NE(s.output.find("output closed after"), std::string::npos) << test::printable(s.output);
    EXPECT_TRUE(test::same_mode(s.mode(), s.before));
}

TEST(Outputs, FailedWritesAreReportedWithStatus1) {
    const struct {
        const char* name;
        std::string args;
        const char* message;
    } cases[] = {
        {"console on a full disk", "--fast --seconds 1 " + test::image_path() + " >/dev/full",
         "cannot write the console output: No space left on device"},
        {"VCD on a full disk", "--fast --seconds 0.1 --vcd /dev/full " + test::image_path(),
         "cannot write /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        const test::SimResult r = test::run_sim(c.args);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    }
}

// The largest resident size of glowtrix-sim with stdin from `input` (kB).
long max_rss_kb(const std::string& input, std::string* out) {
    const std::string out_path = ::testing::TempDir() + "glowtrix_stdin_out_" + std::to_string(getpid());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(input.c_str(), O_RDONLY), 0);
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open("/dev/null", O_WRONLY), 2);
        test::exec_args(test::sim_args({"--fast", "--seconds", "0.3", test::image_path("console.elf")}));
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    std::ifstream f(out_path);
    out->assign(std::istreambuf_iterator<char>(f), {});
    std::remove(out_path.c_str());
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? ru.ru_maxrss : -1;
}

TEST(Outputs, StdinIsReadAsTheBoardTakesIt) {
    // Per process: both engines' suites run at once.
    const std::string small = ::testing::TempDir() + "glowtrix_keys_small_" + std::to_string(getpid());
    const std::string large = ::testing::TempDir() + "glowtrix_keys_large_" + std::to_string(getpid());
    const std::string command = "led 7\r";
    {
        std::ofstream(small) << command;
        std::ofstream f(large);
        for (size_t n = 0; n < (32u << 20); n += command.size()) f << command;
    }
    std::string out_small, out_large;
    const long rss_small = max_rss_kb(small, &out_small);
    const long rss_large = max_rss_kb(large, &out_large);
    ASSERT_GT(rss_small, 0);
    ASSERT_GT(rss_large, 0);
    // The board takes the first commands as from the short file...
    EXPECT_NE(out_small.find("both LEDs at duty 7"), std::string::npos) << test::printable(out_small);
    EXPECT_NE(out_large.find("both LEDs at duty 7"), std::string::npos) << test::printable(out_large.substr(0, 400));
    // ...and the 32 MB it has not taken are not held in memory.
    EXPECT_LT(rss_large, rss_small + 8 * 1024) << "kB";
    std::remove(small.c_str());
    std::remove(large.c_str());
}

}  // namespace
