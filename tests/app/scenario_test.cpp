// Scenarios through the real command line: each kind of step passing and
// failing, every kind of bad file refused before anything runs (with file,
// line and column), the JUnit report read back with a real XML parser, and
// the scenarios shipped in scenarios/ passing on their images.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/firmware.h"
#include "support/sim_cli.h"
#include "support/xml_query.h"

namespace {

using test::run_glowtrix_sim;
using test::well_formed;
using test::xpath;

// Writes the YAML text to a temporary file named after name, then runs glowtrix-sim on it and
// returns its status and output. With name "delay_stop" and extra {"--seconds", "0.25"}, the
// arguments become --fast --scenario, the path of delay_stop.yaml, --seconds 0.25, and the image.
// The name becomes part of a file name, so it must hold only characters that are valid there.
test::SimRun run_scenario(const std::string& name, const std::string& yaml, const std::string& image,
                          std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--fast", "--scenario", test::temp_file(name + ".yaml", yaml)};
    // The extra options go in before the image is appended, which keeps the image as the last
    // argument.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(test::image_path(image));
    return run_glowtrix_sim(args);
}

// One row of the step table. The name is used three times: as the scenario's own name, as the stem
// of its file and as the suffix of the test's name. It must therefore be unique in the table and
// made of letters, digits and underscores, as GoogleTest requires.
struct StepCase {
    const char* name;
    const char* image;
    // Pasted unchanged below "steps:", so each item needs its two-space indent and its closing
    // line break. A backslash written twice in C++ reaches the file as one, and YAML's double
    // quotes then turn \r into the Enter key.
    const char* steps;  // the scenario's steps (YAML list items)
    // In this table 0 means that every step passed, 42 that a step ran out of time, and 44 that an
    // expect-led or expect-pin found another value than it asked for.
    int status;
    // Matched as a substring, so a row can stop before digits it does not want to fix: "it is at
    // 25." accepts whatever decimal follows.
    const char* message;  // in standard error
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct, which are mostly pointers.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// The rows are instantiated under the prefix Kinds, so they form the suite Kinds/ScenarioStep. The
// plain TEST below that also names ScenarioStep belongs to a separate suite and has no parameter
// to read.
class ScenarioStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ScenarioStep, PassesOrFailsAsItShould) {
    const StepCase& c = GetParam();
    // The 3s limit covers the scenario as a whole and also ends a step that names no timeout of
    // its own. Several rows depend on it: a delay of 5s fails at 3.000000 s, a delay of 3s just
    // passes, and an untaken write-serial reports "within the timeout of 3s".
    const std::string yaml = std::string("name: ") + c.name + "\nversion: 1\ntimeout: 3s\nsteps:\n" + c.steps;
    const test::SimRun r = run_scenario(c.name, yaml, c.image);
    EXPECT_EQ(r.status, c.status) << r.all();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// The console's "led" command, answered, and 5 ms for the PWM to take the
// new duty: the start of every LED and pin case below.
#define LED3_SET_TO(level) \
    "  - wait-serial: \"> \"\n  - write-serial: \"led " level "\\r\"\n  - wait-serial: \"of 255\"\n  - delay: 5ms\n"

// LED3_SET_TO expands to four steps, so the step under test is number 5 and a pass reads "5 of 5".
// The console's level n gives a duty of (n + 1)/256: 63 is exactly 25%, which the edge cases need,
// 64 is about 25.4%, and 255 is fully on. At 25%, "duty 26, tolerance 1" passes because the
// difference is exactly 1, while a tolerance of 0.9 fails. LED3 is lit by a low level, which is
// why P3D reads 0 when fully on.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScenarioStep,
    ::testing::Values(
        StepCase{"WaitSerialPasses", "glowtrix.elf", "  - wait-serial: \"Welcome to Glowtrix!\"\n", 0,
                 "passed: 1 of 1 checks at 0.0035"},
        StepCase{"DelayInPlainSeconds", "glowtrix.elf", "  - delay: 0.25\n", 0, "passed: 1 of 1 checks at 0.250000 s"},
        StepCase{"WaitSerialTimesOut", "glowtrix.elf", "  - wait-serial: {text: \"Goodbye\", timeout: 50ms}\n", 42,
                 "expected \"Goodbye\" on serial channel 0 within 50ms (step 1 at "},
        StepCase{"WriteSerialIsTyped", "console.elf",
                 "  - wait-serial: \"> \"\n  - write-serial: \"dec 1000\\r\"\n"
                 "  - wait-serial: {text: \"hex 0x000003E8\", timeout: 200ms}\n",
                 0, "passed: 3 of 3 checks"},
        // The demo never reads its input: the second key is never taken.
        StepCase{"WriteSerialNotTakenFails", "glowtrix.elf",
                 "  - wait-serial: \"Welcome\"\n  - write-serial: \"hello there\"\n", 42,
                 "expected 2: write-serial \"hello there\" within the timeout of 3s"},
        StepCase{"WrittenCommandAnswersOtherwise", "console.elf",
                 "  - wait-serial: \"> \"\n  - write-serial: \"dec 1001\\r\"\n"
                 "  - wait-serial: {text: \"hex 0x000003E8\", timeout: 200ms}\n",
                 42, "expected \"hex 0x000003E8\" on serial channel 0 within 200ms (step 3"},
        StepCase{"DelayPasses", "glowtrix.elf", "  - delay: 250ms\n", 0, "passed: 1 of 1 checks at 0.250000 s"},
        StepCase{"DelayLongerThanTheScenario", "glowtrix.elf", "  - delay: 5s\n", 42,
                 "failed at 3.000000 s simulated: expected 1: delay 5s within the timeout of 3s"},
        StepCase{"ExpectLedPasses", "console.elf",
                 LED3_SET_TO("64") "  - expect-led: {led: LED3, duty: 25, tolerance: 1}\n",
                 0, "passed: 5 of 5 checks"},
        StepCase{"ExpectLedFails", "console.elf",
                 LED3_SET_TO("64") "  - expect-led: {led: LED3, duty: 75}\n",
                 44, "expected LED3 at 75% +-1%, it is at 25."},
        StepCase{"WaitLedPasses", "glowtrix.elf", "  - wait-led: {led: LED3, above: 50, timeout: 2s}\n", 0,
                 "passed: 1 of 1 checks"},
        StepCase{"WaitLedTimesOut", "glowtrix.elf", "  - wait-led: {led: LED2, above: 50, timeout: 200ms}\n", 42,
                 "expected LED2 above 50% (it was at 0.0%) within 200ms"},
        StepCase{"ExpectPinPasses", "console.elf", "  - wait-serial: \"> \"\n  - expect-pin: {pin: P23, value: 1}\n",
                 0, "passed: 2 of 2 checks"},
        StepCase{"ExpectPinFails", "console.elf", "  - wait-serial: \"> \"\n  - expect-pin: {pin: P23, value: 0}\n",
                 44, "expected P23 at 0, it is at 1 (GPIO output)"},
        StepCase{"ExpectPinWhilePwmSwitches", "console.elf",
                 LED3_SET_TO("128") "  - expect-pin: {pin: P3D, value: 1}\n",
                 44, "it is driven by the PWM of LED3, switching"},
        // Either level is wrong for a switching pin.
        StepCase{"ExpectPinLowWhilePwmSwitches", "console.elf",
                 LED3_SET_TO("128") "  - expect-pin: {pin: P3D, value: 0}\n",
                 44, "it is driven by the PWM of LED3, switching"},
        // PWM fully on (duty = cycle) holds the pin at the lit level.
        StepCase{"ExpectPinWhilePwmIsFullyOn", "console.elf", LED3_SET_TO("255") "  - expect-pin: {pin: P3D, value: 0}\n", 0,
                 "passed: 5 of 5 checks"},
        // The level comparisons at their exact edges: LED3 at 64/256, 25%.
        // A tolerance takes its ends; above and below are strict.
        StepCase{"ExpectLedAtTheUpperEdgeOfItsTolerance", "console.elf",
                 LED3_SET_TO("63") "  - expect-led: {led: LED3, duty: 24, tolerance: 1}\n", 0, "passed: 5 of 5 checks"},
        StepCase{"ExpectLedAtTheLowerEdgeOfItsTolerance", "console.elf",
                 LED3_SET_TO("63") "  - expect-led: {led: LED3, duty: 26, tolerance: 1}\n", 0, "passed: 5 of 5 checks"},
        StepCase{"ExpectLedJustOutsideItsTolerance", "console.elf",
                 LED3_SET_TO("63") "  - expect-led: {led: LED3, duty: 26, tolerance: 0.9}\n", 44,
                 "expected LED3 at 26% +-0.9%, it is at 25.0%"},
        StepCase{"WaitLedAboveItsOwnLevelTimesOut", "console.elf",
                 LED3_SET_TO("63") "  - wait-led: {led: LED3, above: 25, timeout: 20ms}\n", 42, "expected LED3 above 25%"},
        StepCase{"WaitLedBelowItsOwnLevelTimesOut", "console.elf",
                 LED3_SET_TO("63") "  - wait-led: {led: LED3, below: 25, timeout: 20ms}\n", 42, "expected LED3 below 25%"},
        StepCase{"WaitLedJustAboveTheLevelPasses", "console.elf",
                 LED3_SET_TO("63") "  - wait-led: {led: LED3, above: 24.9, timeout: 20ms}\n", 0, "passed: 5 of 5 checks"},
        StepCase{"WaitLedJustBelowTheLevelPasses", "console.elf",
                 LED3_SET_TO("63") "  - wait-led: {led: LED3, below: 25.1, timeout: 20ms}\n", 0, "passed: 5 of 5 checks"},
        // A delay ending exactly at the scenario's timeout has ended.
        StepCase{"DelayEndingAtTheTimeout", "glowtrix.elf", "  - delay: 3s\n", 0, "passed: 1 of 1 checks at 3.000000 s"},
        StepCase{"ResetStartsTheFirmwareAgain", "console.elf",
                 "  - wait-serial: \"Glowtrix console.\"\n  - reset: {}\n"
                 "  - wait-serial: {text: \"Glowtrix console.\", timeout: 100ms}\n",
                 0, "passed: 3 of 3 checks"},
        StepCase{"WithoutResetNoSecondBanner", "console.elf",
                 "  - wait-serial: \"Glowtrix console.\"\n"
                 "  - wait-serial: {text: \"Glowtrix console.\", timeout: 100ms}\n",
                 42, "within 100ms (step 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that stops a few cycles (100 ns) before a delay ends has not
// passed that delay; one that reaches the end has.
TEST(ScenarioStop, JustBeforeADelayEndsIsNotAPass) {
    // The scenario sets no timeout, so the limit given by --seconds is the only thing that can cut
    // the delay short.
    const std::string yaml = "steps:\n  - delay: 250ms\n";
    // 0.2499999 s is 100 ns short of the 250 ms the step needs.
    const test::SimRun early = run_scenario("delay_stop", yaml, "glowtrix.elf", {"--seconds", "0.2499999"});
    // Reaching --seconds normally ends a run with status 0, but a step that is still open turns it
    // into a failure with 42, the status of a timeout.
    EXPECT_EQ(early.status, 42) << early.all();
    // Guards against a run that prints both verdicts, which the status alone would not reveal.
    EXPECT_EQ(early.err.find("passed"), std::string::npos) << early.err;
    EXPECT_NE(early.err.find("expected 1: delay 250ms, but the run reached its time limit"), std::string::npos)
        << early.err;
    // Only the limit differs from the first run. Here the delay and the run end at the same
    // instant, and the step has to be counted as done before the limit is judged.
    const test::SimRun whole = run_scenario("delay_stop", yaml, "glowtrix.elf", {"--seconds", "0.25"});
    EXPECT_EQ(whole.status, 0) << whole.all();
    EXPECT_NE(whole.err.find("passed: 1 of 1 checks at 0.250000 s"), std::string::npos) << whole.err;
}

// A write-serial step ends when its last byte has reached the board, even
// as the last step: the console has echoed all of it by the end of the run.
TEST(ScenarioStep, WriteSerialAsTheLastStepIsTypedWhole) {
    // No later step keeps the board running after the write, so a step that ended when its bytes
    // were merely queued would cut the command off.
    const test::SimRun r =
        run_scenario("write_last", "version: 1\ntimeout: 1s\nsteps:\n  - wait-serial: \"> \"\n"
                                   "  - write-serial: \"dec 1000\\r\"\n",
                     "console.elf");
    EXPECT_EQ(r.status, 0) << r.all();
    // Only the echo is checked, not the answer to the command, because the run may end before the
    // console has printed one.
    EXPECT_NE(r.out.find("> dec 1000"), std::string::npos) << r.out;
}

// One row of the table of refused files. Unlike StepCase, which supplies only the steps, yaml is
// the entire content of the file.
struct BadCase {
    const char* name;
    const char* yaml;
    // Starts with line and column, both counted from 1. In "  - delay: -5ms" on the second line,
    // the value begins at the twelfth character, hence 2:12.
    const char* message;  // after "file:"
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Instantiated under the prefix Files, apart from the plain TEST of the same name that covers a
// file which cannot be read.
class BadScenario : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadScenario, IsRefusedWithLineAndColumnBeforeAnythingRuns) {
    const BadCase& c = GetParam();
    // The "bad_" prefix separates these files from the ones run_scenario writes. The path is kept
    // because the expected message has to quote it.
    const std::string file = test::temp_file(std::string("bad_") + c.name + ".yaml", c.yaml);
    const std::string log = test::temp_path("bad_scenario.log");
    std::remove(log.c_str());
    const test::SimRun r =
        run_glowtrix_sim({"--fast", "--scenario", file, "--serial-log", log, test::image_path("console.elf")});
    // Status 1 marks a refusal. A scenario that was accepted and then failed would give 42 or 44
    // instead.
    EXPECT_EQ(r.status, 1) << r.all();
    // The path, the position and the text are searched for as one string, so a correct message
    // reported at the wrong place does not match.
    EXPECT_NE(r.err.find("glowtrix-sim: " + file + ":" + c.message), std::string::npos) << r.err;
    // Together with the empty standard output below, this shows that the board never started:
    // console.elf prints a banner without being asked, so a run would leave traces in both
    // streams.
    EXPECT_EQ(r.err.find("main entered"), std::string::npos) << "the board ran:\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// The column follows the kind of mistake. A bad value is reported where the value starts, an
// unknown or repeated key at that key, and a missing field at the opening brace of its map. A bad
// irq entry is reported at the source's name even when the number is wrong. For NestedTooDeep, the
// outer map is level 1 and the first bracket, in column 8, is level 2, so level 17 is the
// sixteenth bracket, in column 23. Rows with long messages quote only their beginning.
INSTANTIATE_TEST_SUITE_P(
    Files, BadScenario,
    ::testing::Values(
        BadCase{"UnknownStep", "steps:\n  - wait-serial: \"> \"\n  - blink: LED2\n",
                "3:5: unknown step \"blink\" (steps: wait-serial, write-serial, delay, expect-led, wait-led, "
                "expect-pin, reset)"},
        BadCase{"MissingText", "steps:\n  - wait-serial: {timeout: 2s}\n", "2:18: wait-serial needs the field \"text\""},
        BadCase{"MissingDuty", "steps:\n  - expect-led: {led: LED2}\n", "2:17: expect-led needs the field \"duty\""},
        BadCase{"UnknownField", "steps:\n  - expect-pin: {pin: P23, value: 1, colour: red}\n",
                "2:38: expect-pin has no field \"colour\" (it takes pin, value)"},
        BadCase{"DurationWithASpace", "steps:\n  - delay: 100 ms\n",
                "2:12: delay must be a duration: seconds (0.5) or with a unit (250us, 1500ms, 2s), not \"100 ms\""},
        BadCase{"DurationWithOtherUnit", "steps:\n  - wait-serial: {text: a, timeout: 2min}\n",
                "2:37: timeout must be a duration"},
        BadCase{"NegativeDuration", "steps:\n  - delay: -5ms\n", "2:12: delay must be a duration"},
        BadCase{"DutyOutOfRange", "steps:\n  - expect-led: {led: LED2, duty: 150}\n",
                "2:35: duty must be between 0 and 100, not 150"},
        BadCase{"DutyNotANumber", "steps:\n  - expect-led: {led: LED2, duty: half}\n",
                "2:35: duty must be a number, not \"half\""},
        BadCase{"UnknownLed", "steps:\n  - wait-led: {led: LED7, above: 5}\n",
                "2:21: the board has no LED \"LED7\" (it has LED2 or LED3)"},
        BadCase{"AboveAndBelow", "steps:\n  - wait-led: {led: LED2, above: 5, below: 9}\n",
                "2:15: wait-led needs exactly one of the fields \"above\" and \"below\""},
        BadCase{"BadPinName", "steps:\n  - expect-pin: {pin: PA, value: 1}\n",
                "2:23: pin must be named P<port><bit> in hex"},
        BadCase{"BadPinValue", "steps:\n  - expect-pin: {pin: P23, value: high}\n",
                "2:35: value must be 0 or 1, not \"high\""},
        BadCase{"TwoKindsInOneStep", "steps:\n  - reset: {}\n    delay: 1s\n",
                "2:5: a step is one \"kind: arguments\" pair"},
        BadCase{"ResetWithArguments", "steps:\n  - reset: {hard: 1}\n", "2:13: reset takes no fields, not \"hard\""},
        BadCase{"UnknownKey", "name: x\nstpes:\n  - reset: {}\n", "2:1: unknown key \"stpes\""},
        BadCase{"IrqUnknownSource", "irq: {uart2.rx: 5}\nsteps:\n  - reset: {}\n",
                "1:7: irq has no interrupt source 'uart2.rx' ('--irq list' names them)"},
        BadCase{"IrqBeyondTheNvic", "irq: {uart0.rx: 32}\nsteps:\n  - reset: {}\n",
                "1:7: irq needs an NVIC input 0..31 for uart0.rx, not '32'"},
        BadCase{"IrqTwoSourcesOneInput", "irq: {uart0.rx: 5, timer2: 5}\nsteps:\n  - reset: {}\n",
                "1:20: irq: interrupt 5 is already wired to uart0.rx"},
        BadCase{"NoSteps", "name: x\nversion: 1\n", "1:1: the scenario has no steps"},
        BadCase{"EmptySteps", "steps: []\n", "1:8: steps must be a list of at least one step"},
        BadCase{"OtherVersion", "version: 2\nsteps:\n  - reset: {}\n",
                "1:10: version 2 is not known here (this reads version 1)"},
        BadCase{"NotAMap", "- reset: {}\n", "1:1: a scenario is a map with name, version and steps"},
        BadCase{"BrokenYaml", "steps:\n  - delay: 1s\n - reset: {}\n", "3:2: end of map not found"},
        BadCase{"EmptyFile", "", "1:1: a scenario is a map"},
        BadCase{"NestedTooDeep", "steps: [[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]\n",
                "1:23: nesting 17 levels deep; a scenario nests 16 at most"},
        BadCase{"TwoDocuments", "steps:\n  - reset: {}\n---\nsteps:\n  - delay: 1s\n",
                "3:1: a second document starts here; a scenario file holds one document"},
        BadCase{"KeyTwice", "steps:\n  - reset: {}\nsteps:\n  - delay: 1s\n",
                "3:1: the key \"steps\" is given twice in one map, at 1:1 and at 3:1"},
        BadCase{"FieldTwice", "steps:\n  - expect-led: {led: LED2, duty: 5, duty: 6}\n",
                "2:38: the key \"duty\" is given twice in one map, at 2:29 and at 2:38"},
        BadCase{"TimeoutBeyondTheBound", "timeout: 1e13s\nsteps:\n  - reset: {}\n",
                "1:10: timeout of 1e13s is beyond the longest a scenario may name, 1000000s (11.6 days)"},
        BadCase{"StepTimeoutBeyondTheBound", "steps:\n  - wait-serial: {text: a, timeout: 2000000s}\n",
                "2:37: timeout of 2000000s is beyond the longest"},
        BadCase{"AnchorAndAlias", "steps:\n  - &r {reset: {}}\n  - *r\n",
                "2:5: an anchor (&name): scenarios take no anchors or aliases"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no content to point into, the message has the path and the reason but no line or column.
// The directory must not exist on the machine that runs the tests.
TEST(BadScenario, MissingFileIsRefused) {
    const test::SimRun r = run_glowtrix_sim({"--scenario", "/nonexistent/x.yaml", test::image_path()});
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_NE(r.err.find("/nonexistent/x.yaml: cannot read the scenario"), std::string::npos) << r.err;
}

// The five steps are chosen to give every outcome a report can hold: 1 to 3 pass, 4 fails because
// "dec 7" is answered with 0x00000007 and not 0x00000008, and 5 is never reached and counts as
// skipped. The report has to be complete although the run failed.
TEST(JunitReport, OneCasePerStepWithTimesTheFailureAndTheSerialOutput) {
    const std::string junit = test::temp_path("junit_steps.xml");
    // The scenario's name carries characters that XML must escape in an attribute. YAML takes them
    // literally, since an ampersand or a quote has a special meaning only at the start of a value.
    const test::SimRun r = run_scenario("junit_steps",
                                        "name: console <&> \"quotes\"\nsteps:\n"
                                        "  - wait-serial: \"> \"\n"
                                        "  - delay: 20ms\n"
                                        "  - write-serial: \"dec 7\\r\"\n"
                                        "  - wait-serial: {text: \"hex 0x00000008\", timeout: 100ms}\n"
                                        "  - reset: {}\n",
                                        "console.elf", {"--junit", junit});
    // An assertion that stops the test, because the queries below would only add misleading
    // failures if the run had ended differently. The same holds for the check that the file
    // parses.
    ASSERT_EQ(r.status, 42) << r.all();
    ASSERT_TRUE(well_formed(junit)) << test::read_text(junit);
    // An absolute path, so the queries also fix the root element and the nesting.
    const std::string suite = "/testsuites/testsuite";
    EXPECT_EQ(xpath(junit, "string(" + suite + "/@name)"), "console <&> \"quotes\"");
    EXPECT_EQ(xpath(junit, "string(" + suite + "/@tests)"), "5");
    EXPECT_EQ(xpath(junit, "string(" + suite + "/@failures)"), "1");
    EXPECT_EQ(xpath(junit, "string(" + suite + "/@skipped)"), "1");
    // Counts the elements themselves, which must agree with the total stated in the tests
    // attribute.
    EXPECT_EQ(xpath(junit, "count(" + suite + "/testcase)"), "5");
    // XPath counts from 1, so the index in brackets equals the step's number in the scenario.
    EXPECT_EQ(xpath(junit, "string(" + suite + "/testcase[2]/@name)"), "2: delay 20ms");
    EXPECT_EQ(xpath(junit, "string(" + suite + "/testcase[2]/@time)"), "0.020000");
    // The time is the step's own duration, not the moment it ended. Step 4 lasted exactly its
    // 100ms timeout, although the 20 ms delay had already gone by before it began.
    EXPECT_EQ(xpath(junit, "string(" + suite + "/testcase[4]/@time)"), "0.100000");
    const std::string message = xpath(junit, "string(" + suite + "/testcase[4]/failure/@message)");
    // Searching backwards from position 0 makes this a test of the beginning of the message. The
    // expected text stops before the time of the failure, which is not fixed here.
    EXPECT_EQ(message.rfind("expected \"hex 0x00000008\" on serial channel 0 within 100ms (step 4 at ", 0), 0u)
        << message;
    // The serial output is quoted with visible \r and \n, because an XML parser turns raw line
    // breaks in an attribute into spaces. The leading dots show that only the tail is quoted.
    EXPECT_NE(message.find("; last serial output: \"...Enter.\\r\\n> dec 7\\r\\r\\nhex 0x00000007  dec        7  printf 7\\r\\n> \""),
              std::string::npos)
        << message;
    EXPECT_EQ(xpath(junit, "count(" + suite + "/testcase[5]/skipped)"), "1");
    const std::string out = xpath(junit, "string(" + suite + "/system-out)");
    // Unlike the failure message, this element gives back real carriage returns. An XML parser
    // reduces a literal CR LF to LF, so they survive only when written as character references.
    EXPECT_EQ(out.rfind("\r\nGlowtrix console. Type help and Enter.\r\n> dec 7", 0), 0u) << out;
}

TEST(JunitReport, OneCasePerExpectedTextAndEscapedControlBytes) {
    const std::string junit = test::temp_path("junit_texts.xml");
    const test::SimRun r = run_glowtrix_sim({"--fast", "--timeout", "1", "--send", "\\x1b\\x01<&>\\r", "--expect-text",
                                             "Glowtrix console.", "--expect-text", "> \\x1b", "--junit", junit,
                                             test::image_path("console.elf")});
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_TRUE(well_formed(junit)) << test::read_text(junit);
    EXPECT_EQ(xpath(junit, "count(//testcase)"), "2");
    EXPECT_EQ(xpath(junit, "count(//failure)"), "0");
    EXPECT_EQ(xpath(junit, "string(//testcase[1]/@name)"), "expect-text \"Glowtrix console.\"");
    // The name shows the control byte as four visible characters, a backslash followed by x1b, and
    // the serial output checked below does the same.
    EXPECT_EQ(xpath(junit, "string(//testcase[2]/@name)"), "expect-text \"> \\x1b\"");
    EXPECT_NE(xpath(junit, "string(//system-out)").find("> \\x1b"), std::string::npos);
}

// A run that only has a time limit has nothing to check, yet it still reports one passing case, so
// a reader of the report does not find an empty suite.
TEST(JunitReport, ARunWithoutChecksIsOneCase) {
    const std::string junit = test::temp_path("junit_run.xml");
    const test::SimRun r =
        run_glowtrix_sim({"--fast", "--seconds", "0.05", "--junit", junit, test::image_path("glowtrix.elf")});
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_TRUE(well_formed(junit));
    EXPECT_EQ(xpath(junit, "count(//testcase)"), "1");
    EXPECT_EQ(xpath(junit, "count(//failure)"), "0");
    // With no steps to time, the case carries the simulated length of the whole run, the 0.05 s
    // given by --seconds.
    EXPECT_EQ(xpath(junit, "string(//testcase/@time)"), "0.050000");
    // The process's exit status is also stored in the report as a property, looked up by name so
    // that other properties do not matter.
    EXPECT_EQ(xpath(junit, "string(//property[@name=\"exit-status\"]/@value)"), "0");
}

// The scenarios that ship with the project, on the images they are for.
TEST(ShippedScenarios, PassOnTheirImages) {
    // Each scenario is paired with the image whose output it waits for, so a new scenario file is
    // tested only once it has a row here.
    const struct {
        const char* scenario;
        const char* image;
    } shipped[] = {{"demo.yaml", "glowtrix.elf"}, {"console.yaml", "console.elf"}, {"serial_irq.yaml", "serial_irq.elf"}};
    for (const auto& s : shipped) {
        // Read straight from the source tree rather than through run_scenario, which would write a
        // temporary copy. The build must define GLOWTRIX_SOURCE_DIR as a string.
        const std::string file = std::string(GLOWTRIX_SOURCE_DIR) + "/scenarios/" + s.scenario;
        const test::SimRun r = run_glowtrix_sim({"--fast", "--scenario", file, test::image_path(s.image)});
        // A failure does not stop the loop, so the scenario's name is printed to tell which of
        // them it was.
        EXPECT_EQ(r.status, 0) << s.scenario << "\n" << r.all();
        // Status 0 alone would also fit a run that checked nothing; the "passed" line shows that
        // the steps were carried out.
        EXPECT_NE(r.err.find("glowtrix-sim: passed: "), std::string::npos) << r.err;
    }
}

}  // namespace
