// libgcc's division routines as one host division (core/jit_divide.h): the
// routines are known by their code, and what jit_divide works out for a call
// (r0 to r3, r12, the flags and the cycles) is what the routine's own
// instructions leave when the interpreter runs them, for quotients of every
// length and operands of both signs. (That compiled code uses it where and
// only where it may is jit_equality_test's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The 64-bit routine: known with the two it calls (wherever the linker put
// them), and each call's registers, flags, cycles and every byte it leaves
// on the stack and at the remainder's address as when interpreted, for
// operands on each side of each path (a divisor above the dividend, equal
// high words, shifts below and above 32, a shift of 0) and random ones of
// every magnitude, with and without the remainder's address.
TEST(JitDivide, ALongDivisionLeavesWhatItsInstructionsLeave) {
    auto b = interpreting("tests/divide.elf");
    auto& e = b->engine();
    const uint32_t at = b->symbol("__udivmoddi4") & ~1u;
    uint8_t code[4096];
    const uint32_t base = at & ~0x7FFu;
    ASSERT_TRUE(e.read_memory(base, code, sizeof code));
    sim::core::JitLongDivide routine;
    ASSERT_TRUE(sim::core::jit_long_divide_routine(code, base, sizeof code, at, &routine));
    EXPECT_EQ(routine.clzdi2, b->symbol("__clzdi2") & ~1u);
    EXPECT_EQ(routine.clzsi2, b->symbol("__clzsi2") & ~1u);
    EXPECT_FALSE(sim::core::jit_long_divide_routine(code, base, sizeof code, b->symbol("__aeabi_uldivmod") & ~1u,
                                                    &routine));
    std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 1}, {5, 7}, {7, 7}, {1ull << 63, 1}, {~0ull, ~0ull}, {~0ull, 1}, {0x100000000ull, 0x100000001ull},
        {0x123456789ull, 0x100000000ull}, {0x1FFFFFFFFull, 0x100000000ull}, {0xFFFFFFFFull, 0x10ull},
        {0x8000000000000000ull, 0xFFFFFFFFull}, {0xFFFF0000FFFF0000ull, 0xFFFF0000ull}, {12345, 0x80000000ull},
    };
    std::mt19937_64 rng(64);
    for (int i = 0; i < 1500; ++i) {
        const uint64_t n = rng() >> (rng() % 64), d = rng() >> (rng() % 64);
        if (d) cases.emplace_back(n, d);
    }
    const uint32_t sp = 0x20001000, rem_at = 0x20000800;
    uint32_t worst = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto [n, d] = cases[k];
        const uint32_t rp = k % 5 == 4 ? 0 : rem_at;
        uint32_t regs[16];
        for (unsigned i = 0; i < 16; ++i) regs[i] = 0x01010101u * (i + 1);
        regs[0] = static_cast<uint32_t>(n);
        regs[1] = static_cast<uint32_t>(n >> 32);
        regs[2] = static_cast<uint32_t>(d);
        regs[3] = static_cast<uint32_t>(d >> 32);
        regs[13] = sp;
        regs[14] = Board::kCallReturn | 1;
        // The stack and the remainder's words before: a pattern.
        std::vector<uint8_t> frame(sim::core::kLongDivideFrame + 4), rem(8);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0xA0 + i);
        for (size_t i = 0; i < rem.size(); ++i) rem[i] = static_cast<uint8_t>(0x50 + i);
        std::memcpy(&frame[sim::core::kLongDivideFrame], &rp, 4);
        b->write_bytes(sp - sim::core::kLongDivideFrame, frame);
        b->write_bytes(rem_at, rem);
        for (unsigned i = 0; i < 15; ++i) e.set_reg(static_cast<Reg>(i), regs[i]);
        e.set_reg(Reg::PC, at | 1);
        const uint64_t c0 = e.cycles();
        ASSERT_TRUE(b->run_until_pc(Board::kCallReturn, 0.01).reached());
        const uint32_t cycles = sim::core::jit_long_divide(routine, regs, frame.data(), rp ? rem.data() : nullptr);
        const std::string what = "__udivmoddi4(" + std::to_string(n) + ", " + std::to_string(d) + ")";
        for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(regs[i], e.reg(static_cast<Reg>(i))) << what << " r" << i;
        EXPECT_EQ(e.reg(Reg::SP), sp) << what;
        EXPECT_EQ(e.reg(Reg::XPSR) >> 28, rp ? 2u : 6u) << what;  // CMP of the address with 0
        EXPECT_EQ(b->read_bytes(sp - sim::core::kLongDivideFrame, frame.size()), frame) << what;
        EXPECT_EQ(b->read_bytes(rem_at, 8), rem) << what;
        ASSERT_EQ(cycles, e.cycles() - c0) << what;
        worst = std::max(worst, cycles);
    }
    EXPECT_GE(sim::core::jit_long_divide_worst(), worst);
}

}  // namespace
