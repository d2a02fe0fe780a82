// --pty with a real client: the board waits, halted, until picocom opens the
// terminal, and what it sends is held until picocom has set the line up, so
// the console's greeting is the first thing picocom shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/firmware.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

// glowtrix-sim with stdin and stdout on /dev/null and stderr read here.
struct PtySim {
    pid_t pid = -1;
    int err = -1;
    std::string text;

    explicit PtySim(const std::vector<std::string>& args) {
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            close(p[0]);
            test::exec_args(test::sim_args(args));
        }
        close(p[1]);
        err = p[0];
    }
    ~PtySim() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0) close(err);
    }
    // Reads stderr for up to `ms`, or until `re` matches.
    bool read_until(const std::regex& re, std::smatch* m, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!std::regex_search(text, *m, re)) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{err, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char b[512];
            const ssize_t r = read(err, b, sizeof b);
            if (r <= 0) return std::regex_search(text, *m, re);
            text.append(b, static_cast<size_t>(r));
        }
        return true;
    }
    int interrupt() {
        kill(pid, SIGINT);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

const std::regex kPath("serial channel 0 is on (/dev/pts/[0-9]+)");

TEST(Pty, TheBoardWaitsForPicocomAndItSeesTheGreeting) {
    PtySim sim({"--pty", test::image_path("console.elf")});
    std::smatch m;
    ASSERT_TRUE(sim.read_until(kPath, &m)) << sim.text;
    const std::string path = m[1];
    EXPECT_NE(sim.text.find(path + "; the board waits, halted, until a program opens it"), std::string::npos)
        << sim.text;
    // Long enough for the greeting had the board run: it has not.
    std::smatch none;
    EXPECT_FALSE(sim.read_until(std::regex("main entered"), &none, 300)) << sim.text;

    test::Session picocom({"/usr/bin/picocom", "-q", "-b", "115200", path});
    EXPECT_TRUE(picocom.read_until("\r\nGlowtrix console. Type help and Enter.\r\n> ")) << test::printable(picocom.output);
    EXPECT_TRUE(sim.read_until(std::regex("opened, the board starts"), &none)) << sim.text;
    // Keys typed in picocom reach the console application.
    ASSERT_EQ(write(picocom.master, "dec 4660\r", 9), 9);
    EXPECT_TRUE(picocom.read_until("0x00001234")) << test::printable(picocom.output);
    EXPECT_EQ(sim.interrupt(), 0) << sim.text;
}

// Where the board starts before any program opens the terminal (--pty-no-wait,
// and under GDB, which runs it here at once), its greeting waits for picocom,
// which flushes the line as it opens it.
TEST(Pty, PicocomOpenedLateStillSeesTheGreeting) {
    const std::vector<std::string> starts[] = {{"--pty-no-wait"}, {"--gdb", "0", "--gdb-no-wait", "--pty"}};
    for (std::vector<std::string> args : starts) {
        SCOPED_TRACE(args[0]);
        args.push_back(test::image_path("console.elf"));
        PtySim sim(args);
        std::smatch m;
        ASSERT_TRUE(sim.read_until(kPath, &m)) << sim.text;
        const std::string path = m[1];
        // The board follows the wall clock: the greeting goes out within
        // milliseconds, well before picocom opens the terminal.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        test::Session picocom({"/usr/bin/picocom", "-q", "-b", "115200", path});
        EXPECT_TRUE(picocom.read_until("\r\nGlowtrix console. Type help and Enter.\r\n> ")) << test::printable(picocom.output);
        EXPECT_EQ(sim.interrupt(), 0) << sim.text;
    }
}

TEST(Pty, TheStatusLineSaysTheBoardWaitsAndWhere) {
    test::Session s(test::sim_args({"--pty", test::image_path("console.elf")}));
    std::smatch m;
    ASSERT_TRUE(s.read_until("waiting, halted, for a program to open /dev/pts/")) << test::printable(s.output);
    EXPECT_TRUE(std::regex_search(s.output, m, kPath)) << test::printable(s.output);
    EXPECT_NE(s.output.find("for a program to open " + m[1].str()), std::string::npos) << test::printable(s.output);
}

TEST(Pty, NoWaitStartsTheBoardAtOnce) {
    PtySim sim({"--pty-no-wait", test::image_path("console.elf")});
    std::smatch m;
    ASSERT_TRUE(sim.read_until(kPath, &m)) << sim.text;
    EXPECT_TRUE(sim.read_until(std::regex("main entered"), &m)) << sim.text;
    EXPECT_EQ(sim.text.find("waits"), std::string::npos) << sim.text;
    EXPECT_EQ(sim.interrupt(), 0) << sim.text;
}

TEST(Pty, CtrlCWhileWaitingEndsTheRun) {
    PtySim sim({"--pty", test::image_path("console.elf")});
    std::smatch m;
    ASSERT_TRUE(sim.read_until(kPath, &m)) << sim.text;
    EXPECT_EQ(sim.interrupt(), 0) << sim.text;
    EXPECT_TRUE(sim.read_until(std::regex("interrupted after 0.000000 s simulated"), &m)) << sim.text;
}

// --serial N=pty: channels 1 and 3 each on a pseudo-terminal of its own.
// The board waits, halted, until both are open, so each greeting is there;
// keys written into a terminal reach its channel (the probe echoes them in
// upper case). Flat out with no limit and standard input not a terminal: a
// person at a channel's terminal ends such a run, so it is not refused.
TEST(Pty, ChannelsOneAndThreeEachOnTheirOwnTerminal) {
    PtySim sim({"--fast", "--serial", "1=pty", "--serial", "3=pty", test::image_path("serial_probe.elf")});
    std::smatch m;
    ASSERT_TRUE(sim.read_until(std::regex("channel 1 goes to (/dev/pts/[0-9]+).*\n.*channel 3 goes to "
                                          "(/dev/pts/[0-9]+) .*the board waits, halted"),
                               &m))
        << sim.text;
    const std::string paths[] = {m[1], m[2]};
    std::smatch none;
    EXPECT_FALSE(sim.read_until(std::regex("main entered"), &none, 300)) << "started before both were open\n"
                                                                          << sim.text;
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        // Opened as it is (the board made it raw), without a flush of what waits.
        fds[i] = open(paths[i].c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fds[i], 0) << paths[i];
    }
    EXPECT_TRUE(sim.read_until(std::regex("opened, the board starts"), &none)) << sim.text;
    for (int i = 0; i < 2; ++i) {
        const std::string channel = i == 0 ? "1" : "3";
        SCOPED_TRACE("channel " + channel);
        std::string got;
        auto read_until = [&](const std::string& want) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
                pollfd p{fds[i], POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char b[256];
                const ssize_t r = read(fds[i], b, sizeof b);
                if (r > 0) got.append(b, static_cast<size_t>(r));
            }
            return got.find(want) != std::string::npos;
        };
        EXPECT_TRUE(read_until("channel " + channel + " here\r\n")) << test::printable(got);
        ASSERT_EQ(write(fds[i], "typed", 5), 5);
        EXPECT_TRUE(read_until("TYPED")) << test::printable(got);
        close(fds[i]);
    }
    EXPECT_EQ(sim.interrupt(), 0) << sim.text;
}

}  // namespace
