// The serial channel driver of the real image, called routine by routine
// from main's entry: the exact register accesses of Uart_Init for every kind
// of channel number, and sending and receiving through the channel model.
#include <gtest/gtest.h>

#include "support/firmware.h"
#include "support/serial_status.h"
#include "support/testers.h"

namespace {

using test::Expect;
using test::R;
using test::W;

constexpr uint32_t kPeriph = 0x40000000, kPeriphEnd = 0x40100000;
constexpr uint32_t kAlias = 0x42000000, kAliasEnd = 0x44000000;
// RAM the demo image leaves alone (its statics and stack end at 0x20000348).
constexpr uint32_t kScratch = 0x20001000;

// Every logged access to the peripherals and their bit alias words, in order.
std::vector<sim::BusAccess> io_accesses(sim::Board& b) {
    std::vector<sim::BusAccess> out;
    for (const sim::BusAccess& a : b.bus().log())
        if ((a.addr >= kPeriph && a.addr < kPeriphEnd) || (a.addr >= kAlias && a.addr < kAliasEnd)) out.push_back(a);
    return out;
}

uint8_t default_uart(sim::Board& b) { return b.read8(b.symbol("u8DefaultUart")); }

// The register set-up that every existing channel gets, in order.
std::vector<Expect> channel_setup(unsigned ch, uint16_t reload) {
    const uint32_t base = 0x40038000 + 0x100 * ch;
    return {{W, 8, base + 0x1, 0x80}, {W, 8, base + 0x0, 0x01}, {W, 8, base + 0x5, 0x00},
            {W, 8, base + 0x4, 0x00}, {W, 16, base + 0xC, reload}, {W, 8, base + 0x1, 0x03}};
}

// Select pin set 1 in the EPFR07 field at `pos`, the word holding `before`.
std::vector<Expect> pin_set(unsigned pos, uint32_t before) {
    const uint32_t cleared = before & ~(3u << pos);
    return {{R, 32, 0x4003361C, before},
            {W, 32, 0x4003361C, cleared},
            {R, 32, 0x4003361C, cleared},
            {W, 32, 0x4003361C, cleared | (1u << pos)}};
}

std::vector<Expect> operator+(std::vector<Expect> a, const std::vector<Expect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct InitCase {
    const char* name;
    unsigned channel;
    uint32_t reload;
    bool result;
    bool becomes_default;
    std::vector<Expect> accesses;
};

std::vector<InitCase> init_cases() {
    return {
        {"Channel0", 0, 347, true, true,
         channel_setup(0, 347) + std::vector<Expect>{{W, 32, 0x42660104, 1}} + pin_set(4, 0) +
             std::vector<Expect>{{R, 32, 0x40033500, 0x3FF}, {W, 32, 0x40033500, 0x37F}, {W, 32, 0x42660108, 1}} +
             pin_set(6, 0x10)},
        {"Channel3", 3, 0x1234, true, true,
         channel_setup(3, 0x1234) + std::vector<Expect>{{W, 32, 0x42660300, 1}} + pin_set(22, 0) +
             std::vector<Expect>{{W, 32, 0x42660304, 1}} + pin_set(24, 1u << 22)},
        // Registers set up and made the default, but no pins on this board.
        {"Channel1", 1, 347, false, true, channel_setup(1, 347)},
        // Only the low half of the reload argument reaches BGR.
        {"Channel1WideReload", 1, 0x12345, false, true, channel_setup(1, 0x2345)},
        {"Channel2", 2, 347, false, false, {}},
        {"Channel5", 5, 347, false, false, {}},
        {"Channel7", 7, 347, false, false, {}},
        {"Channel8", 8, 347, false, false, {}},
        {"Channel255", 255, 347, false, false, {}},
    };
}

class UartInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(UartInit, AccessesResultAndDefaultChannel) {
    const InitCase& c = GetParam();
    auto board = test::board_at_main();
    // Start from another default so that "unchanged" and "became c.channel" differ.
    board->write8(board->symbol("u8DefaultUart"), 3);
    board->bus().clear_log();

    sim::RunOutcome o;
    const uint32_t r0 = board->call("Uart_Init", {c.channel, c.reload}, 0.01, &o);
    ASSERT_TRUE(o.reached()) << sim::describe(o);
    EXPECT_EQ(r0 & 0xFF, c.result ? 1u : 0u);
    EXPECT_TRUE(test::same_accesses(io_accesses(*board), c.accesses));
    EXPECT_EQ(default_uart(*board), c.becomes_default ? c.channel : 3u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

INSTANTIATE_TEST_SUITE_P(Channels, UartInit, ::testing::ValuesIn(init_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UartInit, OpenChannelsReachTheirPinsOnlyWhenRouted) {
    auto board = test::board_at_main();
    for (unsigned ch : {0u, 1u, 3u}) EXPECT_FALSE(board->wiring().uart_output_routed(ch)) << ch;
    board->call("Uart_Init", {0, 347});
    board->call("Uart_Init", {1, 347});
    board->call("Uart_Init", {3, 347});
    EXPECT_TRUE(board->wiring().uart_output_routed(0));
    EXPECT_TRUE(board->wiring().uart_input_routed(0));
    EXPECT_TRUE(board->wiring().uart_output_routed(3));
    EXPECT_TRUE(board->wiring().uart_input_routed(3));
    EXPECT_FALSE(board->wiring().uart_output_routed(1));
    EXPECT_EQ(board->uart(0).reg("BGR")->value, 347u);
}

// ---------------------------------------------------------------------------
// Sending.

class UartSend : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        ASSERT_EQ(board->call("Uart_Init", {0, 347}) & 0xFF, 1u);
        test::park_cpu(*board);
        board->bus().clear_log();
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(UartSend, PutchSendsTheByteOnChannel0Pin) {
    test::UartTester tx(*board, 0);
    board->call("putch", {'A'});
    ASSERT_TRUE(tx.wait_for_bytes("A", 0.001));
    const sim::MfsUart::TxFrame& f = board->uart(0).sent().back();
    EXPECT_TRUE(f.on_pin);
    // 8N1 at reload 347: ten bits of 348 bus clocks, the bus at the core clock.
    EXPECT_EQ(f.end - f.start, 10u * 348u);
    // The line: start bit 0, 0x41 least significant bit first, stop bit 1.
    EXPECT_EQ(f.levels, (0x41u << 1) | (1u << 9));
}

TEST_F(UartSend, PutchWaitsForTdreThenWritesTdrWith16Bits) {
    board->call("Uart_Putch", {0, 'x'});
    board->call("Uart_Putch", {0, 'y'});
    // The third byte has to wait: 'x' is on the line, 'y' in the holding register.
    board->call("Uart_Putch", {0, 'z'});
    const auto log = io_accesses(*board);
    ASSERT_GE(log.size(), 6u);
    EXPECT_TRUE(test::same_accesses({log[0], log[1], log[2], log[3]}, {{R, 8, 0x40038005, 0x03},
                                                                         {W, 16, 0x40038008, 'x'},
                                                                         {R, 8, 0x40038005, 0x02},
                                                                         {W, 16, 0x40038008, 'y'}}));
    // Then polling with TDRE clear until 'x' has left, and the write of 'z'.
    size_t polls = 0;
    for (size_t i = 4; i + 2 < log.size(); ++i) {
        ASSERT_EQ(log[i].addr, 0x40038005u);
        EXPECT_EQ(log[i].value & test::ssr::kTdre, 0u);
        ++polls;
    }
    EXPECT_GT(polls, 10u);
    EXPECT_TRUE(test::same_accesses({log[log.size() - 2], log.back()},
                                    {{R, 8, 0x40038005, test::ssr::kTdre}, {W, 16, 0x40038008, 'z'}}));
    test::UartTester tx(*board, 0);
    board->run_for(0.001);
    EXPECT_EQ(board->uart(0).sent_text(), "xyz");
}

TEST_F(UartSend, AbsentChannelsSendNothingAndTouchNothing) {
    for (unsigned ch : {2u, 4u, 6u, 7u, 9u}) board->call("Uart_Putch", {ch, 'q'});
    board->run_for(0.001);
    EXPECT_TRUE(io_accesses(*board).empty());
    EXPECT_EQ(board->uart(0).sent_text(), "");
}

TEST_F(UartSend, Channel1SendsButNotOnAPin) {
    ASSERT_EQ(board->call("Uart_Init", {1, 347}) & 0xFF, 0u);
    board->call("putch", {'k'});  // channel 1 is the default now
    board->run_for(0.001);
    ASSERT_EQ(board->uart(1).sent_text(), "k");
    EXPECT_FALSE(board->uart(1).sent().back().on_pin);
    EXPECT_EQ(board->uart(0).sent_text(), "");
}

TEST_F(UartSend, PutsSendsTheStringUnchangedAndReturns0) {
    board->write_bytes(kScratch, {'a', '\n', 'c', 0, 'X'});
    test::UartTester tx(*board, 0);
    sim::RunOutcome o;
    EXPECT_EQ(board->call("puts", {kScratch}, 0.01, &o), 0u);
    ASSERT_TRUE(o.reached()) << sim::describe(o);
    board->run_for(0.001);
    EXPECT_EQ(tx.unread(), "a\nc");
}

// ---------------------------------------------------------------------------
// Receiving.

struct Incoming {
    sim::MfsUart::RxFrame frame;
    const char* name;
};

class UartReceive : public UartSend {
protected:
    // Puts the frames on the line and runs until the last has arrived.
    void arrive(std::initializer_list<sim::MfsUart::RxFrame> frames) {
        for (const auto& f : frames) board->uart(0).receive(f);
        ASSERT_TRUE(board->run_until([&] { return board->uart(0).line_pending() == 0; }, 0.01).reached());
    }
    uint32_t getch(sim::RunOutcome* o = nullptr) { return board->call("Uart_Getch", {0}, 0.01, o) & 0xFF; }
    uint32_t has_data() { return board->call("Uart_HasData", {0}, 0.01) & 0xFF; }
    uint8_t ssr() { return board->uart(0).status(); }
};

TEST_F(UartReceive, GetchWaitsForTheByteAndReturnsIt) {
    board->uart(0).receive(sim::MfsUart::RxFrame{'h'});
    sim::RunOutcome o;
    const uint64_t before = board->cycles();
    EXPECT_EQ(getch(&o), uint32_t('h'));
    ASSERT_TRUE(o.reached()) << sim::describe(o);
    // It had to wait for the frame to arrive on the line.
    EXPECT_GE(board->cycles() - before, 10u * 348u);
    EXPECT_EQ(ssr() & test::ssr::kRdrf, 0);
}

TEST_F(UartReceive, GetchOnAbsentChannelReturns0AtOnce) {
    for (unsigned ch : {2u, 5u, 8u}) {
        sim::RunOutcome o;
        EXPECT_EQ(board->call("Uart_Getch", {ch}, 0.001, &o) & 0xFF, 0u);
        EXPECT_TRUE(o.reached()) << ch;
        EXPECT_EQ(board->call("Uart_HasData", {ch}, 0.001) & 0xFF, 0u);
    }
    EXPECT_TRUE(io_accesses(*board).empty());
}

TEST_F(UartReceive, HasDataLeavesTheByteForGetch) {
    EXPECT_EQ(has_data(), 0u);
    arrive({{'7'}});
    EXPECT_EQ(has_data(), 1u);
    EXPECT_EQ(has_data(), 1u);
    board->bus().clear_log();
    EXPECT_EQ(getch(), uint32_t('7'));
    // No waiting: one status read for RDRF, one for the errors, one data read.
    EXPECT_TRUE(test::same_accesses(io_accesses(*board), {{R, 8, 0x40038005, 0x07},
                                                          {R, 8, 0x40038005, 0x07},
                                                          {R, 16, 0x40038008, '7'}}));
    EXPECT_EQ(has_data(), 0u);
}

// A byte with a receive error: Getch and HasData report it as 0 / FALSE and
// clear the error with REC without reading RDR.
struct ErrorCase {
    const char* name;
    std::vector<sim::MfsUart::RxFrame> frames;
    uint8_t flags;  // error flags seen before the clear
    uint8_t kept;   // the byte left in RDR afterwards
};

class UartReceiveError : public UartReceive, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(UartReceiveError, GetchReturns0AndClearsTheFlags) {
    const ErrorCase& c = GetParam();
    for (const auto& f : c.frames) board->uart(0).receive(f);
    ASSERT_TRUE(board->run_until([&] { return board->uart(0).line_pending() == 0; }, 0.01).reached());
    ASSERT_EQ(ssr() & 0x38, c.flags);
    board->bus().clear_log();
    EXPECT_EQ(getch(), 0u);
    EXPECT_EQ(ssr() & 0x38, 0);
    const uint32_t seen = 0x07u | c.flags;
    EXPECT_TRUE(test::same_accesses(io_accesses(*board), {{R, 8, 0x40038005, seen},
                                                          {R, 8, 0x40038005, seen},
                                                          {R, 8, 0x40038005, seen},
                                                          {W, 8, 0x40038005, uint32_t(seen | 0x80)}}));
    // REC clears the errors only: the byte is still in RDR.
    EXPECT_EQ(getch(), c.kept);
}

TEST_P(UartReceiveError, HasDataReturnsFalseAndClearsTheFlags) {
    const ErrorCase& c = GetParam();
    for (const auto& f : c.frames) board->uart(0).receive(f);
    ASSERT_TRUE(board->run_until([&] { return board->uart(0).line_pending() == 0; }, 0.01).reached());
    EXPECT_EQ(has_data(), 0u);
    EXPECT_EQ(ssr() & 0x38, 0);
    EXPECT_EQ(has_data(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UartReceiveError,
    ::testing::Values(ErrorCase{"Framing", {{'f', true, false}}, test::ssr::kFre, 'f'},
                      ErrorCase{"Parity", {{'p', false, true}}, test::ssr::kPe, 'p'},
                      ErrorCase{"FramingAndParity", {{'b', true, true}}, test::ssr::kFre | test::ssr::kPe, 'b'},
                      // The second byte arrives with RDRF still set and is lost.
                      ErrorCase{"Overrun", {{'1'}, {'2'}}, test::ssr::kOre, '1'}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
