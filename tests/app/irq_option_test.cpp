// --irq on the real command line: the list of sources, refused values, and
// the interrupt-driven application run with its receive line wired, unwired,
// and wired by its scenario with the command line over it.
#include <gtest/gtest.h>

#include <string>

#include "board/irq_lines.h"
#include "support/firmware.h"
#include "support/sim_cli.h"

namespace {

using test::run_glowtrix_sim;

// Counts overlapping matches, since each search resumes one character after the last hit: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(IrqOption, ListNamesEverySourceWithoutAnImage) {
    const test::SimRun r = run_glowtrix_sim({"--irq", "list"});
    EXPECT_EQ(r.status, 0) << r.all();
    // The expected names come from the simulator's own table, so a source added there is checked
    // here without an edit. The two leading spaces tie each key to its indented place in the list.
    for (const sim::IrqSource& s : sim::kIrqSources)
        EXPECT_NE(r.out.find(std::string("  ") + s.key), std::string::npos) << s.key << "\n" << r.out;
}

// Each case fails a different check: no "=", an unknown source, an input one past the top of
// 0..31, and a second source on an input already taken.
TEST(IrqOption, BadValuesAreRefusedBeforeAnythingRuns) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--irq", "uart0.rx"}, "--irq: needs SOURCE=N (e.g. uart0.rx=5), not 'uart0.rx'"},
        {{"--irq", "uart5.rx=1"}, "--irq: has no interrupt source 'uart5.rx'"},
        {{"--irq", "uart0.rx=32"}, "--irq: needs an NVIC input 0..31 for uart0.rx, not '32'"},
        {{"--irq", "uart0.rx=5", "--irq", "uart0.tx=5"}, "--irq: interrupt 5 is already wired to uart0.rx"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // A real image completes the command line, so the --irq value is the only thing left to
        // refuse.
        args.push_back(test::image_path("serial_irq.elf"));
        const test::SimRun r = run_glowtrix_sim(args);
        // A refused option gives status 1, while the runs below that start and then fall short
        // give 2.
        EXPECT_EQ(r.status, 1) << r.all();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("main entered"), std::string::npos) << r.err;
    }
}

TEST(IrqOption, WiredTheApplicationEchoesUnwiredItIsToldWhy) {
    // The doubled backslash puts a backslash and a letter on the command line, not the control
    // byte itself.
    const std::vector<std::string> common = {"--fast", "--timeout", "1", "--send", "ping\\r", "--expect-text",
                                             "ping\\r\\n"};
    std::vector<std::string> wired = common;
    wired.insert(wired.end(), {"--irq", "uart0.rx=5", test::image_path("serial_irq.elf")});
    const test::SimRun ok = run_glowtrix_sim(wired);
    EXPECT_EQ(ok.status, 0) << ok.all();
    EXPECT_EQ(ok.err.find("warning"), std::string::npos) << ok.err;

    std::vector<std::string> unwired = common;
    unwired.push_back(test::image_path("serial_irq.elf"));
    const test::SimRun bad = run_glowtrix_sim(unwired);
    EXPECT_EQ(bad.status, 2) << bad.all();
    // Counted rather than just found: the warning must come once, not again each time the firmware
    // touches the interrupt.
    EXPECT_EQ(count(bad.err, "the firmware enabled NVIC interrupt 5, but no source drives it: wire one with --irq "
                             "SOURCE=5"),
              1u)
        << bad.err;
    EXPECT_NE(bad.err.find("CPU asleep for good (WFI) in "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("wire its source with --irq SOURCE=5"), std::string::npos) << bad.err;
}

// The shipped scenario wires uart0.rx to 5; --irq moves it to 6, which the
// firmware does not use: its input 5 is then undriven.
TEST(IrqOption, TheCommandLineGoesOverTheScenario) {
    const std::string scenario = std::string(GLOWTRIX_SOURCE_DIR) + "/scenarios/serial_irq.yaml";
    const test::SimRun r = run_glowtrix_sim(
        {"--fast", "--scenario", scenario, "--irq", "uart0.rx=6", test::image_path("serial_irq.elf")});
    // Had the scenario's wiring stayed beside the new one, input 5 would still be driven and the
    // warning below would not appear.
    EXPECT_EQ(r.status, 2) << r.all();
    EXPECT_NE(r.err.find("enabled NVIC interrupt 5, but no source drives it"), std::string::npos) << r.err;
}

}  // namespace
