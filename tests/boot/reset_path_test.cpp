// From reset to main: SystemInit's exact register accesses, the RAM
// initialisation of __main and the state main starts with.
#include <gtest/gtest.h>

#include "support/firmware.h"

namespace {

using sim::Board;
using test::Expect;
using test::R;
using test::W;

// A wait loop polls the same registers over and over; its exact count
// depends on the models' stabilisation times. Collapse each run of a
// repeated access (or of a repeated pair of accesses) into one.
std::vector<sim::BusAccess> collapse_polls(std::vector<sim::BusAccess> log) {
    auto same = [](const sim::BusAccess& a, const sim::BusAccess& b) {
        return a.write == b.write && a.size == b.size && a.addr == b.addr && a.value == b.value;
    };
    std::vector<sim::BusAccess> out;
    for (const sim::BusAccess& a : log) {
        if (!out.empty() && !a.write && same(out.back(), a)) continue;
        out.push_back(a);
        const size_t n = out.size();
        if (n >= 4 && !out[n - 1].write && !out[n - 2].write && same(out[n - 1], out[n - 3]) &&
            same(out[n - 2], out[n - 4]))
            out.resize(n - 2);
    }
    return out;
}

std::vector<Expect> clock_and_watchdog_setup() {
    return {
        {W, 32, 0x40011C00, 0x1ACCE551}, {W, 32, 0x40011C00, 0xE5331AAE}, {W, 8, 0x40011008, 0x00},
        {W, 8, 0x40010010, 0x00},        {W, 8, 0x40010014, 0x00},        {W, 8, 0x40010018, 0x80},
        {W, 8, 0x40010020, 0x83},        {W, 8, 0x40010030, 0x5C},
        // main oscillator on, wait for it
        {R, 8, 0x40010000, 0x00}, {W, 8, 0x40010000, 0x02}, {R, 8, 0x40010004, 0x00}, {R, 8, 0x40010004, 0x02},
        // PLL: K = 0, M = 1, N = 9; on, wait for lock
        {W, 8, 0x40010034, 0x00}, {W, 8, 0x40010038, 0x01}, {W, 8, 0x4001003C, 0x09},
        {R, 8, 0x40010000, 0x02}, {W, 8, 0x40010000, 0x12}, {R, 8, 0x40010004, 0x02}, {R, 8, 0x40010004, 0x12},
        // master clock to the PLL, wait until it is in use
        {R, 8, 0x40010000, 0x12}, {W, 8, 0x40010000, 0x52},
        {R, 8, 0x40010000, 0x52}, {R, 8, 0x40010004, 0x12},
        {R, 8, 0x40010000, 0x52}, {R, 8, 0x40010004, 0x52},
    };
}

struct TrimCase {
    const char* name;
    uint32_t word;
    bool copied;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class SystemInitAccesses : public ::testing::TestWithParam<TrimCase> {};

TEST_P(SystemInitAccesses, ExactOrderedAccesses) {
    const TrimCase& c = GetParam();
    sim::BoardOptions opt;
    opt.trimming_word = c.word;
    auto board = test::make_board(opt);
    ASSERT_TRUE(board->run_until_symbol("__main", 0.1).reached());

    std::vector<Expect> want = clock_and_watchdog_setup();
    want.push_back({R, 32, 0x40000100, c.word});
    if (c.copied) {
        want.insert(want.end(), {{W, 32, 0x4002E00C, 0x1ACCE554},
                                 {R, 32, 0x40000100, c.word},
                                 {W, 16, 0x4002E004, c.word & 0xFFFF},
                                 {R, 32, 0x40000100, c.word},
                                 {W, 8, 0x4002E008, (c.word >> 16) & 0xFF},
                                 {W, 32, 0x4002E00C, 0x00000000}});
    }
    EXPECT_TRUE(test::same_accesses(collapse_polls(board->bus().log()), want));
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());

    // The trimming registers hold the factory values only when they were copied,
    // and the lock is closed again either way.
    EXPECT_EQ(board->trimming().reg("MCR_FTRM")->value, c.copied ? (c.word & 0xFFFF) : 0u);
    EXPECT_EQ(board->trimming().reg("MCR_TTRM")->value, c.copied ? ((c.word >> 16) & 0xFF) : 0u);
    EXPECT_FALSE(board->trimming().unlocked());
    EXPECT_EQ(board->trimming().refused_writes(), 0u);

    // The core now runs at 40 MHz from the PLL and the watchdog is stopped.
    EXPECT_EQ(board->clock().source_in_use(), 2u);
    EXPECT_DOUBLE_EQ(board->timebase().core_hz(), 40e6);
    EXPECT_FALSE(board->watchdog().running());
}

INSTANTIATE_TEST_SUITE_P(Trimming, SystemInitAccesses,
                         ::testing::Values(TrimCase{"NoneStored", 0xFFFFFFFF, false},
                                           TrimCase{"Low10BitsAllOnes", 0x12345FFF, false},
                                           TrimCase{"Low10Bits0x3FE", 0x00A713FE, true},
                                           TrimCase{"Zero", 0x00000000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResetPath, MainStartsWithInitialisedRamAndAFullStack) {
    auto board = test::board_at_main();
    const uint32_t sp_top = board->symbol("__initial_sp");
    EXPECT_EQ(board->engine().reg(sim::Reg::SP), sp_top);
    EXPECT_EQ(board->engine().reg(sim::Reg::PC), board->symbol("main"));

    // Initialised statics hold their values, whatever SystemInit left in them.
    EXPECT_EQ(board->read32(board->symbol("SystemCoreClock")), 40000000u);
    EXPECT_EQ(board->read8(board->symbol("u8IoRegisterRead")), 0u);
    const uint32_t uart_base = board->symbol("UART_BASE");
    const uint32_t want_base[8] = {0x40038000, 0x40038100, 0, 0x40038300, 0, 0, 0, 0};
    for (unsigned ch = 0; ch < 8; ++ch) EXPECT_EQ(board->read32(uart_base + 4 * ch), want_base[ch]) << "channel " << ch;

    // The data image in flash was copied word for word ...
    const uint32_t data = board->symbol("__data_start");
    const uint32_t data_end = board->symbol("__data_end");
    EXPECT_EQ(data, Board::kRamBase);
    EXPECT_EQ(board->read_bytes(data, data_end - data),
              board->read_bytes(board->symbol("__data_load"), data_end - data));
    // ... and everything above it up to the stack top is zero, although RAM
    // powered on with a non-zero pattern.
    ASSERT_NE(board->options().ram_fill, 0u);
    const std::vector<uint8_t> rest = board->read_bytes(data_end, sp_top - data_end);
    size_t nonzero = 0;
    for (uint8_t b : rest) nonzero += b != 0;
    EXPECT_EQ(nonzero, 0u) << "bytes left non-zero between __data_end and __initial_sp";
    // RAM above the stack top is not the image's: it keeps the power-on pattern.
    EXPECT_EQ(board->read32(sp_top), board->options().ram_fill);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST(ResetPath, SystemInitWritesTheClockVariableBeforeRamInitialisation) {
    // u8IoRegisterRead is written by SystemInit on a RAM that is not yet
    // initialised; at __main it holds the clock select bits it read.
    auto board = test::make_board();
    ASSERT_TRUE(board->run_until_symbol("__main", 0.1).reached());
    EXPECT_EQ(board->read8(board->symbol("u8IoRegisterRead")), 0x40u);
    ASSERT_TRUE(board->run_until_symbol("main", 0.1).reached());
    EXPECT_EQ(board->read8(board->symbol("u8IoRegisterRead")), 0u);
}

TEST(ResetPath, MainRuntimeEntryUsesNoStack) {
    // __main initialises the RAM the stack lives in, so it must keep nothing
    // there: none of its instructions may address memory through SP, push,
    // pop or call. Walk its code as the CPU would decode it.
    auto board = test::make_board();
    const sim::Symbol m = *board->find_symbol("__main");
    ASSERT_GT(m.size, 0u);
    // Literal-pool words sit after the final branch to main.
    bool sp_set = false;
    for (uint32_t pc = m.value; pc < m.value + m.size; pc += 2) {
        const uint16_t hw = board->read16(pc);
        SCOPED_TRACE(::testing::Message() << "at 0x" << std::hex << pc << ": 0x" << hw);
        EXPECT_NE(hw & 0xFE00, 0xB400) << "push";
        EXPECT_NE(hw & 0xFE00, 0xBC00) << "pop";
        EXPECT_NE(hw & 0xF000, 0x9000) << "SP-relative load/store";
        EXPECT_NE(hw & 0xF800, 0xF000) << "bl";
        EXPECT_NE(hw & 0xFF87, 0x4780) << "blx";
        if ((hw & 0xFF87) == 0x4685) sp_set = true;  // mov sp, rN
        if ((hw & 0xFF80) == 0x4700) break;          // bx: the jump to main ends the code
    }
    EXPECT_TRUE(sp_set) << "__main does not reload the stack pointer";
}

}  // namespace
