// Register tables with named fields: what a write does to each kind of field,
// the notices for writes to reserved bits and to fields a model does not
// have (kept by the bus as warnings, the run goes on), which reads are
// declared stable until the next event, and that the shipped images touch
// nothing the board lacks.
#include <gtest/gtest.h>

#include "bus/register_block.h"
#include "models/io_helpers.h"
#include "support/testers.h"

namespace {

using sim::Access;
using test::io::load;
using test::io::store;

// One register with a field of every kind, on its own (no bus).
class OneRegister : public sim::RegisterBlock {
public:
    OneRegister() : RegisterBlock("block", "BLOCK", 0, 0x10) {
        r = &define("R", 0x0, 2, 0x00F0)
                 .bit("RW", 0, Access::ReadWrite)
                 .bit("RO", 1, Access::ReadOnly)
                 .bit("WO", 2, Access::WriteOnly)
                 .bit("W1C", 3, Access::WriteOneToClear)
                 .field("MODE", 8, 2, Access::ReadWrite)
                 .field("TAG", 10, 2, Access::Unimplemented)
                 .bit("W0C", 12, Access::WriteZeroToClear)
                 .pieces()
                 .writes([this](uint32_t v, uint32_t) { last_written = v; });
        // Bits 7:4 (reset value 1) and 15:13 (reset value 0) are covered by
        // no field: reserved.
        reset();
    }
    sim::Register* r;
    uint32_t last_written = 0;
};

TEST(RegisterFields, EachAccessKindOnAWrite) {
    struct Case {
        const char* what;
        uint32_t before, written, after;
        std::vector<std::string> notices;
    };
    const std::string tag = "write to block.R.TAG, which the model does not have: no effect on the board";
    auto reserved = [](unsigned b) {
        return "write to reserved bit " + std::to_string(b) + " of block.R (the chip has nothing there)";
    };
    const Case cases[] = {
        // RW and TAG stored, RO kept, WO never stored, W1C cleared by a 1, W0C
        // kept by a 1, reserved bits kept.
        {"all ones", 0x10FB, 0xFFFF, 0x1FF3, {reserved(13), reserved(14), reserved(15), tag}},
        // W1C kept by a 0, W0C cleared by it.
        {"all zeros", 0x10FB, 0x0000, 0x00FA, {reserved(4), reserved(5), reserved(6), reserved(7)}},
        {"reserved and TAG at their reset values", 0x0002, 0x00F1, 0x0003, {}},
        {"TAG changed from its reset value", 0x00F0, 0x04F0, 0x04F0, {tag}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneRegister b;
        b.r->value = c.before;
        std::string error;
        ASSERT_TRUE(b.write(0, 2, c.written, &error)) << error;
        EXPECT_EQ(b.r->value, c.after) << std::hex << b.r->value;
        EXPECT_EQ(b.last_written, c.written) << "the model's handler sees what the CPU wrote";
        EXPECT_EQ(b.take_notices(), c.notices);
    }
}

TEST(RegisterFields, APieceWriteTouchesOnlyItsBits) {
    OneRegister b;
    b.r->value = 0x00F0 | 0x0008 | 0x1000;  // both clear-on-write flags set
    std::string error;
    ASSERT_TRUE(b.write(1, 1, 0x0F, &error)) << error;  // the high byte only
    EXPECT_EQ(b.r->value, 0x0FF8u) << "W1C in the low byte untouched, W0C in the high one cleared by its 0";
    EXPECT_EQ(b.take_notices(),
              std::vector<std::string>{"write to block.R.TAG, which the model does not have: no effect on the board"});
    EXPECT_EQ(b.r->get("MODE"), 3u);
    EXPECT_EQ(b.r->get("TAG"), 3u);
    EXPECT_EQ(b.r->get("nothing"), 0u);
}

// Registers are found by offset through a table: one that overlaps another
// or reaches past the block is a mistake in the model, refused when declared.
TEST(RegisterFields, OverlappingOrOutsideRegistersAreRefused) {
    struct Block : sim::RegisterBlock {
        Block(uint32_t second, unsigned width) : RegisterBlock("block", "BLOCK", 0, 0x10) {
            define("A", 0x4, 4);
            define("B", second, width);
        }
    };
    EXPECT_NO_THROW(Block(0x8, 4));
    EXPECT_EQ(Block(0x8, 4).reg_at(0x6)->name, std::string("A")) << "a byte inside a register finds it";
    EXPECT_EQ(Block(0x8, 4).reg_at(0x3), nullptr);
    EXPECT_THROW(Block(0x6, 1), std::logic_error);  // inside A
    EXPECT_THROW(Block(0x2, 4), std::logic_error);  // runs into A
    EXPECT_THROW(Block(0xE, 4), std::logic_error);  // past the end
}

class ModelFields : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        test::park_cpu(*board);
        board->bus().clear_warnings();
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const sim::BusWarning& w : board->bus().warnings()) out.push_back(w.message);
        return out;
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(ModelFields, WritesToWhatTheBoardLacksAreWarningsNotErrors) {
    constexpr uint32_t kSmr = 0x40038000, kScr = 0x40038001, kSsr = 0x40038005, kEscr = 0x40038004, kBgr = 0x4003800C;
    store(*board, 16, kBgr, 347);
    store(*board, 8, kScr, 0x03);  // transmitter and receiver on
    EXPECT_TRUE(board->bus().warnings().empty());
    const uint32_t smr = load(*board, 8, kSmr);
    store(*board, 8, kSmr, smr | 0x10);  // WUCR: no sleep modes here
    EXPECT_EQ(load(*board, 8, kSmr), smr | 0x10) << "an unmodelled field still reads back";
    store(*board, 8, kSsr, 0x40);   // reserved bit 6
    store(*board, 8, kSsr, 0x40);   // again: counted, not repeated
    store(*board, 8, kEscr, 0x80);  // FLWEN: no flow-control lines
    store(*board, 8, kEscr, 0x00);  // back to the reset value: nothing to say
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "write to serial channel 0.SMR.WUCR, which the model does not have: no effect on the board",
                  "write to reserved bit 6 of serial channel 0.SSR (the chip has nothing there)",
                  "write to serial channel 0.ESCR.FLWEN, which the model does not have: no effect on the board",
              }));
    ASSERT_EQ(board->bus().warnings().size(), 3u);
    EXPECT_EQ(board->bus().warnings()[1].count, 2u);
    EXPECT_EQ(board->bus().warnings()[1].first.addr, kSsr);
    EXPECT_EQ(board->bus().warnings()[1].first.value, 0x40u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
    // The channel still works.
    board->uart(0).clear_sent();
    store(*board, 16, 0x40038008, 'k');
    board->run_for(0.001);
    EXPECT_EQ(board->uart(0).sent_text(), "k");
}

TEST_F(ModelFields, StableReadsAreDeclared) {
    // Only registers declared stable until the next event can be peeked (read
    // ahead without effect), which is what lets a core skip a polling loop.
    struct Case {
        uint32_t addr;
        unsigned size;
        bool stable;
        const char* why;
    };
    const Case cases[] = {
        {0x40038005, 1, true, "serial status: moves with the frame events"},
        {0x40038008, 2, false, "serial data: reading it clears RDRF"},
        {0x40010000, 1, true, "clock control: changes with writes only"},
        {0x40010004, 1, true, "clock status: moves with the oscillator, PLL and switch events"},
        {0x40025088, 2, false, "timer counter: counts with time"},
        {0x40025090, 1, false, "timer requests: raised with time"},
        {0x40011C00, 4, true, "watchdog lock: its state moves with writes only"},
        {0x40038004, 4, false, "a read of the wrong width"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        sim::Peripheral* p = board->bus().find(c.addr);
        ASSERT_NE(p, nullptr);
        uint32_t v = 0;
        EXPECT_EQ(p->peek(c.addr - p->base(), c.size, &v), c.stable);
    }
    uint32_t ssr = 0;
    ASSERT_TRUE(board->bus().find(0x40038005)->peek(5, 1, &ssr));
    EXPECT_EQ(ssr, load(*board, 8, 0x40038005)) << "a peek reads what the CPU reads";
}

// The shipped images ask for nothing the board does not have.
class CleanImage : public ::testing::TestWithParam<const char*> {};

TEST_P(CleanImage, RunsWithoutWarnings) {
    auto board = test::make_board({}, GetParam());
    board->run_for(0.3);
    std::string all;
    for (const sim::BusWarning& w : board->bus().warnings()) all += w.message + "\n";
    EXPECT_TRUE(board->bus().warnings().empty()) << all;
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

INSTANTIATE_TEST_SUITE_P(Images, CleanImage, ::testing::Values("glowtrix.elf", "console.elf", "ticker.elf"), [](const auto& info) {
    return std::string(info.param).substr(0, std::string(info.param).find('.'));
});

}  // namespace
