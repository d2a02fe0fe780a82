// glowtrix-sim as a CI job runs it: texts expected and refused on serial
// channel 0, time limits in simulated seconds, typed input, the serial log
// and the exit status of each outcome. Through the real command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"

namespace {

using test::run_glowtrix_sim;

// One command line and how it must end. The test puts --fast before the arguments and the image's
// path after them.
struct Outcome {
    const char* name;
    // Backslashes are doubled where the simulator, not the C++ compiler, is to decode the escape:
    // "\\r" reaches it as a backslash and an r.
    std::vector<std::string> args;  // before the image
    const char* image;
    // In the table 0 is a pass or a plain end of time, 1 a refused command line, 2 a stuck CPU, 42
    // a text or pass that did not come in time (7 where the case chooses it) and 43 a forbidden
    // text.
    int status;
    const char* message;  // in standard error
};

void PrintTo(const Outcome& c, std::ostream* os) { *os << c.name; }

class CheckedRun : public ::testing::TestWithParam<Outcome> {};

TEST_P(CheckedRun, EndsWithItsStatusAndSaysWhy) {
    const Outcome& c = GetParam();
    std::vector<std::string> args = {"--fast"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(test::image_path(c.image));
    const test::SimRun r = run_glowtrix_sim(args);
    EXPECT_EQ(r.status, c.status) << r.all();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A run that passed and a command line that was refused have no failure line, so its form is
    // checked for the other statuses only.
    if (c.status != 0 && c.status != 1) {
        // One line says what was expected, what was seen last and when.
        const size_t at = r.err.find("glowtrix-sim: failed at ");
        ASSERT_NE(at, std::string::npos) << r.err;
        // Cuts out this one line, so that the two phrases must stand on it together and not
        // somewhere in the rest of standard error.
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_NE(line.find(" s simulated: expected "), std::string::npos) << line;
        EXPECT_NE(line.find("; last serial output: \""), std::string::npos) << line;
    }
}

const char* const kBannerText = "Welcome to Glowtrix!";

// Expected texts are looked for one after the other: the banner shows "Welcome" before
// "Glowtrix!", so asking for them the other way round waits in vain. The run passes as soon as the
// last one is seen, which is why a fail text counts before that point ("Welcome", status 43) but
// not after it ("Glowtrix!", status 0). With fail texts alone, reaching --seconds is a normal end,
// while reaching --timeout is a failure.
INSTANTIATE_TEST_SUITE_P(
    Texts, CheckedRun,
    ::testing::Values(
        Outcome{"ExpectedTextSeen", {"--timeout", "2", "--expect-text", kBannerText}, "glowtrix.elf", 0,
                "passed: 1 of 1 checks at 0.0035"},
        Outcome{"ExpectedTextsInOrder", {"--timeout", "2", "--expect-text", "Welcome", "--expect-text", "Glowtrix!"},
                "glowtrix.elf", 0, "passed: 2 of 2 checks"},
        Outcome{"ExpectedTextsOutOfOrder",
                {"--timeout", "0.2", "--expect-text", "Glowtrix!", "--expect-text", "Welcome"}, "glowtrix.elf", 42,
                "expected \"Welcome\" on serial channel 0 within the timeout of 200ms; last serial output: "
                "\"\\r\\nWelcome to Glowtrix!\\r\\n\""},
        Outcome{"EscapesInTexts", {"--timeout", "1", "--expect-text", "\\r\\nWelcome\\x20to Glowtrix!\\r\\n"},
                "glowtrix.elf", 0, "passed"},
        Outcome{"TimeoutExitCodeChosen", {"--timeout", "0.1", "--timeout-exit-code", "7", "--expect-text", "nothing"},
                "glowtrix.elf", 7, "within the timeout of 100ms"},
        Outcome{"FailTextBeforeTheExpectedOne",
                {"--timeout", "1", "--expect-text", "Glowtrix!", "--fail-text", "Welcome"}, "glowtrix.elf", 43,
                "expected no \"Welcome\" on serial channel 0, but it appeared"},
        Outcome{"FailTextAfterTheExpectedOne",
                {"--timeout", "1", "--expect-text", "Welcome", "--fail-text", "Glowtrix!"}, "glowtrix.elf", 0,
                "passed: 1 of 1 checks"},
        Outcome{"FailTextNeverSeen", {"--seconds", "0.1", "--fail-text", "panic"}, "glowtrix.elf", 0,
                "stopped after 0.100000 s"},
        Outcome{"TimeoutWithOnlyFailTexts", {"--timeout", "0.1", "--fail-text", "panic"}, "glowtrix.elf", 42,
                "expected the run to pass within the timeout of 100ms"},
        Outcome{"SecondsEndTheRunFirst", {"--seconds", "0.002", "--expect-text", "Welcome"}, "glowtrix.elf", 42,
                "but the run reached its time limit"},
        Outcome{"SentKeysReachTheConsole",
                {"--timeout", "1", "--send", "dec 255\\r", "--expect-text", "hex 0x000000FF"}, "console.elf", 0,
                "passed"},
        Outcome{"CpuStuckWhileWaiting", {"--timeout", "1", "--send", "w", "--expect-text", "never"},
                "semihost_probe.elf", 2, "but CPU stuck in HardFault_Handler"},
        Outcome{"BadEscape", {"--expect-text", "a\\qb"}, "glowtrix.elf", 1, "--expect-text: unknown escape \\q"},
        Outcome{"EmptyText", {"--fail-text", ""}, "glowtrix.elf", 1, "--fail-text needs a text that is not empty"},
        Outcome{"TextsAndScenarioTogether", {"--expect-text", "a", "--scenario", "x.yaml"}, "glowtrix.elf", 1,
                "--expect-text and --scenario do not go together"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialLog, HoldsEveryByteChannel0Sent) {
    const std::string log = test::temp_path("serial.log");
    // The expected text comes from the reply to the typed command, so the run lasts until the
    // console has answered, and the log has something to hold beyond the banner.
    const test::SimRun r = run_glowtrix_sim({"--fast", "--timeout", "1", "--send", "help\\r", "--expect-text",
                                             "(hex then reads 0xFF).\\r\\n", "--serial-log", log,
                                             test::image_path("console.elf")});
    ASSERT_EQ(r.status, 0) << r.all();
    const std::string bytes = test::read_text(log);
    // Standard output carries the same channel, so the two must agree byte for byte, carriage
    // returns included.
    EXPECT_EQ(bytes, r.out);
    // rfind from position 0 compares only the start of the string: the log must begin with the
    // greeting, from its first byte, and go on with the console's echo of the typed command.
    EXPECT_EQ(bytes.rfind("\r\nGlowtrix console. Type help and Enter.\r\n> help\r", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("  led   <0-255>   set the duty of both LEDs\r\n"), std::string::npos) << bytes;
}

TEST(SerialLog, UnwritableFileIsABadOption) {
    const test::SimRun r = run_glowtrix_sim({"--fast", "--seconds", "0.01", "--serial-log", "/nonexistent/dir/log",
                                             test::image_path()});
    // Status 1 puts this with the bad options: the run is not allowed to go on without its log and
    // end with 0 at the time limit.
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_NE(r.err.find("serial log: cannot write /nonexistent/dir/log"), std::string::npos) << r.err;
}

}  // namespace
