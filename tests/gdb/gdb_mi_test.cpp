// The board as an editor's debugger sees it: gdb-multiarch's machine
// interface with asynchronous execution, the commands VS Code's Cortex-Debug
// (and Eclipse, CLion) send, each answer checked against the board.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "gdb/gdb_mi.h"
#include "support/firmware.h"

namespace {

std::string field(const std::string& text, const std::string& name) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(name + R"(=\"([^\"]*)\")")) ? m[1].str() : "";
}

// GDB names a C++ function with its parameter list in some answers.
bool is_main(const std::string& func) { return func == "main" || func == "main()"; }

std::string le_bytes(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

TEST(GdbMi, AnEditorsSession) {
    test::GdbRig rig;
    test::MiGdb gdb(rig, test::image_path());
    gdb.command("-gdb-set mi-async on", R"(\^done)");
    std::string r = gdb.command("-target-select remote 127.0.0.1:" + std::to_string(rig.server().port()),
                                R"(\^(connected|error)[^\n]*\n)");
    ASSERT_NE(r.find("^connected"), std::string::npos) << r;

    r = gdb.command("-break-insert main", R"(\^(done|error)[^\n]*\n)");
    EXPECT_TRUE(is_main(field(r, "func"))) << r;
    EXPECT_EQ(field(r, "number"), "1") << r;

    r = gdb.command("-exec-continue", R"(\*stopped[^\n]*\n)");
    EXPECT_NE(r.find("^running"), std::string::npos) << r;
    const std::string stop = r.substr(r.rfind("*stopped"));
    EXPECT_EQ(field(stop, "reason"), "breakpoint-hit") << r;
    EXPECT_TRUE(is_main(field(stop, "func"))) << r;
    EXPECT_EQ(rig.board().engine().reg(sim::Reg::PC), rig.board().symbol("main") & ~1u);

    // Run the show a while, then interrupt it as the editor's pause button does.
    gdb.command("-break-delete 1", R"(\^done)");
    r = gdb.command("-exec-continue", R"(\^running[^\n]*\n)");
    gdb.turn_for(0.3);
    EXPECT_FALSE(rig.server().halted()) << "the board does not run after -exec-continue";
    r = gdb.command("-exec-interrupt", R"(\*stopped[^\n]*\n)");
    EXPECT_EQ(field(r, "signal-name"), "SIGINT") << r;
    EXPECT_TRUE(rig.server().halted());
    EXPECT_NE(rig.serial().find("Welcome to Glowtrix!"), std::string::npos) << "the board did not run";

    r = gdb.command("-stack-list-frames", R"(\^(done|error)[^\n]*\n)");
    EXPECT_NE(r.find("^done,stack=[frame={level=\"0\""), std::string::npos) << r;
    EXPECT_TRUE(std::regex_search(r, std::regex(R"(func="main(\(\))?")"))) << "main is not on the stack: " << r;

    // Register 15 is the PC: the value the board's CPU has.
    const uint32_t pc = rig.board().engine().reg(sim::Reg::PC);
    r = gdb.command("-data-list-register-values x 13 15", R"(\^(done|error)[^\n]*\n)");
    char want[64];
    std::snprintf(want, sizeof want, "{number=\"15\",value=\"0x%x\"}", pc);
    EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;
    std::snprintf(want, sizeof want, "{number=\"13\",value=\"0x%x\"}", rig.board().engine().reg(sim::Reg::SP));
    EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;

    // Memory: RAM, a peripheral register, and the alias words of the serial
    // channel's transmit and receive enables (on since Board_Init) and of
    // a bit that is off.
    const uint32_t clock = rig.board().symbol("SystemCoreClock");
    const struct {
        uint32_t addr;
        std::string contents;
    } reads[] = {
        {clock, le_bytes(rig.board().read32(clock))},
        {0xE000ED00, le_bytes(0x410CC601)},  // CPUID
        {0x42700020, "01000000"},            // channel 0 SCR.TXE through the alias
        {0x42700024, "01000000"},            // SCR.RXE
        {0x42700028, "00000000"},            // SCR.TBIE
    };
    for (const auto& m : reads) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, "-data-read-memory-bytes 0x%x 4", m.addr);
        r = gdb.command(cmd, R"(\^(done|error)[^\n]*\n)");
        EXPECT_EQ(field(r, "contents"), m.contents) << cmd << "\n" << r;
    }
    EXPECT_EQ(le_bytes(rig.board().read32(clock)), le_bytes(40000000));

    r = gdb.command("-var-create - * SystemCoreClock", R"(\^(done|error)[^\n]*\n)");
    EXPECT_EQ(field(r, "value"), "40000000") << r;
    EXPECT_EQ(field(r, "numchild"), "0") << r;

    // A detach leaves the board as documented: halted where it is, its
    // time standing still, until a debugger connects again.
    const uint64_t cycles = rig.board().cycles();
    r = gdb.command("-target-detach", R"(\^(done|error)[^\n]*\n)");
    EXPECT_NE(r.find("^done"), std::string::npos) << r;
    gdb.turn_for(0.3);
    EXPECT_FALSE(rig.server().has_client());
    EXPECT_TRUE(rig.server().halted()) << "the board runs on after the detach";
    EXPECT_EQ(rig.board().cycles(), cycles);
    EXPECT_EQ(rig.board().engine().reg(sim::Reg::PC), pc);
    EXPECT_TRUE(rig.board().bus().errors().empty());
}

}  // namespace
