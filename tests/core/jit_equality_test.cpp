// Compiled blocks (core/jit.h) run exactly as the interpreter: equality is
// the contract. Real images run on two boards, one with the block compiler
// and one interpreting everything, in slices of simulated time that end at
// odd moments (so runs stop just before blocks that do not fit); after every
// slice both must agree on every register, the flags, the cycle count, all
// of RAM and the bus log, access by access with its cycle and PC. Random
// instruction streams in read-only code run on two engines the same way,
// with deadlines a few cycles apart. Each case also checks that blocks
// really ran.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/core_engine.h"
#include "core/jit.h"
#include "support/board_compare.h"
#include "support/firmware.h"

namespace {

using sim::Board;
using sim::Reg;

std::unique_ptr<Board> core_board(const std::string& image, bool jit, bool skip) {
    sim::BoardOptions opt;
    opt.engine = sim::EngineKind::Core;
    opt.jit = jit;
    opt.loop_skip = skip;
    auto b = std::make_unique<Board>(opt);
    std::string error;
    EXPECT_TRUE(b->load(test::image_path(image), &error)) << error;
    return b;
}

class JitEquality : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim::core::Jit::available()) GTEST_SKIP() << "no block compiler on this host";
    }
};

struct ImageRun {
    const char* image;
    double seconds;
    bool skip;  // the loop skip (off: the waiting loops run as blocks too)
};

class JitImages : public JitEquality, public ::testing::WithParamInterface<ImageRun> {};

TEST_P(JitImages, CompiledEqualsInterpreted) {
    const ImageRun& c = GetParam();
    auto jit = core_board(c.image, true, c.skip), interp = core_board(c.image, false, c.skip);
    test::run_both(*jit, *interp, c.seconds, "compiled", "interpreted");
    EXPECT_GT(jit->engine().jit_runs(), 100u);
    EXPECT_EQ(interp->engine().jit_runs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, JitImages,
                         ::testing::Values(ImageRun{"glowtrix.elf", 0.25, true}, ImageRun{"glowtrix.elf", 0.1, false},
                                           ImageRun{"console.elf", 0.1, true}, ImageRun{"ticker.elf", 0.2, true},
                                           ImageRun{"tests/round_robin.elf", 0.2, true}),
                         [](const ::testing::TestParamInfo<ImageRun>& i) {
                             std::string n = i.param.image;
                             n = n.substr(n.rfind('/') + 1);
                             n = n.substr(0, n.find('.'));
                             return n + (i.param.skip ? "_skip" : "_noskip");
                         });

// The console with a command typed: the reply formatted and sent.
TEST_F(JitEquality, ConsoleCommandIsTheSameCompiledAndInterpreted) {
    auto jit = core_board("console.elf", true, true), interp = core_board("console.elf", false, true);
    test::run_both(*jit, *interp, 0.05, "compiled", "interpreted");
    for (Board* b : {jit.get(), interp.get()}) b->uart(0).receive_text("led 200\r");
    test::run_both(*jit, *interp, 0.15, "compiled", "interpreted");
    EXPECT_NE(interp->uart(0).sent_text().find("both LEDs at duty 200"), std::string::npos);
    EXPECT_EQ(jit->uart(0).sent_text(), interp->uart(0).sent_text());
    EXPECT_GT(jit->engine().jit_runs(), 1000u);
}

// The benchmark's compute kernels, called from main and run in slices to
// their return.
TEST_F(JitEquality, ComputeKernelsAreTheSameCompiledAndInterpreted) {
    auto jit = core_board("bench.elf", true, true), interp = core_board("bench.elf", false, true);
    for (Board* b : {jit.get(), interp.get()}) {
        ASSERT_TRUE(b->run_until_symbol("main", 0.1).reached());
        b->engine().set_reg(Reg::R0, 3);
        b->engine().set_reg(Reg::LR, Board::kCallReturn | 1);
        b->engine().set_reg(Reg::PC, b->symbol("bench_compute"));
        b->bus().clear_log();
    }
    test::run_both(*jit, *interp, 10.0, "compiled", "interpreted", Board::kCallReturn);
    ASSERT_EQ(interp->engine().reg(Reg::PC), Board::kCallReturn) << "did not return";
    EXPECT_GT(jit->engine().jit_runs(), 1000u);
}

// Random streams of the instructions blocks are made of (and a few they
// stop before), with branches that stay in the stream, in read-only code;
// loads and stores relative to SP, which stays in RAM (RAM accesses through
// other registers mostly miss the data window and leave the block).
constexpr uint32_t kCode = 0x00000000, kCodeSize = 0x4000, kStart = 0x100, kRam = 0x20000000, kRamSize = 0x1000;

uint16_t random_insn(std::mt19937& rng, uint32_t pc) {
    auto pick = [&](uint32_t lo, uint32_t hi) { return static_cast<uint16_t>(lo + rng() % (hi - lo + 1)); };
    for (;;) {
        const unsigned kind = rng() % 13;
        uint16_t hw = 0;
        switch (kind) {
            case 0:
            case 1:
                hw = pick(0x0000, 0x1FFF);  // shifts, add/subtract register and 3-bit immediate
                break;
            case 2:
            case 3:
                hw = pick(0x2000, 0x3FFF);  // move, compare, add, subtract 8-bit immediate
                break;
            case 4:
            case 5:
                hw = pick(0x4000, 0x43FF);  // data processing (register)
                break;
            case 6: {
                hw = pick(0x4400, 0x46FF);  // ADD, CMP, MOV on high registers, not to the PC or SP
                const unsigned rdn = (hw & 7) | ((hw >> 4) & 8);
                if (rdn >= 13 && ((hw >> 8) & 3) != 1) continue;
                break;
            }
            case 12:  // STR, LDR (SP plus an immediate): the stack stays in RAM
                hw = pick(0x9000, 0x9FFF);
                break;
            case 7:
                hw = pick(0x4800, 0x4FFF);  // LDR literal
                break;
            case 8:
                hw = rng() % 2 ? pick(0xA000, 0xAFFF) : pick(0xB200, 0xB2FF);  // ADR, ADD SP; extends
                break;
            case 9:
                hw = rng() % 4 ? pick(0xBA00, 0xBA3F) : 0xBF00;  // REV; NOP
                break;
            case 10: {  // B<cond> within the stream
                const int32_t off = static_cast<int32_t>(rng() % 64) * 2 - 60;
                const uint32_t target = pc + 4 + off;
                if (target < kStart || target >= kCodeSize - 8 || target == pc) continue;
                hw = static_cast<uint16_t>(0xD000 | ((rng() % 14) << 8) | ((off >> 1) & 0xFF));
                break;
            }
            default: {  // B within the stream
                const int32_t off = static_cast<int32_t>(rng() % 128) * 2 - 120;
                const uint32_t target = pc + 4 + off;
                if (target < kStart || target >= kCodeSize - 8 || target == pc) continue;
                hw = static_cast<uint16_t>(0xE000 | ((off >> 1) & 0x7FF));
                break;
            }
        }
        return hw;
    }
}

TEST_F(JitEquality, RandomStreamsAreTheSameCompiledAndInterpreted) {
    std::mt19937 rng(0x5EED);
    uint64_t runs = 0;
    for (int stream = 0; stream < 40; ++stream) {
        std::vector<uint16_t> code(kCodeSize / 2);
        for (uint32_t pc = kCode; pc < kCodeSize; pc += 2)
            code[pc / 2] = pc < kStart ? static_cast<uint16_t>(rng()) : random_insn(rng, pc);
        // The end branches back to the start.
        const int32_t back = static_cast<int32_t>(kStart) - static_cast<int32_t>(kCodeSize - 8 + 4);
        code[(kCodeSize - 8) / 2] = static_cast<uint16_t>(0xF000 | ((back >> 12) & 0x7FF));
        code[(kCodeSize - 6) / 2] = static_cast<uint16_t>(0xF800 | ((back >> 1) & 0x7FF));  // BL
        std::unique_ptr<sim::Engine> e[2] = {sim::make_core_engine(), sim::make_core_engine()};
        e[1]->set_jit(false);
        std::vector<uint32_t> regs(16);
        for (auto& r : regs) r = rng();
        const uint32_t flags = (rng() & 0xF0000000u) | 0x01000000u;
        for (auto& x : e) {
            x->map_memory(kCode, kCodeSize, false);
            x->map_memory(kRam, kRamSize, true);
            ASSERT_TRUE(x->write_memory(kCode, code.data(), kCodeSize));
            for (unsigned i = 0; i < 13; ++i) x->set_reg(static_cast<Reg>(i), regs[i]);
            x->set_reg(Reg::SP, kRam + 0x400);
            x->set_reg(Reg::XPSR, flags);
            x->set_reg(Reg::PC, kStart);
        }
        uint64_t deadline = 0;
        for (int slice = 0; slice < 300; ++slice) {
            deadline += 1 + rng() % 97;
            for (auto& x : e) x->run(deadline);
            for (unsigned i = 0; i <= 16; ++i) {
                const Reg r = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
                ASSERT_EQ(e[0]->reg(r), e[1]->reg(r))
                    << "stream " << stream << " slice " << slice << " register " << i << " at cycle " << deadline;
            }
            ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << "stream " << stream << " slice " << slice;
            ASSERT_TRUE(e[0]->faults().empty() && e[1]->faults().empty());
        }
        runs += e[0]->jit_runs();
        EXPECT_EQ(e[1]->jit_runs(), 0u);
    }
    EXPECT_GT(runs, 10000u);
}

}  // namespace
