/*
 * Builds and unwinds exception frames through the caller's register and memory callbacks, and
 * works out which bytes a load or store will touch. Entry and return mirror each other: the xPSR
 * and LR values that entry leaves tell return how to undo the realignment and which stack to use.
 * No state is kept between calls.
 */
#include "unicorn/exception_frame.h"

#include "engine/armv6m.h"

namespace sim {

using namespace armv6m;

FrameOutcome push_exception_frame(const ExceptionFrameIo& io, unsigned number, uint32_t return_pc, uint32_t vtor) {
    const uint32_t xpsr = io.get(Reg::XPSR);
    const uint32_t control = io.get(Reg::CONTROL);
    const bool handler_mode = (xpsr & kIpsrMask) != 0;
    // CONTROL bit 1 counts only in thread mode; a nested exception stacks on MSP whatever the bit
    // says.
    const bool on_psp = !handler_mode && (control & 2);

    const uint32_t old_sp = io.get(on_psp ? Reg::PSP : Reg::MSP);
    const uint32_t realign = frame_realigned(old_sp) ? kXpsrRealigned : 0;
    const uint32_t sp = frame_address(old_sp);
    uint32_t frame[kFrameWords] = {};
    frame[kFrameR0] = io.get(Reg::R0);
    frame[kFrameR1] = io.get(Reg::R1);
    frame[kFrameR2] = io.get(Reg::R2);
    frame[kFrameR3] = io.get(Reg::R3);
    frame[kFrameR12] = io.get(Reg::R12);
    frame[kFrameLr] = io.get(Reg::LR);
    frame[kFramePc] = return_pc & ~1u;
    frame[kFrameXpsr] = (xpsr & ~kXpsrRealigned) | realign;
    // No register is set until all words are stored, so after a StackFault the caller can still
    // escalate from the old register values.
    for (unsigned i = 0; i < kFrameWords; ++i)
        if (!io.write32(sp + 4 * i, frame[i])) return {FrameResult::StackFault, sp + 4 * i};
    io.set(on_psp ? Reg::PSP : Reg::MSP, sp);

    io.set(Reg::LR, exc_return_for(handler_mode, on_psp));
    io.set(Reg::XPSR, (xpsr & ~kIpsrMask) | (number & kIpsrMask));
    io.set(Reg::CONTROL, control & ~2u);  // handlers always run on the main stack

    // Starting from 0 makes a failed read that leaves it untouched end as BadVector, since the
    // Thumb bit is then clear.
    uint32_t vector = 0;
    io.read32(vtor + 4 * number, &vector);
    io.set(Reg::PC, vector & ~1u);
    if (!(vector & 1)) return {FrameResult::BadVector, vtor + 4 * number};
    return {};
}

FrameOutcome pop_exception_frame(const ExceptionFrameIo& io, uint32_t exc_return) {
    if (!valid_exc_return(exc_return)) return {FrameResult::BadExcReturn, 0};
    const bool to_psp = exc_return_to_psp(exc_return);
    const uint32_t sp = io.get(to_psp ? Reg::PSP : Reg::MSP);
    uint32_t f[kFrameWords] = {};
    // The whole frame is read before any register changes, so a StackFault leaves the context
    // intact.
    for (unsigned i = 0; i < kFrameWords; ++i)
        if (!io.read32(sp + 4 * i, &f[i])) return {FrameResult::StackFault, sp + 4 * i};
    // The stacked xPSR, not the live one, says whether entry realigned the stack.
    io.set(to_psp ? Reg::PSP : Reg::MSP, sp_after_frame(sp, f[kFrameXpsr]));

    const uint32_t control = io.get(Reg::CONTROL);
    io.set(Reg::CONTROL, to_psp ? (control | 2u) : (control & ~2u));
    io.set(Reg::R0, f[kFrameR0]);
    io.set(Reg::R1, f[kFrameR1]);
    io.set(Reg::R2, f[kFrameR2]);
    io.set(Reg::R3, f[kFrameR3]);
    io.set(Reg::R12, f[kFrameR12]);
    io.set(Reg::LR, f[kFrameLr]);
    io.set(Reg::XPSR, f[kFrameXpsr] & ~kXpsrRealigned);
    io.set(Reg::PC, f[kFramePc]);
    return {};
}

bool effective_address_range(uint16_t hw, uint32_t pc, const std::function<uint32_t(unsigned)>& reg,
                             uint32_t* lo, uint32_t* hi) {
    const unsigned rn = (hw >> 3) & 7;
    auto range = [&](uint32_t a, uint32_t n) {
        *lo = a;
        *hi = a + n;
        return true;
    };
    // The base is the word-aligned pc + 4: at pc 0x102 with immediate 3, 0x104 + 12 gives [0x110,
    // 0x114).
    if ((hw & 0xF800) == 0x4800) return range(((pc + 4) & ~3u) + (hw & 0xFF) * 4, 4);  // LDR literal
    if ((hw & 0xF000) == 0x5000) {                                                       // register offset
        // Access size in bytes, indexed by opcode bits 11-9; loads and stores share the table.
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
        // Bit 8 adds LR to the list: 0xB510 stores r4 and LR, so n is 8 and the range is [sp - 8,
        // sp).
        const uint32_t n = 4 * (popcount8(hw & 0xFF) + ((hw >> 8) & 1));
        return range(reg(13) - n, n);
    }
    if ((hw & 0xFE00) == 0xBC00) return range(reg(13), 4 * (popcount8(hw & 0xFF) + ((hw >> 8) & 1)));  // POP
    return false;
}

}  // namespace sim
