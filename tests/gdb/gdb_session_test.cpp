// gdb-multiarch against the board's GDB server, on the real images: what a
// developer does in a debugging session, and what GDB then shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gdb/gdb_rig.h"
#include "gdb/wire_client.h"
#include "support/firmware.h"
#include "support/serial_status.h"
#include "support/testers.h"

namespace {

using test::GdbRig;

// One debugging session as data: the commands go to GDB in order, and the expected patterns are
// then looked for in what it printed. A new case needs just a row in the table below.
struct SessionCase {
    const char* name;
    std::vector<std::string> commands;
    std::vector<std::string> expect;  // regular expressions, matched in this order
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SessionCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class GdbSession : public ::testing::TestWithParam<SessionCase> {};

// Runs one row of the table on a fresh rig, so no breakpoint, value number or board state carries
// over from another case.
TEST_P(GdbSession, ShowsWhatGdbExpects) {
    const SessionCase& c = GetParam();
    GdbRig rig;
    std::vector<std::string> commands = c.commands;
    // The rows leave the ending out. The kill added here closes the session while the board is
    // halted at the last stop.
    commands.push_back("kill");
    const std::string out = rig.run_gdb(commands);
    std::string missing;
    // Order counts: a pattern can match just in the text after the previous match, so a row lists
    // its patterns in the order of its commands.
    EXPECT_TRUE(test::matches_in_order(out, c.expect, &missing)) << "no match for: " << missing << "\n" << out;
    EXPECT_EQ(rig.gdb_exit_status(), 0) << out;
}

// GDB numbers breakpoints and watchpoints in one sequence, so a watchpoint set after "break main"
// is number 2, and $1, $2 count the values printed. A watchpoint on a store stops after the
// instruction has run, so the rows disassemble at $pc - 2, which finds the access as long as it is
// a 16-bit instruction and the next one follows it directly. The patterns also hold source line
// numbers of main.cpp, which must follow edits there.
const SessionCase kSessions[] = {
    {"ConnectsHaltedAtTheResetVector", {"p/x $pc", "info symbol $pc"}, {R"(\$1 = 0x[0-9a-f]+)", "Reset_Handler in section"}},
    {"BreakMainAndContinue", {"break main", "continue"}, {R"(Breakpoint 1, main \(\) at .*main\.cpp:31)"}},
    {"SystemCoreClockAfterSystemInit",
     {"break main", "continue", "print SystemCoreClock"},
     {"Breakpoint 1, main", R"(\$1 = 40000000)"}},
    {"BacktraceInsideLedPwmSetDuty",
     {"break LedPwm_SetDuty", "continue", "bt"},
     {"Breakpoint 1.*LedPwm_SetDuty", "#0  .*LedPwm_SetDuty", R"(#[1-9]  .* in main \(\) at .*main\.cpp:3[0-9])"}},
    {"NextStepFinish",
     {"break main", "continue", "next", "next", "step", "finish"},
     {R"(32\s+LedPwm_SetDuty\(3, 0\);)", R"(33\s+LedPwm_SetDuty\(2, 0\);)",
      R"(LedPwm_SetDuty \(u8Channel=2 '\\002', u8Duty=0 '\\000'\) at .*ledpwm\.cpp)",
      R"(main \(\) at .*main\.cpp:3[3-9])"}},
    {"RegistersByName",
     {"break main", "continue", "info registers", "p $msp", "p $primask", "p/x $control"},
     {R"(r0\s+0x)", R"(sp\s+0x200003)", R"(pc\s+0x[0-9a-f]+\s+0x[0-9a-f]+ <main)", R"(xpsr\s+0x)", R"(msp\s+0x200003)", R"(psp\s+0x)",
      R"(primask\s+0x0)", R"(control\s+0x0)", R"(\$1 = \(void \*\) 0x200003)", R"(\$2 = 0)", R"(\$3 = 0x0)"}},
    {"WatchAStaticStopsAtTheStore",
     {"watch SystemCoreClock", "continue", "x/i $pc - 2"},
     {"Hardware watchpoint 1: SystemCoreClock", "Old value = ", "New value = 40000000", R"(__main)",
      R"(:\s+st(r|m))"}},
    {"WatchATimerDutyStopsAtTheStore",
     {"break main", "continue", "watch *(volatile uint16_t*)0x400250C4", "continue", "x/i $pc - 2", "bt 2"},
     {"Hardware watchpoint 2", "Old value = 0", "New value = 1", R"(:\s+strh)", "#0  .*LedPwm_SetDuty",
      "#1  .* in main"}},
    {"RwatchTheSerialStatusRegister",
     {"break main", "continue", "rwatch *(volatile uint8_t*)0x40038005", "continue", "x/i $pc - 2", "bt 1"},
     {"Hardware read watchpoint 2", "Value = ", R"(:\s+ldrb)", "Uart_Putch"}},
    {"AwatchSeesTheWrite",
     {"break main", "continue", "awatch *(volatile uint16_t*)0x400250C4", "continue", "x/i $pc - 2"},
     {"Hardware access \\(read/write\\) watchpoint 2", "Value = ", R"(:\s+strh)"}},
    {"MonitorCommands",
     {"monitor help", "monitor cycles", "break main", "continue", "monitor cycles", "monitor time", "monitor bus-errors",
      "monitor trace-bus on", "monitor trace-bus off", "monitor nonsense"},
     {"reset .*power-on", "trace-bus on\\|off", R"(\n0\n)", R"(\n[1-9][0-9]+\n)", R"(0\.[0-9]{9} s)",
      "0 bus errors", "bus trace on", "bus trace off", "unknown monitor command"}},
    // A bad channel address makes the serial set-up fault: GDB unwinds
    // through the exception frame to the function that faulted.
    {"FaultReachesHardFaultWithTheFaultingFunctionInBt",
     {"break HardFault_Handler", "break main", "continue", "set var UART_BASE[0] = 0x30000000", "continue", "bt"},
     {"Breakpoint 2, main", "Breakpoint 1, HardFault_Handler", "#0  HardFault_Handler", "#1  <signal handler called>",
      "#2  .* in Uart_Init", "Board_Init", "main"}},
};

// The row's name becomes part of the test's name, so googletest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Gdb, GdbSession, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

// What GDB changes, the board has.
TEST(GdbControl, SetVarAndSetRegisterReachTheBoard) {
    GdbRig rig;
    // The changes come after the stop at main because start-up writes SystemCoreClock itself (to
    // 40000000) and would overwrite an earlier value.
    const std::string out =
        rig.run_gdb({"break main", "continue", "set var SystemCoreClock = 12345", "set $r0 = 0x1234",
                     "p SystemCoreClock", "p/x $r0", "kill"});
    EXPECT_NE(out.find("$1 = 12345"), std::string::npos) << out;
    EXPECT_NE(out.find("$2 = 0x1234"), std::string::npos) << out;
    // GDB's own prints could come from its caches, so the same two values are read again from the
    // board: 12345 in memory and 0x1234 in R0.
    EXPECT_EQ(rig.board().read32(rig.board().symbol("SystemCoreClock")), 12345u);
    EXPECT_EQ(rig.board().engine().reg(sim::Reg::R0), 0x1234u);
}

// One instruction per stepi: the first of the function (16 bits, no branch)
// moves the PC by its two bytes and the cycle count by its own cost.
TEST(GdbControl, StepiRunsOneInstruction) {
    GdbRig rig;
    const uint32_t f = rig.board().symbol("Uart_Putch");
    // The star makes GDB stop at the function's very first instruction; a plain "break Uart_Putch"
    // may stop after the prologue. The cycle count is asked for on both sides of the stepi.
    const std::string out =
        rig.run_gdb({"break *Uart_Putch", "continue", "x/i $pc", "monitor cycles", "stepi", "p/x $pc", "monitor cycles", "kill"});
    std::smatch m;
    // Group 1 is the mnemonic from the x/i output, group 2 the count on the line directly after
    // it, which is the first "monitor cycles".
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(=> 0x[0-9a-f]+ <Uart_Putch[^>]*>:\s+(\w+)[^\n]*\n(\d+)\n)")))
        << out;
    // Any mnemonic that starts with b is refused, even one that is no branch, since a taken branch
    // would make the expected PC below wrong.
    EXPECT_NE(m[1].str()[0], 'b') << "the first instruction branches: " << m[1];
    const uint64_t before = std::stoull(m[2]);
    char pc[32];
    std::snprintf(pc, sizeof pc, "$1 = 0x%x", f + 2);
    // The printed PC also serves as a bookmark: the search for the second count starts here, so it
    // cannot find the first count again. With the function at 0x400 the text would be "$1 =
    // 0x402".
    const size_t at = out.find(pc);
    ASSERT_NE(at, std::string::npos) << pc << "\n" << out;
    ASSERT_TRUE(std::regex_search(out.cbegin() + static_cast<long>(at), out.cend(), m, std::regex(R"(\n(\d+)\n)")))
        << out;
    const uint64_t after = std::stoull(m[1]);
    // The difference is unsigned, so a count that went backwards wraps to a huge number and fails
    // the upper limit.
    EXPECT_GE(after - before, 1u);
    EXPECT_LE(after - before, 9u);  // at most a push of all eight
}

TEST(GdbControl, MonitorResetRunsTheBannerAgain) {
    GdbRig rig;
    const std::string banner = "Welcome to Glowtrix!";
    // Counts the banners in the serial text so far. The text is kept across a reset, which is why
    // two boots are expected to give two.
    auto banners = [&] {
        size_t n = 0;
        for (size_t at = rig.serial().find(banner); at != std::string::npos; at = rig.serial().find(banner, at + 1)) ++n;
        return n;
    };
    // How many banners must be there before the next interrupt. It goes from 1 to 2 at the first
    // interrupt; if it stayed at 1, the banner from the first boot would stop the second continue
    // at once.
    size_t wanted = 1;
    // A monitor command changes registers without GDB knowing. Flushing the register cache makes
    // "info symbol $pc" ask the board again instead of showing where the interrupt had stopped it.
    const std::string out = rig.run_gdb(
        {"continue", "monitor reset", "maintenance flush register-cache", "info symbol $pc", "continue", "kill"}, "",
        [&] { return banners() >= wanted ? (++wanted, true) : false; });
    char halted[32];
    // Bit 0 of a function's address marks Thumb code and is no part of the PC, so it is masked off
    // before the comparison.
    std::snprintf(halted, sizeof halted, "halted at 0x%08X", rig.board().symbol("Reset_Handler") & ~1u);
    EXPECT_NE(out.find(halted), std::string::npos) << out;
    EXPECT_NE(out.find("Reset_Handler in section .text"), std::string::npos) << out;
    EXPECT_EQ(banners(), 2u) << rig.serial();
}

// The forms editors' launch settings send, each doing what it says.
TEST(GdbControl, MonitorResetHaltResumeForms) {
    GdbRig rig;
    // The first count follows a reset that halts, so it must be 0; the second follows resume and
    // halt, so it must have moved on. Help comes last so that its list of forms is matched after
    // the replies to the commands.
    const std::string out = rig.run_gdb({"break main", "continue", "monitor reset halt", "monitor cycles",
                                         "monitor reset init", "monitor resume", "monitor halt", "monitor cycles",
                                         "monitor reset run", "monitor halt", "monitor help", "kill"});
    std::string missing;
    EXPECT_TRUE(test::matches_in_order(
        out,
        {"Breakpoint 1, main", "power-on reset: halted at 0x", R"(\n0\n)", "power-on reset: halted at 0x", "running",
         "halted at 0x", R"(\n[1-9][0-9]*\n)", "power-on reset: running", "halted at 0x", "reset \\[halt\\|init\\]",
         "reset run", "halt ", "resume "},
        &missing))
        << "no match for: " << missing << "\n" << out;
    // The ordered match skips over text between its patterns, so a refused command would go
    // unnoticed without this check.
    EXPECT_EQ(out.find("unknown monitor command"), std::string::npos) << out;
}

// target extended-remote: run and start begin the image again from
// power-on, so main is reached after the same number of cycles each time.
TEST(GdbControl, ExtendedRemoteRunAndStartRestartFromPowerOn) {
    GdbRig rig;
    // Must be set before run_gdb, which uses it to connect; GDB's run and start need the extended
    // protocol.
    rig.connect = "target extended-remote";
    // The delete removes breakpoint 1, so start's temporary breakpoint 2 is what stops at main.
    // The session ends with detach, not kill, so that a kill request seen afterwards could come
    // just from run or start.
    const std::string out = rig.run_gdb({"break main", "continue", "monitor cycles", "run", "monitor cycles",
                                         "delete", "start", "monitor cycles", "detach"});
    std::smatch m;
    std::vector<std::string> cycles;
    // Collects the lines that hold nothing but a number, going on after the end of each match. The
    // three counts are those of continue, run and start.
    for (auto it = out.cbegin(); std::regex_search(it, out.cend(), m, std::regex(R"(\n([0-9]+)\n)")); it = m[0].second)
        cycles.push_back(m[1]);
    ASSERT_EQ(cycles.size(), 3u) << out;
    EXPECT_NE(cycles[0], "0");
    EXPECT_EQ(cycles[1], cycles[0]) << out;
    EXPECT_EQ(cycles[2], cycles[0]) << out;
    std::string missing;
    EXPECT_TRUE(test::matches_in_order(out, {"Breakpoint 1, main", "Breakpoint 1, main", "Temporary breakpoint 2, main"},
                                       &missing))
        << "no match for: " << missing << "\n" << out;
    // GDB kills the old program before it runs it again, and under the extended protocol that must
    // not count as the user's wish to end the board.
    EXPECT_FALSE(rig.server().kill_requested()) << "the run's kill ended the board";
}

// The board starts with one image while GDB is given another, so load has to replace the program
// in the board's memory.
TEST(GdbControl, LoadProgramsTheConsoleIntoTheDemoBoard) {
    GdbRig rig("glowtrix.elf");
    const std::string greeting = "Glowtrix console. Type help and Enter.";
    const std::string out = rig.run_gdb({"load", "continue", "kill"}, "console.elf",
                                        [&] { return rig.serial().find(greeting) != std::string::npos; });
    EXPECT_NE(out.find("Start address"), std::string::npos) << out;
    // The interrupt is sent once the greeting is in the serial text, so SIGINT here shows that the
    // loaded program got that far by itself.
    EXPECT_NE(out.find("SIGINT"), std::string::npos) << out;
    EXPECT_NE(rig.serial().find(greeting), std::string::npos) << rig.serial();
    // The board is halted from the connection until the load, so the first image must not have
    // printed anything.
    EXPECT_EQ(rig.serial().find("Welcome to Glowtrix!"), std::string::npos) << rig.serial();
}

TEST(GdbControl, InterruptHaltsARunningShowAndContinueResumes) {
    GdbRig rig;
    uint64_t resumed_at = 0;
    int interrupts = 0;
    // The limit grows with the count: the first interrupt comes at 0.05 s of the board's time, the
    // second at 0.1 s. A fixed limit would stop the second continue at once.
    const std::string out = rig.run_gdb({"continue", "monitor cycles", "continue", "monitor cycles", "kill"}, "", [&] {
        // Each continue runs the show for a while, then "Ctrl-C".
        if (rig.board().seconds() < 0.05 * (interrupts + 1)) return false;
        ++interrupts;
        resumed_at = rig.board().cycles();
        return true;
    });
    std::string missing;
    EXPECT_TRUE(test::matches_in_order(out, {"SIGINT", R"(\n([0-9]+)\n)", "SIGINT", R"(\n([0-9]+)\n)"}, &missing))
        << missing << "\n" << out;
    // Two interrupts prove that the second continue really ran: the board's time had to go on from
    // the first limit to the second.
    EXPECT_EQ(interrupts, 2);
    EXPECT_GT(resumed_at, 0u);
    EXPECT_NE(rig.serial().find("Welcome to Glowtrix!"), std::string::npos);
}

// Once the debugger has gone, by GDB's detach at a breakpoint or with its
// connection lost while the board runs, the board does what the server was
// told: stays halted (the default), runs on, or ends the run.
TEST(GdbControl, AfterTheDebuggerHasGone) {
    using After = sim::gdb::GdbServer::AfterDetach;
    // Each of the three settings is tried with both ways of losing the debugger. In the default
    // rows the setter is not called, and Halt is what the server should do by itself.
    const struct {
        const char* name;
        bool set;  // false: the server's default
        After after;
        bool by_detach;  // otherwise the connection is closed while the board runs
    } cases[] = {
        {"default, detach", false, After::Halt, true},  {"default, connection lost", false, After::Halt, false},
        {"run, detach", true, After::Run, true},        {"run, connection lost", true, After::Run, false},
        {"exit, detach", true, After::Exit, true},      {"exit, connection lost", true, After::Exit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GdbRig rig;
        if (c.set) rig.server().set_after_detach(c.after);
        if (c.by_detach) {
            const std::string out = rig.run_gdb({"break main", "continue", "detach"});
            EXPECT_NE(out.find("Breakpoint 1, main"), std::string::npos) << out;
        } else {
            test::WireClient gdb(rig);
            // Sent raw, without waiting: a continue is answered when the board stops, so ask()
            // would just run into its time limit.
            gdb.send_raw(test::WireClient::frame("c"));
            rig.turn_for(0.05);
            // The case is about a connection lost while the board runs, so a board that had
            // already stopped would make it meaningless.
            ASSERT_FALSE(rig.server().halted());
        }  // the client's socket closes here
        // Read after the client's destructor, which turns the server once the socket is closed.
        // The server can thus notice the loss before the count is taken, and a halted board must
        // keep exactly this count.
        const uint64_t gone_at = rig.board().cycles();
        rig.turn_for(0.3);
        EXPECT_FALSE(rig.server().has_client());
        // For Exit the run is over, so nothing is expected of the halted state; detach_ended tells
        // the outcome instead.
        if (c.after != After::Exit) {
            EXPECT_EQ(rig.server().halted(), c.after == After::Halt);
        }
        EXPECT_EQ(rig.server().detach_ended(), c.after == After::Exit);
        if (c.after == After::Run) {
            EXPECT_GT(rig.board().cycles(), gone_at);
            EXPECT_NE(rig.serial().find("Welcome to Glowtrix!"), std::string::npos);
        } else {
            EXPECT_EQ(rig.board().cycles(), gone_at) << "the board ran on with nobody watching";
        }
        sim::RunOutcome o;
        if (c.after == After::Exit) {
            // The ending lasts: one more turn must still report Detached.
            EXPECT_EQ(rig.server().turn(0.002, 0, &o), sim::gdb::GdbServer::Turn::Detached);
        }
    }
}

// GDB's x command on every region its memory map has: the alias window
// included, and without taking the byte waiting in the serial receiver.
TEST(GdbMemory, SeesTheAliasWindowAndReadsWithoutEffect) {
    GdbRig rig;
    // The serial channel open, idle, a byte received and not yet read.
    ASSERT_TRUE(rig.board().run_until_symbol("LedPwm_SetDuty", 1.0).reached());
    test::park_cpu(rig.board());
    rig.board().uart(0).receive_text("A");
    rig.board().run_for(0.001);
    ASSERT_TRUE(rig.board().uart(0).status() & test::ssr::kRdrf);
    // Taken after the set-up. The session below has no continue, so any later growth of this count
    // would come from GDB's own reads.
    const uint64_t reads = rig.board().bus().activity().reads;
    // In the alias window one word stands for one bit: the offset divided by 32 gives the byte,
    // the rest divided by 4 the bit. 0x427000A4 has offset 0x7000A4, so it is bit 1 of 0x40038005,
    // and 0x427000A8 is bit 2.
    const std::string out = rig.run_gdb({"x/wx 0x42000000", "x/wx 0x427000A4", "x/bx 0x40038005", "x/hx 0x40038008",
                                         "x/bx 0x40038005", "x/wx 0x427000A8", "x/wx 0xE000ED00", "x/wx 0x4000",
                                         "kill"});
    std::string missing;
    // The status byte 0x07 has bits 1 and 2 set, so both alias words read 1. It is read again
    // after the data register has given 0x41, the 'A', and must not have changed.
    EXPECT_TRUE(test::matches_in_order(
        out,
        {R"(0x42000000:\s+0x00000000)", R"(0x427000a4:\s+0x00000001)", R"(0x40038005:\s+0x07)",
         R"(0x40038008:\s+0x0041)", R"(0x40038005:\s+0x07)", R"(0x427000a8:\s+0x00000001)",
         R"(0xe000ed00:\s+0x410cc601)", R"(0x4000 <[^>]+>:\s+0x20)"},
        &missing))
        << "no match for: " << missing << "\n" << out;
    EXPECT_EQ(out.find("Cannot access memory"), std::string::npos) << out;
    EXPECT_TRUE(rig.board().uart(0).status() & test::ssr::kRdrf) << "GDB's read took the received byte";
    EXPECT_EQ(rig.board().bus().activity().reads, reads) << "GDB's reads counted as CPU accesses";
    EXPECT_TRUE(rig.board().bus().errors().empty());
}

// The counterpart of the extended-remote test: with a plain remote connection GDB's kill is a
// request to end the board.
TEST(GdbControl, KillEndsTheRun) {
    GdbRig rig;
    rig.run_gdb({"break main", "continue", "kill"});
    EXPECT_TRUE(rig.server().kill_requested());
}

}  // namespace
