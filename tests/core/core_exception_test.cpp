// The M0+ exception model of our own core: frame stacking and EXC_RETURN,
// faults turned into HardFault, lockup; plus the run-control side (deadline,
// stop requests, breakpoints) and the decode cache's invalidation.
#include "core_test_util.h"

namespace coretest {
namespace {

using sim::FaultKind;
using sim::StopReason;

using CoreException = CoreFixture;

// Sets r0-r3, r12, lr and the flags to recognisable values.
void mark_registers(Engine& e) {
    e.set_reg(Reg::R0, 0xA0);
    e.set_reg(Reg::R1, 0xA1);
    e.set_reg(Reg::R2, 0xA2);
    e.set_reg(Reg::R3, 0xA3);
    e.set_reg(Reg::R12, 0xAC);
    e.set_reg(Reg::LR, 0x0BAD0001);
    e.set_reg(Reg::XPSR, 0x01000000 | N | C);
}

TEST_F(CoreException, SvcStacksTheFrameAndBxLrUnstacksIt) {
    struct Case {
        const char* what;
        uint32_t sp;
        uint32_t frame;
        bool realigned;
    };
    const Case cases[] = {
        {"8-byte aligned stack", kRam + 0x1000, kRam + 0x1000 - 0x20, false},
        {"4-byte aligned stack is realigned", kRam + 0x0FFC, kRam + 0x0FFC - 0x24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // svc #5 / nop ; handler: movs r0, #0 / mrs r1, ipsr / bx lr
        start(kCode, {0xDF05, 0x46C0});
        code(kSvcHandler, {0x2000, 0xF3EF, 0x8105, 0x4770});
        e->set_reg(Reg::SP, c.sp);
        mark_registers(*e);
        const uint64_t before = e->cycles();
        step();
        EXPECT_EQ(e->cycles() - before, 1u + sim::kExceptionEntryCycles);
        EXPECT_EQ(e->reg(Reg::PC), kSvcHandler);
        EXPECT_EQ(e->reg(Reg::LR), 0xFFFFFFF9u);
        EXPECT_EQ(ipsr(), 11u);
        EXPECT_EQ(e->reg(Reg::SP), c.frame);
        const uint32_t want[8] = {
            0xA0, 0xA1,       0xA2,      0xA3,
            0xAC, 0x0BAD0001, kCode + 2, 0x01000000u | N | C | (c.realigned ? 0x200u : 0)};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(rd32(c.frame + 4 * i), want[i]) << "frame word " << i;
        step(2);
        EXPECT_EQ(e->reg(Reg::R1), 11u);
        step();
        EXPECT_EQ(e->reg(Reg::PC), kCode + 2);
        EXPECT_EQ(e->reg(Reg::SP), c.sp);
        EXPECT_EQ(e->reg(Reg::R0), 0xA0u);  // restored from the frame
        EXPECT_EQ(e->reg(Reg::LR), 0x0BAD0001u);
        EXPECT_EQ(e->reg(Reg::XPSR), 0x01000000u | N | C);
        EXPECT_TRUE(e->faults().empty());
    }
}

TEST_F(CoreException, ThreadOnProcessStackReturnsToIt) {
    start(kCode, {0xDF00, 0x46C0});  // svc #0 / nop
    e->set_reg(Reg::PSP, kRam + 0x800);
    e->set_reg(Reg::CONTROL, 2);
    step();
    EXPECT_EQ(e->reg(Reg::LR), 0xFFFFFFFDu);
    EXPECT_EQ(e->reg(Reg::PSP), kRam + 0x800 - 0x20);  // the frame went on the PSP
    EXPECT_EQ(e->reg(Reg::SP), kRam + kRamSize);       // the handler runs on the MSP
    EXPECT_EQ(e->reg(Reg::CONTROL) & 2, 0u);
    EXPECT_EQ(rd32(kRam + 0x800 - 0x20 + 24), kCode + 2);
    step();  // bx lr
    EXPECT_EQ(e->reg(Reg::PC), kCode + 2);
    EXPECT_EQ(e->reg(Reg::CONTROL), 2u);
    EXPECT_EQ(e->reg(Reg::SP), kRam + 0x800);
    EXPECT_EQ(e->reg(Reg::MSP), kRam + kRamSize);
}

TEST_F(CoreException, HostEntryNestsWithHandlerExcReturn) {
    // Thread code, then exception 15 entered by the host, then SVC from its
    // handler: the inner frame returns to handler mode (0xFFFFFFF1). SVCall
    // (priority 0) preempts only a handler less urgent than itself.
    e->exceptions().set_priority(15, 0x40);
    start(kCode, {0x46C0, 0x46C0});
    code(kIrqHandler, {0xDF01, 0x4770});  // svc #1 / bx lr
    e->exception_entry(15, kCode);
    EXPECT_EQ(e->reg(Reg::PC), kIrqHandler);
    EXPECT_EQ(e->reg(Reg::LR), 0xFFFFFFF9u);
    EXPECT_EQ(ipsr(), 15u);
    EXPECT_EQ(e->cycles(), sim::kExceptionEntryCycles);
    step();  // svc
    EXPECT_EQ(ipsr(), 11u);
    EXPECT_EQ(e->reg(Reg::LR), 0xFFFFFFF1u);
    step();  // bx lr from SVCall: back in the exception 15 handler
    EXPECT_EQ(ipsr(), 15u);
    EXPECT_EQ(e->reg(Reg::PC), kIrqHandler + 2);
    step();  // bx lr from exception 15: thread mode
    EXPECT_EQ(ipsr(), 0u);
    EXPECT_EQ(e->reg(Reg::PC), kCode);
    EXPECT_EQ(e->reg(Reg::SP), kRam + kRamSize);
}

TEST_F(CoreException, PopPcReturnsFromException) {
    // handler: push {lr} / pop {pc}
    start(kCode, {0xDF00, 0x46C0});
    code(kSvcHandler, {0xB500, 0xBD00});
    step(3);
    EXPECT_EQ(e->reg(Reg::PC), kCode + 2);
    EXPECT_EQ(ipsr(), 0u);
    EXPECT_EQ(e->reg(Reg::SP), kRam + kRamSize);
}

struct FaultCase {
    const char* what;
    std::vector<uint16_t> code;
    uint32_t r1, r3;
    FaultKind kind;
    uint32_t fault_pc;  // recorded pc, also the stacked return address
    uint32_t fault_addr;
};

TEST_F(CoreException, FaultsBecomeHardFaultWithARecord) {
    const FaultCase cases[] = {
        {"ldr unaligned", {0x6808}, kRam + 2, 0, FaultKind::Unaligned, kCode, kRam + 2},
        {"ldrh unaligned", {0x8808}, kRam + 1, 0, FaultKind::Unaligned, kCode, kRam + 1},
        {"str unaligned", {0x6008}, kRam + 3, 0, FaultKind::Unaligned, kCode, kRam + 3},
        {"ldmia unaligned base", {0xC905}, kRam + 2, 0, FaultKind::Unaligned, kCode, kRam + 2},
        {"ldr unmapped", {0x6808}, 0x30000000, 0, FaultKind::ReadUnmapped, kCode, 0x30000000},
        {"str unmapped", {0x6008}, 0x30000000, 0, FaultKind::WriteUnmapped, kCode, 0x30000000},
        {"str to read-only flash", {0x6008}, 0x800, 0, FaultKind::WriteUnmapped, kCode, 0x800},
        {"udf", {0xDE00}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"bkpt without debugger", {0xBE00}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"undefined 32-bit", {0xE800, 0x0000}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        // Encodings of later architectures (Unicorn's Cortex-M0 runs them): undefined here.
        {"cbz r0, .+8 (ARMv7-M)", {0xB110}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"it eq (ARMv7-M)", {0xBF08}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"setend be", {0xB658}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"ldr.w r1, [r0] (Thumb-2)",
         {0xF8D0, 0x1000},
         0,
         0,
         FaultKind::UndefinedInstruction,
         kCode,
         kCode},
        {"mrs r0, basepri (ARMv7-M register)",
         {0xF3EF, 0x8011},
         0,
         0,
         FaultKind::UndefinedInstruction,
         kCode,
         kCode},
        {"bxns r0 (ARMv8-M)", {0x4704}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"cps with bits 3:2 set", {0xB66E}, 0, 0, FaultKind::UndefinedInstruction, kCode, kCode},
        {"fetch from unmapped",
         {0x4718},
         0,
         0x30000001,
         FaultKind::FetchUnmapped,
         0x30000000,
         0x30000000},
        {"bx to ARM state", {0x4718}, 0, 0x300, FaultKind::UndefinedInstruction, 0x300, 0x300},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<uint16_t> prog = c.code;
        ASSERT_TRUE(e->write_memory(kCode, prog.data(), prog.size() * 2));
        e->set_reg(Reg::PC, kCode);
        e->set_reg(Reg::R0, 0x12345678);
        e->set_reg(Reg::R1, c.r1);
        e->set_reg(Reg::R3, c.r3);
        e->add_cycles(50);
        step();
        if (c.kind == FaultKind::FetchUnmapped) step();  // the bx, then the fetch
        ASSERT_EQ(e->faults().size(), 1u);
        const sim::FaultInfo& f = e->faults()[0];
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.pc, c.fault_pc);
        EXPECT_EQ(f.address, c.fault_addr);
        EXPECT_EQ(e->reg(Reg::PC), kHardFault);
        EXPECT_EQ(ipsr(), 3u);
        const uint32_t frame = e->reg(Reg::SP);
        EXPECT_EQ(rd32(frame + 24), c.fault_pc);
        EXPECT_EQ(rd32(frame + 0), 0x12345678u);
        // A fault leaves memory and registers as they were.
        EXPECT_EQ(e->reg(Reg::R1), c.r1);
    }
}

TEST_F(CoreException, FaultCycleIsTheStartOfTheFaultingInstruction) {
    start(kCode, {0x2000, 0x6808});  // movs r0, #0 / ldr r0, [r1]
    e->set_reg(Reg::R1, kRam + 2);
    step(2);
    ASSERT_EQ(e->faults().size(), 1u);
    EXPECT_EQ(e->faults()[0].cycle, 1u);
    EXPECT_EQ(e->cycles(), 1u + 2u + sim::kExceptionEntryCycles);
}

TEST_F(CoreException, FaultInHardFaultLocksUp) {
    start(kCode, {0xDE00});
    code(kHardFault, {0x46C0, 0xDE01});  // nop / udf #1
    const sim::RunResult r = e->run(1000);
    EXPECT_EQ(r.reason, StopReason::Lockup);
    EXPECT_EQ(r.pc, kHardFault + 2);
    ASSERT_EQ(e->faults().size(), 2u);
    EXPECT_EQ(e->faults()[1].pc, kHardFault + 2);
    // Locked up stays locked up until the host moves the PC (a reset: PC,
    // xPSR, and no exception active any more).
    EXPECT_EQ(e->run(2000).reason, StopReason::Lockup);
    e->set_reg(Reg::PC, kCode);
    e->set_reg(Reg::XPSR, 0x01000000);
    e->exceptions().clear_active();
    EXPECT_NE(e->run(e->cycles() + 1).reason, StopReason::Lockup);
}

TEST_F(CoreException, VectorWithoutThumbBitFaults) {
    struct Case {
        const char* what;
        unsigned vector;
        bool lockup;
    };
    const Case cases[] = {{"SVCall vector", 11, false}, {"HardFault vector", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        word(4 * c.vector, kSvcHandler);  // Thumb bit missing
        start(kCode, {c.vector == 11 ? uint16_t(0xDF00) : uint16_t(0xDE00)});
        const sim::RunResult r = e->run(1000);
        bool saw_bad_vector = false;
        for (const auto& f : e->faults()) saw_bad_vector |= f.kind == FaultKind::BadVector;
        EXPECT_TRUE(saw_bad_vector);
        if (c.lockup) {
            EXPECT_EQ(r.reason, StopReason::Lockup);
        } else {
            EXPECT_EQ(r.reason, StopReason::SelfLoop);
            EXPECT_EQ(r.pc, kHardFault);
            EXPECT_EQ(ipsr(), 3u);
        }
    }
}

TEST_F(CoreException, UnprivilegedThreadCannotTouchMasksOrControl) {
    // movs r0, #1 / msr control, r0 (nPRIV) / msr primask, r0 / cpsid i /
    // movs r0, #2 / msr control, r0 / svc #0 ; handler: mrs r1, control / bx lr
    start(kCode,
          {0x2001, 0xF380, 0x8814, 0xF380, 0x8810, 0xB672, 0x2002, 0xF380, 0x8814, 0xDF00, 0x46C0});
    code(kSvcHandler, {0xF3EF, 0x8114, 0x4770});
    step(2);
    EXPECT_EQ(e->reg(Reg::CONTROL), 1u);
    step(4);
    EXPECT_EQ(e->reg(Reg::PRIMASK), 0u);  // neither MSR nor CPS took effect
    EXPECT_EQ(e->reg(Reg::CONTROL), 1u);  // nor the second CONTROL write
    step(2);                              // svc, mrs: handler mode is privileged
    EXPECT_EQ(e->reg(Reg::R1), 1u);
    EXPECT_TRUE(e->faults().empty());
}

TEST_F(CoreException, BadExcReturnIsAHardFault) {
    // svc / nop ; handler: bx r3 with r3 = 0xFFFFFFF5 (not an EXC_RETURN)
    start(kCode, {0xDF00, 0x46C0});
    code(kSvcHandler, {0x4718});
    e->set_reg(Reg::R3, 0xFFFFFFF5);
    step(2);
    ASSERT_EQ(e->faults().size(), 1u);
    EXPECT_EQ(e->faults()[0].kind, FaultKind::BadExcReturn);
    EXPECT_EQ(e->faults()[0].pc, kSvcHandler);
    EXPECT_EQ(e->faults()[0].address, 0xFFFFFFF5u);
    EXPECT_EQ(e->reg(Reg::PC), kHardFault);
    EXPECT_EQ(e->reg(Reg::LR), 0xFFFFFFF1u);
}

TEST_F(CoreException, StackingIntoUnmappedMemoryLocksUp) {
    start(kCode, {0xDF00});
    e->set_reg(Reg::SP, 0x30000100);
    const sim::RunResult r = e->run(1000);
    EXPECT_EQ(r.reason, StopReason::Lockup);
    ASSERT_FALSE(e->faults().empty());
    EXPECT_EQ(e->faults()[0].kind, FaultKind::StackingError);
}

// --- run control -----------------------------------------------------------

using CoreRun = CoreFixture;

TEST_F(CoreRun, DeadlineIsCheckedPerInstruction) {
    // A long run of 2-cycle loads: the run ends at the first instruction
    // boundary at or past the deadline.
    std::vector<uint16_t> prog(200, 0x6808);  // ldr r0, [r1]
    ASSERT_TRUE(e->write_memory(kCode, prog.data(), prog.size() * 2));
    e->set_reg(Reg::PC, kCode);
    e->set_reg(Reg::R1, kRam);
    sim::RunResult r = e->run(7);
    EXPECT_EQ(r.reason, StopReason::Deadline);
    EXPECT_EQ(e->cycles(), 8u);
    EXPECT_EQ(r.pc, kCode + 8);
    r = e->run(8);  // already there: nothing runs
    EXPECT_EQ(e->cycles(), 8u);
    EXPECT_EQ(r.pc, kCode + 8);
}

TEST_F(CoreRun, StopRequestFromAnIoWriteEndsAfterThatInstruction) {
    // str r0,[r1] (to I/O, stops) / adds r0, #1 ...
    std::vector<uint16_t> prog = {0x3001, 0x6008, 0x3001, 0x3001, 0xE7FE};
    ASSERT_TRUE(e->write_memory(kCode, prog.data(), prog.size() * 2));
    e->set_reg(Reg::PC, kCode);
    e->set_reg(Reg::R0, 0);
    e->set_reg(Reg::R1, kIo + 0x10);
    io.stop_on_write_to = kIo + 0x10;
    const sim::RunResult r = e->run(1000);
    EXPECT_EQ(r.reason, StopReason::StopRequested);
    EXPECT_EQ(r.pc, kCode + 4);
    EXPECT_EQ(e->reg(Reg::R0), 1u);
    // The next run goes on normally.
    EXPECT_EQ(e->run(1000).reason, StopReason::SelfLoop);
    EXPECT_EQ(e->reg(Reg::R0), 3u);
}

TEST_F(CoreRun, BreakpointStopsBeforeAndResumeStepsOver) {
    // movs r0,#1 / movs r0,#2 / movs r0,#3 / b .
    start(kCode, {0x2001, 0x2002, 0x2003, 0xE7FE});
    e->add_breakpoint(kCode + 2);
    sim::RunResult r = e->run(1000);
    EXPECT_EQ(r.reason, StopReason::Breakpoint);
    EXPECT_EQ(r.pc, kCode + 2);
    EXPECT_EQ(e->reg(Reg::R0), 1u);
    r = e->run(1000);
    EXPECT_EQ(r.reason, StopReason::SelfLoop);
    EXPECT_EQ(e->reg(Reg::R0), 3u);
    // Removed, it no longer stops.
    e->remove_breakpoint(kCode + 2);
    e->set_reg(Reg::PC, kCode);
    EXPECT_EQ(e->run(e->cycles() + 1000).reason, StopReason::SelfLoop);
}

// --- decode cache ------------------------------------------------------------

using CoreCodeCache = CoreFixture;

TEST_F(CoreCodeCache, StoreOverCachedCodeTakesEffect) {
    // In RAM: adds r2, #1 / strh r1, [r0] / cmp r2, #17 / bne back / b .
    // The first pass runs (and caches) "adds r2, #1", then overwrites it
    // with "adds r2, #16"; the second pass must run the new instruction.
    start(kRam, {0x3201, 0x8001, 0x2A11, 0xD1FB, 0xE7FE});
    e->set_reg(Reg::R0, kRam);
    e->set_reg(Reg::R1, 0x3210);
    e->set_reg(Reg::R2, 0);
    step(4);
    EXPECT_EQ(e->reg(Reg::R2), 1u);
    EXPECT_EQ(e->reg(Reg::PC), kRam);
    step(4);
    EXPECT_EQ(e->reg(Reg::R2), 17u);
    EXPECT_EQ(e->reg(Reg::PC), kRam + 8);
}

TEST_F(CoreCodeCache, HostWriteOverCachedCodeTakesEffect) {
    start(kCode, {0x2001, 0xE7FE});  // movs r0, #1 / b .
    EXPECT_EQ(e->run(100).reason, StopReason::SelfLoop);
    EXPECT_EQ(e->reg(Reg::R0), 1u);
    code(kCode, {0x2007});  // movs r0, #7
    e->set_reg(Reg::PC, kCode);
    e->run(e->cycles() + 100);
    EXPECT_EQ(e->reg(Reg::R0), 7u);
}

TEST_F(CoreCodeCache, WordStoreOverTheSecondHalfOfA32BitInstruction) {
    // In RAM at +0: str r1, [r0] (r0 = +4) ... at +2: mrs r2, ipsr (4 bytes, +2..+5)
    // would be hit half-way by the word store at +4. Replace it by two movs.
    start(kRam, {0x6001, 0xF3EF, 0x8205, 0xE7FE});
    // First run: cache everything (str writes its own +4..+7 with the old bytes).
    e->set_reg(Reg::R0, kRam + 4);
    e->set_reg(Reg::R1, 0xE7FE8205);  // same bytes: no change yet
    EXPECT_EQ(e->run(100).reason, StopReason::SelfLoop);
    // Now make the word at +4 read "movs r2, #9 / b ." and run from the
    // start again: +2 becomes 0xF3EF 0x2209, a different (undefined)
    // 32-bit encoding, so the old cached MRS must not run.
    e->set_reg(Reg::R1, 0xE7FE2209);
    e->set_reg(Reg::PC, kRam);
    e->run(e->cycles() + 100);
    ASSERT_EQ(e->faults().size(), 1u);
    EXPECT_EQ(e->faults()[0].kind, FaultKind::UndefinedInstruction);
    EXPECT_EQ(e->faults()[0].pc, kRam + 2);
}

TEST_F(CoreCodeCache, CodeFetchedFromAnIoWindow) {
    // movs r0, #5 / b . served by the I/O handler
    io.values[kIo + 0x20] = 0x2005;
    io.values[kIo + 0x22] = 0xE7FE;
    e->set_reg(Reg::PC, kIo + 0x20);
    const sim::RunResult r = e->run(100);
    EXPECT_EQ(r.reason, StopReason::SelfLoop);
    EXPECT_EQ(r.pc, kIo + 0x22);
    EXPECT_EQ(e->reg(Reg::R0), 5u);
}

}  // namespace
}  // namespace coretest
