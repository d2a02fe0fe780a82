// Semihosting calls with hostile pointers and lengths, made by a BKPT 0xAB
// on the board's CPU: nothing the firmware passes may make the host allocate
// without bound, read outside the memory map or write where a CPU store may
// not (flash). Each call fails as it defines, with errno EFAULT, and the
// first such call of a kind is reported.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board/board.h"
#include "scenario/semihosting.h"
#include "support/firmware.h"
#include "support/snippet.h"

namespace {

using sim::Board;
using sim::Reg;

constexpr uint16_t kSemihostingCall = 0xBEAB;  // bkpt 0xab
constexpr uint32_t kBlock = Board::kRamBase + 0x800;  // the parameter block
constexpr uint32_t kRamEnd = Board::kRamBase + Board::kRamSize;
constexpr uint32_t kFail = 0xFFFFFFFF;
constexpr uint32_t kEfault = 14;

struct Call {
    const char* name;
    uint32_t op;
    std::vector<uint32_t> block;  // written at kBlock; r1 = kBlock (or `arg` when the block is empty)
    uint32_t arg;
    uint32_t result;      // r0 after the call
    bool fails;           // errno is EFAULT and the call is reported
    std::string written;  // what reached the host's console
};

void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

class SemihostingCall : public ::testing::Test {
protected:
    // Makes the call on the CPU and returns r0.
    uint32_t make_call(uint32_t op, uint32_t arg) {
        const sim::RunOutcome o = test::run_snippet(*board, {kSemihostingCall}, {{Reg::R0, op}, {Reg::R1, arg}});
        EXPECT_TRUE(o.reached()) << sim::describe(o);
        return board->engine().reg(Reg::R0);
    }

    std::unique_ptr<Board> board = test::make_board();
    std::string written;
    std::vector<std::string> reports;
    std::deque<int> input{'a', 'b', 'c', '\n'};
    sim::Semihosting semihosting{*board,
                                 {[this](int, const std::string& s) { written += s; },
                                  [this] {
                                      if (input.empty()) return -1;
                                      const int c = input.front();
                                      input.pop_front();
                                      return c;
                                  },
                                  [this](const std::string& m) { reports.push_back(m); }}};
};

class SemihostingMemory : public SemihostingCall, public ::testing::WithParamInterface<Call> {};

TEST_P(SemihostingMemory, ChecksEveryBufferAgainstTheMemoryMap) {
    const Call& c = GetParam();
    for (size_t i = 0; i < c.block.size(); ++i) board->write32(kBlock + 4 * static_cast<uint32_t>(i), c.block[i]);
    // The image in flash (the snippet runs from below it).
    const uint32_t image_size = Board::kFlashSize - Board::kImageBase;
    const std::vector<uint8_t> flash = board->read_bytes(Board::kImageBase, image_size);

    EXPECT_EQ(make_call(c.op, c.block.empty() ? c.arg : kBlock), c.result);
    EXPECT_EQ(written, c.written);
    // No call writes flash, whatever it was asked.
    EXPECT_TRUE(board->read_bytes(Board::kImageBase, image_size) == flash);
    if (c.fails) {
        EXPECT_EQ(make_call(0x13, 0), kEfault);  // SYS_ERRNO
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("the call fails"), std::string::npos) << reports[0];
        // A read that failed took no input.
        EXPECT_EQ(input.size(), 4u);
    } else {
        EXPECT_TRUE(reports.empty()) << reports[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SemihostingMemory,
    ::testing::Values(
        // SYS_WRITE's result is the count not written.
        Call{"WriteOfFourGigabytes", 0x05, {1, Board::kRamBase, 0xFFFFFFFF}, 0, 0xFFFFFFFF, true, ""},
        Call{"WriteRunningPastTheEndOfRam", 0x05, {1, kRamEnd - 16, 32}, 0, 32, true, ""},
        Call{"WriteFromAnIoWindow", 0x05, {2, 0x40010000, 4}, 0, 4, true, ""},
        Call{"WriteWithItsBlockOutsideMemory", 0x05, {}, 0x30000000, kFail, true, ""},
        // SYS_READ's result is the count not filled.
        Call{"ReadIntoFlash", 0x06, {0, Board::kImageBase, 4}, 0, 4, true, ""},
        Call{"ReadPastTheEndOfRam", 0x06, {0, kRamEnd - 2, 4}, 0, 4, true, ""},
        Call{"ReadOfTheFeaturesFileIntoFlash", 0x06, {3, Board::kImageBase, 5}, 0, 5, true, ""},
        // The others return -1.
        Call{"ElapsedIntoTheVectorTable", 0x30, {}, Board::kImageBase, kFail, true, ""},
        Call{"ElapsedAcrossTheEndOfRam", 0x30, {}, kRamEnd - 4, kFail, true, ""},
        Call{"ElapsedIntoRam", 0x30, {}, kRamEnd - 8, 0, false, ""},
        Call{"OpenWithANameOfFourGigabytes", 0x01, {Board::kRamBase, 0, 0xFFFFFFFF}, 0, kFail, true, ""},
        Call{"Write0RunningOffMemory", 0x04, {}, kRamEnd - 1, kFail, true, ""},
        Call{"WritecFromNowhere", 0x03, {}, 0x10000000, kFail, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The last bytes of RAM are a buffer like any other.
TEST_F(SemihostingCall, ReadFillsTheEndOfRamAndWriteSendsItOn) {
    const uint32_t buf = kRamEnd - 8;
    board->write32(kBlock, 0);
    board->write32(kBlock + 4, buf);
    board->write32(kBlock + 8, 8);
    EXPECT_EQ(make_call(0x06, kBlock), 4u);  // a line of 4 bytes; 4 not filled
    const std::vector<uint8_t> got = board->read_bytes(buf, 4);
    EXPECT_EQ(std::string(got.begin(), got.end()), "abc\n");
    board->write32(kBlock, 1);
    board->write32(kBlock + 8, 4);
    EXPECT_EQ(make_call(0x05, kBlock), 0u);
    EXPECT_EQ(written, "abc\n");
    EXPECT_TRUE(reports.empty());
}

}  // namespace
