// glowtrix-sim --gdb as a developer starts it, with gdb-multiarch attached.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_process.h"

namespace {

// The port glowtrix-sim says it serves GDB on.
std::string gdb_port(const std::string& output) {
    std::smatch m;
    return std::regex_search(output, m, std::regex(R"(target remote 127\.0\.0\.1:(\d+))")) ? m[1].str() : "";
}

std::string run_gdb_batch(const std::string& port, const std::string& commands,
                          const std::string& connect = "target remote") {
    const std::string cmd = "timeout 60 gdb-multiarch -q -batch -nx -ex 'set confirm off' -ex '" + connect +
                            " 127.0.0.1:" + port + "' " + commands + " " + test::image_path() + " 2>&1 </dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char b[4096];
        for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
        pclose(p);
    }
    return out;
}

TEST(GdbApp, HaltedAtTheResetVectorUntilGdbContinuesAndKillEndsTheRun) {
    test::Session s(test::sim_args({"--gdb", "0", "--fast", test::image_path()}));
    ASSERT_TRUE(s.read_until("until GDB continues")) << s.output;
    const std::string port = gdb_port(s.output);
    ASSERT_FALSE(port.empty()) << s.output;
    s.read_some(200);
    EXPECT_EQ(s.output.find("Welcome to Glowtrix!"), std::string::npos) << "ran before GDB said so";
    const std::string out = run_gdb_batch(port, "-ex 'p/x $pc' -ex 'break main' -ex continue -ex kill");
    EXPECT_NE(out.find("Reset_Handler"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 1, main"), std::string::npos) << out;
    EXPECT_EQ(s.finish(), 0) << s.output;
    EXPECT_NE(s.output.find("killed by GDB"), std::string::npos) << s.output;
}

// The board's output goes to files here: nothing reads a terminal while GDB
// runs, and a full one would hold the board up.
TEST(GdbApp, NoWaitRunsAtOnceAndDetachLetsItRunOn) {
    const std::string base = ::testing::TempDir() + "glowtrix_gdb_nowait_" + std::to_string(getpid());
    std::string cmd;
    for (const std::string& a : test::sim_args(
             {"--gdb", "0", "--gdb-no-wait", "--after-detach", "run", "--seconds", "2", test::image_path()}))
        cmd += "'" + a + "' ";
    cmd += "> " + base + ".out 2> " + base + ".err </dev/null; echo $? > " + base + ".status";
    FILE* board = popen(("(" + cmd + ") &").c_str(), "r");
    ASSERT_NE(board, nullptr);
    pclose(board);
    auto slurp = [](const std::string& path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    std::string port;
    for (int i = 0; i < 200 && (port.empty() || slurp(base + ".out").find("Welcome") == std::string::npos); ++i) {
        port = gdb_port(slurp(base + ".err"));
        usleep(20000);
    }
    ASSERT_FALSE(port.empty()) << slurp(base + ".err");
    EXPECT_NE(slurp(base + ".out").find("Welcome to Glowtrix!"), std::string::npos) << "did not run before GDB came";
    const std::string out = run_gdb_batch(port, "-ex 'monitor time' -ex detach");
    EXPECT_NE(out.find(" s\n"), std::string::npos) << out;
    // The run follows the wall clock, but a slow host (the sanitizer build on
    // Unicorn takes some 11 s for these 2 s) falls behind it: wait up to a minute.
    for (int i = 0; i < 3000 && slurp(base + ".status").empty(); ++i) usleep(20000);
    EXPECT_EQ(slurp(base + ".status"), "0\n");
    EXPECT_NE(slurp(base + ".err").find("stopped after 2.0"), std::string::npos) << slurp(base + ".err");
    for (const char* ext : {".out", ".err", ".status"}) std::remove((base + ext).c_str());
}

// Each way a debugger resets the board starts the run again from zero: the
// cycle count GDB reads and the summary the board prints at the end agree.
// GDB's going then ends the run (--after-detach exit), which a board run flat
// out would otherwise never do.
TEST(GdbApp, AResetStartsTheCyclesAndTheSummaryFromZero) {
    const struct {
        const char* connect;
        const char* commands;
        bool zero;  // the reset leaves the board halted at its reset vector
    } cases[] = {
        {"target remote", "-ex 'monitor reset halt' -ex 'monitor cycles'", true},
        {"target remote", "-ex 'monitor reset run' -ex 'monitor halt' -ex 'monitor cycles'", false},
        {"target extended-remote", "-ex run -ex 'monitor cycles'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.connect) + " " + c.commands);
        test::Session s(test::sim_args({"--gdb", "0", "--fast", "--after-detach", "exit", test::image_path()}));
        ASSERT_TRUE(s.read_until("until GDB continues")) << s.output;
        const std::string port = gdb_port(s.output);
        ASSERT_FALSE(port.empty()) << s.output;
        const std::string out =
            run_gdb_batch(port, std::string("-ex 'break main' -ex continue -ex 'monitor cycles' ") + c.commands, c.connect);
        std::smatch m;
        std::vector<unsigned long long> cycles;
        for (auto it = out.cbegin(); std::regex_search(it, out.cend(), m, std::regex(R"(\n([0-9]+)\n)")); it = m[0].second)
            cycles.push_back(std::stoull(m[1]));
        ASSERT_EQ(cycles.size(), 2u) << out;
        EXPECT_GT(cycles[0], 0u) << "main is not reached at once";
        if (c.zero) {
            EXPECT_EQ(cycles[1], 0u) << out;
        }
        EXPECT_EQ(s.finish(), 0) << s.output;
        ASSERT_TRUE(std::regex_search(s.output, m, std::regex(R"(GDB detached after ([0-9.]+) s simulated \(([0-9]+) cycles\))")))
            << s.output;
        EXPECT_EQ(std::stoull(m[2]), cycles[1]) << "the summary counts from before the reset\n" << s.output;
        if (c.zero) {
            EXPECT_EQ(m[1].str(), "0.000000") << s.output;
        }
    }
}

// On a terminal the status line goes on being drawn under GDB: it says the
// board is halted while it is, and follows the run once GDB continues, also
// after the board stood halted for a while (when the pacing of the run
// starts again from the board's time).
TEST(GdbApp, TheStatusLineTellsAHaltAndFollowsTheRun) {
    test::Session s(test::sim_args({"--gdb", "0", "--seconds", "0.6", test::image_path()}), 24, 200);
    ASSERT_TRUE(s.read_until("halted, waiting for GDB on 127.0.0.1:")) << s.output;
    const std::string port = gdb_port(s.output);
    ASSERT_FALSE(port.empty()) << s.output;
    s.read_some(1000);  // the board stands halted a while before GDB comes
    const std::string out =
        run_gdb_batch(port, "-ex 'break main' -ex continue -ex 'shell sleep 0.5' -ex delete -ex continue");
    EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
    EXPECT_EQ(s.finish(), 0) << s.output;
    const size_t halted = s.output.find("halted by GDB");
    ASSERT_NE(halted, std::string::npos) << "no halt at main on the status line\n" << s.output;
    // The figures drawn once GDB continued from main, before the run's end.
    std::set<std::string> times;
    const std::string after = s.output.substr(halted);
    std::smatch m;
    for (auto it = after.cbegin(); std::regex_search(it, after.cend(), m, std::regex(R"(t = ([0-9.]+) s)")); it = m[0].second)
        if (std::stod(m[1]) > 0.001 && std::stod(m[1]) < 0.6) times.insert(m[1]);
    EXPECT_GE(times.size(), 3u) << "the status line did not follow the run\n" << s.output;
}

TEST(GdbApp, BadListenAddressIsABadOption) {
    for (const char* bad : {"--gdb-listen nohost", "--gdb-listen 127.0.0.1:99999", "--gdb-listen not.an.ip:1234"}) {
        const test::SimResult r = test::run_sim(std::string(bad) + " " + test::image_path());
        EXPECT_EQ(r.status, 1) << bad << "\n" << r.output;
    }
}

}  // namespace
