// Menu-key and hexadecimal-number input of the console library on the real
// image: keys typed on serial channel 0 one at a time, the exact bytes sent
// back, the result, and how many keys each routine took (a routine must not
// read past the end of its input: the key after it stays for the next
// reader).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_rig.h"
#include "support/firmware.h"
#include "support/serial_status.h"

namespace {

using namespace test::console;

const std::string kNotDefined = "\r>>> key not defined \r";
const std::string kBlank = std::string("\r>") + std::string(19, ' ') + "\r";
const std::string kCancelKey = "\r>>> cancel input \n";
const std::string kCancelHex = "\n\n input cancled \n";
const std::string kEsc = "\x1B";
const std::string kBs = "\x08";

// Typed after every script: it must still be there when the routine is done.
constexpr uint8_t kNextKey = 'Z';

class ConsoleKeys : public ::testing::Test {
protected:
    void SetUp() override { board = console_board(); }
    void TearDown() override {
        EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
        EXPECT_TRUE(board->engine().faults().empty());
    }
    // Calls the routine with `keys` and then kNextKey typed, checks that it
    // read exactly `reads` characters and that getch then gets kNextKey.
    CallResult run(const std::string& routine, std::vector<uint32_t> args, std::vector<Key> keys,
                   size_t reads) {
        keys.push_back(Key{kNextKey});
        const CallResult r = call(*board, routine, args, keys);
        EXPECT_TRUE(r.returned) << routine << ": " << sim::describe(r.outcome);
        EXPECT_EQ(r.rdr_reads, reads) << routine << " read the wrong number of keys";
        const std::vector<Key> rest(keys.begin() + static_cast<long>(r.keys_fed), keys.end());
        const CallResult next = call(*board, "getch", {}, rest);
        EXPECT_TRUE(next.returned) << "the key typed after the input is gone";
        EXPECT_EQ(next.r0, kNextKey) << "the key typed after the input is gone";
        return r;
    }
    std::unique_ptr<sim::Board> board;
};

struct GetkeyCase {
    const char* what;
    uint8_t low, high;
    std::vector<Key> keys;
    std::string sent;
    uint32_t result;
    size_t reads;
};

TEST_F(ConsoleKeys, GetkeyRefusesAcceptsAndCancels) {
    const GetkeyCase cases[] = {
        {"out of range, then in range", '1', '4', typed("72"), kNotDefined + kBlank + "2", '2', 2},
        {"both bounds belong to the range", '1', '4', typed("051"),
         kNotDefined + kNotDefined + kBlank + "1", '1', 3},
        {"upper bound", '1', '4', typed("4"), kBlank + "4", '4', 1},
        {"lower case comes up in upper case", 'A', 'F', typed("b"), kBlank + "B", 'B', 1},
        {"upper-case Q is refused, q is taken as Q", 'A', 'Z', typed("Qq"),
         kNotDefined + kBlank + "Q", 'Q', 2},
        {"ESC cancels, though it lies in the range", 0x00, 0xFE, typed(kEsc), kCancelKey, 0xFF, 1},
        {"ESC after refused keys", '1', '4', typed("9" + kEsc), kNotDefined + kCancelKey, 0xFF, 2},
        {"a refused code is not defined below HKey 0xFF", '0', 0xFE, typed("!5"),
         kNotDefined + kBlank + "5", '5', 2},
        {"with HKey 0xFF a refused code is accepted as 0xFF", '0', 0xFF, typed("!"),
         kBlank + "\xFF", 0xFF, 1},
        {"NUL is refused", '0', '9', typed(std::string(1, '\0') + "3"), kNotDefined + kBlank + "3",
         '3', 2},
        // A framing error reads as 0, which is not defined; the byte itself
        // stays in the receiver and is the next key read.
        {"key with a framing error", '1', '4', {framing('3')}, kNotDefined + kBlank + "3", '3', 1},
        {"key with a parity error", '1', '4', std::vector<Key>{parity('9')} + typed("2"),
         kNotDefined + kNotDefined + kBlank + "2", '2', 2},
    };
    for (const GetkeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = run("getkey", {c.low, c.high}, c.keys, c.reads);
        EXPECT_EQ(show(r.sent), show(c.sent));
        EXPECT_EQ(r.r0 & 0xFF, c.result);
    }
}

struct HexCase {
    const char* what;
    unsigned digits;
    std::vector<Key> keys;
    std::string sent;
    uint32_t result;
    size_t reads;
};

TEST_F(ConsoleKeys, InputhexEchoesAndBuildsTheNumber) {
    const std::string nul(1, '\0');
    const HexCase cases[] = {
        {"four digits with a stray x", 4, typed("12x3F"), "12x" + kBs + "3F", 0x123F, 5},
        {"eight mixed-case digits", 8, typed("deadBEEF"), "deadBEEF", 0xDEADBEEF, 8},
        {"no digits reads nothing", 0, {}, "", 0, 0},
        {"nine digits: the first is shifted out", 9, typed("923456789"), "923456789", 0x23456789,
         9},
        {"ten digits: only the last eight count", 10, typed("FF12345678"), "FF12345678", 0x12345678,
         10},
        {"f f is 0xFF, like a cancel", 2, typed("ff"), "ff", 255, 2},
        {"NUL, g and 0xFF are stepped back over", 2,
         typed(nul + "g\xFF"
                     "7A"),
         nul + kBs + "g" + kBs + "\xFF" + kBs + "7A", 0x7A, 5},
        {"ESC first cancels without reading on", 2, typed(kEsc), kEsc + kBs + kCancelHex, 255, 1},
        {"ESC after a digit", 3, typed("1" + kEsc), "1" + kEsc + kBs + kCancelHex, 255, 2},
        // The error reads as 0 (echoed, stepped back over); the byte stays in
        // the receiver and is read as the next key.
        {"digit with a framing error", 2, std::vector<Key>{framing('5')} + typed("6"),
         nul + kBs + "56", 0x56, 2},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = run("Inputhex", {c.digits}, c.keys, c.reads);
        EXPECT_EQ(show(r.sent), show(c.sent));
        EXPECT_EQ(r.r0, c.result);
    }
}

TEST_F(ConsoleKeys, OverrunBeforeInputhexReadsAsOneRefusedKey) {
    // Two keys arrive while nobody reads: the first waits in the receiver,
    // the second is lost with an overrun. Inputhex gets the error as 0,
    // then the first key, then the one typed afterwards.
    preload(*board, typed("12"));
    ASSERT_NE(uart(*board).status() & test::ssr::kOre, 0);
    const CallResult r = run("Inputhex", {2}, typed("3"), 2);
    EXPECT_EQ(show(r.sent), show(std::string(1, '\0') + kBs + "13"));
    EXPECT_EQ(r.r0, 0x13u);
}

}  // namespace
