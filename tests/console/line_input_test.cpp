// Line input and keyword matching of the console library on the real image:
// receive_line and receive_line_echo with scripted keys (line endings, long
// lines that must never run past the 255-byte line_buffer), and scan_line's
// three results with the cursor it leaves in line_buffer_ptr.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_rig.h"
#include "support/firmware.h"

namespace {

using namespace test::console;

constexpr uint32_t kLineSize = 255;
constexpr uint32_t kLineMax = 254;  // characters kept; one byte for the NUL
constexpr uint8_t kNextKey = 'Z';
const std::string kEsc = "\x1B";

class ConsoleLines : public LineBufferTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
        EXPECT_TRUE(board->engine().faults().empty());
    }
    // The bytes of line_buffer as a string, all 255 of them.
    std::string buffer() {
        const auto b = board->read_bytes(line, kLineSize);
        return std::string(b.begin(), b.end());
    }
    void fill_buffer(const std::string& bytes) {
        board->write_bytes(line, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    uint32_t cursor_offset() { return board->read32(cursor) - line; }
    // Calls a reader with `keys` then kNextKey typed, checks that it took
    // exactly `reads` keys, that the next key is still there for getch and
    // that nothing in RAM outside the line, its cursor, the stack and
    // `also` changed.
    CallResult read_line(const std::string& routine, std::vector<uint32_t> args,
                         std::vector<Key> keys, size_t reads, std::vector<Range> also = {}) {
        keys.push_back(Key{kNextKey});
        const auto before = ram(*board);
        const CallResult r = call(*board, routine, args, keys);
        EXPECT_TRUE(r.returned) << routine << ": " << sim::describe(r.outcome);
        EXPECT_EQ(r.rdr_reads, reads) << routine << " read the wrong number of keys";
        std::vector<Range> allowed = {{line, line + kLineSize}, {cursor, cursor + 4}, stack};
        allowed.insert(allowed.end(), also.begin(), also.end());
        EXPECT_EQ(ram_changes_outside(before, ram(*board), allowed, *board), "");
        const std::vector<Key> rest(keys.begin() + static_cast<long>(r.keys_fed), keys.end());
        const CallResult next = call(*board, "getch", {}, rest);
        EXPECT_EQ(next.r0, kNextKey) << "the key typed after the line is gone";
        return r;
    }
};

struct LineCase {
    const char* what;
    std::vector<Key> keys;
    std::string stored;  // the line, without its NUL
    size_t reads;
};

TEST_F(ConsoleLines, ReceiveLineEndsOnCrOrLfWithoutEcho) {
    const std::string nul(1, '\0');
    const LineCase cases[] = {
        {"CR ends the line", typed("help\r"), "help", 5},
        {"LF ends the line", typed("help\n"), "help", 5},
        {"ESC and backspace are stored",
         typed("a" + kEsc +
               "b\x08"
               "c\r"),
         "a\x1B"
         "b\x08"
         "c",
         6},
        {"CR first: an empty line", typed("\r"), "", 1},
        {"LF first: an empty line", typed("\n"), "", 1},
        // The error reads as 0 and is stored; the byte stays in the receiver
        // and is read (and stored) next.
        {"framing error", typed("a") + std::vector<Key>{framing('x')} + typed("b\r"),
         "a" + nul + "xb", 4},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        fill_buffer(std::string(kLineSize, '#'));  // the reader does not clear it first
        const CallResult r = read_line("receive_line", {}, c.keys, c.reads);
        EXPECT_EQ(r.sent, "") << "receive_line echoes nothing";
        const std::string want =
            c.stored + '\0' + std::string(kLineSize - c.stored.size() - 1, '#');
        EXPECT_EQ(show(buffer()), show(want));
        EXPECT_EQ(cursor_offset(), c.stored.size()) << "line_buffer_ptr is not at the NUL";
    }
}

TEST_F(ConsoleLines, ReceiveLineEchoEndsOnCrOrEscAndEchoesEverything) {
    const LineCase cases[] = {
        {"ESC ends the line and is kept out of it", typed("ab" + kEsc), "ab", 3},
        {"CR ends the line", typed("set 12\r"), "set 12", 7},
        {"CR first: an empty line", typed("\r"), "", 1},
        {"LF is an ordinary character", typed("\n\r"), "\n", 2},
        {"backspace is stored", typed("ab\x08\r"), "ab\x08", 4},
    };
    const uint32_t cnt = kScratch;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        fill_buffer(std::string(kLineSize, '#'));  // this reader clears it first
        board->write32(cnt, 0xEEEEEEEE);
        std::string typed_text;
        for (const Key& k : c.keys) typed_text.push_back(static_cast<char>(k.byte));
        const CallResult r =
            read_line("receive_line_echo", {cnt}, c.keys, c.reads, {{cnt, cnt + 4}});
        EXPECT_EQ(show(r.sent), show(typed_text)) << "not every key echoed as typed";
        EXPECT_EQ(r.r0, line) << "does not return line_buffer";
        EXPECT_EQ(show(buffer()), show(c.stored + std::string(kLineSize - c.stored.size(), '\0')));
        EXPECT_EQ(cursor_offset(), c.stored.size());
        EXPECT_EQ(board->read32(cnt), c.stored.size());
    }
}

TEST_F(ConsoleLines, ReceiveLineEchoWithoutCount) {
    const CallResult r = read_line("receive_line_echo", {0}, typed("ok\r"), 3);
    EXPECT_EQ(r.sent, "ok\r");
    EXPECT_EQ(c_string(*board, line), "ok");
}

// Longer lines than the buffer holds: the first 254 characters are kept,
// the rest is read to the end of the line and dropped; nothing after the
// buffer (the heap, the stack) is touched. The RAM check of read_line covers
// everything outside the line; the heap gets a pattern to make that visible.
TEST_F(ConsoleLines, LongLinesStopAtTheEndOfTheBuffer) {
    const uint32_t heap = board->symbol("_heap");
    ASSERT_EQ(heap, line + kLineSize + 1) << "the heap no longer follows the line buffer";
    board->write_bytes(heap, std::vector<uint8_t>(16, 0x5A));
    const uint32_t cnt = kScratch;
    std::string text;
    for (unsigned i = 0; i < 300; ++i) text.push_back(static_cast<char>('!' + i % 90));
    for (uint32_t length : {kLineMax - 1, kLineMax, kLineMax + 1, 300u}) {
        SCOPED_TRACE("line of " + std::to_string(length));
        const std::string typed_line = text.substr(0, length);
        const std::string kept = typed_line.substr(0, kLineMax);
        for (const char* reader : {"receive_line", "receive_line_echo"}) {
            SCOPED_TRACE(reader);
            const bool echo = std::string(reader) == "receive_line_echo";
            fill_buffer(std::string(kLineSize, '#'));
            const CallResult r =
                read_line(reader, {cnt}, typed(typed_line + "\r"), length + 1, {{cnt, cnt + 4}});
            // receive_line_echo clears the buffer first, receive_line does not.
            const char rest = echo ? '\0' : '#';
            EXPECT_EQ(show(buffer()),
                      show(kept + '\0' + std::string(kLineSize - kept.size() - 1, rest)));
            EXPECT_EQ(cursor_offset(), kept.size());
            if (echo) {
                EXPECT_EQ(r.sent, typed_line + "\r") << "the dropped characters are still echoed";
                EXPECT_EQ(board->read32(cnt), kept.size());
            }
            EXPECT_EQ(board->read_bytes(heap, 16), std::vector<uint8_t>(16, 0x5A));
        }
    }
}

struct ScanCase {
    std::string keyword;
    int result;
    uint32_t cursor;  // offset in line_buffer
};

TEST_F(ConsoleLines, ScanLineResultAndCursor) {
    const ScanCase cases[] = {
        {"set", 1, 3},     // a prefix: the cursor at the blank before the argument
        {"set 12", 0, 6},  // equal: the cursor at the line's NUL
        {"get", 2, 0},     // no match: the cursor at the first difference
        {"", 1, 0},        // the empty keyword is a prefix of every line
        {"se", 1, 2},     {"sex", 2, 2}, {"set 123", 2, 6},  // longer than the line
        {"SET", 2, 0},                                       // the match is exact, case included
    };
    fill_buffer(std::string("set 12") + std::string(kLineSize - 6, '\0'));
    for (const ScanCase& c : cases) {
        SCOPED_TRACE("keyword \"" + c.keyword + "\"");
        const uint32_t key = place(*board, kScratch, c.keyword);
        const auto before = ram(*board);
        const CallResult r = call(*board, "scan_line", {key});
        ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
        EXPECT_EQ(static_cast<int>(r.r0), c.result);
        EXPECT_EQ(cursor_offset(), c.cursor);
        // Only the cursor moves: the line is not written.
        EXPECT_EQ(ram_changes_outside(before, ram(*board), {{cursor, cursor + 4}, stack}, *board),
                  "");
    }
}

TEST_F(ConsoleLines, ScanLineStopsAtTheEndOfAFullBuffer) {
    // A buffer filled to the last byte without a NUL (only an application
    // can do that) is compared no further than its end, though the bytes
    // behind it would match on.
    fill_buffer(std::string(kLineSize, 'a'));
    board->write_bytes(line + kLineSize, {'a', 0});
    const std::string longer(kLineSize + 1, 'a');
    const CallResult r = call(*board, "scan_line", {place(*board, kScratch, longer)});
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.r0, 2u);
    EXPECT_EQ(cursor_offset(), kLineSize);
    const CallResult whole = call(*board, "scan_line", {place(*board, kScratch, longer.substr(1))});
    EXPECT_EQ(whole.r0, 1u) << "a keyword as long as the buffer is a prefix";
    EXPECT_EQ(cursor_offset(), kLineSize);
}

TEST_F(ConsoleLines, ScanLineAfterAnEchoedRead) {
    read_line("receive_line_echo", {0}, typed("led 200\r"), 8);
    const CallResult r = call(*board, "scan_line", {place(*board, kScratch, "led")});
    EXPECT_EQ(r.r0, 1u);
    EXPECT_EQ(c_string(*board, board->read32(cursor)), " 200");
}

}  // namespace
