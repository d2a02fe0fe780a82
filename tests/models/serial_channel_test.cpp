// The serial channel model through the bus: frame timing from BGR and the
// frame format, the holding register, UPCL, the receiver's flags, and the
// addresses of the channels the chip does not have.
#include <gtest/gtest.h>

#include "models/io_helpers.h"
#include "support/serial_status.h"
#include "support/testers.h"

namespace {

using test::io::load;
using test::io::store;

constexpr uint32_t kCh0 = 0x40038000, kCh3 = 0x40038300;
constexpr uint32_t SMR = 0x0, SCR = 0x1, ESCR = 0x4, SSR = 0x5, DATA = 0x8, BGR = 0xC;

class SerialChannel : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();  // 40 MHz core and bus clock
        test::park_cpu(*board);
    }
    void open(uint32_t base, uint16_t reload, uint8_t smr = 0x01, uint8_t escr = 0x00) {
        store(*board, 8, base + SCR, 0x80);
        store(*board, 8, base + SMR, smr);
        store(*board, 8, base + ESCR, escr);
        store(*board, 16, base + BGR, reload);
        store(*board, 8, base + SCR, 0x03);
    }
    std::unique_ptr<sim::Board> board;
};

struct FrameCase {
    const char* name;
    uint16_t reload;
    uint8_t smr, escr;
    uint8_t data;
    unsigned bits;
    uint16_t levels;  // line levels, first bit in bit 0
};

TEST_F(SerialChannel, FrameLengthAndLineFollowTheSettings) {
    const FrameCase cases[] = {
        {"8N1", 347, 0x01, 0x00, 0x41, 10, 0x41 << 1 | 1 << 9},
        {"8N1 fastest", 0, 0x01, 0x00, 0xFF, 10, 0x3FE},
        {"8N2", 347, 0x09, 0x00, 0x41, 11, 0x41 << 1 | 3 << 9},
        {"8N4", 99, 0x09, 0x40, 0x00, 13, 0xF << 9},
        {"8E1, even ones", 347, 0x01, 0x10, 0x41, 11, 0x41 << 1 | 0 << 9 | 1 << 10},
        {"8O1, even ones", 347, 0x01, 0x18, 0x41, 11, 0x41 << 1 | 1 << 9 | 1 << 10},
        {"8E1, odd ones", 347, 0x01, 0x10, 0x07, 11, 0x07 << 1 | 1 << 9 | 1 << 10},
        {"5N1, upper bits dropped", 347, 0x01, 0x01, 0xFF, 7, 0x1F << 1 | 1 << 6},
        {"8N1 MSB first", 347, 0x05, 0x00, 0x01, 10, 0x80 << 1 | 1 << 9},
        {"8N1 inverted", 347, 0x01, 0x20, 0x41, 10, static_cast<uint16_t>(~(0x41 << 1 | 1 << 9) & 0x3FF)},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(kCh3, c.reload, c.smr, c.escr);
        board->uart(3).clear_sent();
        store(*board, 16, kCh3 + DATA, c.data);
        board->run_for(0.005);
        ASSERT_EQ(board->uart(3).sent().size(), 1u);
        const auto& f = board->uart(3).sent()[0];
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.end - f.start, uint64_t(c.bits) * (c.reload + 1u));
        EXPECT_EQ(f.levels, c.levels);
    }
}

TEST_F(SerialChannel, BusDividerSlowsTheBitClock) {
    // APB1 at half the core clock: every bit takes twice the core cycles.
    store(*board, 8, 0x40010018, 0x81);
    open(kCh0, 347);
    store(*board, 16, kCh0 + DATA, 'u');
    board->run_for(0.001);
    ASSERT_EQ(board->uart(0).sent().size(), 1u);
    EXPECT_EQ(board->uart(0).sent()[0].end - board->uart(0).sent()[0].start, 2u * 10u * 348u);
}

TEST_F(SerialChannel, HoldingRegisterQueuesOneByteBehindTheLine) {
    open(kCh0, 347);
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x03u);  // TDRE, TBI
    store(*board, 16, kCh0 + DATA, 'a');
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x02u);  // 'a' on the line, holding register free
    store(*board, 16, kCh0 + DATA, 'b');
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x00u);  // 'b' waits
    // A write while the holding register is full replaces 'b'.
    store(*board, 16, kCh0 + DATA, 'c');
    board->run_for(0.0001);  // 'a' has gone (87 us), 'c' is on the line
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x02u);
    board->run_for(0.0001);
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x03u);
    EXPECT_EQ(board->uart(0).sent_text(), "ac");
    const auto& f = board->uart(0).sent();
    EXPECT_EQ(f[1].start, f[0].end);
}

TEST_F(SerialChannel, TransmitterWaitsForTxe) {
    open(kCh0, 347);
    store(*board, 8, kCh0 + SCR, 0x02);  // receiver only
    store(*board, 16, kCh0 + DATA, 'w');
    board->run_for(0.001);
    EXPECT_EQ(board->uart(0).sent_text(), "");
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x00u);
    store(*board, 8, kCh0 + SCR, 0x03);
    board->run_for(0.001);
    EXPECT_EQ(board->uart(0).sent_text(), "w");
}

TEST_F(SerialChannel, UpclClearsBothPathsAndTheFlagsNotTheSettings) {
    open(kCh0, 347);
    board->uart(0).receive(sim::MfsUart::RxFrame{'r', true, false});
    board->run_for(0.0001);
    store(*board, 16, kCh0 + DATA, 'x');
    store(*board, 16, kCh0 + DATA, 'y');
    ASSERT_EQ(load(*board, 8, kCh0 + SSR), uint32_t(test::ssr::kRdrf | test::ssr::kFre));
    store(*board, 8, kCh0 + SCR, 0x83);
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x03u);
    EXPECT_EQ(load(*board, 8, kCh0 + SCR), 0x03u);  // UPCL reads 0
    EXPECT_EQ(load(*board, 16, kCh0 + BGR), 347u);
    board->run_for(0.001);
    EXPECT_EQ(board->uart(0).sent_text(), "");  // 'x' was cut off, 'y' dropped
}

TEST_F(SerialChannel, ReceiverFlagsAndRdr) {
    open(kCh0, 347);
    board->uart(0).receive_text("AB");
    board->run_for(10 * 348 / 40e6);  // 'A' has arrived, 'B' is still on the line
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x07u);
    board->run_for(0.0001);  // 'B' arrives with 'A' unread: overrun, 'B' lost
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x0Fu);
    store(*board, 8, kCh0 + SSR, 0x80);  // REC
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x07u);
    EXPECT_EQ(load(*board, 16, kCh0 + DATA), uint32_t('A'));
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x03u);
    // Writing the flags themselves does nothing.
    board->uart(0).receive(sim::MfsUart::RxFrame{'p', false, true});
    board->run_for(0.0001);
    store(*board, 8, kCh0 + SSR, 0x7F);
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x27u);
    // With the receiver off a frame passes by.
    store(*board, 8, kCh0 + SSR, 0x80);
    load(*board, 16, kCh0 + DATA);
    store(*board, 8, kCh0 + SCR, 0x01);
    board->uart(0).receive_text("z");
    board->run_for(0.0001);
    EXPECT_EQ(load(*board, 8, kCh0 + SSR), 0x03u);
}

TEST_F(SerialChannel, BgrBytesAndReservedOffsets) {
    store(*board, 8, kCh0 + BGR + 1, 0x01);
    store(*board, 8, kCh0 + BGR, 0x5B);
    EXPECT_EQ(load(*board, 16, kCh0 + BGR), 347u);
    EXPECT_EQ(load(*board, 8, kCh0 + BGR + 1), 0x01u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
    // Reserved bytes, a 32-bit access to BGR and a byte access to RDR are errors.
    load(*board, 8, kCh0 + 0x2);
    load(*board, 32, kCh0 + BGR);
    load(*board, 8, kCh0 + DATA);
    EXPECT_EQ(board->bus().errors().size(), 3u) << test::bus_errors(board->bus());
}

TEST_F(SerialChannel, ChannelsTheChipLacksAreBusErrors) {
    for (unsigned ch : {2u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(ch);
        board->bus().clear_errors();
        const uint32_t base = 0x40038000 + 0x100 * ch;
        store(*board, 8, base + SCR, 0x80);
        EXPECT_EQ(load(*board, 8, base + SSR), 0u);
        ASSERT_EQ(board->bus().errors().size(), 2u);
        EXPECT_NE(board->bus().errors()[0].message.find("no peripheral model"), std::string::npos);
    }
}

}  // namespace
