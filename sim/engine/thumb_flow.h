// Where a Thumb instruction can pass control to, worked out from the
// registers and the stack before it runs. Used to step exactly one
// instruction by stopping at every place it may go.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

struct ThumbFlowIo {
    std::function<uint16_t(uint32_t)> fetch16;
    std::function<uint32_t(unsigned)> reg;  // r0-r15, 16 MSP, 17 PSP
    std::function<uint32_t(uint32_t)> read32;
};

constexpr unsigned kFlowMsp = 16;
constexpr unsigned kFlowPsp = 17;

// The next instruction addresses of the instruction at `pc` (without
// exceptions it may raise). A return from an exception (a branch to an
// EXC_RETURN value) yields the PC stacked in the frame it unstacks.
std::vector<uint32_t> thumb_next_pcs(uint32_t pc, const ThumbFlowIo& io);

}  // namespace sim
