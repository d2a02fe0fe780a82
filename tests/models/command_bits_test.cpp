// Command bits through the bus: a bit that asks for an action (clear the
// serial channel, clear its errors, start a timer, reset the chip) is not
// stored and reads 0, so firmware that reads a register, changes another
// bit and writes it back does not ask for the action again. Each case
// gives the command, then such a read-modify-write, and checks that what
// the command did once is still as it left it. Also the serial channel's
// second asynchronous mode.
#include <gtest/gtest.h>

#include <functional>

#include "models/io_helpers.h"
#include "models/timer_regs.h"
#include "support/serial_status.h"
#include "support/testers.h"

namespace {

using test::io::load;
using test::io::store;

constexpr uint32_t kCh0 = 0x40038000;
constexpr uint32_t SMR = 0x0, SCR = 0x1, ESCR = 0x4, SSR = 0x5, DATA = 0x8, BGR = 0xC;
constexpr uint32_t kAircr = 0xE000ED0C, kSystRvr = 0xE000E014;

class CommandBits : public ::testing::Test {
public:
    void SetUp() override {
        board = test::board_at_main();
        test::park_cpu(*board);
    }
    void open_serial(uint8_t smr = 0x01) {
        store(*board, 8, kCh0 + SCR, 0x80);
        store(*board, 8, kCh0 + SMR, smr);
        store(*board, 8, kCh0 + ESCR, 0);
        store(*board, 16, kCh0 + BGR, 347);
        store(*board, 8, kCh0 + SCR, 0x03);
    }
    void receive(const sim::MfsUart::RxFrame& f) {
        board->uart(0).receive(f);
        board->run_for(0.0001);
    }
    std::unique_ptr<sim::Board> board;
};

struct Command {
    const char* name;
    uint32_t addr;
    unsigned bits;
    uint32_t command;  // the write that gives the command
    uint32_t bit;      // the command bit, which must read 0
    uint32_t change;   // what the read-modify-write sets besides
    // Before the command (may be empty); after it, before the
    // read-modify-write; and the check that the command did not come again.
    std::function<void(CommandBits&)> before, after;
    std::function<void(CommandBits&)> still;
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

class CommandBitTable : public CommandBits, public ::testing::WithParamInterface<Command> {};

TEST_P(CommandBitTable, ReadsZeroAndIsNotRepeatedByAReadModifyWrite) {
    const Command& c = GetParam();
    if (c.before) c.before(*this);
    store(*board, c.bits, c.addr, c.command);
    EXPECT_EQ(load(*board, c.bits, c.addr) & c.bit, 0u) << "the command bit reads back";
    if (c.after) c.after(*this);
    const uint32_t v = load(*board, c.bits, c.addr);
    store(*board, c.bits, c.addr, v | c.change);
    c.still(*this);
    EXPECT_EQ(board->bus().errors().size(), 0u) << test::bus_errors(board->bus());
}

using namespace test::bt;

const Command kCommands[] = {
    // Clearing the channel empties its receiver: a byte received after the
    // clear must survive the channel's control register being rewritten.
    {"SerialUpcl", kCh0 + SCR, 8, 0x83, 0x80, 0x10, [](CommandBits& t) { t.open_serial(); },
     [](CommandBits& t) { t.receive({'q'}); },
     [](CommandBits& t) {
         EXPECT_EQ(load(*t.board, 8, kCh0 + SSR) & test::ssr::kRdrf, test::ssr::kRdrf);
         EXPECT_EQ(load(*t.board, 16, kCh0 + DATA), uint32_t('q'));
     }},
    // Clearing the receive errors: a framing error after it must stay.
    {"SerialRec", kCh0 + SSR, 8, 0x80, 0x80, 0, [](CommandBits& t) { t.open_serial(); },
     [](CommandBits& t) { t.receive({'e', true, false}); },
     [](CommandBits& t) { EXPECT_EQ(load(*t.board, 8, kCh0 + SSR) & test::ssr::kFre, test::ssr::kFre); }},
    // A software start reloads the counter and raises the trigger request;
    // rewriting the control register (here with the polarity swapped) does
    // neither.
    {"TimerSoftwareStart", kBt2 + TMCR, 16, kPwm | kCten | kStrg, kStrg, kOsel,
     [](CommandBits& t) { store(*t.board, 16, kBt2 + PCSR, 0xFFFF); },
     [](CommandBits& t) {
         store(*t.board, 8, kBt2 + STC, 0);
         t.board->run_for(0.0005);
     },
     [](CommandBits& t) {
         EXPECT_LT(load(*t.board, 16, kBt2 + TMR), 0xFFFFu - 15000u) << "the counter started again";
         EXPECT_EQ(load(*t.board, 8, kBt2 + STC) & 0x04, 0u) << "a second start trigger";
     }},
    // With the key, VECTCLRACTIVE; the key and the reset request read back
    // as something else than the key and 0, so writing back what was read
    // does not reset the chip (which would zero SysTick's reload).
    {"ResetRequest", kAircr, 32, 0x05FA0002, 0x6, 0x4,
     [](CommandBits& t) { store(*t.board, 32, kSystRvr, 1234); }, nullptr,
     [](CommandBits& t) {
         EXPECT_EQ(load(*t.board, 32, kSystRvr), 1234u) << "the chip was reset";
         EXPECT_NE(load(*t.board, 32, kAircr) >> 16, 0x05FAu);
     }},
};

INSTANTIATE_TEST_SUITE_P(Models, CommandBitTable, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Both asynchronous modes of the serial channel (SMR mode 0 and 1) send
// and receive; the synchronous and bus modes the model does not run keep
// the line idle.
TEST_F(CommandBits, SerialAsynchronousModesSendAndReceive) {
    for (uint8_t mode : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
        board->uart(0).clear_sent();
        open_serial(static_cast<uint8_t>(mode << 5 | 0x01));
        EXPECT_EQ(load(*board, 8, kCh0 + SMR) >> 5, mode);
        store(*board, 16, kCh0 + DATA, 'T');
        board->run_for(0.001);
        if (mode <= 1) {
            ASSERT_EQ(board->uart(0).sent().size(), 1u);
            EXPECT_EQ(board->uart(0).sent()[0].data, 'T');
            EXPECT_EQ(board->uart(0).sent()[0].bits, 10u);
            receive({'R'});
            EXPECT_EQ(load(*board, 8, kCh0 + SSR) & test::ssr::kRdrf, test::ssr::kRdrf);
            EXPECT_EQ(load(*board, 16, kCh0 + DATA), uint32_t('R'));
        } else {
            EXPECT_TRUE(board->uart(0).sent().empty());
        }
    }
}

}  // namespace
