// Instruction semantics of our own ARMv6-M core: results, flags, memory
// accesses, branches and cycle counts, one instruction at a time. The
// encodings come from the GNU assembler (-mcpu=cortex-m0plus); each is
// written next to its source line.
#include "core_test_util.h"

namespace coretest {
namespace {

struct AluCase {
    const char* what;
    uint16_t insn;
    uint32_t r0, r1, r2;
    uint32_t flags_in;
    uint32_t want_r0;
    uint32_t want_flags;
};

class CoreAlu : public CoreFixture, public ::testing::WithParamInterface<AluCase> {};

TEST_P(CoreAlu, ResultAndFlags) {
    const AluCase& c = GetParam();
    start(kCode, {c.insn});
    e->set_reg(Reg::R0, c.r0);
    e->set_reg(Reg::R1, c.r1);
    e->set_reg(Reg::R2, c.r2);
    e->set_reg(Reg::XPSR, 0x01000000 | c.flags_in);
    step();
    EXPECT_EQ(e->reg(Reg::R0), c.want_r0) << c.what;
    EXPECT_EQ(flags(), c.want_flags) << c.what;
    EXPECT_EQ(e->reg(Reg::PC), kCode + 2) << c.what;
}

// Flag expectations follow the ARMv6-M pseudocode (AddWithCarry, Shift_C).
INSTANTIATE_TEST_SUITE_P(
    Flags, CoreAlu,
    ::testing::Values(
        // adds r0, r1, r2
        AluCase{"adds plain", 0x1888, 0, 1, 2, 0, 3, 0},
        AluCase{"adds carry out to zero", 0x1888, 0, 0xFFFFFFFF, 1, 0, 0, Z | C},
        AluCase{"adds signed overflow", 0x1888, 0, 0x7FFFFFFF, 1, 0, 0x80000000, N | V},
        AluCase{"adds both carry and overflow", 0x1888, 0, 0x80000000, 0x80000000, 0, 0, Z | C | V},
        // subs r0, r1, r2: C is NOT borrow
        AluCase{"subs no borrow", 0x1A88, 0, 5, 3, 0, 2, C},
        AluCase{"subs borrow", 0x1A88, 0, 3, 5, C, 0xFFFFFFFE, N},
        AluCase{"subs overflow", 0x1A88, 0, 0x80000000, 1, 0, 0x7FFFFFFF, C | V},
        AluCase{"subs equal", 0x1A88, 0, 5, 5, 0, 0, Z | C},
        // adcs r0, r1
        AluCase{"adcs carry in", 0x4148, 1, 2, 0, C, 4, 0},
        AluCase{"adcs carry in wraps", 0x4148, 0xFFFFFFFF, 0, 0, C, 0, Z | C},
        AluCase{"adcs carry in overflows", 0x4148, 0x7FFFFFFF, 0, 0, C, 0x80000000, N | V},
        AluCase{"adcs all ones plus carry", 0x4148, 0xFFFFFFFF, 0xFFFFFFFF, 0, C, 0xFFFFFFFF,
                N | C},
        // sbcs r0, r1: r0 - r1 - NOT(C)
        AluCase{"sbcs carry set", 0x4188, 5, 3, 0, C, 2, C},
        AluCase{"sbcs carry clear borrows one more", 0x4188, 5, 3, 0, 0, 1, C},
        AluCase{"sbcs equal with borrow", 0x4188, 3, 3, 0, 0, 0xFFFFFFFF, N},
        AluCase{"sbcs zero", 0x4188, 0, 0, 0, C, 0, Z | C},
        AluCase{"sbcs overflow", 0x4188, 0x80000000, 0, 0, 0, 0x7FFFFFFF, C | V},
        // cmp r1, r2 / cmn r1, r2 leave r0 alone
        AluCase{"cmp less", 0x4291, 0xAAAA, 1, 2, 0, 0xAAAA, N},
        AluCase{"cmp overflow", 0x4291, 0xAAAA, 0x80000000, 1, 0, 0xAAAA, C | V},
        AluCase{"cmn wraps", 0x42D1, 0xAAAA, 0xFFFFFFFF, 1, 0, 0xAAAA, Z | C},
        // negs r0, r1
        AluCase{"negs zero", 0x4248, 7, 0, 0, 0, 0, Z | C},
        AluCase{"negs one", 0x4248, 7, 1, 0, C, 0xFFFFFFFF, N},
        AluCase{"negs most negative", 0x4248, 7, 0x80000000, 0, 0, 0x80000000, N | V},
        // lsls r0, r1 (shift amount is the bottom byte of r1)
        AluCase{"lsls by 0 keeps C", 0x4088, 0x80000001, 0, 0, C, 0x80000001, N | C},
        AluCase{"lsls by 1", 0x4088, 0x80000001, 1, 0, 0, 2, C},
        AluCase{"lsls by 32: C is bit 0", 0x4088, 1, 32, 0, 0, 0, Z | C},
        AluCase{"lsls by 33: C clear", 0x4088, 0xFFFFFFFF, 33, 0, C, 0, Z},
        AluCase{"lsls uses the bottom byte only", 0x4088, 1, 0x101, 0, 0, 2, 0},
        // lsrs r0, r1
        AluCase{"lsrs by 32: C is bit 31", 0x40C8, 0x80000000, 32, 0, 0, 0, Z | C},
        AluCase{"lsrs by 33", 0x40C8, 0x80000000, 33, 0, C, 0, Z},
        AluCase{"lsrs by 1", 0x40C8, 3, 1, 0, 0, 1, C},
        // asrs r0, r1
        AluCase{"asrs by 32 fills the sign", 0x4108, 0x80000000, 32, 0, 0, 0xFFFFFFFF, N | C},
        AluCase{"asrs by 200 fills the sign", 0x4108, 0x80000000, 200, 0, 0, 0xFFFFFFFF, N | C},
        AluCase{"asrs positive by 40", 0x4108, 0x40000000, 40, 0, C, 0, Z},
        // rors r0, r1
        AluCase{"rors by 1", 0x41C8, 0x80000001, 1, 0, 0, 0xC0000000, N | C},
        AluCase{"rors by 32: value kept, C is bit 31", 0x41C8, 0x80000001, 32, 0, 0, 0x80000001,
                N | C},
        AluCase{"rors by 0 keeps C", 0x41C8, 1, 0, 0, 0, 1, 0},
        AluCase{"rors by 33 is by 1", 0x41C8, 2, 33, 0, C, 1, 0},
        // immediate shifts of 32 (encoded as 0)
        AluCase{"lsrs #32", 0x0808, 0, 0x80000000, 0, 0, 0, Z | C},
        AluCase{"asrs #32 positive", 0x1008, 0, 0x7FFFFFFF, 0, C, 0, Z},
        AluCase{"asrs #32 negative", 0x1008, 0, 0x80000000, 0, 0, 0xFFFFFFFF, N | C},
        AluCase{"lsls #1", 0x0048, 0, 0xC0000000, 0, 0, 0x80000000, N | C},
        // muls r0, r1, r0: C and V unchanged
        AluCase{"muls keeps C and V", 0x4348, 0x10000, 0x10000, 0, C | V, 0, Z | C | V},
        AluCase{"muls negative", 0x4348, 0xFFFFFFFF, 3, 0, 0, 0xFFFFFFFD, N},
        // movs r0, r1 (lsls #0): N and Z only
        AluCase{"movs keeps C and V", 0x0008, 0, 0x80000000, 0, C | V, 0x80000000, N | C | V},
        // extends and reverses: no flags
        AluCase{"sxtb", 0xB248, 0, 0x1234F080, 0, Z, 0xFFFFFF80, Z},
        AluCase{"sxth", 0xB208, 0, 0x12348000, 0, 0, 0xFFFF8000, 0},
        AluCase{"uxtb", 0xB2C8, 0, 0x123456F0, 0, 0, 0xF0, 0},
        AluCase{"uxth", 0xB288, 0, 0x1234F0F0, 0, 0, 0xF0F0, 0},
        AluCase{"rev", 0xBA08, 0, 0x11223344, 0, 0, 0x44332211, 0},
        AluCase{"rev16", 0xBA48, 0, 0x11223344, 0, 0, 0x22114433, 0},
        AluCase{"revsh", 0xBAC8, 0, 0x11223380, 0, 0, 0xFFFF8033, 0}),
    [](const ::testing::TestParamInfo<AluCase>& info) { return std::to_string(info.index); });

using CoreIsa = CoreFixture;

TEST_F(CoreIsa, PcReadsAsInstructionPlusFourAndWordAlignedForLiterals) {
    // At 0x102: add r0, pc / mov r1, pc (at 0x104) / adr r2, .+8 (0x106) /
    // ldr r3, [pc, #4] (0x108)
    // add r0,pc = 0x4478, mov r1,pc = 0x4679, adr r2 = 0xA201, ldr r3,[pc,#4] = 0x4B01
    start(0x102, {0x4478, 0x4679, 0xA201, 0x4B01});
    word(0x110, 0xCAFEF00D);  // Align(0x108 + 4, 4) + 4
    e->set_reg(Reg::R0, 0x10);
    step(4);
    EXPECT_EQ(e->reg(Reg::R0), 0x10u + 0x106);
    EXPECT_EQ(e->reg(Reg::R1), 0x108u);
    EXPECT_EQ(e->reg(Reg::R2), 0x10Cu);  // Align(0x106 + 4, 4) + 4
    EXPECT_EQ(e->reg(Reg::R3), 0xCAFEF00Du);
}

TEST_F(CoreIsa, HighRegisterMovesAddsAndCompares) {
    // mov r8, r1 / add r8, r1 / cmp r8, r1 / mov sp, r0
    start(kCode, {0x4688, 0x4488, 0x4588, 0x4685});
    e->set_reg(Reg::R1, 0x40000000);
    e->set_reg(Reg::R0, kRam + 0x100);
    step(2);
    EXPECT_EQ(e->reg(Reg::R8), 0x80000000u);
    step();  // 0x80000000 - 0x40000000: positive result, signed overflow
    EXPECT_EQ(flags(), C | V);
    step();
    EXPECT_EQ(e->reg(Reg::SP), kRam + 0x100);
    EXPECT_EQ(e->reg(Reg::MSP), kRam + 0x100);
}

TEST_F(CoreIsa, LoadsAndStoresOfEveryWidthAndSign) {
    // str r0,[r1] / strh r0,[r1,#4]... assembled as below
    // str r0, [r1]        0x6008
    // strb r0, [r1, #3]   0x70C8
    // ldr r2, [r1]        0x680A
    // ldrh r3, [r1, #2]   0x884B
    // ldrsb r4, [r1, r5]  0x574C
    // ldrsh r6, [r1, r5]  0x5F4E
    // ldrb r7, [r1, #3]   0x78CF
    start(kCode, {0x6008, 0x70C8, 0x680A, 0x884B, 0x574C, 0x5F4E, 0x78CF});
    e->set_reg(Reg::R0, 0x8091A2B3);
    e->set_reg(Reg::R1, kRam + 0x40);
    e->set_reg(Reg::R5, 2);
    step(7);
    EXPECT_EQ(rd32(kRam + 0x40), 0xB391A2B3u);
    EXPECT_EQ(e->reg(Reg::R2), 0xB391A2B3u);
    EXPECT_EQ(e->reg(Reg::R3), 0xB391u);
    EXPECT_EQ(e->reg(Reg::R4), 0xFFFFFF91u);
    EXPECT_EQ(e->reg(Reg::R6), 0xFFFFB391u);
    EXPECT_EQ(e->reg(Reg::R7), 0xB3u);
}

TEST_F(CoreIsa, IoWindowSeesExactWidthsPcsAndCycles) {
    // strb r0,[r1,#3] / strh r0,[r1] / str r0,[r1] / ldrh r0,[r1,#2] /
    // ldr r0,[r1] / ldmia r1!,{r0,r2} / stmia r1!, {r1, r2}
    start(kCode, {0x70C8, 0x8008, 0x6008, 0x8848, 0x6808, 0xC905, 0xC106});
    io.values[kIo + 0] = 0x11112222;
    io.values[kIo + 4] = 0x33334444;
    e->set_reg(Reg::R0, 0xA1B2C3D4);
    e->set_reg(Reg::R1, kIo);
    e->add_cycles(100);
    step(7);
    const std::vector<IoAccess> want = {
        {true, kIo + 3, 1, 0xD4, kCode + 0, 100},
        {true, kIo + 0, 2, 0xC3D4, kCode + 2, 102},
        {true, kIo + 0, 4, 0xA1B2C3D4, kCode + 4, 104},
        {false, kIo + 2, 2, 0, kCode + 6, 106},
        {false, kIo + 0, 4, 0xA1B2C3D4, kCode + 8, 108},
        {false, kIo + 0, 4, 0xA1B2C3D4, kCode + 10, 110},
        {false, kIo + 4, 4, 0x33334444, kCode + 10, 110},
        {true, kIo + 8, 4, kIo + 8, kCode + 12, 113},  // r1 after the LDM write-back
        {true, kIo + 12, 4, 0x33334444, kCode + 12, 113},
    };
    ASSERT_EQ(io.log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(io.log[i].write, want[i].write);
        EXPECT_EQ(io.log[i].addr, want[i].addr);
        EXPECT_EQ(io.log[i].size, want[i].size);
        if (want[i].write || i == 4 || i == 5 || i == 6) {
            EXPECT_EQ(io.log[i].value, want[i].value);
        }
        EXPECT_EQ(io.log[i].pc, want[i].pc);
        EXPECT_EQ(io.log[i].cycle, want[i].cycle);
    }
    EXPECT_EQ(e->reg(Reg::R1), kIo + 16);
}

struct MultiCase {
    const char* what;
    uint16_t insn;
    uint32_t want_r1;
    uint32_t want_r0, want_r2;
    std::vector<uint32_t> want_mem;  // words at kRam + 0x80 after the instruction
};

TEST_F(CoreIsa, LoadStoreMultipleWriteBackRules) {
    const uint32_t base = kRam + 0x80;
    const MultiCase cases[] = {
        // ldmia r1!, {r0, r2}: base not in the list: written back
        {"ldm write-back", 0xC905, base + 8, 0x1111, 0x2222, {0x1111, 0x2222}},
        // ldmia r1, {r1, r2}: base in the list: the loaded value, no write-back
        {"ldm base in list", 0xC906, 0x1111, 0xAAAA, 0x2222, {0x1111, 0x2222}},
        // stmia r1!, {r1, r2}: base is the lowest register: its original value is stored
        {"stm base lowest", 0xC106, base + 8, 0xAAAA, 0xBBBB, {base, 0xBBBB}},
    };
    for (const MultiCase& c : cases) {
        SCOPED_TRACE(c.what);
        word(base, 0x1111);
        word(base + 4, 0x2222);
        start(kCode, {c.insn});
        e->set_reg(Reg::R0, 0xAAAA);
        e->set_reg(Reg::R1, base);
        e->set_reg(Reg::R2, 0xBBBB);
        step();
        EXPECT_EQ(e->reg(Reg::R1), c.want_r1);
        EXPECT_EQ(e->reg(Reg::R0), c.want_r0);
        EXPECT_EQ(e->reg(Reg::R2), c.want_r2);
        for (size_t i = 0; i < c.want_mem.size(); ++i) EXPECT_EQ(rd32(base + 4 * i), c.want_mem[i]);
        EXPECT_TRUE(e->faults().empty());
    }
}

TEST_F(CoreIsa, PushPopAndReturnThroughPc) {
    // bl 0x200 (at 0x100) / b . ; at 0x200: push {r0, r1, lr} / movs r0, #9 / pop {r0, r1, pc}
    start(kCode, {0xF000, 0xF87E, 0xE7FE});  // bl .+0x100
    code(0x200, {0xB503, 0x2009, 0xBD03});
    e->set_reg(Reg::R0, 0x1234);
    e->set_reg(Reg::R1, 0x5678);
    const uint32_t sp = e->reg(Reg::SP);
    step();
    EXPECT_EQ(e->reg(Reg::PC), 0x200u);
    EXPECT_EQ(e->reg(Reg::LR), kCode + 5);  // return address with the Thumb bit
    step();
    EXPECT_EQ(e->reg(Reg::SP), sp - 12);
    EXPECT_EQ(rd32(sp - 12), 0x1234u);
    EXPECT_EQ(rd32(sp - 8), 0x5678u);
    EXPECT_EQ(rd32(sp - 4), kCode + 5);
    step(2);
    EXPECT_EQ(e->reg(Reg::PC), kCode + 4);
    EXPECT_EQ(e->reg(Reg::R0), 0x1234u);
    EXPECT_EQ(e->reg(Reg::SP), sp);
    EXPECT_EQ(e->run(e->cycles() + 100).reason, sim::StopReason::SelfLoop);
}

TEST_F(CoreIsa, BranchesThroughRegistersInterwork) {
    // blx r3 (at 0x100) ; at 0x300: bx lr
    start(kCode, {0x4798, 0xE7FE});
    code(0x300, {0x4770});
    e->set_reg(Reg::R3, 0x301);
    step();
    EXPECT_EQ(e->reg(Reg::PC), 0x300u);
    EXPECT_EQ(e->reg(Reg::LR), kCode + 3);
    step();
    EXPECT_EQ(e->reg(Reg::PC), kCode + 2);
    EXPECT_TRUE(e->faults().empty());
}

// Cycles per instruction as the M0+ takes them (zero wait states).
TEST_F(CoreIsa, CyclesPerInstruction) {
    struct Step {
        const char* what;
        uint64_t cycles;
    };
    // 0x100 movs r0, #0      1
    // 0x102 ldr r1, [sp, #8] 2
    // 0x104 push {r0, r1, lr} 4
    // 0x106 pop {r0, r1}     3
    // 0x108 beq +2 (taken)   2
    // 0x10C bne (not taken)  1
    // 0x10E bl 0x200         3
    // 0x200 dsb              3
    // 0x204 mov pc, lr... use bx lr 2
    // 0x112 add sp, #4        1
    // 0x114 muls r0, r1, r0  1
    // 0x116 b .+4            2
    // 0x11A mrs r0, primask  3
    start(kCode, {0x2000, 0x9902, 0xB503, 0xBC03, 0xD000, 0x0000, 0xD1FF, 0xF000, 0xF877, 0xB001,
                  0x4348, 0xE000, 0x0000, 0xF3EF, 0x8010});
    code(0x200, {0xF3BF, 0x8F4F, 0x4770});
    e->set_reg(Reg::SP, kRam + 0x1000);
    const Step steps[] = {{"movs", 1},      {"ldr", 2},           {"push 3", 4}, {"pop 2", 3},
                          {"beq taken", 2}, {"bne not taken", 1}, {"bl", 3},     {"dsb", 3},
                          {"bx", 2},        {"add sp", 1},        {"muls", 1},   {"b", 2},
                          {"mrs", 3}};
    for (const Step& s : steps) {
        const uint64_t before = e->cycles();
        step();
        EXPECT_EQ(e->cycles() - before, s.cycles) << s.what;
    }
    EXPECT_EQ(e->reg(Reg::PC), 0x11Eu);
    EXPECT_TRUE(e->faults().empty());
}

// A compare and the conditional branch after it run as one decoded step;
// results, cycles, deadlines between the two and breakpoints on the branch
// must be as for two instructions.
TEST_F(CoreIsa, CompareAndBranchPairsKeepInstructionBoundaries) {
    struct Case {
        const char* what;
        uint16_t cmp;  // cmp r0, #5 or cmp r0, r1 (r1 = 5)
    };
    const Case cases[] = {{"cmp immediate", 0x2805}, {"cmp register", 0x4288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // movs r0, #0 / loop: adds r0, #1 / cmp / bne loop / b .
        start(kCode, {0x2000, 0x3001, c.cmp, 0xD1FC, 0xE7FE});
        e->set_reg(Reg::R1, 5);
        const uint64_t t0 = e->cycles();
        sim::RunResult r = e->run(t0 + 1000);
        EXPECT_EQ(r.reason, sim::StopReason::SelfLoop);
        EXPECT_EQ(e->reg(Reg::R0), 5u);
        // movs 1; five times adds 1 + cmp 1; four bne taken 2, one not 1.
        EXPECT_EQ(e->cycles() - t0, 1u + 5 * 2 + 4 * 2 + 1);
        EXPECT_EQ(flags(), Z | C);

        // A deadline right after a compare stops before the branch.
        e->set_reg(Reg::PC, kCode);
        const uint64_t t1 = e->cycles();
        r = e->run(t1 + 3);  // movs, adds, cmp
        EXPECT_EQ(r.reason, sim::StopReason::Deadline);
        EXPECT_EQ(r.pc, kCode + 6);
        EXPECT_EQ(e->cycles() - t1, 3u);
        EXPECT_EQ(e->run(e->cycles() + 1000).reason, sim::StopReason::SelfLoop);
        EXPECT_EQ(e->reg(Reg::R0), 5u);

        // A breakpoint on the branch, set after the pair was decoded, stops there.
        e->set_reg(Reg::PC, kCode);
        e->add_breakpoint(kCode + 6);
        r = e->run(e->cycles() + 1000);
        EXPECT_EQ(r.reason, sim::StopReason::Breakpoint);
        EXPECT_EQ(r.pc, kCode + 6);
        EXPECT_EQ(e->reg(Reg::R0), 1u);
        e->remove_breakpoint(kCode + 6);
    }
}

TEST_F(CoreIsa, SelfLoopsStopTheRunWithoutExecuting) {
    struct Case {
        const char* what;
        uint16_t insn;
        uint32_t flags;
        bool loops;
    };
    const Case cases[] = {
        {"b .", 0xE7FE, 0, true},
        {"beq . with Z", 0xD0FE, Z, true},
        {"beq . without Z falls through", 0xD0FE, 0, false},
        {"bne . with Z falls through", 0xD1FE, Z, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(kCode, {c.insn, 0xE7FE});
        e->set_reg(Reg::XPSR, 0x01000000 | c.flags);
        const uint64_t before = e->cycles();
        const sim::RunResult r = e->run(before + 1000);
        EXPECT_EQ(r.reason, sim::StopReason::SelfLoop);
        EXPECT_EQ(r.pc, c.loops ? kCode : kCode + 2);
        EXPECT_EQ(e->cycles() - before, c.loops ? 0u : 1u);
        // Asked again, it stays put: only the board can move time on.
        EXPECT_EQ(e->run(e->cycles() + 1000).pc, r.pc);
    }
}

TEST_F(CoreIsa, SystemRegistersAndStackSelection) {
    // movs r0, #1 / msr primask, r0 / cpsie i / mrs r1, primask / cpsid i /
    // movs r0, #2 / msr control, r0 / mrs r2, control / mov r3, sp
    start(kCode, {0x2001, 0xF380, 0x8810, 0xB662, 0xF3EF, 0x8110, 0xB672, 0x2002, 0xF380, 0x8814,
                  0xF3EF, 0x8214, 0x466B});
    e->set_reg(Reg::PSP, kRam + 0x800);
    step(2);
    EXPECT_EQ(e->reg(Reg::PRIMASK), 1u);
    step(2);
    EXPECT_EQ(e->reg(Reg::PRIMASK), 0u);
    EXPECT_EQ(e->reg(Reg::R1), 0u);
    step();
    EXPECT_EQ(e->reg(Reg::PRIMASK), 1u);
    step(4);
    EXPECT_EQ(e->reg(Reg::CONTROL), 2u);
    EXPECT_EQ(e->reg(Reg::R2), 2u);
    EXPECT_EQ(e->reg(Reg::R3), kRam + 0x800);  // thread mode now runs on PSP
    EXPECT_EQ(e->reg(Reg::SP), kRam + 0x800);
    EXPECT_EQ(e->reg(Reg::MSP), kRam + kRamSize);
}

TEST_F(CoreIsa, ApsrAndStackPointersThroughMsrMrs) {
    // msr apsr_nzcvq, r0 / mrs r1, apsr / msr psp, r2 / mrs r3, psp / mrs r4, xpsr
    start(kCode, {0xF380, 0x8800, 0xF3EF, 0x8100, 0xF382, 0x8809, 0xF3EF, 0x8309, 0xF3EF, 0x8403});
    e->set_reg(Reg::R0, N | Z | C | V | 0x0FFFFFFF);
    e->set_reg(Reg::R2, kRam + 0x203);  // bits 1:0 of a stack pointer are zero
    step(5);
    EXPECT_EQ(flags(), N | Z | C | V);
    EXPECT_EQ(e->reg(Reg::R1), N | Z | C | V);
    EXPECT_EQ(e->reg(Reg::R3), kRam + 0x200);
    EXPECT_EQ(e->reg(Reg::R4), N | Z | C | V);  // thread mode: IPSR 0; EPSR reads as zero
}

}  // namespace
}  // namespace coretest
