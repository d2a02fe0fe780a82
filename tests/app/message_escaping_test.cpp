// Texts from files go into messages escaped: a field name, a path or a
// symbol name holding terminal escape sequences, a bell and a newline must
// neither reach the terminal as they are nor split the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "scenario/scenario.h"
#include "support/firmware.h"
#include "text/escapes.h"

namespace {

// Sets the window title, turns the text red, rings and starts a new line.
const std::string kHostile = "\x1b]0;pwned\a\x1b[31mRED\nsecond";
const std::string kShown = "\\x1b]0;pwned\\x07\\x1b[31mRED\\nsecond";

::testing::AssertionResult one_clean_line(const std::string& message) {
    for (unsigned char c : message)
        if (c < 0x20 || c == 0x7F)
            return ::testing::AssertionFailure() << "control byte " << int(c) << " in: " << message;
    return ::testing::AssertionSuccess();
}

std::string scenario_error(const std::string& yaml, const std::string& file = "x.yaml") {
    sim::Scenario sc;
    std::string error;
    EXPECT_FALSE(sim::parse_scenario(yaml, file, &sc, &error));
    return error;
}

struct Path {
    const char* name;
    std::string (*message)();  // makes the message
};

void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

class MessageEscaping : public ::testing::TestWithParam<Path> {};

TEST_P(MessageEscaping, ShowsTheTextEscapedOnOneLine) {
    const std::string m = GetParam().message();
    EXPECT_TRUE(one_clean_line(m));
    EXPECT_NE(m.find(kShown), std::string::npos) << m;
}

std::string elf_error(bool libelf) {
    sim::ElfImage img;
    std::string error;
    const std::string path = "/nonexistent/" + kHostile + ".elf";
    EXPECT_FALSE(libelf ? img.load(path, &error) : img.load_bytes({'x'}, path, &error));
    return error;
}

std::string missing_scenario() {
    sim::Scenario sc;
    std::string error;
    EXPECT_FALSE(sim::load_scenario("/nonexistent/" + kHostile + ".yaml", &sc, &error));
    return error;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MessageEscaping,
    ::testing::Values(
        Path{"FieldNameOfAStep",
             [] { return scenario_error("version: 1\nsteps:\n  - expect-led: {" + sim::quoted(kHostile) + ": 1}\n"); }},
        Path{"FieldOfAStepWithoutFields",
             [] { return scenario_error("version: 1\nsteps:\n  - reset: {" + sim::quoted(kHostile) + ": 1}\n"); }},
        Path{"ScenarioFileName", [] { return scenario_error("steps: 1\n", kHostile + ".yaml"); }},
        Path{"UnreadableScenario", missing_scenario},
        Path{"ImagePathLibelf", [] { return elf_error(true); }},
        Path{"ImagePathOwnReader", [] { return elf_error(false); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A symbol name in the image names the routine in stall and fault reports.
TEST(MessageEscaping, SymbolNamesOfTheImage) {
    std::ifstream f(test::image_path(), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    sim::ElfImage plain;
    std::string error;
    ASSERT_TRUE(plain.load_bytes(bytes, "glowtrix.elf", &error)) << error;
    const uint32_t at = plain.symbol("SystemInit")->value;

    // The same length in the string tables: "SystemInit" becomes the text.
    const std::string name = std::string("\0SystemInit\0", 12), evil = std::string("\0\x1b[31m\a\nXYZ\0", 12);
    int replaced = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), name.begin(), name.end())) != bytes.end();
         ++replaced)
        it = std::copy(evil.begin(), evil.end(), it);
    ASSERT_GT(replaced, 0);
    sim::ElfImage patched;
    ASSERT_TRUE(patched.load_bytes(bytes, "glowtrix.elf", &error)) << error;
    for (const std::string& m : {patched.describe(at + 2), patched.routine_name(at)}) {
        EXPECT_TRUE(one_clean_line(m));
        EXPECT_NE(m.find("\\x1b[31m\\x07\\nXYZ"), std::string::npos) << m;
    }
}

}  // namespace
