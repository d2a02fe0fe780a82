/*
 * Builds and unwinds the eight-word stack frame of an ARMv6-M exception, working through the
 * register and memory callbacks in `io`. Entry saves the interrupted context on the stack it was
 * using and leaves a return code in LR; the return uses that code to find the same stack and
 * reload the context. A separate decoder tells which bytes a 16-bit load or store will touch, from
 * register values as they stand before it runs.
 */
#include "engine/exception_frame.h"

namespace sim {

namespace {
constexpr uint32_t kXpsrAlignBit = 1u << 9;
constexpr uint32_t kIpsrMask = 0x1FF;

unsigned popcount8(unsigned v) {
    unsigned n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}
}  // namespace

bool push_exception_frame(const ExceptionFrameIo& io, unsigned number, uint32_t return_pc, uint32_t vtor) {
    const uint32_t xpsr = io.get(Reg::XPSR);
    const uint32_t control = io.get(Reg::CONTROL);
    const bool handler_mode = (xpsr & kIpsrMask) != 0;
    const bool on_psp = !handler_mode && (control & 2);

    uint32_t sp = io.get(on_psp ? Reg::PSP : Reg::MSP);
    // The frame must start on an 8-byte boundary, so bit 9 of the stacked XPSR records whether 4
    // more bytes were skipped. With SP at 0x20001004 the frame goes to 0x20000FE0 and the bit is
    // set; the pop adds 0x20, then ORs 4 back in.
    const uint32_t realign = (sp & 4) ? kXpsrAlignBit : 0;
    sp = (sp - 0x20) & ~4u;
    const uint32_t frame[8] = {
        io.get(Reg::R0), io.get(Reg::R1), io.get(Reg::R2), io.get(Reg::R3), io.get(Reg::R12),
        io.get(Reg::LR), return_pc & ~1u, (xpsr & ~kXpsrAlignBit) | realign,
    };
    for (unsigned i = 0; i < 8; ++i) io.write32(sp + 4 * i, frame[i]);
    io.set(on_psp ? Reg::PSP : Reg::MSP, sp);

    // The old LR is already in the frame. The code ends in F1 for a return to a handler, F9 to
    // thread mode on MSP, FD to thread mode on PSP.
    io.set(Reg::LR, handler_mode ? 0xFFFFFFF1u : (on_psp ? 0xFFFFFFFDu : 0xFFFFFFF9u));
    io.set(Reg::XPSR, (xpsr & ~kIpsrMask) | (number & kIpsrMask));
    io.set(Reg::CONTROL, control & ~2u);  // handlers always run on the main stack

    uint32_t vector = 0;
    io.read32(vtor + 4 * number, &vector);
    io.set(Reg::PC, vector & ~1u);
    // False means bit 0 of the vector was clear; the frame is stacked and the registers are
    // changed all the same.
    return (vector & 1) != 0;
}

bool pop_exception_frame(const ExceptionFrameIo& io, uint32_t exc_return) {
    bool to_psp;
    // An unknown code is refused before any register or memory is touched.
    switch (exc_return) {
        case 0xFFFFFFF1u:
        case 0xFFFFFFF9u: to_psp = false; break;
        case 0xFFFFFFFDu: to_psp = true; break;
        default: return false;
    }
    uint32_t sp = io.get(to_psp ? Reg::PSP : Reg::MSP);
    uint32_t f[8] = {};
    for (unsigned i = 0; i < 8; ++i) io.read32(sp + 4 * i, &f[i]);
    sp += 0x20;
    if (f[7] & kXpsrAlignBit) sp |= 4;
    io.set(to_psp ? Reg::PSP : Reg::MSP, sp);

    const uint32_t control = io.get(Reg::CONTROL);
    io.set(Reg::CONTROL, to_psp ? (control | 2u) : (control & ~2u));
    io.set(Reg::R0, f[0]);
    io.set(Reg::R1, f[1]);
    io.set(Reg::R2, f[2]);
    io.set(Reg::R3, f[3]);
    io.set(Reg::R12, f[4]);
    io.set(Reg::LR, f[5]);
    io.set(Reg::XPSR, f[7] & ~kXpsrAlignBit);
    io.set(Reg::PC, f[6]);
    return true;
}

// The range is half-open, [*lo, *hi); when no form matches, neither is written.
bool effective_address_range(uint16_t hw, uint32_t pc, const std::function<uint32_t(unsigned)>& reg,
                             uint32_t* lo, uint32_t* hi) {
    const unsigned rn = (hw >> 3) & 7;
    auto range = [&](uint32_t a, uint32_t n) {
        *lo = a;
        *hi = a + n;
        return true;
    };
    if ((hw & 0xF800) == 0x4800) return range(((pc + 4) & ~3u) + (hw & 0xFF) * 4, 4);  // LDR literal
    if ((hw & 0xF000) == 0x5000) {                                                       // register offset
        static const uint8_t sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        return range(reg(rn) + reg((hw >> 6) & 7), sizes[(hw >> 9) & 7]);
    }
    if ((hw & 0xE000) == 0x6000) {  // word / byte immediate
        const bool byte = hw & 0x1000;
        const uint32_t imm = (hw >> 6) & 0x1F;
        return byte ? range(reg(rn) + imm, 1) : range(reg(rn) + imm * 4, 4);
    }
    if ((hw & 0xF000) == 0x8000) return range(reg(rn) + ((hw >> 6) & 0x1F) * 2, 2);  // half-word
    if ((hw & 0xF000) == 0x9000) return range(reg(13) + (hw & 0xFF) * 4, 4);         // SP-relative
    if ((hw & 0xF000) == 0xC000) return range(reg((hw >> 8) & 7), 4 * popcount8(hw & 0xFF));  // LDM/STM
    if ((hw & 0xFE00) == 0xB400) {  // PUSH
        // PUSH stores below SP: {r4, lr} gives n = 8 and the range SP - 8 to SP.
        const uint32_t n = 4 * (popcount8(hw & 0xFF) + ((hw >> 8) & 1));
        return range(reg(13) - n, n);
    }
    if ((hw & 0xFE00) == 0xBC00) return range(reg(13), 4 * (popcount8(hw & 0xFF) + ((hw >> 8) & 1)));  // POP
    return false;
}

}  // namespace sim
