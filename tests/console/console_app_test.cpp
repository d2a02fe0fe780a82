// The console application (console.elf) driven over serial channel 0 like a
// terminal: each command typed, its reply read back byte for byte. This also
// covers the C library binding: printf and scanf reach the serial channel
// through __write and __read, LF going out as CR LF.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/console_rig.h"
#include "support/firmware.h"

namespace {

using namespace test::console;

const std::string kPrompt = "> ";

class ConsoleApp : public ::testing::Test {
protected:
    void SetUp() override { board = console_app(&banner); }
    void TearDown() override {
        EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
        EXPECT_TRUE(board->engine().faults().empty());
        record_stack_since_paint(*board, "console application session");
    }
    // Types a command line and returns the reply up to the next prompt,
    // without the echo of the line, the new line after it and the prompt.
    std::string command(const std::string& line, const std::string& until = kPrompt) {
        const Conversation c = converse(*board, typed(line), until);
        EXPECT_TRUE(c.done()) << "after " << show(line) << ": " << sim::describe(c.outcome)
                              << ", sent " << show(c.sent);
        std::string reply = c.sent;
        const std::string echo = line + "\r\n";
        EXPECT_EQ(show(reply.substr(0, echo.size())), show(echo)) << "the line is not echoed";
        reply.erase(0, std::min(echo.size(), reply.size()));
        if (until == kPrompt && reply.size() >= kPrompt.size())
            reply.erase(reply.size() - kPrompt.size());
        return reply;
    }
    std::unique_ptr<sim::Board> board;
    std::string banner;
};

TEST_F(ConsoleApp, GreetsAndPrompts) {
    EXPECT_EQ(show(banner), show("\r\nGlowtrix console. Type help and Enter.\r\n> "));
}

TEST_F(ConsoleApp, HelpListsEveryCommand) {
    const std::string reply = command("help\r");
    EXPECT_EQ(show(reply),
              show("Commands:\r\n"
                   "  help            this list\r\n"
                   "  hex             type 8 hex digits, see them in hex and decimal\r\n"
                   "  dec   <number>  show a decimal number in hex\r\n"
                   "  menu            pick an LED setting with one key\r\n"
                   "  mem             allocate from the 16-byte heap\r\n"
                   "  led   <0-255>   set the duty of both LEDs\r\n"
                   "  sum             add two numbers read through scanf\r\n"
                   "ESC ends a line like Enter; in hex and menu it cancels (hex then reads "
                   "0xFF).\r\n"));
}

TEST_F(ConsoleApp, LineEndingsAndUnknownCommands) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const Case cases[] = {
        {"\r", ""},  // an empty line: just a new prompt
        {"foo\r", "unknown command \"foo\", try help\r\n"},
        // A command name must be followed by a blank or the end of the line.
        {"decimal\r", "unknown command \"decimal\", try help\r\n"},
        {"HELP\r", "unknown command \"HELP\", try help\r\n"},
        // ESC ends a line like Enter.
        {"dec 1\x1B", "hex 0x00000001  dec        1  printf 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.line));
        EXPECT_EQ(show(command(c.line)), show(c.reply));
    }
}

// The console edits its line: BS and DEL (what a terminal's Backspace key
// sends) take back the last character kept and erase it on the screen; the
// command run is the edited line.
TEST_F(ConsoleApp, BackspaceAndDeleteEditTheLine) {
    const std::string erase = "\b \b";
    struct Case {
        std::string keys;
        std::string echo;  // what the screen gets for the line
        std::string reply;
    };
    const std::string help_first = "Commands:\r\n";
    const Case cases[] = {
        {"help\x7Fp\r", "help" + erase + "p\r\r\n", help_first},
        {"hex\b\b\bdec 9\r", "hex" + erase + erase + erase + "dec 9\r\r\n",
         "hex 0x00000009  dec        9  printf 9\r\n"},
        // On an empty line there is nothing to take back, and nothing is sent.
        {"\x7F\bdec 3\r", "dec 3\r\r\n", "hex 0x00000003  dec        3  printf 3\r\n"},
        {"dec 12\x7F\x7F\x7F\x7F" "4\r", "dec 12" + erase + erase + erase + erase + "4\r\r\n",
         "unknown command \"de4\", try help\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.keys));
        const Conversation r = converse(*board, typed(c.keys), kPrompt);
        ASSERT_TRUE(r.done()) << show(r.sent);
        EXPECT_EQ(show(r.sent.substr(0, c.echo.size())), show(c.echo));
        EXPECT_EQ(show(r.sent.substr(c.echo.size(), c.reply.size())), show(c.reply));
    }
}

// A line longer than the buffer keeps its first characters; the rest ring
// the bell instead of being echoed, so the screen shows what is kept.
TEST_F(ConsoleApp, AnOverlongLineRingsTheBell) {
    const std::string keys = "dec 7" + std::string(249, ' ') + "xy\r";
    const Conversation r = converse(*board, typed(keys), kPrompt);
    ASSERT_TRUE(r.done()) << show(r.sent);
    const std::string kept = keys.substr(0, 254);
    EXPECT_EQ(show(r.sent.substr(0, 254 + 4)), show(kept + "\a\a\r\r"));
    EXPECT_NE(r.sent.find("printf 7"), std::string::npos) << show(r.sent);
}

TEST_F(ConsoleApp, DecShowsANumberThreeWays) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::string bad = "dec wants a number 0..4294967295\r\n";
    const Case cases[] = {
        {"dec 1234\r", "hex 0x000004D2  dec     1234  printf 1234\r\n"},
        {"dec 0\r", "hex 0x00000000  dec           printf 0\r\n"},
        // putdec keeps the low eight digits only.
        {"dec 4294967295\r", "hex 0xFFFFFFFF  dec 94967295  printf 4294967295\r\n"},
        {"dec   7  \r", "hex 0x00000007  dec        7  printf 7\r\n"},
        {"dec 4294967296\r", bad},
        {"dec\r", bad},
        {"dec 12x\r", bad},
        {"dec -1\r", bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.line));
        EXPECT_EQ(show(command(c.line)), show(c.reply));
    }
}

TEST_F(ConsoleApp, HexReadsEightDigitsOrCancels) {
    const std::string asked = "8 hex digits: ";
    Conversation c = converse(*board, typed("hex\r"), asked);
    ASSERT_TRUE(c.done()) << show(c.sent);
    c = converse(*board, typed("dEaDbEeF"), kPrompt);
    ASSERT_TRUE(c.done()) << show(c.sent);
    EXPECT_EQ(show(c.sent),
              show("dEaDbEeF\r\nhex 0xDEADBEEF  dec 35928559  printf 3735928559\r\n> "));

    // A refused key is echoed and stepped back over; ESC cancels, and the
    // number then reads as 0xFF.
    c = converse(*board, typed("hex\r"), asked);
    ASSERT_TRUE(c.done()) << show(c.sent);
    c = converse(*board, typed("1x\x1B"), kPrompt);
    ASSERT_TRUE(c.done()) << show(c.sent);
    EXPECT_EQ(show(c.sent), show("1x\x08\x1B\x08\n\n input cancled \n\r\n"
                                 "hex 0x000000FF  dec      255  printf 255\r\n> "));
}

TEST_F(ConsoleApp, MenuSetsTheLedsWithOneKey) {
    const std::string menu = "1 LED 2 on   2 LED 3 on   3 both on   4 both off   (ESC: back)\r\n";
    const std::string accepted = std::string("\r>") + std::string(19, ' ') + "\r";
    struct Case {
        std::string keys;
        std::string reply;
        uint16_t duty2, duty3;
    };
    const Case cases[] = {
        {"1", accepted + "1\r\n", 255, 0},
        {"2", accepted + "2\r\n", 0, 255},
        {"3", accepted + "3\r\n", 255, 255},
        {"94", "\r>>> key not defined \r" + accepted + "4\r\n", 0, 0},
        {"3", accepted + "3\r\n", 255, 255},
        {"\x1B", "\r>>> cancel input \n\r\n", 255, 255},  // back, nothing changed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.keys));
        Conversation m = converse(*board, typed("menu\r"), menu);
        ASSERT_TRUE(m.done()) << show(m.sent);
        m = converse(*board, typed(c.keys), kPrompt);
        ASSERT_TRUE(m.done()) << show(m.sent);
        EXPECT_EQ(show(m.sent), show(c.reply + kPrompt));
        EXPECT_EQ(board->led(2).state().duty, c.duty2);
        EXPECT_EQ(board->led(3).state().duty, c.duty3);
    }
}

TEST_F(ConsoleApp, LedSetsBothDuties) {
    EXPECT_EQ(command("led 128\r"), "both LEDs at duty 128 of 255\r\n");
    EXPECT_EQ(board->led(2).state().duty, 128);
    EXPECT_EQ(board->led(3).state().duty, 128);
    EXPECT_EQ(board->led(2).state().drive, sim::PinDrive::Peripheral);
    EXPECT_EQ(command("led 0\r"), "both LEDs at duty 0 of 255\r\n");
    EXPECT_EQ(board->led(2).state().drive, sim::PinDrive::Gpio) << "duty 0 hands the pin back";
    for (const char* bad : {"led 256\r", "led\r", "led x\r"}) {
        SCOPED_TRACE(show(bad));
        EXPECT_EQ(command(bad), "led wants a duty 0..255\r\n");
    }
    EXPECT_EQ(board->led(3).state().duty, 0);
}

TEST_F(ConsoleApp, MemAllocatesFromTheSixteenByteHeap) {
    const std::string reply = command("mem\r");
    char heap[16];
    std::snprintf(heap, sizeof heap, "0x%x", board->symbol("_heap"));
    // Where the allocator puts its blocks is its own business; that they lie
    // in the heap, that the second one no longer fits and that the first one
    // is usable is not.
    const std::regex shape(
        std::string("heap ") + heap +
        ", 16 bytes, 0 in use\r\n"
        "malloc\\(4\\) -> (0x[0-9a-f]+), again -> (?:0|0x0) \\(heap full\\)\r\n"
        "first block holds \"ok!\"\r\n"
        "after free: malloc\\(4\\) -> (0x[0-9a-f]+), ([0-9]+) bytes taken from sbrk\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, shape)) << show(reply);
    const uint32_t first = std::stoul(m[1].str(), nullptr, 16);
    const uint32_t again = std::stoul(m[2].str(), nullptr, 16);
    const uint32_t base = board->symbol("_heap");
    EXPECT_GE(first, base);
    EXPECT_LE(first + 4, base + 16);
    EXPECT_EQ(again, first) << "the freed block is not handed out again";
    EXPECT_LE(std::stoul(m[3].str()), 16u);
    // A second run finds the heap as the first left it.
    const std::string second = command("mem\r");
    EXPECT_EQ(second.substr(0, second.find('\n') + 1),
              std::string("heap ") + heap + ", 16 bytes, " + m[3].str() + " in use\r\n");
}

TEST_F(ConsoleApp, SumReadsTwoNumbersThroughScanf) {
    const std::string asked = "two numbers, Enter after each (not echoed): ";
    const std::string range = "\r\nsum takes numbers -2147483648..2147483647\r\n";
    struct Case {
        std::string keys;
        std::string reply;
    };
    const Case cases[] = {
        {"12\r30\r", "\r\n12 + 30 = 42\r\n"},
        {"-5\r3\r", "\r\n-5 + 3 = -2\r\n"},
        {"7 8\r", "\r\n7 + 8 = 15\r\n"},  // both on one line
        {"abc\r", "\r\nthat was not two numbers\r\n"},
        {"4\rx\r", "\r\nthat was not two numbers\r\n"},
        // The sum is taken in 64 bits: it may lie beyond either 32-bit limit.
        {"2147483647\r1\r", "\r\n2147483647 + 1 = 2147483648\r\n"},
        {"2147483647 2147483647\r", "\r\n2147483647 + 2147483647 = 4294967294\r\n"},
        {"-2147483648\r-2147483648\r", "\r\n-2147483648 + -2147483648 = -4294967296\r\n"},
        // A number beyond 32-bit signed is refused, never clamped; the second
        // one is still read, so it is not taken for a command.
        {"99999999999\r1\r", range},
        {"1\r2147483648\r", range},
        {"-2147483649 0\r", range},
        {"0\r7 8\r", "\r\n0 + 7 = 7\r\n"},  // the rest of the line is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.keys));
        Conversation s = converse(*board, typed("sum\r"), asked);
        ASSERT_TRUE(s.done()) << show(s.sent);
        s = converse(*board, typed(c.keys), kPrompt);
        ASSERT_TRUE(s.done()) << show(s.sent);
        EXPECT_EQ(show(s.sent), show(c.reply + kPrompt)) << "scanf input is not echoed";
    }
}

TEST_F(ConsoleApp, PrintfCalledByNameReachesTheConsole) {
    // At the prompt, the application waits in its line reader; printf is
    // called from there like from any other code of the image.
    const uint32_t fmt = place(*board, kScratch, "%d|%5s|%x\n");
    const uint32_t text = place(*board, kScratch + 0x40, "ok");
    const CallResult r = call(*board, "printf", {fmt, static_cast<uint32_t>(-42), text, 0xBEEF});
    ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
    EXPECT_EQ(show(r.sent), show("-42|   ok|beef\r\n"));
    EXPECT_EQ(r.r0, 15u) << "printf counts the characters of its text, LF as one";
    // The application goes on as before.
    EXPECT_EQ(command("dec 5\r"), "hex 0x00000005  dec        5  printf 5\r\n");
}

}  // namespace
