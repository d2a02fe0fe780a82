#include "engine/thumb_flow.h"

#include "engine/armv6m.h"
#include "engine/m0_timing.h"

namespace sim {

namespace {

using namespace armv6m;

// The PC in the frame an EXC_RETURN value unstacks; `main_sp` is where the
// main stack will be once the returning instruction is done.
uint32_t exception_return_pc(uint32_t exc_return, uint32_t main_sp, const ThumbFlowIo& io) {
    const uint32_t frame = exc_return_to_psp(exc_return) ? io.reg(kFlowPsp) : main_sp;
    return io.read32(frame + kFramePcOffset) & ~1u;
}

}  // namespace

std::vector<uint32_t> thumb_next_pcs(uint32_t pc, const ThumbFlowIo& io) {
    const uint16_t hw = io.fetch16(pc);
    const uint16_t hw2 = io.fetch16(pc + 2);
    const ThumbTiming t = thumb_timing(pc, hw, hw2);
    std::vector<uint32_t> n{pc + t.size};
    auto to = [&](uint32_t target, uint32_t main_sp) {
        n.push_back(is_exc_return(target) ? exception_return_pc(target, main_sp, io) : target & ~1u);
    };
    if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 0xF) < 0xE) {  // B<cond>
        n.push_back(pc + 4 + branch_offset_cond(hw));
    } else if ((hw & 0xF800) == 0xE000) {  // B
        n.push_back(pc + 4 + branch_offset_b(hw));
    } else if (t.size == 4 && is_bl(hw, hw2)) {  // BL
        n.push_back(pc + 4 + branch_offset_bl(hw, hw2));
    } else if ((hw & 0xFF00) == 0x4700) {  // BX, BLX
        to(io.reg((hw >> 3) & 0xF), io.reg(kFlowMsp));
    } else if ((hw & 0xFF00) == 0xBD00) {  // POP {..., pc}
        const unsigned count = popcount8(hw & 0xFF);
        const uint32_t sp = io.reg(13);
        to(io.read32(sp + 4 * count), sp + 4 * (count + 1));
    } else if ((hw & 0xFC87) == 0x4487) {  // ADD pc, Rm / MOV pc, Rm
        const unsigned rm = (hw >> 3) & 0xF;
        const uint32_t v = rm == 15 ? pc + 4 : io.reg(rm);
        n.push_back((((hw >> 8) & 3) == 0 ? pc + 4 + v : v) & ~1u);
    }
    return n;
}

}  // namespace sim
