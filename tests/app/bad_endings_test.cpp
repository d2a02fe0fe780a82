// Every way a run ends badly, through the real command line with a JUnit
// report: the exit status, the failure lines on standard error and the
// report tell the same story. Each "failed at ... s simulated: <reason>" line
// is a <failure> with that reason, the report's exit status is the process's,
// and the reason says what happened and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/xml_query.h"

namespace {

struct BadEnding {
    const char* name;
    std::vector<std::string> args;  // before the image
    const char* image;
    const char* scenario;  // YAML steps, or nullptr
    int status;
    std::vector<std::string> reasons;  // in the deciding failure's reason, in this order
    size_t failures;                  // failure lines (and <failure> elements)
};

void PrintTo(const BadEnding& c, std::ostream* os) { *os << c.name; }

class BadEndings : public ::testing::TestWithParam<BadEnding> {};

// The reasons of the "glowtrix-sim: failed at T s simulated: " lines.
std::vector<std::string> failure_reasons(const std::string& err) {
    std::vector<std::string> out;
    const std::regex line("glowtrix-sim: failed at [0-9.]+ s simulated: ([^\n]*)");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

TEST_P(BadEndings, ExitStatusFailureLinesAndJunitAgree) {
    const BadEnding& c = GetParam();
    const std::string junit = test::temp_path(std::string("bad_ending_") + c.name + ".xml");
    std::vector<std::string> args = {"--fast", "--junit", junit};
    if (c.scenario)
        args.insert(args.end(), {"--scenario", test::temp_file(std::string(c.name) + ".yaml",
                                                                std::string("name: ") + c.name + "\nsteps:\n" + c.scenario)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(test::image_path(c.image));
    const test::SimRun r = test::run_glowtrix_sim(args);

    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = failure_reasons(r.err);
    ASSERT_EQ(lines.size(), c.failures) << r.err;
    // The deciding reason names what happened, and where.
    bool found = false;
    for (const std::string& reason : lines) {
        size_t at = 0;
        bool all = true;
        for (const std::string& part : c.reasons) {
            at = reason.find(part, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
        }
        found |= all;
    }
    EXPECT_TRUE(found) << r.err;

    ASSERT_TRUE(test::well_formed(junit)) << test::read_text(junit);
    EXPECT_EQ(test::xpath(junit, "string(//property[@name=\"exit-status\"]/@value)"), std::to_string(r.status));
    ASSERT_EQ(test::xpath(junit, "count(//failure)"), std::to_string(lines.size())) << test::read_text(junit);
    EXPECT_EQ(test::xpath(junit, "string(/testsuites/@failures)"), std::to_string(lines.size()));
    // The same reasons (the report lists the checks' cases first).
    std::vector<std::string> messages;
    for (size_t i = 1; i <= lines.size(); ++i)
        messages.push_back(test::xpath(junit, "string((//failure)[" + std::to_string(i) + "]/@message)"));
    std::vector<std::string> sorted_lines = lines;
    std::sort(sorted_lines.begin(), sorted_lines.end());
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, sorted_lines) << test::read_text(junit);
}

const char* const kProbe = "ending_probe.elf";

INSTANTIATE_TEST_SUITE_P(
    Runs, BadEndings,
    ::testing::Values(
        BadEnding{"BusError", {"--seconds", "0.05", "--send", "b"}, kProbe, nullptr, 3,
                  {"1 bus error, the first: no peripheral model at 0x400F0000", "in main+"}, 1},
        BadEnding{"Fault", {"--seconds", "0.05", "--send", "f"}, kProbe, nullptr, 2,
                  {"CPU stuck in HardFault_Handler", "undefined instruction"}, 1},
        BadEnding{"Lockup", {"--seconds", "0.05", "--send", "l"}, kProbe, nullptr, 2, {"lockup"}, 1},
        BadEnding{"WatchdogResetLoop", {"--seconds", "0.001", "--watchdog-seconds", "2.5e-7"}, "glowtrix.elf",
                  nullptr, 4, {"reset loop: the board was reset ", " in a row before it reached main"}, 1},
        BadEnding{"AsleepWhileTextsExpected",
                  {"--timeout", "1", "--send", "s", "--expect-text", "never", "--expect-text", "nor this"}, kProbe,
                  nullptr, 2,
                  {"expected \"never\" then \"nor this\" on serial channel 0, but CPU asleep for good (WFI) in main+",
                   "no enabled interrupt can wake it", "last serial output: \"probe ready\\r\\n\""},
                  1},
        BadEnding{"TimeoutWhileTextExpected", {"--timeout", "0.05", "--expect-text", "never"}, "glowtrix.elf",
                  nullptr, 42, {"expected \"never\" on serial channel 0 within the timeout of 50ms"}, 1},
        BadEnding{"SecondsBeforeTheText", {"--seconds", "0.01", "--expect-text", "never"}, "glowtrix.elf", nullptr,
                  42, {"expected \"never\" on serial channel 0, but the run reached its time limit"}, 1},
        BadEnding{"ScenarioStepFails", {}, "glowtrix.elf", "  - wait-serial: {text: \"Goodbye\", timeout: 50ms}\n", 42,
                  {"expected \"Goodbye\" on serial channel 0 within 50ms (step 1 at "}, 1},
        // A step with no timeout of its own waits for the default limit, and
        // says so: which step, which limit, how to raise it. (The image
        // sleeps between interrupts: ten simulated seconds pass at once.)
        BadEnding{"StepRunsOutOfTheDefaultLimit", {}, "serial_irq.elf",
                  "  - wait-serial: \"Goodbye\"\nirq: {uart0.rx: 5}\n", 42,
                  {"expected \"Goodbye\" on serial channel 0 within 10s, the default limit of a step (step 1 at ",
                   "); to wait longer, give the step a timeout field or the scenario a step-timeout"},
                  1},
        // The demo never reads its input: the first byte stays in the
        // receive register, the others are never taken.
        BadEnding{"TextNeverTakenWithinTheScenariosStepLimit", {}, "glowtrix.elf",
                  "  - write-serial: \"abc\"\nstep-timeout: 50ms\n", 42,
                  {"expected \"abc\" typed into serial channel 0, 2 of 3 bytes not taken, within 50ms, the "
                   "scenario's step-timeout (step 1 at "},
                  1},
        BadEnding{"FaultDuringAScenarioStep", {}, kProbe,
                  "  - wait-serial: \"probe ready\"\n  - write-serial: \"f\"\n  - wait-serial: \"never\"\n", 2,
                  {"expected \"never\" on serial channel 0, but CPU stuck in HardFault_Handler"}, 1},
        // Two failures: each its line and its <failure>; the lower status decides.
        BadEnding{"BusErrorThenTimeout", {"--timeout", "0.05", "--send", "b", "--expect-text", "never"}, kProbe,
                  nullptr, 3, {"1 bus error, the first: "}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
