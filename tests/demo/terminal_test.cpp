// glowtrix-sim as a person uses it: in a terminal (a pseudo-terminal made
// here), with keys typed and Ctrl-C pressed, on a pipe, with --pty and with
// --vcd. The terminal's mode must be raw while the board runs and as before
// afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/sim_process.h"
#include "support/testers.h"

namespace {

using test::exec_args;
using test::run_piped;
using test::same_mode;
using test::Session;
using test::sim_args;

const std::string kBanner = "\r\nWelcome to Glowtrix!\r\n";

TEST(Terminal, ConsoleTextWithStatusLineAndTheModeRestored) {
    Session s(sim_args({"--seconds", "0.5", test::image_path()}));
    ASSERT_TRUE(s.read_until("Welcome to Glowtrix!")) << test::printable(s.output);
    // While the board runs: raw input, unchanged output, but Ctrl-C still a signal.
    const termios running = s.mode();
    EXPECT_FALSE(running.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(running.c_lflag & ISIG);
    EXPECT_FALSE(running.c_oflag & OPOST);
    EXPECT_FALSE(running.c_iflag & ICRNL);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(same_mode(s.mode(), s.before));

    // The banner's bytes unchanged (no CR added before the LF).
    EXPECT_NE(s.output.find(kBanner), std::string::npos) << test::printable(s.output);
    // The status line on the bottom row, under a scroll region of the rows above,
    // handed back at the end.
    EXPECT_NE(s.output.find("\033[1;23r"), std::string::npos);
    EXPECT_NE(s.output.find("\033[24;1H"), std::string::npos);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(s.output, m, std::regex("LED2 \\[[#.]{20}\\] +[0-9]+%   LED3 \\[[#.]{20}\\] +[0-9]+%")))
        << test::printable(s.output);
    EXPECT_NE(s.output.rfind("\033[r"), std::string::npos);
    EXPECT_NE(s.output.find("stopped after 0.500000 s simulated"), std::string::npos);
}

TEST(Terminal, CtrlCEndsTheRunCleanly) {
    Session s(sim_args({test::image_path()}));
    ASSERT_TRUE(s.read_until("Welcome to Glowtrix!")) << test::printable(s.output);
    ASSERT_EQ(write(s.master, "\x03", 1), 1);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(same_mode(s.mode(), s.before));
    EXPECT_NE(s.output.find("interrupted after"), std::string::npos) << test::printable(s.output);
}

TEST(Terminal, KeysTypedReachChannel0OneByOne) {
    Session s(sim_args({test::image_path("console.elf")}));
    ASSERT_TRUE(s.read_until("> ")) << test::printable(s.output);
    // Enter gives CR; the console's line reader ends a line on CR only, so this
    // works only if the terminal passes keys unchanged.
    ASSERT_EQ(write(s.master, "led 200\r", 8), 8);
    EXPECT_TRUE(s.read_until("both LEDs at duty 200", 10)) << test::printable(s.output);
    // The status line follows the LEDs: (200 + 1) / 256 of the period lit.
    EXPECT_TRUE(s.read_until("LED2 [################....]  79%", 10)) << test::printable(s.output);
    ASSERT_EQ(write(s.master, "\x03", 1), 1);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_TRUE(same_mode(s.mode(), s.before));
}

TEST(Terminal, OnAPipeOnlyTheConsoleBytes) {
    auto [out, status] = run_piped(sim_args({"--fast", "--seconds", "0.3", test::image_path("console.elf")}),
                                   "led 7\r");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("both LEDs at duty 7 of 255"), std::string::npos) << test::printable(out);
    EXPECT_EQ(out.find('\033'), std::string::npos) << "no status line on a pipe: " << test::printable(out);
}

TEST(Terminal, PtyOffersChannel0AsASerialPort) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        exec_args(sim_args({"--pty", test::image_path("console.elf")}));
    }
    close(err[1]);
    // The path comes first on stderr.
    std::string text;
    std::smatch m;
    const std::regex path("serial channel 0 is on (/dev/pts/[0-9]+)");
    char b[512];
    while (!std::regex_search(text, m, path)) {
        const ssize_t r = read(err[0], b, sizeof b);
        if (r <= 0) break;
        text.append(b, static_cast<size_t>(r));
    }
    ASSERT_TRUE(std::regex_search(text, m, path)) << text;
    const int port = open(m[1].str().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    std::string got;
    auto read_for = [&](const std::string& want) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{port, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                const ssize_t r = read(port, b, sizeof b);
                if (r > 0) got.append(b, static_cast<size_t>(r));
            }
        }
        return got.find(want) != std::string::npos;
    };
    EXPECT_TRUE(read_for("Type help and Enter.\r\n> ")) << test::printable(got);
    ASSERT_EQ(write(port, "dec 4660\r", 9), 9);
    EXPECT_TRUE(read_for("0x00001234")) << test::printable(got);
    close(port);
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    while (read(err[0], b, sizeof b) > 0) {
    }
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// ---------------------------------------------------------------------------
// --vcd

struct Vcd {
    std::string timescale;
    std::map<std::string, std::string> id_of;  // name -> identifier code
    // per identifier: (time, value) in file order
    std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> changes;
    std::string error;
};

Vcd parse_vcd(const std::string& path) {
    Vcd v;
    std::ifstream f(path);
    std::string tok;
    bool defs = true;
    uint64_t t = 0;
    bool seen_time = false;
    while (f >> tok) {
        if (defs) {
            if (tok == "$timescale") {
                f >> v.timescale >> tok;
            } else if (tok == "$var") {
                std::string type, width, id, name, end;
                f >> type >> width >> id >> name >> end;
                if (end != "$end") v.error = "bad $var for " + name;
                v.id_of[name] = id;
            } else if (tok == "$enddefinitions") {
                f >> tok;
                defs = false;
            }
            continue;
        }
        if (tok == "$dumpvars" || tok == "$end") continue;
        if (tok[0] == '#') {
            const uint64_t nt = std::stoull(tok.substr(1));
            if (seen_time && nt <= t) v.error = "time does not increase at " + tok;
            t = nt;
            seen_time = true;
        } else if (tok[0] == 'b' || tok[0] == 'r') {
            std::string id;
            f >> id;
            v.changes[id].push_back({t, tok.substr(1)});
        } else {
            v.changes[tok.substr(1)].push_back({t, tok.substr(0, 1)});
        }
    }
    return v;
}

TEST(Terminal, VcdHasTheTransmitLineAndTheLeds) {
    const std::string path = test::temp_path("demo.vcd");
    auto [out, status] = run_piped(sim_args({"--fast", "--seconds", "0.03", "--vcd", path, test::image_path()}), "");
    ASSERT_EQ(status, 0);
    const Vcd v = parse_vcd(path);
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.timescale, "1ns");
    for (const char* name : {"uart0_tx", "P23", "P3D", "led2_duty", "led3_duty", "led2_brightness", "led3_brightness"})
        ASSERT_TRUE(v.id_of.count(name)) << name;

    // Decode the transmit line as a receiver would: from each falling edge,
    // sample the middle of every bit at 115200 baud (reload 347: 348 x 25 ns).
    const auto& tx = v.changes.at(v.id_of.at("uart0_tx"));
    auto level_at = [&](uint64_t t) {
        char l = '1';
        for (const auto& [when, val] : tx) {
            if (when > t) break;
            l = val[0];
        }
        return l;
    };
    constexpr uint64_t kBit = 348 * 25;
    std::string decoded;
    uint64_t busy_until = 0;
    for (size_t i = 1; i < tx.size(); ++i) {
        if (tx[i].second != "0" || tx[i].first < busy_until) continue;
        const uint64_t start = tx[i].first;
        unsigned byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (level_at(start + kBit * (bit + 1) + kBit / 2) == '1') byte |= 1u << bit;
        EXPECT_EQ(level_at(start + kBit * 9 + kBit / 2), '1') << "stop bit of byte " << decoded.size();
        decoded.push_back(static_cast<char>(byte));
        busy_until = start + 10 * kBit;
    }
    EXPECT_EQ(test::printable(decoded), test::printable(kBanner));

    // LED 3's duty climbs 1, 2, 3, ... in ramp 1, its pin with the timer (x);
    // LED 2 stays dark on its plain output at 1.
    const auto& d3 = v.changes.at(v.id_of.at("led3_duty"));
    std::vector<unsigned> duties;
    for (const auto& [t, val] : d3) duties.push_back(static_cast<unsigned>(std::stoul(val, nullptr, 2)));
    ASSERT_GE(duties.size(), 5u);
    EXPECT_EQ(duties[0], 0u);
    for (size_t i = 1; i < duties.size(); ++i) EXPECT_EQ(duties[i], i) << "change " << i;
    EXPECT_EQ(v.changes.at(v.id_of.at("P3D")).back().second, "x");
    EXPECT_EQ(v.changes.at(v.id_of.at("P23")).back().second, "1");
    EXPECT_EQ(v.changes.at(v.id_of.at("led2_duty")).back().second, "0");
}

// Channel 0's receive line and each frame's byte, both ways: what --send
// types arrives on uart0_rx as frames whose bytes are uart0_rx_data's values,
// and the console's answer leaves with its bytes in uart0_tx_data.
TEST(Terminal, VcdHasTheBytesOfBothSerialLines) {
    const std::string path = test::temp_path("console.vcd");
    auto [out, status] = run_piped(sim_args({"--fast", "--seconds", "0.2", "--send", "dec 77\\r", "--vcd", path,
                                             test::image_path("console.elf")}),
                                   "");
    ASSERT_EQ(status, 0) << out;
    const Vcd v = parse_vcd(path);
    ASSERT_EQ(v.error, "");
    auto bytes = [&](const char* name) {  // x between the frames
        std::string s;
        for (const auto& [t, val] : v.changes.at(v.id_of.at(name)))
            if (val != "x") s.push_back(static_cast<char>(std::stoul(val, nullptr, 2)));
        return s;
    };
    EXPECT_EQ(test::printable(bytes("uart0_rx_data")), test::printable("dec 77\r")) << "a byte twice is two values";
    EXPECT_NE(bytes("uart0_tx_data").find("printf 77"), std::string::npos) << test::printable(bytes("uart0_tx_data"));
    // Each received frame is on the line: 10 bits, the start bit low, the
    // line back high after it.
    const auto& rx = v.changes.at(v.id_of.at("uart0_rx"));
    size_t starts = 0;
    for (size_t i = 0; i < rx.size(); ++i)
        if (rx[i].second == "0" && (i == 0 || rx[i - 1].second == "1")) ++starts;
    EXPECT_GE(starts, 5u) << "start bits on uart0_rx";
    EXPECT_EQ(rx.back().second, "1");
}

TEST(Terminal, UnwritableVcdIsABadOption) {
    auto [out, status] =
        run_piped(sim_args({"--seconds", "0.01", "--vcd", "/nonexistent-dir/x.vcd", test::image_path()}), "");
    EXPECT_EQ(status, 1);
}

}  // namespace
