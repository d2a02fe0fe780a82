// Number output and key conversion of the console library on the real
// image: the exact bytes puthex and putdec send, and ASCIItobin and upcase
// over every 8-bit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/console_rig.h"
#include "support/firmware.h"

namespace {

using namespace test::console;

class ConsoleNumbers : public ::testing::Test {
protected:
    void SetUp() override { board = console_board(); }
    // Calls the routine and returns what it sent, checking it came back
    // without reading anything.
    std::string sent_by(const std::string& routine, std::vector<uint32_t> args) {
        const CallResult r = call(*board, routine, args);
        EXPECT_TRUE(r.returned) << routine << ": " << sim::describe(r.outcome);
        EXPECT_EQ(r.rdr_reads, 0u) << routine << " read the receiver";
        return r.sent;
    }
    void TearDown() override {
        EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
        EXPECT_TRUE(board->engine().faults().empty());
    }
    std::unique_ptr<sim::Board> board;
};

struct HexCase {
    uint32_t n;
    unsigned digits;
    std::string want;
};

TEST_F(ConsoleNumbers, PuthexSendsExactlyTheAskedDigits) {
    const std::string zeros56(56, '0');
    const HexCase cases[] = {
        {0x1234, 0, "0x"},    // no digits at all
        {0x1234, 2, "0x34"},  // too few: only the low digits
        {0x1234, 4, "0x1234"},
        {0xDEADBEEF, 8, "0xDEADBEEF"},
        {0x0000000A, 8, "0x0000000A"},
        {0xDEADBEEF, 9, "0x0DEADBEEF"},  // one shift of 32: a leading zero
        {0xAB, 10, "0x00000000AB"},
        {0xFFFFFFFF, 10, "0x00FFFFFFFF"},
        {0xDEADBEEF, 64, "0x" + zeros56 + "DEADBEEF"},
        // 65 digits: the 8-bit shift starts at 0 and wraps, so the lowest
        // digit comes first, then 56 zeros, then the value.
        {0xDEADBEEF, 65, "0xF" + zeros56 + "DEADBEEF"},
        {0x12345678, 65, "0x8" + zeros56 + "12345678"},
    };
    for (const HexCase& c : cases) {
        char trace[48];
        std::snprintf(trace, sizeof trace, "puthex(0x%X, %u)", c.n, c.digits);
        SCOPED_TRACE(trace);
        EXPECT_EQ(show(sent_by("puthex", {c.n, c.digits})), show(c.want));
    }
}

struct DecCase {
    uint32_t x;
    std::string want;
};

TEST_F(ConsoleNumbers, PutdecSendsEightCharactersWithLeadingZerosBlanked) {
    const DecCase cases[] = {
        {0, "        "},
        {7, "       7"},
        {1234, "    1234"},
        {1000, "    1000"},  // only leading zeros are blanked
        {10203040, "10203040"},
        {99999999, "99999999"},
        // From 100,000,000 on only the low eight digits are shown, and
        // their leading zeros are blanked too.
        {100000000, "        "},
        {100000005, "       5"},
        {100000010, "      10"},
        {987654321, "87654321"},
        {4000000000u, "        "},
        {4294967295u, "94967295"},
    };
    for (const DecCase& c : cases) {
        SCOPED_TRACE("putdec(" + std::to_string(c.x) + ")");
        EXPECT_EQ(show(sent_by("putdec", {c.x})), show(c.want));
    }
}

// What a typed key is worth, from the key's own meaning.
uint32_t hex_value(unsigned k) {
    if (k >= '0' && k <= '9') return k - '0';
    if (k >= 'A' && k <= 'F') return 10 + (k - 'A');
    if (k >= 'a' && k <= 'f') return 10 + (k - 'a');
    return 255;
}
// Digits and A-F pass, every lower-case letter comes up in upper case, ESC
// passes, anything else (G-Z in upper case too) is refused.
uint32_t filtered_key(unsigned k) {
    if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || k == 0x1B) return k;
    if (k >= 'a' && k <= 'z') return k - 'a' + 'A';
    return 0xFF;
}

TEST_F(ConsoleNumbers, AsciitobinAndUpcaseOverAllCodes) {
    for (unsigned k = 0; k < 256; ++k) {
        SCOPED_TRACE("key code " + std::to_string(k));
        const CallResult bin = call(*board, "ASCIItobin", {k});
        ASSERT_TRUE(bin.returned);
        EXPECT_EQ(bin.r0, hex_value(k));
        const CallResult up = call(*board, "upcase", {k});
        ASSERT_TRUE(up.returned);
        EXPECT_EQ(up.r0 & 0xFF, filtered_key(k));
        EXPECT_EQ(bin.sent + up.sent, "");
    }
    // The conversions touch no peripheral.
    EXPECT_TRUE(board->bus().log().empty());
}

}  // namespace
