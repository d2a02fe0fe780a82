// libgcc's division routines as one host division (core/jit_divide.h): the
// routines are known by their code, and what jit_divide works out for a call
// (r0 to r3, r12, the flags and the cycles) is what the routine's own
// instructions leave when the interpreter runs them, for quotients of every
// length and operands of both signs. (That compiled code uses it where and
// only where it may is jit_equality_test's.)
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/jit_divide.h"
#include "support/firmware.h"

namespace {

using sim::Board;
using sim::Reg;

std::unique_ptr<Board> interpreting(const std::string& image) {
    sim::BoardOptions opt;
    opt.engine = sim::EngineKind::Core;
    opt.jit = false;
    return test::make_board(opt, image);
}

const sim::core::JitDivide* known_at(Board& b, uint32_t addr) {
    uint8_t code[512];
    if (!b.engine().read_memory(addr & ~1u, code, sizeof code)) return nullptr;
    return sim::core::jit_divide_routine(code, sizeof code / 2);
}

TEST(JitDivide, TheRoutinesAreKnownByTheirCode) {
    auto b = interpreting("tests/divide.elf");
    const auto* u = known_at(*b, b->symbol("__udivsi3"));
    const auto* s = known_at(*b, b->symbol("__divsi3"));
    ASSERT_TRUE(u && s);
    EXPECT_EQ(std::string(u->name), "__udivsi3");
    EXPECT_EQ(std::string(s->name), "__divsi3");
    // Not the wrappers that test for zero first, nor other code.
    for (const char* other : {"__aeabi_uidivmod", "__aeabi_idivmod", "record", "next"})
        EXPECT_EQ(known_at(*b, b->symbol(other)), nullptr) << other;
    // One half-word changed (the step of bit 5 shifting by 6), or the code
    // cut short: not the routine.
    uint8_t code[512];
    ASSERT_TRUE(b->engine().read_memory(b->symbol("__udivsi3") & ~1u, code, sizeof code));
    EXPECT_NE(sim::core::jit_divide_routine(code, u->length), nullptr);
    EXPECT_EQ(sim::core::jit_divide_routine(code, u->length - 1), nullptr);
    code[2 * 90 + 1] ^= 0x01;
    EXPECT_EQ(sim::core::jit_divide_routine(code, sizeof code / 2), nullptr);
}

// Operands whose quotients sit on each side of every length the routines
// pick a path by (2, 16, 256, 2^12, 2^14, 2^16, 2^20, 2^24, 2^26, 2^28),
// the extremes, both signs, and random ones of every magnitude.
std::vector<std::pair<uint32_t, uint32_t>> operands() {
    std::vector<std::pair<uint32_t, uint32_t>> v = {
        {0, 1}, {1, 1}, {7, 3}, {0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 0xFFFFFFFFu},
        {0x80000000u, 1}, {0x7FFFFFFFu, 0x80000000u}, {5, 0x80000000u}, {0x80000000u, 0x80000000u},
        {100, 0xFFFFFFF9u}, {0xFFFFFF9Cu, 7}, {0xFFFFFF9Cu, 0xFFFFFFF9u}, {12, 0xFFFFFFFDu}, {0xFFFFFFF4u, 3},
    };
    for (unsigned bits : {1u, 4u, 8u, 12u, 14u, 16u, 20u, 24u, 26u, 28u, 31u})
        for (const uint32_t d : {1u, 3u, 10u, 255u})
            for (const int64_t dq : {-1, 0}) {
                const uint64_t n = (uint64_t(1) << bits) * d + uint64_t(dq * int64_t(d));
                if (n <= 0xFFFFFFFFu) v.emplace_back(static_cast<uint32_t>(n), d);
            }
    std::mt19937 rng(20261226);
    for (int i = 0; i < 1500; ++i) {
        const uint32_t n = rng() >> (rng() % 32), d = rng() >> (rng() % 32);
        if (d) v.emplace_back(n, d);
    }
    return v;
}

TEST(JitDivide, WhatACallLeavesIsWhatItsInstructionsLeave) {
    auto b = interpreting("tests/divide.elf");
    // (From power-on: SysTick is off.)
    auto& e = b->engine();
    for (const char* name : {"__udivsi3", "__divsi3"}) {
        const auto* routine = known_at(*b, b->symbol(name));
        ASSERT_NE(routine, nullptr);
        uint32_t worst = 0;
        for (const auto& [n, d] : operands()) {
            e.set_reg(Reg::R0, n);
            e.set_reg(Reg::R1, d);
            e.set_reg(Reg::R2, 0x2222);
            e.set_reg(Reg::R3, 0x3333);
            e.set_reg(Reg::R12, 0xC0C0C0C0u);
            e.set_reg(Reg::XPSR, (e.reg(Reg::XPSR) & 0x0FFFFFFFu) | 0x30000000u);  // C and V set
            e.set_reg(Reg::LR, Board::kCallReturn | 1);
            e.set_reg(Reg::PC, b->symbol(name));
            const uint64_t c0 = e.cycles();
            ASSERT_TRUE(b->run_until_pc(Board::kCallReturn, 0.01).reached());
            sim::core::JitDivided io{};
            io.r[0] = n;
            io.r[1] = d;
            io.r12 = 0xC0C0C0C0u;
            sim::core::jit_divide(*routine, &io);
            const uint32_t flags = (io.nz < 0 ? 8u : 0u) | (static_cast<uint32_t>(io.nz) == 0 ? 4u : 0u) |
                                   io.c << 1 | io.v;
            const std::string what = std::string(name) + "(" + std::to_string(n) + ", " + std::to_string(d) + ")";
            EXPECT_EQ(io.r[0], e.reg(Reg::R0)) << what;
            EXPECT_EQ(io.r[1], e.reg(Reg::R1)) << what;
            EXPECT_EQ(io.r[2], e.reg(Reg::R2)) << what;
            EXPECT_EQ(io.r[3], e.reg(Reg::R3)) << what;
            EXPECT_EQ(io.r12, e.reg(Reg::R12)) << what;
            EXPECT_EQ(flags, e.reg(Reg::XPSR) >> 28) << what;
            ASSERT_EQ(io.cycles, e.cycles() - c0) << what;
            worst = std::max(worst, io.cycles);
        }
        // The budget a block counts for a call covers the longest one.
        EXPECT_GE(sim::core::jit_divide_worst(*routine), worst) << name;
    }
}

}  // namespace
