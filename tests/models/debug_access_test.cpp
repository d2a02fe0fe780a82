// The debugger's entry to the board's memory (Bus::debug_read/debug_write):
// it sees every region the memory map has, the same values a CPU load would
// read, and looking never changes the board: no log entry, no bus error, and
// a register that a read clears stays as it was.
#include <gtest/gtest.h>

#include <vector>

#include "models/io_helpers.h"
#include "support/serial_status.h"
#include "support/testers.h"

namespace {

using test::io::load;
using test::io::store;

constexpr uint32_t kUart0 = 0x40038000, kSsr = kUart0 + 0x5, kData = kUart0 + 0x8;
constexpr uint32_t kPdor0 = 0x40033400;
constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014, kCpuId = 0xE000ED00;

// The bit-band alias word of bit `bit` of the byte at `addr`.
constexpr uint32_t alias(uint32_t addr, unsigned bit) { return 0x42000000 + (addr - 0x40000000) * 32 + bit * 4; }

class DebugAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // Past the board's set-up (the serial channel open), before the banner.
        board = test::make_board();
        EXPECT_TRUE(board->run_until_symbol("LedPwm_SetDuty", 1.0).reached());
        test::park_cpu(*board);
    }
    std::vector<uint8_t> peek(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n, 0xEE);
        out.resize(board->bus().debug_read(addr, out.data(), n));
        return out;
    }
    uint32_t peek_value(uint32_t addr, unsigned bytes) {
        const std::vector<uint8_t> b = peek(addr, bytes);
        EXPECT_EQ(b.size(), bytes) << std::hex << addr;
        uint32_t v = 0;
        for (size_t i = 0; i < b.size(); ++i) v |= uint32_t(b[i]) << (8 * i);
        return v;
    }
    bool poke(uint32_t addr, std::vector<uint8_t> bytes, std::string* error) {
        return board->bus().debug_write(addr, bytes.data(), bytes.size(), error);
    }
    std::unique_ptr<sim::Board> board;
};

struct Place {
    const char* name;
    uint32_t addr;
    unsigned bits;
};

// Each region of the memory map reads as the CPU reads it.
TEST_F(DebugAccess, EveryRegionReadsAsTheCpuReadsIt) {
    const Place places[] = {
        {"flash: the image's initial stack pointer", 0x4000, 32},
        {"RAM: SystemCoreClock", board->symbol("SystemCoreClock"), 32},
        {"peripheral: the serial status", kSsr, 8},
        {"peripheral: a timer's duty register", 0x400250C4, 16},
        {"system control space: CPUID", kCpuId, 32},
        {"alias: the serial transmitter's empty flag", alias(kSsr, 1), 32},
        {"alias: the serial receiver's full flag", alias(kSsr, 2), 32},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        board->bus().clear_log();
        const uint32_t seen = peek_value(p.addr, p.bits / 8);
        EXPECT_TRUE(board->bus().log().empty()) << "a debug read was logged as a CPU access";
        EXPECT_EQ(seen, load(*board, p.bits, p.addr));
    }
    EXPECT_EQ(peek_value(kCpuId, 4), 0x410CC601u);
    EXPECT_EQ(peek_value(alias(kSsr, 1), 4), 1u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

// Where nothing answers a read stops, and only there.
TEST_F(DebugAccess, ReadsStopWhereNothingAnswers) {
    const struct {
        const char* name;
        uint32_t addr;
        size_t n, readable;
    } cases[] = {
        {"between flash and RAM", 0x30000000, 4, 0},
        {"across the end of RAM", sim::Board::kRamBase + sim::Board::kRamSize - 2, 8, 2},
        {"a page of the peripheral window that no model claims", 0x400FF000, 4, 0},
        {"the alias of that page", alias(0x400FF000, 0), 4, 0},
        {"from a model's last bytes into an unclaimed page", 0x400383FE, 4, 2},
        {"at the top of the address space", 0xFFFFFFFE, 4, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(peek(c.addr, c.n).size(), c.readable) << c.name;
    // A gap between a model's registers reads as zero; so does a write-only one.
    EXPECT_EQ(peek_value(kUart0 + 0x2, 2), 0u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

// The receive register's read empties it for the CPU, not for a debugger;
// likewise SysTick's COUNTFLAG.
TEST_F(DebugAccess, ReadsThatClearLeaveTheFlagForTheFirmware) {
    board->uart(0).receive_text("A");
    board->run_for(0.001);
    ASSERT_TRUE(board->uart(0).status() & test::ssr::kRdrf);
    EXPECT_EQ(peek_value(kData, 2), 'A');
    EXPECT_EQ(peek_value(kData, 2), 'A');
    EXPECT_EQ(peek_value(alias(kSsr, 2), 4), 1u);
    EXPECT_TRUE(board->uart(0).status() & test::ssr::kRdrf) << "a debug read took the byte";
    EXPECT_EQ(load(*board, 16, kData), 'A');
    EXPECT_EQ(peek_value(alias(kSsr, 2), 4), 0u) << "the CPU's read took the byte";

    store(*board, 32, kSystRvr, 99);
    store(*board, 32, kSystCsr, 1);  // counting, no interrupt
    board->run_for(0.0001);
    constexpr uint32_t kCountFlag = 1u << 16;
    EXPECT_TRUE(peek_value(kSystCsr, 4) & kCountFlag);
    EXPECT_TRUE(peek_value(kSystCsr, 4) & kCountFlag) << "the debug read cleared COUNTFLAG";
    EXPECT_TRUE(load(*board, 32, kSystCsr) & kCountFlag);
    EXPECT_FALSE(peek_value(kSystCsr, 4) & kCountFlag) << "the CPU's read clears it";
}

TEST_F(DebugAccess, WritesReachMemoryAndRegisters) {
    std::string error;
    const uint32_t clock = board->symbol("SystemCoreClock");
    ASSERT_TRUE(poke(clock, {0x78, 0x56, 0x34, 0x12}, &error)) << error;
    EXPECT_EQ(load(*board, 32, clock), 0x12345678u);

    store(*board, 32, kPdor0, 0x1);
    ASSERT_TRUE(poke(alias(kPdor0, 3), {1, 0, 0, 0}, &error)) << error;
    EXPECT_EQ(load(*board, 32, kPdor0), 0x9u) << "one bit set through the alias, the others kept";
    ASSERT_TRUE(poke(kPdor0, {0x20, 0, 0, 0}, &error)) << error;
    EXPECT_EQ(load(*board, 32, kPdor0), 0x20u);

    const struct {
        const char* name;
        uint32_t addr;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"a read-only register", kCpuId, {0, 0, 0, 0}},
        {"a register written across its alignment", kPdor0 + 1, {0, 0}},
        {"more than one register at once", kPdor0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"an address nothing answers for", 0x30000000, {0}},
        {"an alias word off its alignment", alias(kPdor0, 3) + 1, {1}},
    };
    for (const auto& r : refused) {
        error.clear();
        EXPECT_FALSE(poke(r.addr, r.bytes, &error)) << r.name;
        EXPECT_FALSE(error.empty()) << r.name;
    }
    EXPECT_EQ(load(*board, 32, kPdor0), 0x20u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

}  // namespace
