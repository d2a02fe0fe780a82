// The compiler's Thumb-1 case helpers (jit.h), known by their code: the
// sequences gcc's libgcc links into every image that switches through one.
#include "core/jit.h"
#include "core/memory.h"

namespace sim::core {

namespace {

// push {r1} (or {r0, r1}); mov r1, lr; the table's address into r1 (and
// the index scaled in r0); the entry into r1; lsls r1, r1, #1; add lr, r1;
// pop; bx lr. _si: adds r1, #2 and a word's alignment; ldr r0, [r1, r0];
// adds r0, r0, r1; mov lr, r0; pop; mov pc, lr.
constexpr JitCase kHelpers[] = {
    {"__gnu_thumb1_case_uqi", 1, false, 1, 9, {0xB402, 0x4671, 0x0849, 0x0049, 0x5C09, 0x0049, 0x448E, 0xBC02, 0x4770}},
    {"__gnu_thumb1_case_sqi", 1, true, 1, 9, {0xB402, 0x4671, 0x0849, 0x0049, 0x5609, 0x0049, 0x448E, 0xBC02, 0x4770}},
    {"__gnu_thumb1_case_uhi", 2, false, 2, 10,
     {0xB403, 0x4671, 0x0849, 0x0040, 0x0049, 0x5A09, 0x0049, 0x448E, 0xBC03, 0x4770}},
    {"__gnu_thumb1_case_shi", 2, true, 2, 10,
     {0xB403, 0x4671, 0x0849, 0x0040, 0x0049, 0x5E09, 0x0049, 0x448E, 0xBC03, 0x4770}},
    {"__gnu_thumb1_case_si", 4, false, 2, 11,
     {0xB403, 0x4671, 0x3102, 0x0889, 0x0080, 0x0089, 0x5808, 0x1840, 0x4686, 0xBC03, 0x46F7}},
};

}  // namespace

const JitCase* jit_case_helper(const uint8_t* code, size_t halfwords) {
    for (const JitCase& h : kHelpers) {
        if (halfwords < h.length) continue;
        bool same = true;
        for (unsigned i = 0; i < h.length && same; ++i) same = ld16(code + 2 * i) == h.code[i];
        if (same) return &h;
    }
    return nullptr;
}

}  // namespace sim::core
