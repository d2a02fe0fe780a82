/*
 * Turns an input into one semihosting call on a board that is loaded once and power-cycled for
 * each input. The bytes after the first five go into RAM at kBlock and also serve as console
 * input, then a one-instruction snippet makes the call. The image in flash must afterwards equal
 * the copy taken earlier, or the process aborts.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "fuzz_targets.h"
#include "scenario/semihosting.h"
#include "support/snippet.h"

namespace fuzz {

namespace {

constexpr uint32_t kBlock = sim::Board::kRamBase + 0x400;  // where the input's bytes go
constexpr size_t kBlockBytes = 1024;
constexpr uint16_t kSemihostingCall = 0xBEAB;  // bkpt 0xab
constexpr uint32_t kImageBytes = sim::Board::kFlashSize - sim::Board::kImageBase;

sim::Board& board() {
    static std::unique_ptr<sim::Board> b = [] {
        sim::BoardOptions o;
        o.record_bus = false;
        o.jit = false;
        auto board = std::make_unique<sim::Board>(o);
        std::string error;
        if (!board->load(std::string(GLOWTRIX_FIRMWARE_DIR) + "/glowtrix.elf", &error)) std::abort();
        return board;
    }();
    return *b;
}

uint32_t word_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void semihosting_call(const uint8_t* data, size_t n) {
    if (n < 5) return;
    sim::Board& b = board();
    b.power_cycle();
    const size_t rest = std::min(n - 5, kBlockBytes);
    b.write_bytes(kBlock, std::vector<uint8_t>(data + 5, data + 5 + rest));
    size_t input = 5;
    sim::Semihosting sh(b, {[](int, const std::string&) {},
                            [&] { return input < n ? int(data[input++]) : -1; },
                            [](const std::string&) {}});
    const uint32_t op = data[0] & 0x7F;
    // A first byte of 0x85 gives operation 5 with r1 at kBlock, and bytes 1-4 are then unused.
    const uint32_t arg = data[0] & 0x80 ? kBlock : word_at(data + 1);
    // Static, so it is read once, before the first snippet runs, and later inputs are compared
    // with that same copy.
    static const std::vector<uint8_t> image = b.read_bytes(sim::Board::kImageBase, kImageBytes);
    test::run_snippet(b, {kSemihostingCall}, {{sim::Reg::R0, op}, {sim::Reg::R1, arg}});
    // A call may write only where a CPU store may: never the image in flash.
    if (b.read_bytes(sim::Board::kImageBase, kImageBytes) != image) std::abort();
}

}  // namespace fuzz
