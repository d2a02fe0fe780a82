// Compiled blocks (core/jit.h) run exactly as the interpreter: equality is
// the contract. Real images run on two boards, one with the block compiler
// and one interpreting everything, in slices of simulated time that end at
// odd moments (so runs stop just before blocks that do not fit); after every
// slice both must agree on every register, the flags, the cycle count, all
// of RAM and the bus log, access by access with its cycle and PC. Random
// instruction streams in read-only code run on two engines the same way,
// with deadlines a few cycles apart. Each case also checks that compiled
// code really ran (the cycles spent in it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "core/core.h"
#include "core/core_engine.h"
#include "core/jit.h"
#include "core/jit_divide.h"
#include "support/board_compare.h"
#include "support/firmware.h"
#include "support/fuzz_run.h"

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
    EXPECT_GT(jit->engine().jit_cycles(), 1000u);
    EXPECT_EQ(interp->engine().jit_cycles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, JitImages,
                         // The demo with the skip past the end of its first ramp (0.54 s), where
                         // loops found earlier, with blocks compiled around them, turn out not
                         // to be waiting loops; the blocks stay.
                         ::testing::Values(ImageRun{"glowtrix.elf", 0.6, true}, ImageRun{"glowtrix.elf", 0.1, false},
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
    EXPECT_GT(jit->engine().jit_cycles(), 10000u);
}

// A compute kernel of the benchmark (`rounds` of it), called from main and
// run in slices to its return on both boards.
void compute_on_both(Board& jit, Board& interp, uint32_t rounds, const char* routine = "bench_compute") {
    for (Board* b : {&jit, &interp}) {
        ASSERT_TRUE(b->run_until_symbol("main", 0.1).reached());
        b->engine().set_reg(Reg::R0, rounds);
        b->engine().set_reg(Reg::LR, Board::kCallReturn | 1);
        b->engine().set_reg(Reg::PC, b->symbol(routine));
        b->bus().clear_log();
    }
    test::run_both(jit, interp, 10.0, "compiled", "interpreted", Board::kCallReturn);
    ASSERT_EQ(interp.engine().reg(Reg::PC), Board::kCallReturn) << "did not return";
}

TEST_F(JitEquality, ComputeKernelsAreTheSameCompiledAndInterpreted) {
    auto jit = core_board("bench.elf", true, true), interp = core_board("bench.elf", false, true);
    compute_on_both(*jit, *interp, 3);
    // Nearly all of it in compiled code.
    EXPECT_GT(jit->engine().jit_cycles(), jit->engine().cycles() * 9 / 10);
}

// The kernels in the shapes of ordinary compiled C: flash tables read beside
// RAM, byte and half-word loads through registers, calls and returns, a
// switch through a jump table and through the case helper, a parser; and
// those in the manner of well-known benchmarks: calls through a function
// pointer, struct copies and string loops, libgcc's division, 64-bit and
// soft-float routines.
struct KernelCase {
    const char* routine;
    uint32_t rounds;
};
void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.routine; }
class JitKernels : public JitEquality, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(JitKernels, CompiledEqualsInterpreted) {
    auto jit = core_board("bench.elf", true, true), interp = core_board("bench.elf", false, true);
    compute_on_both(*jit, *interp, GetParam().rounds, GetParam().routine);
    EXPECT_EQ(jit->engine().reg(Reg::R0), interp->engine().reg(Reg::R0));
    EXPECT_GT(jit->engine().jit_cycles(), jit->engine().cycles() / 2);
}

INSTANTIATE_TEST_SUITE_P(Kernels, JitKernels,
                         ::testing::Values(KernelCase{"bench_crc_table", 3}, KernelCase{"bench_hash", 3},
                                           KernelCase{"bench_calls", 20}, KernelCase{"bench_switch", 3},
                                           KernelCase{"bench_parse", 3}, KernelCase{"bench_list_mix", 2},
                                           KernelCase{"bench_records", 40}, KernelCase{"bench_heap_sort", 2},
                                           KernelCase{"bench_divide", 20}, KernelCase{"bench_wide", 10},
                                           KernelCase{"bench_float", 10}),
                         [](const ::testing::TestParamInfo<KernelCase>& i) { return std::string(i.param.routine); });

// The compiler's case helpers (tests/images/case_helpers.S switches through
// each of the five in a loop, SysTick interrupting anywhere, helpers
// included, until a call with an index far outside its table faults): each
// is known by its code, every call site is compiled as an indexed jump, and
// the whole run, the fault at its end included, is the interpreter's.
TEST_F(JitEquality, CaseHelperCallsAreIndexedJumpsThatRunAsInterpreted) {
    auto jit = core_board("tests/case_helpers.elf", true, true);
    auto interp = core_board("tests/case_helpers.elf", false, true);
    for (const char* name : {"__gnu_thumb1_case_uqi", "__gnu_thumb1_case_sqi", "__gnu_thumb1_case_uhi",
                             "__gnu_thumb1_case_shi", "__gnu_thumb1_case_si", "systick"}) {
        uint8_t code[32];
        ASSERT_TRUE(jit->engine().read_memory(jit->symbol(name) & ~1u, code, sizeof code)) << name;
        const sim::core::JitCase* helper = sim::core::jit_case_helper(code, sizeof code / 2);
        if (std::string(name) == "systick")
            EXPECT_EQ(helper, nullptr) << "a handler taken for a case helper";
        else
            EXPECT_TRUE(helper && std::string(helper->name) == name) << name << " not known by its code";
    }
    test::run_both(*jit, *interp, 0.5, "compiled", "interpreted");
    EXPECT_FALSE(interp->engine().faults().empty()) << "the run did not reach the far index";
    const auto* core = dynamic_cast<const sim::core::CoreEngine*>(&jit->engine());
    ASSERT_NE(core, nullptr);
    EXPECT_GE(core->jit_case_calls(), 5u);
    EXPECT_GT(jit->engine().jit_cycles(), jit->engine().cycles() / 4);
}

// Twenty runs of both boards, each ending at a stop of kind `what` (a
// breakpoint is reported as reached) at the same PC, in the same state.
void stops_alike(Board& jit, Board& interp, sim::Outcome what, const char* stop) {
    for (int hit = 0; hit < 20; ++hit) {
        const sim::RunOutcome a = jit.run_for(0.01), b = interp.run_for(0.01);
        ASSERT_EQ(a.what, what) << stop << ": " << sim::describe(a);
        ASSERT_EQ(b.what, what) << stop << ": " << sim::describe(b);
        ASSERT_EQ(a.pc, b.pc) << stop;
        ASSERT_TRUE(test::same_state(jit, interp, "compiled", "interpreted")) << stop << ", hit " << hit;
    }
}

// A breakpoint inside a case helper, one where the cases' branches join
// (which blocks go on through), and a watchpoint on the stack word the
// helpers push r1 into: each hit where, when and as when interpreted.
TEST_F(JitEquality, ACaseHelperCallStopsAsInterpreted) {
    auto jit = core_board("tests/case_helpers.elf", true, true);
    auto interp = core_board("tests/case_helpers.elf", false, true);
    test::run_both(*jit, *interp, 0.02, "compiled", "interpreted");
    ASSERT_GT(jit->engine().jit_cycles(), 1000u);
    auto hits = [&](sim::Outcome what, const char* stop) { stops_alike(*jit, *interp, what, stop); };
    // (run_for reports a breakpoint as reached)
    for (const uint32_t at : {(jit->symbol("__gnu_thumb1_case_uhi") & ~1u) + 10, jit->symbol("u_joined")}) {
        for (Board* b : {jit.get(), interp.get()}) b->engine().add_breakpoint(at);
        hits(sim::Outcome::Reached, "breakpoint");
        for (Board* b : {jit.get(), interp.get()}) b->engine().remove_breakpoint(at);
        test::run_both(*jit, *interp, jit->seconds() + 0.01, "compiled", "interpreted");
    }
    const uint32_t pushed = jit->engine().reg(Reg::SP) - 4;
    for (Board* b : {jit.get(), interp.get()})
        ASSERT_TRUE(b->engine().add_watchpoint(pushed, 4, sim::WatchKind::Write));
    hits(sim::Outcome::Watchpoint, "watchpoint");
}

// libgcc's division routines (tests/images/divide.S calls each of the
// four 32-bit entry points and the 64-bit one with operands of every
// magnitude and both signs, a zero divisor now and then, SysTick interrupting anywhere and dividing in
// its handler, until a store right after a division faults): each call from
// a block is one host division, and the whole run, with every register and
// the flags each call leaves logged in RAM, is the interpreter's.
TEST_F(JitEquality, DivisionCallsAreHostDivisionsThatRunAsInterpreted) {
    auto jit = core_board("tests/divide.elf", true, true);
    auto interp = core_board("tests/divide.elf", false, true);
    test::run_both(*jit, *interp, 1.0, "compiled", "interpreted");
    EXPECT_FALSE(interp->engine().faults().empty()) << "the run did not reach the faulting store";
    EXPECT_EQ(interp->engine().reg(Reg::R7), 0x30000000u);
    const auto* core = dynamic_cast<const sim::core::CoreEngine*>(&jit->engine());
    ASSERT_NE(core, nullptr);
    EXPECT_GE(core->jit_divide_calls(), 4u);
    EXPECT_GT(jit->engine().jit_cycles(), jit->engine().cycles() / 2);
}

// A breakpoint in each routine (on a step of the unsigned one, on the
// signed one's path of a negative operand, in the count of leading zeros
// the 64-bit one calls): a block never runs the call as one division then,
// and each hit is where, when and as interpreted.
TEST_F(JitEquality, ADivisionCallStopsAtABreakpointAsInterpreted) {
    auto jit = core_board("tests/divide.elf", true, true);
    auto interp = core_board("tests/divide.elf", false, true);
    test::run_both(*jit, *interp, 0.02, "compiled", "interpreted");
    ASSERT_GT(jit->engine().jit_cycles(), 1000u);
    for (const uint32_t at : {(jit->symbol("__udivsi3") & ~1u) + 0x70, (jit->symbol("__divsi3") & ~1u) + 0x150,
                              (jit->symbol("__clzsi2") & ~1u) + 0x10}) {
        for (Board* b : {jit.get(), interp.get()}) b->engine().add_breakpoint(at);
        stops_alike(*jit, *interp, sim::Outcome::Reached, "breakpoint");
        ASSERT_EQ(jit->engine().reg(Reg::PC), at);
        for (Board* b : {jit.get(), interp.get()}) b->engine().remove_breakpoint(at);
        test::run_both(*jit, *interp, jit->seconds() + 0.01, "compiled", "interpreted");
    }
}

// The same with room for only a few blocks: the code buffer fills again and
// again, every block is dropped each time, and compiling starts anew.
TEST_F(JitEquality, AFullCodeBufferStartsAgainTheSame) {
    auto jit = core_board("bench.elf", true, true), interp = core_board("bench.elf", false, true);
    auto* core = dynamic_cast<sim::core::CoreEngine*>(&jit->engine());
    ASSERT_NE(core, nullptr);
    core->set_jit_capacity(20 * 1024);
    compute_on_both(*jit, *interp, 2);
    EXPECT_GT(core->jit_refills(), 0u);
    EXPECT_GT(jit->engine().jit_cycles(), jit->engine().cycles() / 2);
}

// Small programs in read-only code, for paths the random streams reach only
// rarely, run on two cores (compiled and interpreted) in slices that end at
// every cycle of a stretch, and then in longer ones.
namespace enc {
uint16_t movs(unsigned rd, unsigned imm) { return static_cast<uint16_t>(0x2000 | rd << 8 | imm); }
uint16_t adds(unsigned rdn, unsigned imm) { return static_cast<uint16_t>(0x3000 | rdn << 8 | imm); }
uint16_t push(unsigned list, bool lr) { return static_cast<uint16_t>(0xB400 | (lr ? 0x100 : 0) | list); }
uint16_t pop(unsigned list, bool pc) { return static_cast<uint16_t>(0xBC00 | (pc ? 0x100 : 0) | list); }
uint16_t bcond(unsigned cond, uint32_t at, uint32_t to) {
    return static_cast<uint16_t>(0xD000 | cond << 8 | ((static_cast<int32_t>(to - at - 4) >> 1) & 0xFF));
}
uint16_t b(uint32_t at, uint32_t to) {
    return static_cast<uint16_t>(0xE000 | ((static_cast<int32_t>(to - at - 4) >> 1) & 0x7FF));
}
// BL: two half-words.
std::pair<uint16_t, uint16_t> bl(uint32_t at, uint32_t to) {
    const int32_t off = static_cast<int32_t>(to - at - 4);
    return {static_cast<uint16_t>(0xF000 | ((off >> 12) & 0x7FF)), static_cast<uint16_t>(0xF800 | ((off >> 1) & 0x7FF))};
}
uint16_t adr(unsigned rd, uint32_t at, uint32_t to) {
    return static_cast<uint16_t>(0xA000 | rd << 8 | ((to - ((at + 4) & ~3u)) / 4));
}
// Load/store with a register offset: form 0..7 = STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH.
uint16_t ldst_r(unsigned form, unsigned rt, unsigned rn, unsigned rm) {
    return static_cast<uint16_t>(0x5000 | form << 9 | rm << 6 | rn << 3 | rt);
}
uint16_t lsls_i(unsigned rd, unsigned rm, unsigned imm) { return static_cast<uint16_t>(rd | rm << 3 | imm << 6); }
uint16_t mov_pc(unsigned rm) { return static_cast<uint16_t>(0x4687 | rm << 3); }
uint16_t bx(unsigned rm) { return static_cast<uint16_t>(0x4700 | rm << 3); }
uint16_t blx(unsigned rm) { return static_cast<uint16_t>(0x4780 | rm << 3); }
uint16_t ands(unsigned rdn, unsigned rm) { return static_cast<uint16_t>(0x4000 | rm << 3 | rdn); }
uint16_t muls(unsigned rdm, unsigned rn) { return static_cast<uint16_t>(0x4340 | rn << 3 | rdm); }
uint16_t lsls_r(unsigned rdn, unsigned rm) { return static_cast<uint16_t>(0x4080 | rm << 3 | rdn); }
constexpr unsigned kHI = 0x8, kGT = 0xC;
}  // namespace enc

// 4 KiB of read-only code of NOPs whose HardFault handler, at `handler`,
// is a branch to itself.
std::vector<uint16_t> faulting_rom(uint32_t handler) {
    std::vector<uint16_t> rom(0x1000 / 2, 0xBF00);
    rom[0x0C / 2] = static_cast<uint16_t>(handler | 1);  // the HardFault vector
    rom[0x0E / 2] = 0;
    rom[handler / 2] = enc::b(handler, handler);
    return rom;
}

// A compiled core and an interpreting one (e[1]) on the same 4 KiB of
// read-only code at 0 (`rom`) and 4 KiB of RAM at 0x20000000, SP in the
// middle of RAM, at 0x100, in Thumb state; the loops are for compiled code,
// not for the skipper.
using EnginePair = std::array<std::unique_ptr<sim::Engine>, 2>;
EnginePair engine_pair(const std::vector<uint16_t>& rom) {
    EnginePair e = {sim::make_core_engine(), sim::make_core_engine()};
    e[1]->set_jit(false);
    for (auto& x : e) {
        x->set_loop_skip(false);
        x->map_memory(0, 0x1000, false);
        x->map_memory(0x20000000, 0x1000, true);
        EXPECT_TRUE(x->write_memory(0, rom.data(), 0x1000));
        x->set_reg(Reg::SP, 0x20000800);
        x->set_reg(Reg::XPSR, 0x01000000);
        x->set_reg(Reg::PC, 0x100);
    }
    return e;
}

struct Program {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> code;  // half-words by address
    unsigned expect_reg;                              // a register that must have counted up
};

// Ifs over one to three plain instructions on random bits (a xorshift in
// r0), each run by compiled code either way and undone when the branch is
// taken: a BCC on a compare's own flags over a SUBS and an ADDS onto an
// ADCS (C from the compare, or from the ADDS); a BEQ on a stored Z (a MOV
// between) over writes of a high register, a MULS and an EORS, onto a BMI
// that reads N from either way; that BMI over an ADDS that sets V, onto a
// BVC over a SUBS and an ADD into r10, onto a BVS over a MOVS.
Program ifs_program() {
    Program p{"ifs_over_plain_instructions", {}, 7};
    const uint32_t loop = 0x104;
    p.code = {{0x100, enc::movs(0, 1)},                   {0x102, enc::movs(7, 0)},
              {loop, enc::lsls_i(1, 0, 13)},              {0x106, 0x4048},            // EORS r0, r1
              {0x108, 0x0C41},                            {0x10A, 0x4048},            // LSRS r1, r0, #17
              {0x10C, enc::lsls_i(1, 0, 5)},              {0x10E, 0x4048},
              {0x110, 0x0F03},                            {0x112, 0x2B07},            // LSRS r3, r0, #28; CMP r3, #7
              {0x114, enc::bcond(0x3, 0x114, 0x11A)},                                 // BCC over two
              {0x116, 0x1AE4},                            {0x118, enc::adds(5, 1)},   // SUBS r4, r4, r3
              {0x11A, 0x415E},                                                        // ADCS r6, r3
              {0x11C, enc::movs(1, 3)},                   {0x11E, enc::ands(1, 0)},
              {0x120, 0x4698},                                                        // MOV r8, r3
              {0x122, enc::bcond(0x0, 0x122, 0x12A)},                                 // BEQ over three
              {0x124, 0x4681},                            {0x126, enc::muls(1, 0)},   // MOV r9, r0
              {0x128, 0x404D},                                                        // EORS r5, r1
              {0x12A, enc::bcond(0x4, 0x12A, 0x12E)},                                 // BMI over one
              {0x12C, 0x1812},                                                        // ADDS r2, r2, r0
              {0x12E, enc::bcond(0x7, 0x12E, 0x134)},                                 // BVC over two
              {0x130, 0x1A12},                            {0x132, 0x44A2},            // SUBS r2, r2, r0; ADD r10, r4
              {0x134, enc::bcond(0x6, 0x134, 0x138)},                                 // BVS over one
              {0x136, enc::movs(1, 1)},
              {0x138, enc::adds(7, 1)},                   {0x13A, enc::b(0x13A, loop)}};
    return p;
}

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

std::vector<Program> programs() {
    std::vector<Program> all;
    {
        // A branch tested on the stored flags (HI after an add has no single
        // x86 condition) before one tested on x86's own flags (GT): the
        // first must not leave x86's flags changed for the second.
        Program p{"branch_on_stored_flags_then_on_x86_flags", {}, 0};
        const uint32_t loop = 0x104, good = 0x110, fail = 0x120;
        p.code = {{0x100, enc::movs(0, 0)},          {0x102, enc::movs(1, 0)},
                  {loop, enc::movs(6, 5)},           {0x106, enc::adds(6, 10)},  // 15: C, Z, N, V clear
                  {0x108, enc::bcond(enc::kHI, 0x108, fail)},                    // not taken (C clear)
                  {0x10A, enc::bcond(enc::kGT, 0x10A, good)},                    // taken
                  {0x10C, enc::b(0x10C, fail)},      {good, enc::adds(0, 1)},
                  {0x112, enc::b(0x112, loop)},      {fail, enc::b(fail, fail)}};
        all.push_back(p);
    }
    {
        // A compare whose flags the way on past its branch sets anew: they
        // are stored only on the branch's way out, where the next block
        // reads C (ADCS) from the stored flags.
        Program p{"flags_stored_on_the_branchs_way_out", {}, 0};
        const uint32_t loop = 0x106, taken = 0x120;
        p.code = {{0x100, enc::movs(0, 0)},         {0x102, enc::movs(1, 5)},
                  {0x104, enc::movs(2, 0)},         {loop, 0x3901},                  // SUBS r1, #1
                  {0x108, enc::bcond(0x1, 0x108, taken)},                            // BNE
                  {0x10A, enc::movs(1, 5)},         {0x10C, enc::adds(2, 0)},        // NZCV all set again
                  {0x10E, enc::b(0x10E, loop)},     {taken, 0x4150},                 // ADCS r0, r2
                  {0x122, enc::b(0x122, loop)}};
        all.push_back(p);
    }
    {
        // Conditional branches that land further on in the same block: one
        // over three instructions onto an ADCS (C from the compare, which
        // the BNE does not read, or from the SUBS), two onto the same step,
        // one onto the next instruction (taken, it costs more than falling
        // through), and one onto a branch whose flags come from a TST (taken)
        // or from an LSRS (falling through), then a shift by a register set
        // by a MOVS on one of the ways there.
        Program p{"branches_that_land_inside_the_block", {}, 0};
        const uint32_t loop = 0x104;
        p.code = {{0x100, enc::movs(0, 0)},          {0x102, enc::movs(1, 3)},
                  {loop, enc::adds(0, 1)},           {0x106, enc::movs(2, 7)},
                  {0x108, enc::ands(2, 0)},          {0x10A, 0x428A},                // CMP r2, r1
                  {0x10C, enc::bcond(0x1, 0x10C, 0x114)},                            // BNE over three
                  {0x10E, enc::lsls_i(4, 2, 2)},     {0x110, 0x1A64},                // SUBS r4, r4, r1
                  {0x112, enc::adds(5, 1)},          {0x114, 0x4176},                // ADCS r6, r6
                  {0x116, 0x2A05},                                                   // CMP r2, #5
                  {0x118, enc::bcond(0x0, 0x118, 0x11C)},                            // BEQ and BNE to one step
                  {0x11A, enc::bcond(0x1, 0x11A, 0x11C)},
                  {0x11C, enc::bcond(enc::kHI, 0x11C, 0x11E)},                       // BHI to the next one
                  {0x11E, enc::movs(7, 1)},          {0x120, 0x4238},                // TST r0, r7
                  {0x122, enc::bcond(0x0, 0x122, 0x126)},                            // BEQ onto a branch
                  {0x124, 0x0887},                                                   // LSRS r7, r0, #2
                  {0x126, enc::bcond(0x2, 0x126, 0x12C)},                            // BCS
                  {0x128, enc::adds(5, 2)},          {0x12A, enc::movs(7, 4)},       // r7 known only this way
                  {0x12C, enc::lsls_i(4, 0, 0)},     {0x12E, enc::lsls_r(4, 7)},     // r4 = r0 << r7
                  {0x130, 0x192D},                   {0x132, enc::b(0x132, loop)}};  // ADDS r5, r5, r4
        all.push_back(p);
    }
    {
        // A branch past a BL into the function called (the block goes on
        // through the BL and through the function's BX LR): it cannot land
        // there inside the block, where BX LR counts on the LR of the BL.
        Program p{"branch_past_a_call_into_the_function", {}, 0};
        const uint32_t loop = 0x104, func = 0x130, elsewhere = 0x80;
        const auto call = enc::bl(0x10E, func);
        p.code = {{0x100, enc::movs(0, 0)},          {0x102, enc::movs(5, elsewhere | 1)},
                  {loop, enc::adds(0, 1)},           {0x106, 0x46AE},                // MOV LR, r5
                  {0x108, enc::movs(1, 1)},          {0x10A, 0x4208},                // TST r0, r1
                  {0x10C, enc::bcond(0x0, 0x10C, func + 2)},                         // BEQ into the function
                  {0x10E, call.first},               {0x110, call.second},
                  {0x112, enc::b(0x112, loop)},      {func, enc::adds(2, 1)},
                  {func + 2, enc::adds(3, 1)},       {func + 4, enc::bx(14)},        // back by LR: 0x113 or 0x81
                  {elsewhere, enc::adds(6, 1)},      {elsewhere + 2, enc::b(elsewhere + 2, loop)}};
        all.push_back(p);
    }
    {
        // A call and its return, again and again: BL into a function that
        // pushes LR and returns by POP into the PC (looked up in the block
        // table from compiled code).
        Program p{"call_and_return", {}, 0};
        const uint32_t loop = 0x102, func = 0x120;
        const auto call = enc::bl(loop, func);
        p.code = {{0x100, enc::movs(0, 0)},       {loop, call.first},         {0x104, call.second},
                  {0x106, enc::adds(0, 1)},       {0x108, enc::b(0x108, loop)}, {func, enc::push(0x10, true)},
                  {0x122, enc::adds(4, 3)},       {0x124, enc::pop(0x10, true)}};
        all.push_back(p);
    }
    {
        // A loop that reads a table in flash (bytes, signed half-words,
        // words) through register offsets while it stores into RAM, calls a
        // leaf that returns by BX LR, multiplies and shifts by a register,
        // and switches through a jump table of addresses in flash with a
        // MOV into the PC: every shape of ordinary compiled C in one loop.
        Program p{"tables_calls_and_jump_table", {}, 6};
        const uint32_t loop = 0x104, leaf = 0x180, cases = 0x140, table = 0x200, data = 0x220;
        const auto call = enc::bl(0x110, leaf);
        p.code = {{0x100, enc::movs(6, 0)},
                  {0x102, enc::movs(5, 0)},
                  {loop, enc::adr(1, loop, data)},              // r1 = the data in flash
                  {0x106, enc::movs(0, 7)},
                  {0x108, enc::ands(0, 6)},                     // r0 = r6 & 7
                  {0x10A, enc::ldst_r(6, 2, 1, 0)},             // LDRB r2, [r1, r0]
                  {0x10C, enc::lsls_i(3, 0, 1)},                // r3 = r0 * 2
                  {0x10E, enc::ldst_r(7, 4, 1, 3)},             // LDRSH r4, [r1, r3]
                  {0x110, call.first},
                  {0x112, call.second},                         // BL leaf: r2 += r4
                  {0x114, enc::muls(2, 2)},
                  {0x116, enc::lsls_r(2, 0)},                   // by r0
                  {0x118, 0x4668},                              // MOV r0, SP
                  {0x11A, enc::ldst_r(1, 2, 0, 3)},             // STRH r2, [SP + r3]
                  {0x11C, enc::lsls_i(3, 3, 1)},
                  {0x11E, enc::ldst_r(0, 4, 0, 3)},             // STR r4, [SP + r3]
                  {0x120, enc::adr(1, 0x120, table)},
                  {0x122, enc::movs(3, 3)},
                  {0x124, enc::ands(3, 6)},
                  {0x126, enc::lsls_i(3, 3, 2)},
                  {0x128, enc::ldst_r(4, 3, 1, 3)},             // LDR r3, [table + (r6 & 3) * 4]
                  {0x12A, enc::mov_pc(3)},
                  {cases, enc::adds(5, 1)},
                  {0x142, enc::adds(6, 1)},                     // the cases all go on here
                  {0x144, enc::b(0x144, loop)},
                  {0x146, enc::adds(5, 2)},
                  {0x148, enc::b(0x148, 0x142)},
                  {0x14A, enc::adds(5, 3)},
                  {0x14C, enc::b(0x14C, 0x142)},
                  {leaf, 0x1912},                               // ADDS r2, r2, r4
                  {0x182, enc::bx(14)}};
        const uint32_t targets[4] = {cases | 1, 0x146 | 1, 0x14A | 1, 0x142 | 1};
        for (unsigned i = 0; i < 4; ++i) {
            p.code.push_back({table + 4 * i, static_cast<uint16_t>(targets[i])});
            p.code.push_back({table + 4 * i + 2, static_cast<uint16_t>(targets[i] >> 16)});
        }
        const uint16_t bytes[8] = {0x8001, 0x7F10, 0xFFFE, 0x1234, 0x8000, 0x00FF, 0x5A5A, 0xC3A5};
        for (unsigned i = 0; i < 8; ++i) p.code.push_back({data + 2 * i, bytes[i]});
        all.push_back(p);
    }
    all.push_back(ifs_program());
    return all;
}

// The ifs' loop stopped on its way, each stop where, when and as the
// interpreter's: at a breakpoint on an instruction an if skips (reached
// only when its branch falls through), and by an interrupt taken at odd
// moments between slices (its handler changes r6, which an ADCS after an
// if reads).
TEST_F(JitEquality, AnIfStopsAndIsInterruptedAsInterpreted) {
    constexpr uint32_t kHandler = 0x300, kIrq = 0x320;
    std::vector<uint16_t> rom = faulting_rom(kHandler);
    for (const auto& [at, hw] : ifs_program().code) rom[at / 2] = hw;
    rom[0x40 / 2] = kIrq | 1;  // IRQ 0
    rom[kIrq / 2] = enc::adds(6, 3);
    rom[kIrq / 2 + 1] = enc::bx(14);
    auto e = engine_pair(rom);
    auto same = [&](const std::string& what) {
        for (unsigned i = 0; i <= 16; ++i) {
            const Reg reg = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
            ASSERT_EQ(e[0]->reg(reg), e[1]->reg(reg)) << what << ": register " << i;
        }
        ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << what;
    };
    uint64_t deadline = 3000;  // hot and compiled by then
    for (auto& x : e) x->run(deadline);
    same("warm-up");
    ASSERT_GT(e[0]->jit_cycles(), 1000u);

    constexpr uint32_t kSkipped = 0x126;  // the MULS the BEQ skips
    for (auto& x : e) x->add_breakpoint(kSkipped);
    for (int stop = 0; stop < 5; ++stop) {
        sim::RunResult r[2];
        deadline += 3000;
        for (int k = 0; k < 2; ++k) r[k] = e[k]->run(deadline);
        same("breakpoint " + std::to_string(stop));
        ASSERT_EQ(r[0].reason, r[1].reason);
        ASSERT_EQ(r[0].reason, sim::StopReason::Breakpoint);
        ASSERT_EQ(r[0].pc, kSkipped);
        // On past it: the interpreter runs it, then the loop goes on.
        for (auto& x : e) x->remove_breakpoint(kSkipped);
        deadline = e[0]->cycles() + 1 + stop;
        for (auto& x : e) x->run(deadline);
        same("past the breakpoint");
        for (auto& x : e) x->add_breakpoint(kSkipped);
    }
    for (auto& x : e) x->remove_breakpoint(kSkipped);

    for (int irq = 0; irq < 40; ++irq) {
        deadline += 37 + 11 * static_cast<uint64_t>(irq);
        for (auto& x : e) x->run(deadline);
        same("before interrupt " + std::to_string(irq));
        for (auto& x : e) x->exception_entry(16, x->reg(Reg::PC));
        deadline += 500;
        for (auto& x : e) x->run(deadline);
        same("after interrupt " + std::to_string(irq));
    }
    EXPECT_GT(e[0]->jit_cycles(), e[0]->cycles() / 2);
}

class JitPrograms : public JitEquality, public ::testing::WithParamInterface<Program> {};

TEST_P(JitPrograms, CompiledEqualsInterpreted) {
    const Program& p = GetParam();
    constexpr uint32_t kRomSize = 0x1000, kRam = 0x20000000, kRamSize = 0x1000;
    std::vector<uint16_t> rom(kRomSize / 2, 0xBF00);  // NOPs
    for (const auto& [at, hw] : p.code) rom[at / 2] = hw;
    auto e = engine_pair(rom);
    uint64_t deadline = 0;
    for (int slice = 0; slice < 400; ++slice) {
        deadline += slice < 200 ? 1 : 97;
        for (auto& x : e) x->run(deadline);
        for (unsigned i = 0; i <= 16; ++i) {
            const Reg r = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
            ASSERT_EQ(e[0]->reg(r), e[1]->reg(r)) << "slice " << slice << " register " << i;
        }
        ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << "slice " << slice;
    }
    EXPECT_GT(e[1]->reg(static_cast<Reg>(p.expect_reg)), 100u) << "the loop did not run";
    EXPECT_GT(e[0]->jit_cycles(), e[0]->cycles() / 2);
    std::vector<uint8_t> ram[2] = {std::vector<uint8_t>(kRamSize), std::vector<uint8_t>(kRamSize)};
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(e[k]->read_memory(kRam, ram[k].data(), kRamSize));
    EXPECT_TRUE(ram[0] == ram[1]) << "RAM differs";
}

// A call compiled through (BL into a block that pushes LR, loads, returns
// by POP into the PC; or the same through a register, BLX) stopped on the
// way: at a breakpoint in the callee, at a watchpoint on the word its PUSH
// stores, and by a fault in it (an unaligned load: HardFault, whose handler
// is a branch to itself). Each stop is where, when and as the interpreter's.
class JitCalls : public JitEquality, public ::testing::WithParamInterface<bool> {};

TEST_P(JitCalls, ACompiledCallStopsAsInterpreted) {
    constexpr uint32_t kRam = 0x20000000, kFunc = 0x120, kHandler = 0x300;
    std::vector<uint16_t> rom = faulting_rom(kHandler);
    // BL kFunc, or BLX r5 (r5 = kFunc + 1) and a NOP
    const auto call = GetParam() ? std::make_pair(enc::blx(5), uint16_t(0xBF00)) : enc::bl(0x102, kFunc);
    const std::pair<uint32_t, uint16_t> code[] = {
        {0x100, enc::adds(0, 1)},          {0x102, call.first},           {0x104, call.second},
        {0x106, enc::b(0x106, 0x100)},     {kFunc, enc::push(0x10, true)}, {0x122, 0x680C},  // LDR r4, [r1]
        {0x124, enc::adds(4, 3)},          {0x126, enc::pop(0x10, true)}};
    for (const auto& [at, hw] : code) rom[at / 2] = hw;
    auto e = engine_pair(rom);
    for (auto& x : e) {
        x->set_reg(Reg::R1, kRam + 0x100);
        x->set_reg(Reg::R5, kFunc | 1);
    }
    auto same = [&](const char* what, const sim::RunResult* r) {
        for (unsigned i = 0; i <= 16; ++i) {
            const Reg reg = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
            ASSERT_EQ(e[0]->reg(reg), e[1]->reg(reg)) << what << ": register " << i;
        }
        ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << what;
        if (r) {
            ASSERT_EQ(r[0].reason, r[1].reason) << what;
            ASSERT_EQ(r[0].pc, r[1].pc) << what;
            ASSERT_EQ(r[0].watch_addr, r[1].watch_addr) << what;
        }
    };
    sim::RunResult r[2];
    uint64_t deadline = 5000;  // hot and compiled by then
    for (int k = 0; k < 2; ++k) r[k] = e[k]->run(deadline);
    same("warm-up", r);
    ASSERT_GT(e[0]->jit_cycles(), 2000u);

    for (auto& x : e) x->add_breakpoint(0x124);
    deadline += 5000;
    for (int k = 0; k < 2; ++k) r[k] = e[k]->run(deadline);
    same("breakpoint", r);
    EXPECT_EQ(r[0].reason, sim::StopReason::Breakpoint);
    EXPECT_EQ(r[0].pc, 0x124u);
    for (auto& x : e) x->remove_breakpoint(0x124);

    // The word PUSH stores LR into on the next call (SP is back at the top).
    for (auto& x : e) ASSERT_TRUE(x->add_watchpoint(kRam + 0x800 - 4, 4, sim::WatchKind::Write));
    deadline += 5000;
    for (int k = 0; k < 2; ++k) r[k] = e[k]->run(deadline);
    same("watchpoint", r);
    EXPECT_EQ(r[0].reason, sim::StopReason::Watchpoint);
    for (auto& x : e) x->remove_watchpoint(kRam + 0x800 - 4, 4, sim::WatchKind::Write);

    // Hot again, then the load in the callee faults.
    deadline += 5000;
    for (int k = 0; k < 2; ++k) r[k] = e[k]->run(deadline);
    same("warm-up again", r);
    for (auto& x : e) x->set_reg(Reg::R1, kRam + 0x101);
    deadline += 5000;
    for (int k = 0; k < 2; ++k) r[k] = e[k]->run(deadline);
    same("fault", r);
    EXPECT_EQ(e[1]->reg(Reg::PC), kHandler);
    EXPECT_FALSE(e[0]->faults().empty());
    std::vector<uint8_t> ram[2] = {std::vector<uint8_t>(0x1000), std::vector<uint8_t>(0x1000)};
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(e[k]->read_memory(kRam, ram[k].data(), 0x1000));
    EXPECT_TRUE(ram[0] == ram[1]) << "RAM differs";  // the exception frame included
}

INSTANTIATE_TEST_SUITE_P(Calls, JitCalls, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "blx" : "bl"; });

// A loop compiled with one value in a register, then run with others, the
// last of which faults (HardFault, whose handler is a branch to itself):
// each run is the interpreter's, the fault included.
struct FaultCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> code;  // half-words by address
    Reg reg;
    std::vector<uint32_t> values;  // the register's value in each run
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kFaultHandler = 0x300, kFaultData = 0x200;
std::vector<FaultCase> fault_cases() {
    constexpr uint32_t kRam = 0x20000000;
    return {
        // A load compiled while its address lay in flash (the window it
        // tests first), then pointed into RAM: aligned, it reads RAM as
        // interpreted; misaligned, it faults as interpreted (the other
        // windows' out-of-line test checks the alignment too).
        {"load_outside_its_first_window",
         {{0x100, enc::adr(1, 0x100, kFaultData)}, {0x102, enc::movs(3, 0)},
          {0x104, enc::ldst_r(4, 2, 1, 3)},  // LDR r2, [r1, r3]
          {0x106, enc::adds(0, 1)}, {0x108, enc::b(0x108, 0x104)}},
         Reg::R3,
         {0u, kRam + 0x40 - kFaultData, kRam + 0x42 - kFaultData}},
        // A call through a register (BLX) to a leaf, then with bit 0 of the
        // target clear (to ARM state, which this core has not): it faults at
        // the BLX, with LR already written.
        {"call_through_a_register_out_of_thumb",
         {{0x100, enc::adds(0, 1)}, {0x102, enc::blx(5)}, {0x104, enc::b(0x104, 0x100)},
          {0x120, enc::adds(4, 1)}, {0x122, enc::bx(14)}},
         Reg::R5,
         {0x121u, 0x120u}},
        // Stack accesses after SP is written by a MOV (a block tests SP's
        // alignment once while it changes only by multiples of 4; a MOV into
        // SP makes it test again): from the 128th pass on, SP is r6 + 2 and
        // the load after the MOV faults.
        {"stack_access_after_sp_moved",
         {{0x100, 0x9000},  // STR r0, [SP]
          {0x102, 0x0983},  // LSRS r3, r0, #6
          {0x104, enc::movs(4, 2)}, {0x106, enc::ands(3, 4)},
          {0x108, 0x199B},  // ADDS r3, r3, r6
          {0x10A, 0x469D},  // MOV SP, r3
          {0x10C, 0x9901},  // LDR r1, [SP, #4]
          {0x10E, enc::adds(0, 1)}, {0x110, enc::b(0x110, 0x100)}},
         Reg::R6,
         {kRam + 0x800}},
        // An if whose skipped ADDS moves the address of the load after it
        // (on every other pass): by 0 and 4 the load reads flash, by 2 it
        // faults, once the if has run either way compiled.
        {"load_after_an_if",
         {{0x100, enc::adr(1, 0x100, kFaultData)}, {0x102, enc::adds(0, 1)},
          {0x104, enc::lsls_i(2, 0, 31)},  // N: bit 0 of r0
          {0x106, enc::bcond(0x5, 0x106, 0x10A)},  // BPL over one
          {0x108, 0x1989},  // ADDS r1, r1, r6
          {0x10A, 0x680A},  // LDR r2, [r1]
          {0x10C, enc::b(0x10C, 0x100)}},
         Reg::R6,
         {0u, 4u, 2u}},
    };
}

class JitFaults : public JitEquality, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(JitFaults, RunsAndFaultsAsInterpreted) {
    const FaultCase& c = GetParam();
    constexpr uint32_t kRam = 0x20000000;
    std::vector<uint16_t> rom = faulting_rom(kFaultHandler);
    for (const auto& [at, hw] : c.code) rom[at / 2] = hw;
    auto e = engine_pair(rom);
    const uint32_t word = 0xA5C3F00Du;
    for (auto& x : e) ASSERT_TRUE(x->write_memory(kRam + 0x40, &word, 4));
    uint64_t deadline = 0;
    for (const uint32_t v : c.values) {
        for (auto& x : e) x->set_reg(c.reg, v);
        deadline += 3001;
        for (auto& x : e) x->run(deadline);
        for (unsigned i = 0; i <= 16; ++i) {
            const Reg r = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
            ASSERT_EQ(e[0]->reg(r), e[1]->reg(r)) << "value " << v << ", register " << i;
        }
        ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << "value " << v;
        ASSERT_GT(e[0]->jit_cycles(), 1000u);
    }
    EXPECT_EQ(e[1]->reg(Reg::PC), kFaultHandler) << "the last run did not fault";
    EXPECT_FALSE(e[0]->faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, JitFaults, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// Flags a block leaves unstored until a way out needs them: instructions
// whose flags are worked out again on the exit path (from their operands or
// result, still in registers), then a load that leaves the block before it,
// misaligned (the interpreter runs it: HardFault, whose entry stacks xPSR).
// The loop runs compiled first (with the load aligned), so the exit is
// compiled code's; every flag at the exit is as interpreted, at exits on 16
// different passes.
struct FlagsAtExit {
    const char* name;
    std::vector<uint16_t> code;  // after r0 counted up and r5 set from it
};
void PrintTo(const FlagsAtExit& f, std::ostream* os) { *os << f.name; }
class JitFlagsAtExit : public JitEquality, public ::testing::WithParamInterface<FlagsAtExit> {};

TEST_P(JitFlagsAtExit, AreTheInterpretersAtALoadThatLeaves) {
    constexpr uint32_t kRam = 0x20000000, kHandler = 0x300, kLoop = 0x104;
    std::vector<uint16_t> rom = faulting_rom(kHandler);
    // r5 = (r0 << 30) - 100: values about 0, 2^31 and 2^32, where carries
    // and overflows come and go from one pass to the next.
    std::vector<uint16_t> code = {enc::movs(0, 0), enc::movs(3, 7), enc::adds(0, 1), enc::lsls_i(5, 0, 30),
                                  0x3D64};  // SUBS r5, #100
    for (const uint16_t hw : GetParam().code) code.push_back(hw);
    code.push_back(0x680C);  // LDR r4, [r1]
    const uint32_t back = static_cast<uint32_t>(0x100 + 2 * code.size());
    code.push_back(enc::b(back, kLoop));
    for (size_t i = 0; i < code.size(); ++i) rom[0x80 + i] = code[i];
    // The load leaves on passes 16 apart, with flags of every kind there.
    for (unsigned pass = 0; pass < 16; ++pass) {
        auto e = engine_pair(rom);
        auto* core = dynamic_cast<sim::core::CoreEngine*>(e[0].get());
        ASSERT_NE(core, nullptr);
        uint64_t deadline = 0;
        for (const uint32_t r1 : {kRam + 0x40, kRam + 0x42}) {
            for (auto& x : e) x->set_reg(Reg::R1, r1);
            core->set_jit_stats(r1 & 2);  // the way out of the misaligned load
            deadline += 2000 + 13 * pass;
            for (auto& x : e) x->run(deadline);
            for (unsigned i = 0; i <= 16; ++i) {
                const Reg r = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
                ASSERT_EQ(e[0]->reg(r), e[1]->reg(r)) << "pass " << pass << ", r1 " << r1 << ", register " << i;
            }
            ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << "pass " << pass << ", r1 " << r1;
        }
        ASSERT_GT(e[0]->jit_cycles(), 1000u);
        EXPECT_EQ(e[1]->reg(Reg::PC), kHandler) << "the misaligned load did not fault";
        const auto exits = core->jit_exits();
        EXPECT_TRUE(std::any_of(exits.begin(), exits.end(), [&](const auto& x) {
            return x.why == sim::core::JitExit::Memory && x.pc == back - 2;
        })) << "the load did not leave compiled code";
        std::vector<uint8_t> ram[2] = {std::vector<uint8_t>(0x1000), std::vector<uint8_t>(0x1000)};
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(e[k]->read_memory(kRam, ram[k].data(), 0x1000));
        ASSERT_TRUE(ram[0] == ram[1]) << "pass " << pass << ": RAM differs";  // the stacked xPSR included
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, JitFlagsAtExit,
    ::testing::Values(FlagsAtExit{"adds_imm_in_place", {enc::adds(5, 200)}},
                      FlagsAtExit{"adds_registers", {0x1942}},                 // ADDS r2, r0, r5
                      FlagsAtExit{"adds_into_an_operand", {0x195B}},           // ADDS r3, r3, r5
                      FlagsAtExit{"subs_into_the_first_operand", {0x1B5B}},    // SUBS r3, r3, r5
                      FlagsAtExit{"cmp_registers", {0x42A8}},                  // CMP r0, r5
                      FlagsAtExit{"cmp_high_register", {0x46A8, 0x4580}},      // MOV r8, r5; CMP r8, r0
                      FlagsAtExit{"tst_keeps_c_and_v_of_the_add", {0x4228}},   // TST r0, r5
                      FlagsAtExit{"lsls_into_another_register", {enc::lsls_i(2, 5, 1)}},
                      FlagsAtExit{"lsls_in_place_c_stored", {enc::lsls_i(5, 5, 1)}},
                      FlagsAtExit{"rsbs", {0x426A}},                           // RSBS r2, r5, #0
                      FlagsAtExit{"movs_then_muls", {enc::movs(2, 0), enc::muls(2, 5)}},
                      FlagsAtExit{"adcs_after_adds", {0x195B, 0x4143}}),        // ADDS; ADCS r3, r0
    [](const ::testing::TestParamInfo<FlagsAtExit>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Programs, JitPrograms, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

// Random streams of the instructions blocks are made of (and a few they
// stop before), with branches that stay in the stream, in read-only code.
// SP stays in RAM, and memory is reached relative to it: loads and stores
// with an SP offset, and short sequences that take an address near SP into
// a register and load or store through it (single, with an immediate or a
// register offset, multiple, PUSH and POP pairs that leave SP as it was).
// Loads also read the code in flash through an address taken with ADR and
// a register offset, between the RAM accesses; and the stream calls three
// small functions below it (a leaf returning by BX LR, one returning by POP
// into the PC, one that calls the leaf), by BL or through a register (BLX);
// and it has ifs over a few instructions on registers and flags only.
// It also calls libgcc's unsigned and signed division routines (their code
// as the block compiler knows it, a BX LR where they would go on to the
// division by zero), with whatever r0 and r1 hold, and the 64-bit one with
// whatever r0-r3 hold, the remainder's address (SP plus 8 to 1020, or 0)
// stored at SP first.
// Branches never land inside a sequence, so every access stays in RAM or
// flash (other addresses would only fault).
constexpr uint32_t kCode = 0x00000000, kCodeSize = 0x4000, kStart = 0x600, kRam = 0x20000000, kRamSize = 0x1000;
constexpr uint32_t kLeaf = 0x40, kPopper = 0x48, kCaller = 0x50, kUnsignedDivide = 0x100, kSignedDivide = 0x200,
                   kLongDivide = 0x400;
// The functions the streams call, by address.
std::vector<std::pair<uint32_t, uint16_t>> called_functions() {
    const auto inner = enc::bl(kCaller + 2, kLeaf);
    std::vector<std::pair<uint32_t, uint16_t>> f = {
        {kLeaf, 0x1840},       {kLeaf + 2, 0x4770},                            // ADDS r0, r0, r1; BX LR
        {kPopper, 0xB510},     {kPopper + 2, 0x00C4}, {kPopper + 4, 0x4060},   // PUSH {r4, lr}; LSLS r4, r0, #3; EORS r0, r4
        {kPopper + 6, 0xBD10},                                                 // POP {r4, pc}
        {kCaller, 0xB500},     {kCaller + 2, inner.first}, {kCaller + 4, inner.second},
        {kCaller + 6, 0xBD00}};                                                // PUSH {lr}; BL leaf; POP {pc}
    for (const uint32_t at : {kUnsignedDivide, kSignedDivide}) {
        const std::vector<uint16_t> code = sim::core::jit_divide_code(at == kSignedDivide);
        uint32_t pc = at;
        for (const uint16_t hw : code) f.emplace_back(pc, hw), pc += 2;
        for (const uint32_t end = pc + 0x20; pc < end; pc += 2) f.emplace_back(pc, 0x4770);
    }
    for (const auto& hw : sim::core::jit_long_divide_image(kLongDivide)) f.push_back(hw);
    return f;
}

struct Stream {
    std::vector<uint16_t> code;
    std::vector<bool> inside;  // a half-word inside a sequence: no branch lands there
};

// Appends one instruction or sequence at the end of `s`; a branch is left
// as 0 (filled in by place_branches) when `branch` is set.
void random_piece(std::mt19937& rng, Stream* s, std::vector<uint32_t>* branches) {
    auto pick = [&](uint32_t lo, uint32_t hi) { return static_cast<uint16_t>(lo + rng() % (hi - lo + 1)); };
    auto one = [&](uint16_t hw) {
        s->code.push_back(hw);
        s->inside.push_back(false);
    };
    auto seq = [&](std::initializer_list<uint16_t> hws) {
        bool first = true;
        for (uint16_t hw : hws) {
            s->code.push_back(hw);
            s->inside.push_back(!first);
            first = false;
        }
    };
    const unsigned rb = rng() % 8, rt = rng() % 8;
    // An address near SP (SP + 0..1020, the stack lies well below the top).
    const uint16_t add_sp = static_cast<uint16_t>(0xA800 | (rb << 8) | (rng() % 128));
    for (;;) {
        switch (rng() % 20) {
            case 0:
            case 1:
                return one(pick(0x0000, 0x1FFF));  // shifts, add/subtract register and 3-bit immediate
            case 2:
            case 3:
                return one(pick(0x2000, 0x3FFF));  // move, compare, add, subtract 8-bit immediate
            case 4:
            case 5:
                return one(pick(0x4000, 0x43FF));  // data processing (register)
            case 6: {
                const uint16_t hw = pick(0x4400, 0x46FF);  // ADD, CMP, MOV on high registers, not to the PC or SP
                const unsigned rdn = (hw & 7) | ((hw >> 4) & 8);
                if (rdn >= 13 && ((hw >> 8) & 3) != 1) continue;
                return one(hw);
            }
            case 7:
                return one(pick(0x4800, 0x4FFF));  // LDR literal
            case 8:
                return one(rng() % 2 ? pick(0xA000, 0xAFFF) : pick(0xB200, 0xB2FF));  // ADR, ADD SP; extends
            case 9:
                return one(rng() % 4 ? pick(0xBA00, 0xBA3F) : 0xBF00);  // REV; NOP
            case 10:
            case 11:
                branches->push_back(static_cast<uint32_t>(s->code.size()));
                return one(0);
            case 12:  // STR, LDR (SP plus an immediate)
                return one(pick(0x9000, 0x9FFF));
            case 13: {  // a load or store through an address near SP: word, half-word or byte
                const uint16_t forms[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
                const uint16_t form = forms[rng() % 6];
                const unsigned imm = (form >= 0x8000 ? rng() % 16 * 2 : form >= 0x7000 ? rng() % 32 : rng() % 16 * 4);
                const unsigned scale = form >= 0x8000 ? 2 : form >= 0x7000 ? 1 : 4;
                return seq({add_sp, static_cast<uint16_t>(form | (imm / scale) << 6 | rb << 3 | rt)});
            }
            case 14: {  // STM or LDM through it, with write-back
                const uint16_t list = static_cast<uint16_t>(1 + rng() % 255);
                return seq({add_sp, static_cast<uint16_t>((rng() % 2 ? 0xC000 : 0xC800) | rb << 8 | list)});
            }
            case 15: {  // PUSH then POP of as many registers (LR on the way in, not the PC out)
                const uint16_t in = static_cast<uint16_t>(1 + rng() % 510);  // not all nine
                const int n = __builtin_popcount(in);
                uint16_t out = 0;
                while (__builtin_popcount(out) < n) out = static_cast<uint16_t>(out | 1u << (rng() % 8));
                return seq({static_cast<uint16_t>(0xB400 | in), static_cast<uint16_t>(0xBC00 | out)});
            }
            case 17: {  // a load from flash: ADR, then LDR, LDRH, LDRB, LDRSB or LDRSH with a register offset
                const unsigned forms[] = {3, 4, 5, 6, 7};
                const unsigned form = forms[rng() % 5];
                const unsigned scale = form == 4 ? 4 : form == 5 || form == 7 ? 2 : 1;
                const unsigned rm = (rb + 1 + rng() % 7) % 8;
                const uint16_t adr = static_cast<uint16_t>(0xA000 | rb << 8 | (rng() % 256));
                const uint16_t offset = static_cast<uint16_t>(0x2000 | rm << 8 | (rng() % 32) * scale);
                return seq({adr, offset, static_cast<uint16_t>(0x5000 | form << 9 | rm << 6 | rb << 3 | rt)});
            }
            case 18: {  // a call to one of the functions below the stream: BL, or BLX through a register
                const uint32_t at = kStart + 2 * static_cast<uint32_t>(s->code.size());
                const uint32_t to[] = {kLeaf, kPopper, kCaller, kUnsignedDivide, kSignedDivide, kLongDivide};
                const uint32_t func = to[rng() % 6];
                if (func < 0x100 && rng() % 2) return seq({enc::movs(rt, func | 1), enc::blx(rt)});
                if (func == kLongDivide) {
                    // ADD rt, SP, #8..1020 (or MOVS rt, #0); STR rt, [SP]; BL
                    const uint16_t rp = rng() % 4 ? static_cast<uint16_t>(0xA800 | rt << 8 | (2 + rng() % 254))
                                                  : enc::movs(rt, 0);
                    const auto bl = enc::bl(at + 4, func);
                    return seq({rp, static_cast<uint16_t>(0x9000 | rt << 8), bl.first, bl.second});
                }
                const auto bl = enc::bl(at, func);
                return seq({bl.first, bl.second});
            }
            case 16: {  // the same with a register offset: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH
                const unsigned form = rng() % 8;
                const unsigned scale = form == 0 || form == 4 ? 4 : form == 1 || form == 5 || form == 7 ? 2 : 1;
                const unsigned rm = (rb + 1 + rng() % 7) % 8;
                const uint16_t offset = static_cast<uint16_t>(0x2000 | rm << 8 | (rng() % 32) * scale);  // MOVS rm
                return seq({add_sp, offset, static_cast<uint16_t>(0x5000 | form << 9 | rm << 6 | rb << 3 | rt)});
            }
            case 19: {  // an if: B<cond> over one to four instructions on registers and flags only
                const unsigned n = 1 + rng() % 4;
                std::vector<uint16_t> body;
                while (body.size() < n) {
                    const uint16_t hw = rng() % 3 == 0   ? pick(0x0000, 0x1FFF)
                                        : rng() % 2 == 0 ? pick(0x2000, 0x3FFF)
                                                         : pick(0x4000, 0x43FF);
                    // not the shifts by a register (they stay ifs with a jump)
                    if (hw >= 0x4080 && hw < 0x4140) continue;
                    body.push_back(hw);
                }
                if (rng() % 4 == 0) body.back() = static_cast<uint16_t>(0x4680 | (rng() % 8) << 3 | (1 + rng() % 4));  // MOV r9-r12
                one(static_cast<uint16_t>(0xD000 | (rng() % 14) << 8 | (n - 1)));
                for (const uint16_t hw : body) {
                    s->code.push_back(hw);
                    s->inside.push_back(true);
                }
                return;
            }
            default:
                return one(0xBF00);  // NOP
        }
    }
}

// B and B<cond> within the stream, to places outside the sequences.
void place_branches(std::mt19937& rng, Stream* s, const std::vector<uint32_t>& branches) {
    for (const uint32_t at : branches) {
        const uint32_t pc = kStart + 2 * at;
        for (;;) {
            const bool cond = rng() % 2;
            const int32_t off = cond ? static_cast<int32_t>(rng() % 64) * 2 - 60 : static_cast<int32_t>(rng() % 128) * 2 - 120;
            const uint32_t target = pc + 4 + off;
            if (target < kStart || target >= kCodeSize - 8 || target == pc) continue;
            if (s->inside[(target - kStart) / 2]) continue;
            s->code[at] = cond ? static_cast<uint16_t>(0xD000 | ((rng() % 14) << 8) | ((off >> 1) & 0xFF))
                               : static_cast<uint16_t>(0xE000 | ((off >> 1) & 0x7FF));
            break;
        }
    }
}

TEST_F(JitEquality, RandomStreamsAreTheSameCompiledAndInterpreted) {
    // make fuzz-cpu (GLOWTRIX_CPU_FUZZ_INSNS set) runs as many streams as its
    // instruction count is worth; a stream runs about 15,000 cycles.
    uint64_t insns = 0;
    ASSERT_TRUE(test::env_number("GLOWTRIX_CPU_FUZZ_INSNS", 0, &insns));
    const uint64_t streams = std::max<uint64_t>(40, insns / 15000);
    constexpr uint64_t kSeed = 0x5EED;
    test::FuzzProgress progress("JitStreams", streams, "streams", kSeed, insns != 0);
    std::mt19937 rng(kSeed);
    uint64_t jitted = 0, total = 0, divides = 0;
    for (uint64_t stream = 0; stream < streams; ++stream) {
        progress.update(stream, std::to_string(jitted) + " cycles compiled");
        Stream st;
        std::vector<uint32_t> branches;
        while (kStart + 2 * st.code.size() < kCodeSize - 8) random_piece(rng, &st, &branches);
        st.code.resize((kCodeSize - 8 - kStart) / 2);  // a sequence cut at the end is harmless: the BL follows
        st.inside.resize(st.code.size());
        place_branches(rng, &st, branches);
        std::vector<uint16_t> code(kCodeSize / 2);
        for (uint32_t pc = kCode; pc < kStart; pc += 2) code[pc / 2] = static_cast<uint16_t>(rng());
        for (const auto& [at, hw] : called_functions()) code[at / 2] = hw;
        std::copy(st.code.begin(), st.code.end(), code.begin() + kStart / 2);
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
            // (now and then a long slice, which a block with a division
            // call, counting the call's longest path, fits into: over 1,400
            // cycles for the 64-bit one)
            deadline += rng() % 8 ? 1 + rng() % 97 : 1 + rng() % 3000;
            for (auto& x : e) x->run(deadline);
            for (unsigned i = 0; i <= 16; ++i) {
                const Reg r = i == 16 ? Reg::XPSR : static_cast<Reg>(i);
                ASSERT_EQ(e[0]->reg(r), e[1]->reg(r))
                    << "stream " << stream << " slice " << slice << " register " << i << " at cycle " << deadline;
            }
            ASSERT_EQ(e[0]->cycles(), e[1]->cycles()) << "stream " << stream << " slice " << slice;
            ASSERT_TRUE(e[0]->faults().empty() && e[1]->faults().empty());
        }
        std::vector<uint8_t> ram[2] = {std::vector<uint8_t>(kRamSize), std::vector<uint8_t>(kRamSize)};
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(e[k]->read_memory(kRam, ram[k].data(), kRamSize));
        const auto diff = std::mismatch(ram[0].begin(), ram[0].end(), ram[1].begin());
        ASSERT_TRUE(diff.first == ram[0].end())
            << "stream " << stream << ": RAM differs first at 0x" << std::hex << kRam + (diff.first - ram[0].begin())
            << " (compiled 0x" << int(*diff.first) << ", interpreted 0x" << int(*diff.second) << ")";
        jitted += e[0]->jit_cycles();
        total += e[0]->cycles();
        EXPECT_EQ(e[1]->jit_cycles(), 0u);
        if (const auto* core = dynamic_cast<const sim::core::CoreEngine*>(e[0].get())) divides += core->jit_divide_calls();
    }
    progress.finish(streams, std::to_string(jitted) + " of " + std::to_string(total) + " cycles compiled");
    EXPECT_GT(jitted, total / 4) << jitted << " of " << total << " cycles in compiled code";
    EXPECT_GT(divides, 0u) << "no division call compiled";
}

}  // namespace
