// Flag liveness in a block (jit_flags.h).
#include "core/jit_flags.h"

#include "core/jit_divide.h"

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

unsigned cond_reads(unsigned cond) {
    switch (cond >> 1) {
        case 1: return kC;                // CS, CC
        case 3: return kV;                // VS, VC
        case 4: return kNZ | kC;          // HI, LS
        case 5: case 6: return kNZ | kV;  // GE, LT, GT, LE
        default: return kNZ;              // EQ, NE, MI, PL
    }
}

namespace {
// A shift by a register leaves C as it was when the amount is 0.
bool c_maybe(unsigned op) {
    return op == OP_ROR || op == OP_LSL_R || op == OP_LSR_R || op == OP_ASR_R;
}
}  // namespace

LiveFlags live_flags(const std::vector<JitStep>& steps, const std::vector<size_t>& lands) {
    const size_t n = steps.size();
    std::vector<unsigned> live_in(n + 1, kAll);  // the flags live before each step
    LiveFlags f{std::vector<unsigned>(n, 0), std::vector<unsigned>(n, kAll)};
    for (size_t i = n; i-- > 0;) {
        const unsigned op = steps[i].d.op;
        f.after[i] = live_in[i + 1];
        if (steps[i].through) {
            live_in[i] = live_in[i + 1];
            continue;
        }
        if (op == OP_BCOND && lands[i]) {
            live_in[i] = live_in[i + 1] | live_in[lands[i]] | cond_reads(steps[i].d.cond());
            continue;
        }
        if (op == OP_BCOND || Jit::ends(steps[i].d) || Jit::memory(steps[i].d) || steps[i].jdiv)
            continue;  // an exit: all
        const unsigned set = flags_set(op);
        f.need[i] = (set | (c_maybe(op) ? kC : 0)) & live_in[i + 1];
        live_in[i] = (live_in[i + 1] & ~set) | flags_read(op);
    }
    return f;
}

namespace {
bool redo_source(const Insn& d, FlagSource* f) {
    using Op = FlagSource::Op;
    auto reg_a = [&](unsigned r) {
        f->a = static_cast<uint8_t>(r);
        f->regs |= 1u << r;
    };
    auto reg_b = [&](unsigned r) {
        f->b = static_cast<uint8_t>(r);
        f->regs |= 1u << r;
    };
    auto imm_b = [&](uint32_t v) {
        f->b_const = true;
        f->b_imm = v;
    };
    switch (d.op) {
        case OP_ADDS_I:
        case OP_SUBS_I:
            f->op = d.op == OP_ADDS_I ? Op::Add : Op::Sub;
            f->undo = d.rd == d.rn;
            reg_a(d.rn);
            imm_b(d.imm);
            f->flags = kAll;
            return true;
        case OP_ADDS_R:
            // (An addition's flags are the same either way round.)
            f->op = Op::Add;
            if (d.rd != d.rn && d.rd != d.rm) {
                reg_a(d.rn);
                reg_b(d.rm);
            } else if (d.rn != d.rm) {
                f->undo = true;
                reg_a(d.rd);
                reg_b(d.rd == d.rn ? d.rm : d.rn);
            } else {
                return false;
            }
            f->flags = kAll;
            return true;
        case OP_SUBS_R:
            if (d.rd == d.rm) return false;
            f->op = Op::Sub;
            f->undo = d.rd == d.rn;
            reg_a(d.rn);
            reg_b(d.rm);
            f->flags = kAll;
            return true;
        case OP_CMP_I:
            f->op = Op::Sub;
            reg_a(d.rn);
            imm_b(d.imm);
            f->flags = kAll;
            return true;
        case OP_CMP_HI:
            if (d.rn == 15 || d.rm == 15) return false;
            [[fallthrough]];
        case OP_CMP_R:
        case OP_CMN:
        case OP_TST:
            f->op = d.op == OP_CMN ? Op::Add : d.op == OP_TST ? Op::And : Op::Sub;
            reg_a(d.rn);
            reg_b(d.rm);
            f->flags = d.op == OP_TST ? kNZ : kAll;
            return true;
        case OP_RSB:
            if (d.rd == d.rm) return false;
            f->op = Op::Sub;
            f->a_const = true;
            reg_b(d.rm);
            f->flags = kAll;
            return true;
        case OP_MOVS_I:
            f->a_const = true;
            f->a_imm = d.imm;
            f->flags = kNZ;
            return true;
        case OP_MOVS_R:
        case OP_AND:
        case OP_EOR:
        case OP_ORR:
        case OP_BIC:
        case OP_MVN:
        case OP_MUL:
            reg_a(d.rd);
            f->flags = kNZ;
            return true;
        case OP_LSL_I:
        case OP_LSR_I:
        case OP_ASR_I:
            if (d.rd == d.rm || d.imm >= 32) {
                // The operand is gone (or C comes from a shift of its own):
                // N and Z from the result, C stored.
                reg_a(d.rd);
                f->flags = kNZ;
                return true;
            }
            f->op = d.op == OP_LSL_I ? Op::Shl : d.op == OP_LSR_I ? Op::Shr : Op::Sar;
            reg_a(d.rm);
            imm_b(d.imm);
            f->flags = kNZ | kC;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool flag_source(const Insn& d, FlagSource* f) {
    *f = FlagSource{};
    if (redo_source(d, f)) return true;
    // Else only x86's own flags right after it tell them.
    const XFlags xf = x86_flags(d);
    if (xf != XFlags::Sub && xf != XFlags::Add) return false;
    *f = FlagSource{};
    f->op = xf == XFlags::Sub ? FlagSource::Op::Sub : FlagSource::Op::Add;
    f->redo = false;
    f->flags = flags_set(d.op);
    return true;
}

unsigned regs_written(const JitStep& s) {
    const Insn& d = s.d;
    if (s.jcase || d.op == OP_BL) return 1u << 14;
    if (s.jdiv) return 0xFu | (s.jdiv->wide ? 1u << 14 : 1u << 12);
    switch (d.op) {
        case OP_CMP_I: case OP_CMP_R: case OP_CMN: case OP_TST: case OP_CMP_HI: case OP_BCOND: case OP_B:
        case OP_BX: case OP_NOP: case OP_MOV_PC: case OP_ADD_PC:
        case OP_STR_I: case OP_STR_R: case OP_STR_SP: case OP_STRB_I: case OP_STRB_R: case OP_STRH_I:
        case OP_STRH_R:
            return 0;
        case OP_ADD_SUB_SP: case OP_PUSH:
            return 1u << 13;
        case OP_POP:
            return (d.reglist() & 0xFF) | 1u << 13;
        case OP_LDM:
            return (d.reglist() & 0xFF) | 1u << d.rn;
        case OP_STM:
            return 1u << d.rn;
        default:
            return 1u << d.rd;
    }
}

std::vector<unsigned> stored_flags(const std::vector<JitStep>& steps, const LiveFlags& live,
                                   const std::vector<bool>& landing) {
    const size_t n = steps.size();
    // What x86's flags hold before each step, as compile() leaves them: a
    // branch keeps them when it tests them, else its own compares change them.
    std::vector<XFlags> x86(n, XFlags::None);
    XFlags xf = XFlags::None;
    for (size_t j = 0; j < n; ++j) {
        if (landing[j]) xf = XFlags::None;  // (reached from elsewhere too)
        x86[j] = xf;
        if (steps[j].d.op == OP_BCOND) {
            if (!x86_tells(xf, steps[j].d.cond())) xf = XFlags::None;
        } else if (!steps[j].through) {
            xf = steps[j].jcase ? XFlags::None : x86_flags(steps[j].d);
        }
    }
    std::vector<unsigned> store(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const JitStep& s = steps[i];
        if (s.through || s.d.op == OP_BCOND) continue;
        FlagSource f;
        if (!flag_source(s.d, &f)) {
            store[i] = live.need[i];
            continue;
        }
        unsigned eager = live.need[i] & ~f.flags, pending = live.need[i] & f.flags;
        size_t last = i;  // the last step not a branch or gone through
        for (size_t j = i + 1; j < n && pending; ++j) {
            const JitStep& t = steps[j];
            if (landing[j]) {
                // Where branches land, the flags are all stored.
                eager |= pending;
                break;
            }
            if (t.through) continue;
            const unsigned op = t.d.op;
            unsigned reads = flags_read(op) | (c_maybe(op) ? kC : 0);
            if (op == OP_BCOND) {
                // A branch's way out is taken often (a loop's): it stores
                // from x86's own flags those of the instruction right
                // before it, when they are still there; the flags of any
                // earlier one are stored when it runs.
                if (!x86_tells(x86[j], t.d.cond()) || last != i) {
                    eager |= pending;
                    pending = 0;
                }
                continue;
            }
            last = j;
            if (!f.redo) {
                eager |= pending;  // anything but that branch's way out
                break;
            }
            eager |= reads & pending;
            pending &= ~reads;
            const unsigned set = t.jcase || t.jdiv ? kAll : flags_set(op);
            if (regs_written(t) & f.regs) {
                // Its registers overwritten while a way out may still see them.
                eager |= pending & ~set & live.after[j];
                break;
            }
            pending &= ~set;
            if (Jit::ends(t.d) && !t.jcase) break;
        }
        if (!f.redo) eager |= pending;  // (the block's own end)
        store[i] = eager;
    }
    return store;
}

}  // namespace sim::core::compiled
