// glowtrix-sim --gdb as a developer starts it, with gdb-multiarch attached.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/firmware.h"
#include "support/sim_process.h"

namespace {

// The port glowtrix-sim says it serves GDB on.
std::string gdb_port(const std::string& output) {
    std::smatch m;
    return std::regex_search(output, m, std::regex(R"(target remote 127\.0\.0\.1:(\d+))")) ? m[1].str() : "";
}

std::string run_gdb_batch(const std::string& port, const std::string& commands) {
    const std::string cmd = "timeout 60 gdb-multiarch -q -batch -nx -ex 'set confirm off' -ex 'target remote 127.0.0.1:" +
                            port + "' " + commands + " " + test::image_path() + " 2>&1 </dev/null";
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
    for (const std::string& a : test::sim_args({"--gdb", "0", "--gdb-no-wait", "--seconds", "2", test::image_path()}))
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

TEST(GdbApp, BadListenAddressIsABadOption) {
    for (const char* bad : {"--gdb-listen nohost", "--gdb-listen 127.0.0.1:99999", "--gdb-listen not.an.ip:1234"}) {
        const test::SimResult r = test::run_sim(std::string(bad) + " " + test::image_path());
        EXPECT_EQ(r.status, 1) << bad << "\n" << r.output;
    }
}

}  // namespace
