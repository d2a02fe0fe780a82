// Single CPU loads and stores through the real bus, for the model tests.
#pragma once

#include "support/firmware.h"
#include "support/snippet.h"

namespace test::io {

inline void store(sim::Board& b, unsigned bits, uint32_t addr, uint32_t value) {
    const uint16_t op = bits == 8 ? thumb::strb_r1_r0 : bits == 16 ? thumb::strh_r1_r0 : thumb::str_r1_r0;
    const sim::RunOutcome o = run_snippet(b, {op}, {{sim::Reg::R0, addr}, {sim::Reg::R1, value}});
    EXPECT_TRUE(o.reached()) << sim::describe(o);
}

inline uint32_t load(sim::Board& b, unsigned bits, uint32_t addr) {
    const uint16_t op = bits == 8 ? thumb::ldrb_r2_r0 : bits == 16 ? thumb::ldrh_r2_r0 : thumb::ldr_r2_r0;
    const sim::RunOutcome o = run_snippet(b, {op}, {{sim::Reg::R0, addr}});
    EXPECT_TRUE(o.reached()) << sim::describe(o);
    return b.engine().reg(sim::Reg::R2);
}

// Cycle of the last logged access to `addr`.
inline uint64_t last_access_cycle(sim::Board& b, uint32_t addr) {
    for (auto it = b.bus().log().rbegin(); it != b.bus().log().rend(); ++it)
        if (it->addr == addr) return it->cycle;
    ADD_FAILURE() << "no access to " << std::hex << addr;
    return 0;
}

}  // namespace test::io
