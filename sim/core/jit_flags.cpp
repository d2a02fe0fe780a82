// Flag liveness in a block (jit_flags.h).
#include "core/jit_flags.h"

namespace sim::core::compiled {

unsigned flags_set(unsigned op) {
    switch (op) {
        case OP_LSL_I:
        case OP_LSR_I:
        case OP_ASR_I:
            return kNZ | kC;
        case OP_MOVS_R:
        case OP_MOVS_I:
        case OP_AND:
        case OP_EOR:
        case OP_ORR:
        case OP_BIC:
        case OP_MVN:
        case OP_TST:
        case OP_MUL:
        case OP_ROR:  // and C, unless the amount is 0 (the same for the shifts by a register)
        case OP_LSL_R:
        case OP_LSR_R:
        case OP_ASR_R:
            return kNZ;
        case OP_ADDS_R:
        case OP_SUBS_R:
        case OP_ADDS_I:
        case OP_SUBS_I:
        case OP_CMP_I:
        case OP_ADC:
        case OP_SBC:
        case OP_RSB:
        case OP_CMP_R:
        case OP_CMN:
        case OP_CMP_HI:
            return kAll;
        default:
            return 0;
    }
}
unsigned flags_read(unsigned op) {
    return op == OP_ADC || op == OP_SBC ? kC : 0;
}


XFlags x86_flags(const Insn& d) {
    switch (d.op) {
        case OP_SUBS_R: case OP_SUBS_I: case OP_CMP_I: case OP_CMP_R: case OP_CMP_HI: case OP_SBC: case OP_RSB:
            return XFlags::Sub;
        case OP_ADDS_R: case OP_ADDS_I: case OP_CMN: case OP_ADC:
            return XFlags::Add;
        case OP_AND: case OP_EOR: case OP_ORR: case OP_TST: case OP_BIC:
            return XFlags::Logic;
        case OP_LSL_I: case OP_LSR_I: case OP_ASR_I:
            // #32 takes C from bit 31 by a shift of its own
            return d.imm >= 1 && d.imm <= 31 ? XFlags::Shift : XFlags::None;
        default:
            return XFlags::None;
    }
}

bool x86_tells(XFlags xf, unsigned cond) {
    const bool nz = cond == 0x0 || cond == 0x1 || cond == 0x4 || cond == 0x5;
    const bool c = cond == 0x2 || cond == 0x3;
    return !(xf == XFlags::None || (!nz && xf == XFlags::Logic) || (!nz && !c && xf == XFlags::Shift) ||
             (xf == XFlags::Add && (cond == 0x8 || cond == 0x9)));
}

namespace {
// The flags condition `cond` (B<cond> encoding) reads; N and Z are stored
// together.
unsigned cond_reads(unsigned cond) {
    switch (cond >> 1) {
        case 1: return kC;                // CS, CC
        case 3: return kV;                // VS, VC
        case 4: return kNZ | kC;          // HI, LS
        case 5: case 6: return kNZ | kV;  // GE, LT, GT, LE
        default: return kNZ;              // EQ, NE, MI, PL
    }
}
}  // namespace

LiveFlags live_flags(const std::vector<JitStep>& steps, const std::vector<size_t>& lands) {
    const size_t n = steps.size();
    std::vector<unsigned> live_in(n + 1, kAll);  // the flags live before each step
    LiveFlags f{std::vector<unsigned>(n, 0), std::vector<unsigned>(n, 0)};
    for (size_t i = n; i-- > 0;) {
        const unsigned op = steps[i].d.op;
        if (steps[i].through) {
            live_in[i] = live_in[i + 1];
            continue;
        }
        if (op == OP_BCOND && lands[i]) {
            live_in[i] = live_in[i + 1] | live_in[lands[i]] | cond_reads(steps[i].d.cond());
            continue;
        }
        if (op == OP_BCOND || Jit::ends(steps[i].d) || Jit::memory(steps[i].d)) continue;  // an exit: all
        const unsigned set = flags_set(op);
        const bool c_maybe = op == OP_ROR || op == OP_LSL_R || op == OP_LSR_R || op == OP_ASR_R;
        f.need[i] = (set | (c_maybe ? kC : 0)) & live_in[i + 1];
        f.past[i] = i + 2 <= n ? (set | (c_maybe ? kC : 0)) & live_in[i + 2] : f.need[i];
        live_in[i] = (live_in[i + 1] & ~set) | flags_read(op);
    }
    return f;
}

}  // namespace sim::core::compiled
