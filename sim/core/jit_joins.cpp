#include "core/jit_joins.h"

#include <algorithm>

namespace sim::core::compiled {

Joins joins_of(const std::vector<JitStep>& steps) {
    const size_t n = steps.size();
    Joins j{std::vector<size_t>(n, 0), std::vector<bool>(n, false), std::vector<uint32_t>(n, 0), 0};
    // A branch lands on the first later step at its target: the steps from
    // there on are what the interpreter runs from that address, unless the
    // way there went through a BL into a function whose BX LR the block goes
    // on through later (it counts on LR as that BL set it, which a branch
    // past the BL would not).
    for (size_t i = 0; i < n; ++i) {
        if (steps[i].d.op != OP_BCOND) continue;
        bool called = false;  // in a function the block went into by a BL after the branch
        for (size_t k = i + 1; k < n && !j.to[i]; ++k) {
            if (steps[k].pc == steps[i].d.target() && !called) j.to[i] = k;
            if (steps[k].through && steps[k].d.op == OP_BL) called = true;
            if (steps[k].through && steps[k].d.op == OP_BX) called = false;
        }
        if (j.to[i]) j.target[j.to[i]] = true;
    }
    constexpr uint32_t kNone = ~0u;
    std::vector<uint32_t> least(n, kNone), longest(n + 1, 0);
    uint32_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        const JitStep& s = steps[i];
        c = std::min(c, least[i]);
        j.at[i] = c;
        const uint32_t cyc = s.d.cyc + s.case_cycles;
        if (s.d.op == OP_BCOND) {
            // Taken: one cycle more than falling through.
            const uint32_t taken = longest[i] + cyc + 1;
            if (j.to[i]) {
                least[j.to[i]] = std::min(least[j.to[i]], c + cyc + 1);
                longest[j.to[i]] = std::max(longest[j.to[i]], taken);
            } else {
                j.most = std::max(j.most, taken);
            }
        }
        c += cyc;
        longest[i + 1] = std::max(longest[i + 1], longest[i] + cyc);
        if (Jit::ends(s.d) && !s.through) {
            j.most = std::max(j.most, longest[i + 1]);
            return j;
        }
    }
    j.most = std::max(j.most, longest[n]);
    return j;
}

namespace {
// An instruction that touches registers and flags only, and none of SP,
// LR and the PC.
bool plain(const Insn& d) {
    switch (d.op) {
        case OP_LSL_I: case OP_LSR_I: case OP_ASR_I: case OP_MOVS_R: case OP_ADDS_R: case OP_SUBS_R:
        case OP_ADDS_I: case OP_SUBS_I: case OP_MOVS_I: case OP_CMP_I: case OP_AND: case OP_EOR: case OP_ORR:
        case OP_BIC: case OP_MVN: case OP_TST: case OP_MUL: case OP_ADC: case OP_SBC: case OP_RSB:
        case OP_CMP_R: case OP_CMN: case OP_CMP_HI: case OP_SXTH: case OP_SXTB: case OP_UXTH: case OP_UXTB:
        case OP_REV: case OP_REV16: case OP_REVSH: case OP_LDR_LIT: case OP_ADR: case OP_ADD_SP_I:
            return true;
        case OP_MOV_HI: case OP_ADD_HI:
            return d.rd < 13;
        default:
            return false;
    }
}
}  // namespace

bool converts(const std::vector<JitStep>& steps, const Joins& joins, size_t i) {
    const size_t j = joins.to[i];
    if (steps[i].d.op != OP_BCOND || j <= i + 1 || j - i - 1 > kMaxIfBody) return false;
    for (size_t k = i + 1; k < j; ++k) {
        const JitStep& s = steps[k];
        if (joins.target[k] || s.through || s.jcase || !plain(s.d)) return false;
    }
    return true;
}

}  // namespace sim::core::compiled
