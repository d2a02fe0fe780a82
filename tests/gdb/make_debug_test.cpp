// make debug's script under a real terminal with a real gdb-multiarch: the
// board runs in a session of its own, so Ctrl-C while the firmware runs
// reaches GDB alone, which interrupts the firmware and keeps the board.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/firmware.h"
#include "support/sim_process.h"

namespace {

// Reads until `text` appears after what was there before `from`.
bool read_after(test::Session& s, size_t from, const std::string& text, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (s.output.find(text, from) == std::string::npos)
        if (std::chrono::steady_clock::now() > end || !s.read_some(50)) return s.output.find(text, from) != std::string::npos;
    return true;
}

// A process that has not ended (a zombie has: in a container nothing may
// reap the board once the script is gone).
bool alive(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

void type(const test::Session& s, const std::string& keys) {
    ASSERT_EQ(write(s.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// make debug's script on a terminal of its own, at GDB's first prompt: its
// arguments are the image, the simulator, then the simulator's options (the
// engine under test). `board` is the board's pid and `log` the file it writes
// its messages to, as the script tells them.
struct DebugScript {
    test::Session s;
    pid_t board = -1;
    std::string log;

    DebugScript() : s(args()) {
        if (!s.read_until("(gdb) ")) return;
        std::smatch m;
        if (!std::regex_search(s.output, m, std::regex("the board \\(pid ([0-9]+)\\) writes its messages to (\\S+)"))) return;
        board = std::stoi(m[1]);
        log = m[2];
    }
    static std::vector<std::string> args() {
        std::vector<std::string> sim = test::sim_args({});
        std::vector<std::string> a = {"/bin/sh", std::string(GLOWTRIX_SOURCE_DIR) + "/scripts/debug.sh",
                                      test::image_path("glowtrix.elf"), sim[0]};
        a.insert(a.end(), sim.begin() + 1, sim.end());
        return a;
    }
};

TEST(MakeDebug, CtrlCInGdbInterruptsTheFirmwareAndTheBoardStays) {
    DebugScript d;
    test::Session& s = d.s;
    ASSERT_GT(d.board, 0) << s.output;
    const pid_t board = d.board;

    size_t at = s.output.size();
    type(s, "continue\n");
    ASSERT_TRUE(read_after(s, at, "Continuing.")) << s.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type(s, "\x03");  // the terminal's interrupt key: SIGINT to its foreground process group
    EXPECT_TRUE(read_after(s, at, "received signal SIGINT")) << s.output;
    ASSERT_TRUE(read_after(s, at, "(gdb) ")) << s.output;
    const size_t mark = s.output.size();
    type(s, "monitor cycles\n");
    EXPECT_TRUE(read_after(s, mark, "(gdb) ")) << s.output;
    EXPECT_TRUE(std::regex_search(s.output.substr(mark), std::regex("[0-9]{6,}\r?\n"))) << s.output.substr(mark);
    EXPECT_EQ(s.output.find("Remote communication error"), std::string::npos) << s.output;
    EXPECT_TRUE(alive(board)) << "the board ended";

    at = s.output.size();
    type(s, "kill\n");
    read_after(s, at, "(y or n)", 2);
    type(s, "y\nquit\n");
    EXPECT_EQ(s.finish(), 0) << s.output;
    // Quitting GDB ends the board.
    for (int i = 0; i < 100 && alive(board); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (alive(board)) {
        kill(board, SIGKILL);
        ADD_FAILURE() << "the board outlived GDB";
    }
}

// The terminal goes away (its window closed): GDB and the script get
// SIGHUP; the board ends and the script's log is removed.
TEST(MakeDebug, ClosingTheTerminalEndsTheBoardAndRemovesTheLog) {
    DebugScript d;
    test::Session& s = d.s;
    ASSERT_GT(d.board, 0) << s.output;
    const pid_t board = d.board;
    const std::string log = d.log;
    ASSERT_EQ(access(log.c_str(), F_OK), 0) << log;
    close(s.master);  // hang-up
    s.master = -1;
    int st = 0;
    for (int i = 0; i < 250 && (alive(board) || access(log.c_str(), F_OK) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(access(log.c_str(), F_OK), 0) << log << " is still there";
    if (alive(board)) {
        kill(board, SIGKILL);
        ADD_FAILURE() << "the board outlived the terminal";
    }
    waitpid(s.pid, &st, 0);
    s.pid = -1;
}

}  // namespace
