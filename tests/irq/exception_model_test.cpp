// The exception model on the test image, with the exact cycle of each
// handler entry: priority order and tail-chaining, preemption with nested
// frames and the alignment bit, late arrival, PRIMASK and NMI, SVC in thread
// and handler mode, a vector table moved with VTOR.
#include <cstring>

#include "irq/irq_fixture.h"

namespace {

using irqtest::IrqImage;
using namespace irqtest;
using sim::kExceptionEntryCycles;
using sim::kExceptionReturnCycles;
using sim::kTailChainCycles;
using sim::Reg;

using ExceptionModel = IrqImage;

// Four exceptions pended under PRIMASK run one after the other once CPSIE
// clears it: by priority, then by number, each tail-chained to the last.
TEST_F(ExceptionModel, PriorityOrderAndTailChainingCycleByCycle) {
    scs(kIser, 0x3);
    scs(kIpr0, 0x00004080);  // interrupt 0 at 0x80, interrupt 1 at 0x40
    scs(kShpr3, 0xC0400000);  // SysTick 0xC0, PendSV 0x40
    cpu().set_reg(Reg::PRIMASK, 1);
    scs(kIcsr, kPendSvSet | kPendStSet);
    scs(kIspr, 0x3);
    cpu().set_reg(Reg::R0, sym("alt_hits"));  // a harmless store
    start("thread_masked_store");

    const uint32_t t = sym("thread_masked_store");
    const uint64_t t0 = cycles();
    uint64_t entry = run_to("handler");
    EXPECT_EQ(entry, t0 + insn_cycles(t) + insn_cycles(t + 2) + insn_cycles(t + 4) + kExceptionEntryCycles)
        << "taken right after the CPSIE";
    const unsigned pop = insn_cycles(sym("handler_return"));
    for (int i = 0; i < 3; ++i) {
        const uint64_t ret = run_to("handler_return");
        entry = run_to("handler");
        EXPECT_EQ(entry, ret + pop + kTailChainCycles) << "tail-chain " << i;
        EXPECT_EQ(cpu().reg(Reg::SP), kStackTop - 32) << "one frame throughout";
    }
    const uint64_t ret = run_to("handler_return");
    EXPECT_EQ(run_to("thread_after_cpsie"), ret + pop + kExceptionReturnCycles);
    EXPECT_EQ(log(), (std::vector<uint32_t>{14, 17, 16, 15})) << "PendSV ties with interrupt 1 and wins by number";
    EXPECT_EQ(ipsr(), 0u);
    EXPECT_EQ(cpu().reg(Reg::SP), kStackTop);
}

// Interrupt 0's handler pends the more urgent interrupt 1, which preempts
// it: two frames, the thread's realigned (its SP ended in 4), the inner one
// returning to handler mode.
TEST_F(ExceptionModel, PreemptionNestsFramesWithTheAlignmentBit) {
    scs(kIser, 0x3);
    scs(kIpr0, 0x000040C0);
    action(16, "act_store_masked", kIspr, 0x2);
    cpu().set_reg(Reg::SP, kStackTop - 4);
    cpu().set_reg(Reg::R5, 0);
    start("thread_count");
    run_cycles(100);
    scs(kIspr, 0x1);
    run_to("handler");
    const uint32_t outer = kStackTop - 4 - 32 - 4;  // realigned down to 8
    EXPECT_EQ(cpu().reg(Reg::SP), outer);
    const uint64_t cpsie = run_to("act_store_masked_cpsie");
    const uint64_t inner_entry = run_to("handler");
    EXPECT_EQ(inner_entry, cpsie + insn_cycles(sym("act_store_masked_cpsie")) + kExceptionEntryCycles);
    EXPECT_EQ(ipsr(), 17u);
    EXPECT_EQ(cpu().reg(Reg::LR), 0xFFFFFFF1u) << "returns to handler mode";

    // The handler pushed r4 and lr (8 bytes): the inner frame needs no realignment.
    const uint32_t inner = outer - 8 - 32;
    EXPECT_EQ(cpu().reg(Reg::SP), inner);
    EXPECT_EQ(board->read32(inner + 24), sym("act_store_masked_done"));
    EXPECT_EQ(board->read32(inner + 28) & 0x3FF, 16u) << "IPSR 16, no realignment";
    const uint32_t thread_pc = board->read32(outer + 24);
    EXPECT_TRUE(thread_pc == sym("thread_count") || thread_pc == sym("thread_count") + 2);
    EXPECT_EQ(board->read32(outer + 28) & 0x3FF, 0x200u) << "thread mode, realigned";

    run_cycles(300);
    EXPECT_EQ(log(), (std::vector<uint32_t>{16, 17}));
    EXPECT_EQ(ipsr(), 0u);
    EXPECT_EQ(cpu().reg(Reg::SP), kStackTop - 4) << "the realignment word undone";
    const uint32_t counted = cpu().reg(Reg::R5);
    run_cycles(20);
    EXPECT_GT(cpu().reg(Reg::R5), counted) << "the thread counts on";
}

// PendSV is taken at cycle p; SysTick wraps `after` cycles later. During
// the entry it takes the entry over (late arrival: one frame, SysTick's
// handler at p + 15, PendSV tail-chained after it); after the entry it
// preempts PendSV's handler with a second frame.
TEST_F(ExceptionModel, LateArrivalAndPreemptionOfAnEntry) {
    const struct {
        unsigned after;
        bool late;
    } rows[] = {{5, true}, {14, true}, {40, false}};
    for (const auto& row : rows) {
        SetUp();
        scs(kShpr3, 0x00C00000);  // SysTick 0x00, PendSV 0xC0
        start("thread_spin");
        run_cycles(50);
        systick(200);
        const uint64_t wrap = cycles() + 200;
        const uint64_t p = wrap - row.after;
        run_cycles(p - cycles());
        ASSERT_EQ(cycles(), p);
        scs(kIcsr, kPendSvSet);
        const uint64_t first = run_to("handler");
        EXPECT_EQ(first, p + kExceptionEntryCycles) << row.after;
        if (row.late) {
            EXPECT_EQ(ipsr(), 15u) << "SysTick took over the entry, " << row.after;
            EXPECT_EQ(cpu().reg(Reg::SP), kStackTop - 32);
            const uint64_t ret = run_to("handler_return");
            EXPECT_EQ(run_to("handler"), ret + insn_cycles(sym("handler_return")) + kTailChainCycles);
            EXPECT_EQ(ipsr(), 14u);
            scs(kCsr, 0);  // no more ticks
            run_cycles(200);
            EXPECT_EQ(log(), (std::vector<uint32_t>{15, 14}));
        } else {
            EXPECT_EQ(ipsr(), 14u);
            const uint64_t second = run_to("handler");
            EXPECT_GE(second, wrap + kExceptionEntryCycles);
            // At the first boundary after the wrap: our core's next
            // instruction boundary, Unicorn's next translated block.
            EXPECT_LT(second, wrap + kExceptionEntryCycles + (cpu().exact_access_timing() ? 4 : 40));
            EXPECT_EQ(ipsr(), 15u);
            EXPECT_EQ(cpu().reg(Reg::LR), 0xFFFFFFF1u);
            scs(kCsr, 0);
            run_cycles(200);
            EXPECT_EQ(log(), (std::vector<uint32_t>{14, 15}));
        }
    }
}

TEST_F(ExceptionModel, PrimaskHoldsAllButNmi) {
    scs(kIser, 0x1);
    scs(kIspr, 0x1);
    cpu().set_reg(Reg::PRIMASK, 1);
    scs(kIcsr, kPendSvSet);
    start("thread_spin");
    run_cycles(200);
    EXPECT_TRUE(log().empty());
    scs(kIcsr, kNmiPendSet);
    run_cycles(200);
    EXPECT_EQ(log(), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(cpu().exceptions().pending(14) && cpu().exceptions().pending(16));
}

// SVC is taken when SVCall's priority beats the execution priority and
// escalates to HardFault otherwise (PRIMASK set, or a handler as urgent).
TEST_F(ExceptionModel, SvcInThreadAndHandlerMode) {
    const struct {
        const char* name;
        bool from_handler;
        uint32_t shpr2;
        bool primask;
        std::vector<uint32_t> log;
    } rows[] = {
        {"thread", false, 0x80000000, false, {11}},
        {"thread, PRIMASK set", false, 0x80000000, true, {3}},
        {"PendSV handler at 0xC0, SVCall at 0x80", true, 0x80000000, false, {14, 11}},
        {"PendSV handler at 0xC0, SVCall at 0xC0", true, 0xC0000000, false, {14, 3}},
    };
    for (const auto& row : rows) {
        SetUp();
        scs(kShpr2, row.shpr2);
        scs(kShpr3, 0x00C00000);
        cpu().set_reg(Reg::PRIMASK, row.primask);
        if (row.from_handler) {
            action(14, "act_svc");
            scs(kIcsr, kPendSvSet);
            start("thread_spin");
        } else {
            start("thread_svc");
        }
        const uint64_t t0 = cycles();
        const unsigned svc_number = row.log.back();
        if (!row.from_handler) {
            const uint64_t entry = run_to("handler");
            EXPECT_EQ(entry, t0 + insn_cycles(sym("thread_svc")) + kExceptionEntryCycles) << row.name;
            EXPECT_EQ(board->read32(cpu().reg(Reg::SP) + 24), sym("thread_after_svc")) << row.name;
        }
        run_cycles(300);
        EXPECT_EQ(log(), row.log) << row.name;
        const auto& faults = cpu().faults();
        if (svc_number == 3) {
            ASSERT_FALSE(faults.empty()) << row.name;
            EXPECT_EQ(faults.back().kind, sim::FaultKind::SvcEscalated) << row.name;
        } else {
            EXPECT_TRUE(faults.empty()) << row.name;
        }
        EXPECT_EQ(ipsr(), 0u) << row.name << ": back in thread mode";
    }
}

// ARMv6-M escalates a fault to HardFault, which cannot preempt HardFault
// or NMI: a fault in either handler locks the core up at the faulting
// instruction, after its own cycles, and the reason names the handler.
TEST_F(ExceptionModel, FaultInNmiOrHardFaultLocksUp) {
    const struct {
        const char* name;
        unsigned pend_at, act_at;  // the exception started, the one whose handler faults
        const char* act;
        int arrivals;  // at the faulting instruction, the last one locks up
        const char* reason;
    } rows[] = {
        {"udf in NMI", 2, 2, "act_udf", 1, "undefined instruction in the NMI handler (lockup)"},
        {"svc in NMI", 2, 2, "act_svc", 1, "SVC at or above the current priority in the NMI handler (lockup)"},
        {"udf in HardFault", 14, 3, "act_udf", 2, "undefined instruction in the HardFault handler (lockup)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        action(row.act_at, row.act);
        if (row.pend_at == 14) action(14, row.act);
        scs(kIcsr, row.pend_at == 2 ? kNmiPendSet : kPendSvSet);
        start("thread_spin");
        uint64_t at = 0;
        for (int i = 0; i < row.arrivals; ++i) at = run_to(row.act);
        const sim::RunOutcome o = board->run_for(300 / hz());
        EXPECT_EQ(o.what, sim::Outcome::Lockup) << sim::describe(o);
        EXPECT_EQ(o.pc, sym(row.act));
        EXPECT_EQ(o.message, row.reason);
        EXPECT_EQ(cycles(), at + insn_cycles(sym(row.act))) << "locked after the faulting instruction";
        EXPECT_EQ(ipsr(), row.act_at) << "nothing entered after it";
        EXPECT_EQ(board->run_for(300 / hz()).what, sim::Outcome::Lockup) << "and stays locked";
        EXPECT_EQ(cycles(), at + insn_cycles(sym(row.act)));
    }
}

// A stack pointer outside memory (firmware's corrupt stack, or one a
// debugger set) is handled as the architecture says and reported, never an
// error of the run: an entry that cannot stack escalates to HardFault, whose
// entry cannot stack either, so the core locks up; a return that cannot
// unstack is a HardFault of the returning instruction; a handler stuck with
// such a stack is reported without its frame.
TEST_F(ExceptionModel, StackOutsideMemory) {
    constexpr uint32_t kNowhere = 0x30000000;
    {
        SCOPED_TRACE("exception entry");
        cpu().set_reg(Reg::MSP, kNowhere);
        scs(kIcsr, kPendSvSet);
        start("thread_spin");
        const uint64_t t0 = cycles();
        const sim::RunOutcome o = board->run_for(300 / hz());
        EXPECT_EQ(o.what, sim::Outcome::Lockup) << sim::describe(o);
        EXPECT_EQ(o.message, "exception frame not stacked: the stack is outside memory while entering HardFault (lockup)");
        EXPECT_TRUE(o.stack_unreadable);
        EXPECT_EQ(cycles(), t0 + 2 * kExceptionEntryCycles) << "two entries tried";
        ASSERT_EQ(cpu().faults().size(), 2u);
        for (const sim::FaultInfo& f : cpu().faults()) EXPECT_EQ(f.kind, sim::FaultKind::StackingError);
        EXPECT_TRUE(log().empty());
    }
    {
        SCOPED_TRACE("exception return");
        SetUp();
        cpu().set_reg(Reg::PSP, kStackTop - 256);
        cpu().set_reg(Reg::CONTROL, 2);  // thread mode on the process stack
        scs(kIcsr, kPendSvSet);
        start("thread_spin");
        run_to("handler_return");
        cpu().set_reg(Reg::PSP, kNowhere);
        const sim::RunOutcome o = board->run_for(100 / hz());
        EXPECT_NE(o.what, sim::Outcome::Error) << sim::describe(o);
        ASSERT_FALSE(cpu().faults().empty());
        const sim::FaultInfo& f = cpu().faults().front();
        EXPECT_EQ(f.kind, sim::FaultKind::UnstackingError);
        EXPECT_EQ(f.pc, sym("handler_return"));
        EXPECT_EQ(f.address, kNowhere);
        const std::vector<uint32_t> l = log();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[1], 3u) << "HardFault taken";
    }
    {
        SCOPED_TRACE("a handler stuck on a stack outside memory");
        SetUp();
        action(14, "act_spin");
        scs(kIcsr, kPendSvSet);
        start("thread_spin");
        run_to("act_spin");
        cpu().set_reg(Reg::MSP, kNowhere);
        const sim::RunOutcome o = board->run_for(100 / hz());
        EXPECT_EQ(o.what, sim::Outcome::Trap) << sim::describe(o);
        EXPECT_TRUE(o.stack_unreadable);
        EXPECT_NE(sim::describe(o).find("its stack at 0x30000000 is outside memory"), std::string::npos)
            << sim::describe(o);
    }
}

TEST_F(ExceptionModel, VtorMovesTheTable) {
    constexpr uint32_t kTable = 0x20001000;
    std::vector<uint8_t> table = board->read_bytes(sim::Board::kImageBase, 48 * 4);
    const uint32_t alt = sym("alt_handler") | 1;
    std::memcpy(&table[14 * 4], &alt, 4);
    board->write_bytes(kTable, table);
    cpu().set_reg(Reg::PRIMASK, 1);
    scs(kIcsr, kPendSvSet);
    cpu().set_reg(Reg::R0, kVtor);
    cpu().set_reg(Reg::R1, kTable);
    start("thread_masked_store");  // the CPU moves the table, then lets PendSV in
    run_to("thread_after_cpsie");
    EXPECT_EQ(cpu().vtor(), kTable);
    EXPECT_EQ(board->read32(sym("alt_hits")), 1u);
    EXPECT_TRUE(log().empty());
}

}  // namespace
