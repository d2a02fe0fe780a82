// The C library's stream and heap hooks on the real image: __write and
// __read on the default serial channel (line-end conversion, receive
// errors, which streams exist, no register touched for a size of 0),
// __close, and sbrk on the 16-byte heap.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/console_rig.h"
#include "support/firmware.h"
#include "support/serial_status.h"

namespace {

using namespace test::console;

// Results are compared as the raw 32-bit value of r0, so negative returns are written here in
// two's complement.
constexpr uint32_t kFail = 0xFFFFFFFF;       // -1
// Differs from kFail, so a receive error on a connected stream can be told from a stream that
// cannot be read at all.
constexpr uint32_t kReadError = 0xFFFFFFFE;  // UART_READ_ERROR, -2
constexpr uint32_t kPeripherals = 0x40000000,
                   kPeripheralsEnd = 0x44000000;  // with the alias region

// Gives each test its own board, so nothing carries over between tests, while the calls inside one
// test share RAM, receiver state and the bus log. TearDown adds a check to every test: a bus error
// or core fault fails it even when the returned values were right.
class ConsoleHooks : public ::testing::Test {
protected:
    void SetUp() override {
        board = console_board();
        // The called code may use its stack freely, so this range is excluded from the RAM
        // comparisons.
        stack = {board->symbol("__stack_limit"), board->symbol("__initial_sp")};
    }
    void TearDown() override {
        EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
        EXPECT_TRUE(board->engine().faults().empty());
    }
    // Looks at the whole bus log since it was last cleared. Tests that set up the receiver first
    // clear the log afterwards; the close and sbrk tests do not, so they rely on the new board's
    // log holding no peripheral access.
    std::vector<sim::BusAccess> register_accesses() {
        return test::accesses_in(board->bus(), kPeripherals, kPeripheralsEnd);
    }
    std::unique_ptr<sim::Board> board;
    Range stack{};
};

struct WriteCase {
    const char* what;
    int fileno;
    std::string data;
    std::string sent;
    // Counts bytes taken from data, not bytes on the line: "a\nb" sends four bytes but returns 3.
    uint32_t result;
};

TEST_F(ConsoleHooks, WriteSendsStreamsZeroAndOneWithCrBeforeLf) {
    const uint32_t tbuf = board->symbol("tbuf");
    const WriteCase cases[] = {
        {"LF goes out as CR LF, counted once", 1, "a\nb", "a\r\nb", 3},
        {"a CR is sent unchanged", 1, "\r\n", "\r\r\n", 2},
        {"stream 0 writes too", 0, "x", "x", 1},
        {"NUL and 0xFF are plain bytes", 1, std::string("\0\xFF", 2), std::string("\0\xFF", 2), 2},
        {"standard error is not connected", 2, "abc", "", kFail},
        {"no stream 3", 3, "abc", "", kFail},
        {"no stream -1", -1, "abc", "", kFail},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // No case ends in '#', so a refused stream that still wrote tbuf, or a value left by the
        // previous case, shows up below.
        board->write8(tbuf, '#');
        const uint32_t buf = place(*board, kScratch, c.data, false);
        // Taken after tbuf and the buffer are filled, so the test's own writes do not count as
        // changes.
        const auto before = ram(*board);
        const CallResult r =
            call(*board, "__write",
                 {static_cast<uint32_t>(c.fileno), buf, static_cast<uint32_t>(c.data.size())});
        ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
        EXPECT_EQ(show(r.sent), show(c.sent));
        EXPECT_EQ(r.r0, c.result);
        // tbuf keeps the last byte sent.
        const uint8_t last = c.sent.empty() ? '#' : static_cast<uint8_t>(c.data.back());
        EXPECT_EQ(board->read8(tbuf), last);
        // The source buffer is not among the permitted ranges, so a hook that converted line ends
        // in place would fail here.
        EXPECT_EQ(ram_changes_outside(before, ram(*board), {{tbuf, tbuf + 1}, stack}, *board), "");
    }
}

TEST_F(ConsoleHooks, SizeZeroReturnsAtOnceAndTouchesNoRegister) {
    const uint32_t buf = place(*board, kScratch, "abc", false);
    // A byte is waiting: a read that looked would see it.
    preload(*board, typed("q"));
    // Must follow the buffer and receiver setup, so that the log holds just what the two hooks do.
    board->bus().clear_log();
    for (const char* hook : {"__write", "__read"}) {
        SCOPED_TRACE(hook);
        // Both hooks get a stream they serve. __read on stream 1 returns 0 for other sizes too, so
        // it would not show that the size was the reason.
        const CallResult r = call(*board, hook, {std::string(hook) == "__write" ? 1u : 0u, buf, 0});
        ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
        EXPECT_EQ(r.r0, 0u);
        EXPECT_EQ(r.sent, "");
        EXPECT_TRUE(register_accesses().empty()) << "a register was accessed";
    }
    EXPECT_EQ(bytes_at(*board, buf, 3), "abc");
}

struct ReadCase {
    const char* what;
    unsigned size;
    std::vector<Key> keys;
    std::string stored;
    uint32_t result;
    // Expected reads of the receive data register, one per stored byte in each case. Reading one
    // byte ahead would take a key that belongs to the next caller.
    size_t reads;
    uint8_t next = 'Z';  // what getch reads afterwards: 'Z' is typed after every case
};

TEST_F(ConsoleHooks, ReadStoresUpToSizeOrTheLineEnd) {
    const ReadCase cases[] = {
        {"CR is stored as LF and ends the read", 10, typed("hi\r"), "hi\n", 3, 3},
        {"a full buffer ends the read, the l stays", 2, typed("hel"), "he", 2, 2, 'l'},
        {"LF is an ordinary byte", 3, typed("a\nb"), "a\nb", 3, 3},
        {"CR first", 4, typed("\r"), "\n", 1, 1},
        {"CR as the last byte that fits", 2, typed("a\r"), "a\n", 2, 2},
        // Unlike getch, a framing error does not stop __read: the byte is
        // delivered.
        {"framing error passes", 5, std::vector<Key>{framing('x')} + typed("y\r"), "xy\n", 3, 3},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Longer than the largest size used, 10, and refilled for each case so that old input
        // cannot pass for new.
        const uint32_t buf = place(*board, kScratch, std::string(16, '#'), false);
        const auto before = ram(*board);
        std::vector<Key> keys = c.keys;
        keys.push_back(Key{'Z'});
        const CallResult r = call(*board, "__read", {0, buf, c.size}, keys);
        ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
        EXPECT_EQ(r.r0, c.result);
        EXPECT_EQ(r.sent, "") << "__read echoes nothing";
        EXPECT_EQ(r.rdr_reads, c.reads);
        EXPECT_EQ(show(bytes_at(*board, buf, c.stored.size())), show(c.stored));
        // Changes are allowed up to the requested size; a terminator written after a full buffer,
        // such as a third byte after "he", would be reported.
        EXPECT_EQ(ram_changes_outside(before, ram(*board), {{buf, buf + c.size}, stack}, *board),
                  "");
        // The key after the input is still there.
        const std::vector<Key> rest(keys.begin() + static_cast<long>(r.keys_fed), keys.end());
        // Keys not yet fed are passed on, and a key already in the receiver stays there, so getch
        // returns the first one __read left: 'l' after "hel" with size 2, otherwise 'Z'.
        EXPECT_EQ(call(*board, "getch", {}, rest).r0, c.next);
    }
}

TEST_F(ConsoleHooks, ReadOfOtherStreams) {
    const uint32_t buf = place(*board, kScratch, "####", false);
    preload(*board, typed("q"));  // a waiting byte that must stay unread
    board->bus().clear_log();
    const struct {
        int fileno;
        uint32_t result;
    } cases[] = {{1, 0}, {2, kFail}, {3, kFail}, {-1, kFail}};
    for (const auto& c : cases) {
        SCOPED_TRACE("stream " + std::to_string(c.fileno));
        // Size 4 exceeds the one waiting byte, so a hook that wrongly read the channel would take
        // the "q" and then wait for more instead of returning.
        const CallResult r = call(*board, "__read", {static_cast<uint32_t>(c.fileno), buf, 4});
        ASSERT_TRUE(r.returned) << "waited: " << sim::describe(r.outcome);
        EXPECT_EQ(r.r0, c.result);
    }
    EXPECT_TRUE(register_accesses().empty());
    EXPECT_EQ(bytes_at(*board, buf, 4), "####");
}

TEST_F(ConsoleHooks, ReadReportsOverrunAndParityErrorsUntilTheFlagsAreCleared) {
    sim::MfsUart& u = uart(*board);
    const uint32_t buf = place(*board, kScratch, "####", false);

    // Overrun: "1" waits in the receiver, "2" was lost.
    preload(*board, typed("12"));
    // The second attempt shows that the error persists: the first call neither consumed the
    // waiting byte nor cleared the flag, so retrying alone does not recover.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const CallResult r = call(*board, "__read", {0, buf, 4});
        ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
        EXPECT_EQ(r.r0, kReadError);
        EXPECT_EQ(r.rdr_reads, 0u) << "RDR read despite the error";
        EXPECT_NE(u.status() & test::ssr::kOre, 0) << "__read cleared the overrun flag";
        EXPECT_EQ(bytes_at(*board, buf, 4), "####");
    }
    // Uart_HasData clears the flags (and reports no data); then the waiting
    // byte is read.
    EXPECT_EQ(call(*board, "Uart_HasData", {0}).r0 & 0xFF, 0u);
    EXPECT_EQ(u.status() & test::ssr::kOre, 0);
    // The "1" survived the overrun and comes first, then the fed CR is stored as LF. That makes 2
    // bytes, and the lost "2" does not appear.
    CallResult r = call(*board, "__read", {0, buf, 2}, typed("\r"));
    EXPECT_EQ(r.r0, 2u);
    EXPECT_EQ(bytes_at(*board, buf, 4), "1\n##");

    // Parity error after a stored byte: the read stops and reports the
    // error; the byte already stored is not counted.
    place(*board, buf, "####", false);
    r = call(*board, "__read", {0, buf, 4}, typed("a") + std::vector<Key>{parity('b')});
    ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
    EXPECT_EQ(r.r0, kReadError);
    EXPECT_EQ(bytes_at(*board, buf, 4), "a###");
    EXPECT_NE(u.status() & test::ssr::kPe, 0);
}

// Closing stream 2 succeeds although reading and writing it fail. The INT_MAX and INT_MIN rows
// cover both ends of the signed range.
TEST_F(ConsoleHooks, CloseKnowsTheThreeStandardStreams) {
    const struct {
        int fileno;
        uint32_t result;
    } cases[] = {{0, 0},      {1, 0},           {2, 0},          {3, kFail},
                 {-1, kFail}, {INT_MAX, kFail}, {INT_MIN, kFail}};
    for (const auto& c : cases) {
        SCOPED_TRACE("stream " + std::to_string(c.fileno));
        EXPECT_EQ(call(*board, "__close", {static_cast<uint32_t>(c.fileno)}).r0, c.result);
    }
    EXPECT_TRUE(register_accesses().empty());
}

// The steps form one sequence: brk_siz carries over, so moving or removing a row changes what
// later rows expect. A successful call returns the old end of the heap, also when shrinking: -4 at
// 16 returns offset 16 and leaves 12. A refused call leaves brk_siz alone. With 16 in use, adding
// INT_MAX does not fit in a signed 32-bit int, so that row also covers overflow.
TEST_F(ConsoleHooks, SbrkHandsOutTheSixteenByteHeap) {
    const uint32_t heap = board->symbol("_heap");
    const uint32_t brk = board->symbol("brk_siz");
    const struct {
        int size;
        int block;  // offset of the block in the heap, or -1
        int32_t brk_after;
    } steps[] = {
        {-4, -1, 0},                                   // nothing to give back yet
        {17, -1, 0},                                   // more than the heap
        {8, 0, 8},         {8, 8, 16},   {1, -1, 16},  // full
        {0, 16, 16},                                   // the end of the heap
        {-4, 16, 12},                                  // give back
        {-12, 12, 0},      {-1, -1, 0},  {16, 0, 16},      {INT_MIN, -1, 16},
        {INT_MAX, -1, 16}, {-16, 16, 0}, {INT_MAX, -1, 0}, {INT_MIN, -1, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("sbrk(" + std::to_string(s.size) + ")");
        const auto before = ram(*board);
        const CallResult r = call(*board, "sbrk", {static_cast<uint32_t>(s.size)});
        ASSERT_TRUE(r.returned) << sim::describe(r.outcome);
        EXPECT_EQ(r.r0, s.block < 0 ? kFail : heap + static_cast<uint32_t>(s.block));
        EXPECT_EQ(static_cast<int32_t>(board->read32(brk)), s.brk_after);
        // Four bytes of brk_siz and the stack may change; the heap is not listed, so altering the
        // contents of a block while handing it out would be reported.
        EXPECT_EQ(ram_changes_outside(before, ram(*board), {{brk, brk + 4}, stack}, *board), "");
    }
    EXPECT_TRUE(register_accesses().empty());
}

}  // namespace
