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

}  // namespace sim::core::compiled
