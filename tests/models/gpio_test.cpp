// The GPIO model and the board wiring: bit alias words change one bit of a
// register (in any of its bytes), and an LED pin's drive and brightness
// follow the analog enable, direction, output data, function select and
// extended pin function settings.
#include <gtest/gtest.h>

#include "models/io_helpers.h"
#include "support/testers.h"

namespace {

using test::io::load;
using test::io::store;

uint32_t alias(uint32_t reg, unsigned bit) { return 0x42000000 + (reg - 0x40000000) * 32 + bit * 4; }

constexpr uint32_t kPfr2 = 0x40033008, kDdr2 = 0x40033208, kPdor2 = 0x40033408, kAde = 0x40033500,
                   kEpfr04 = 0x40033610;

class Gpio : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        test::park_cpu(*board);
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(Gpio, AliasWordsSetAndClearSingleBits) {
    store(*board, 32, kPdor2, 0x00000100);
    store(*board, 32, alias(kPdor2, 3), 1);
    EXPECT_EQ(load(*board, 32, kPdor2), 0x00000108u);
    store(*board, 32, alias(kPdor2, 13), 1);  // byte 1, bit 5
    EXPECT_EQ(load(*board, 32, kPdor2), 0x00002108u);
    store(*board, 32, alias(kPdor2, 8), 0);
    EXPECT_EQ(load(*board, 32, kPdor2), 0x00002008u);
    EXPECT_EQ(load(*board, 32, alias(kPdor2, 13)), 1u);
    EXPECT_EQ(load(*board, 32, alias(kPdor2, 12)), 0u);
    // Only bit 0 of the stored word counts.
    store(*board, 32, alias(kPdor2, 0), 0xFFFFFFFE);
    EXPECT_EQ(load(*board, 32, kPdor2), 0x00002008u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(Gpio, ResetValuesAndUnmodelledRegisters) {
    EXPECT_EQ(load(*board, 32, kAde), sim::Gpio::kAdeReset);
    EXPECT_EQ(load(*board, 32, kPfr2), 0u);
    EXPECT_TRUE(board->bus().errors().empty());
    load(*board, 32, 0x40033308);  // input data
    load(*board, 32, 0x40033108);  // pull-ups
    load(*board, 16, kPfr2);       // GPIO registers are 32 bits wide
    EXPECT_EQ(board->bus().errors().size(), 3u) << test::bus_errors(board->bus());
}

// LED 2 on P23: each row changes one setting, in order, from reset.
TEST_F(Gpio, Led2PinDriveFollowsTheSettings) {
    struct Step {
        const char* what;
        unsigned bits;
        uint32_t addr, value;
        sim::PinDrive drive;
        double brightness;
    } steps[] = {
        {"output data 0, still analog", 32, alias(kPdor2, 3), 0, sim::PinDrive::Analog, 0},
        {"digital: an input", 32, alias(kAde, 6), 0, sim::PinDrive::Input, 0},
        {"output at 0: lit", 32, alias(kDdr2, 3), 1, sim::PinDrive::Gpio, 1},
        {"output at 1: dark", 32, alias(kPdor2, 3), 1, sim::PinDrive::Gpio, 0},
        {"to a peripheral, TIOA2 elsewhere", 32, alias(kPfr2, 3), 1, sim::PinDrive::Unrouted, 0},
        {"wrong pin set", 32, kEpfr04, 2u << 18, sim::PinDrive::Unrouted, 0},
        {"TIOA2 pin set 1, timer stopped", 32, kEpfr04, 1u << 18, sim::PinDrive::Peripheral, 0},
        {"timer cycle 255", 16, 0x40025080, 255, sim::PinDrive::Peripheral, 0},
        {"timer duty 127", 16, 0x40025084, 127, sim::PinDrive::Peripheral, 0},
        {"timer started", 16, 0x4002508C, 0x0013, sim::PinDrive::Peripheral, 0.5},
        {"analog again", 32, alias(kAde, 6), 1, sim::PinDrive::Analog, 0},
    };
    const sim::Led& led = board->led(2);
    EXPECT_EQ(led.state().drive, sim::PinDrive::Analog);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        store(*board, s.bits, s.addr, s.value);
        EXPECT_EQ(led.state().drive, s.drive) << sim::pin_drive_name(led.state().drive);
        EXPECT_DOUBLE_EQ(led.brightness(), s.brightness);
    }
    // LED 3 saw none of it.
    EXPECT_EQ(board->led(3).state().drive, sim::PinDrive::Input);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

}  // namespace
