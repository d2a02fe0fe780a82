// The system control space through the real bus: each register's reset
// value, its access rules (word accesses only, read-only and
// reserved bits) and its effect on the exception state; SysTick's counter,
// COUNTFLAG, a reload of 0 and writes to CVR, against the cycles of the
// accesses. The CPU runs with PRIMASK set so that nothing pended here is
// taken.
#include <gtest/gtest.h>

#include "models/io_helpers.h"
#include "support/testers.h"

namespace {

using sim::ExceptionState;
using test::io::last_access_cycle;
using test::io::load;
using test::io::store;

constexpr uint32_t kCsr = 0xE000E010, kRvr = 0xE000E014, kCvr = 0xE000E018, kCalib = 0xE000E01C;
constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280;
constexpr uint32_t kIpr0 = 0xE000E400, kIpr7 = 0xE000E41C;
constexpr uint32_t kCpuid = 0xE000ED00, kIcsr = 0xE000ED04, kVtor = 0xE000ED08, kAircr = 0xE000ED0C,
                   kScr = 0xE000ED10, kCcr = 0xE000ED14, kShpr2 = 0xE000ED1C, kShpr3 = 0xE000ED20,
                   kShcsr = 0xE000ED24;

class SystemControl : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        test::park_cpu(*board);
        board->engine().set_reg(sim::Reg::PRIMASK, 1);
        board->bus().clear_errors();
    }
    ExceptionState& exc() { return board->engine().exceptions(); }
    // Lets about `n` core cycles pass (main runs at 40 MHz).
    void run_cycles(double n) { board->run_for(n / board->timebase().core_hz()); }
    std::unique_ptr<sim::Board> board;
};

TEST_F(SystemControl, ResetValues) {
    const struct {
        const char* name;
        uint32_t addr, value;
    } rows[] = {
        {"SYST_CSR (CLKSOURCE: the core clock)", kCsr, 0x4},
        {"SYST_RVR", kRvr, 0},
        {"SYST_CVR", kCvr, 0},
        {"SYST_CALIB (no reference clock, no 10 ms value)", kCalib, 0xC0000000},
        {"NVIC_ISER", kIser, 0},
        {"NVIC_ICER", kIcer, 0},
        {"NVIC_ISPR", kIspr, 0},
        {"NVIC_ICPR", kIcpr, 0},
        {"NVIC_IPR0", kIpr0, 0},
        {"NVIC_IPR7", kIpr7, 0},
        {"CPUID (Cortex-M0+ r0p1)", kCpuid, 0x410CC601},
        {"ICSR", kIcsr, 0},
        {"VTOR (set by the boot code)", kVtor, 0x4000},
        {"AIRCR (VECTKEYSTAT, little-endian)", kAircr, 0xFA050000},
        {"SCR", kScr, 0},
        {"CCR (STKALIGN, UNALIGN_TRP)", kCcr, 0x208},
        {"SHPR2", kShpr2, 0},
        {"SHPR3", kShpr3, 0},
        {"SHCSR", kShcsr, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(load(*board, 32, r.addr), r.value) << r.name;
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(SystemControl, WritableBitsReadBack) {
    const struct {
        const char* name;
        uint32_t addr, write, read;
    } rows[] = {
        {"SYST_RVR holds 24 bits", kRvr, 0xFFFFFFFF, 0x00FFFFFF},
        {"IPR: the top two bits of each byte", kIpr0, 0xFFFFFFFF, 0xC0C0C0C0},
        {"IPR7", kIpr7, 0x12345678, 0x00004040},
        {"SHPR2: SVCall only", kShpr2, 0xFFFFFFFF, 0xC0000000},
        {"SHPR3: SysTick and PendSV", kShpr3, 0xFFFFFFFF, 0xC0C00000},
        {"VTOR: aligned to the 256-byte table", kVtor, 0x000123FF, 0x00012300},
        {"SCR: SLEEPONEXIT, SLEEPDEEP, SEVONPEND", kScr, 0xFFFFFFFF, 0x16},
        {"AIRCR without the key is ignored", kAircr, 0x00000004, 0xFA050000},
    };
    for (const auto& r : rows) {
        store(*board, 32, r.addr, r.write);
        EXPECT_EQ(load(*board, 32, r.addr), r.read) << r.name;
    }
    EXPECT_EQ(exc().priority(16), 0xC0);
    EXPECT_EQ(exc().priority(ExceptionState::kSvCall), 0xC0);
    EXPECT_EQ(exc().priority(ExceptionState::kPendSv), 0xC0);
    EXPECT_EQ(exc().priority(44), 0x40);  // IPR7 byte 1: interrupt 29
    EXPECT_EQ(board->engine().vtor(), 0x12300u);
    EXPECT_TRUE(exc().sleep_on_exit && exc().sleep_deep && exc().sev_on_pend);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(SystemControl, AccessesTheArchitectureRefuses) {
    const struct {
        const char* name;
        bool write;
        unsigned bits;
        uint32_t addr;
    } rows[] = {
        {"write to CPUID", true, 32, kCpuid},   {"write to CCR", true, 32, kCcr},
        {"write to CALIB", true, 32, kCalib},   {"byte read of IPR0", false, 8, kIpr0},
        {"byte write of IPR0", true, 8, kIpr0}, {"half-word read of ICSR", false, 16, kIcsr},
        {"reserved 0xE000ED18", false, 32, 0xE000ED18},
    };
    for (const auto& r : rows) {
        board->bus().clear_errors();
        if (r.write)
            store(*board, r.bits, r.addr, 0xFF);
        else
            load(*board, r.bits, r.addr);
        EXPECT_EQ(board->bus().errors().size(), 1u) << r.name;
    }
    EXPECT_EQ(load(*board, 32, kCpuid), 0x410CC601u);
    EXPECT_EQ(exc().priority(16), 0);
}

// What the firmware writes to the system control space, field by field: the
// usual writes (a read-modify-write of SYST_CSR writes back COUNTFLAG and
// CLKSOURCE, 0xFF as the lowest priority, of which the core keeps the top
// two bits) say nothing; bits
// the architecture reserves and the deep sleep the board lacks are reported
// as warnings and leave the registers as they were; a write's own fields
// still take effect.
TEST_F(SystemControl, ReservedBitsAreReportedTheFieldsStillWork) {
    auto reserved = [](unsigned b, const char* reg) {
        return "write to reserved bit " + std::to_string(b) + " of system control space." + reg +
               " (the chip has nothing there)";
    };
    const struct {
        const char* name;
        uint32_t addr, write, read;
        std::vector<std::string> warnings;
    } rows[] = {
        {"SYST_CSR as read back with COUNTFLAG", kCsr, 0x00010006, 0x6, {}},
        {"SYST_RVR: RELOAD is 24 bits", kRvr, 0x01000010, 0x10, {reserved(24, "SYST_RVR")}},
        {"NVIC_IPR0: the low six bits of a priority read as zero, silently", kIpr0, 0x0000C0C1, 0x0000C0C0, {}},
        {"NVIC_IPR7: 0xFF in every byte", kIpr7, 0xFFFFFFFF, 0xC0C0C0C0, {}},
        {"SHPR3: SysTick and PendSV", kShpr3, 0x40C00000, 0x40C00000, {}},
        {"SHPR3: 0xFF for the lowest priority", kShpr3, 0xFFFF0000, 0xC0C00000, {}},
        {"SHPR2: 0xFF for SVCall", kShpr2, 0xFF000000, 0xC0000000, {}},
        {"SHPR3: PRI_13 does not exist", kShpr3, 0x00008000, 0, {reserved(15, "SHPR3")}},
        {"ICSR: bit 24 is reserved, PENDSVSET acts", kIcsr, (1u << 28) | (1u << 24), (1u << 28) | (14u << 12),
         {reserved(24, "ICSR")}},
        {"ICSR: the read-only fields ignore writes", kIcsr, (1u << 27) | 0x1FF, 0, {}},
        {"VTOR: bit 7 would misalign the 48-word table", kVtor, 0x4080, 0x4000, {reserved(7, "VTOR")}},
        {"SCR: SLEEPONEXIT", kScr, 0x2, 0x2, {}},
        {"SCR: no deep sleep",
         kScr,
         0x4,
         0x4,
         {"write to system control space.SCR.SLEEPDEEP, which the model does not have: no effect on the board"}},
        {"SHCSR: only SVCALLPENDED", kShcsr, 0x1, 0, {reserved(0, "SHCSR")}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        board->bus().clear_warnings();
        store(*board, 32, r.addr, r.write);
        EXPECT_EQ(load(*board, 32, r.addr), r.read);
        std::vector<std::string> seen;
        for (const sim::BusWarning& w : board->bus().warnings()) seen.push_back(w.message);
        EXPECT_EQ(seen, r.warnings);
    }
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

// AIRCR acts only with VECTKEY 0x05FA; VECTKEYSTAT, what a read gives, is
// not the key, so writing back what was read does nothing.
TEST_F(SystemControl, AircrNeedsTheKeyNotWhatItReads) {
    board->bus().clear_warnings();
    const struct {
        const char* name;
        uint32_t write;
        bool cleared;
    } rows[] = {
        {"VECTKEYSTAT written back", load(*board, 32, kAircr) | 0x2, false},
        {"no key", 0x00000002, false},
        {"the key", 0x05FA0002, true},
    };
    for (const auto& r : rows) {
        exc().activate(ExceptionState::kPendSv);
        store(*board, 32, kAircr, r.write);
        EXPECT_EQ(exc().active_count() == 0, r.cleared) << r.name;
        exc().clear_active();
    }
    EXPECT_TRUE(board->bus().warnings().empty());
}

TEST_F(SystemControl, NvicEnableAndPendingBits) {
    store(*board, 32, kIser, 0x80000005);
    EXPECT_EQ(load(*board, 32, kIcer), 0x80000005u);
    store(*board, 32, kIcer, 0x00000001);
    EXPECT_EQ(load(*board, 32, kIser), 0x80000004u);
    store(*board, 32, kIspr, 0x00000012);
    EXPECT_EQ(load(*board, 32, kIcpr), 0x12u);
    EXPECT_TRUE(exc().pending(17) && exc().pending(20));
    // ICSR: an external interrupt pending; VECTPENDING only counts enabled ones.
    EXPECT_EQ(load(*board, 32, kIcsr), 1u << 22);
    store(*board, 32, kIser, 0x10);
    EXPECT_EQ(load(*board, 32, kIcsr), (1u << 22) | (20u << 12));
    store(*board, 32, kIcpr, 0x10);
    EXPECT_EQ(load(*board, 32, kIspr), 0x02u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(SystemControl, IcsrSetsAndClearsSystemExceptions) {
    const struct {
        const char* name;
        uint32_t write, icsr;
    } rows[] = {
        {"PENDSVSET", 1u << 28, (1u << 28) | (14u << 12)},
        {"PENDSTSET", 1u << 26, (1u << 28) | (1u << 26) | (14u << 12)},
        {"PENDSVCLR", 1u << 27, (1u << 26) | (15u << 12)},
        {"PENDSTCLR", 1u << 25, 0},
    };
    for (const auto& r : rows) {
        store(*board, 32, kIcsr, r.write);
        EXPECT_EQ(load(*board, 32, kIcsr), r.icsr) << r.name;
    }
}

TEST_F(SystemControl, VectPendingFollowsPriorityThenNumber) {
    store(*board, 32, kIser, 0x3);
    store(*board, 32, kShpr3, 0x40800000);  // SysTick 0x40, PendSV 0x80
    store(*board, 32, kIpr0, 0x00008080);   // interrupts 0 and 1 at 0x80
    store(*board, 32, kIspr, 0x3);
    store(*board, 32, kIcsr, 1u << 28);
    EXPECT_EQ((load(*board, 32, kIcsr) >> 12) & 0x1FF, 14u) << "PendSV ties with IRQ 0 and 1 at 0x80";
    store(*board, 32, kIcsr, (1u << 27) | (1u << 26));
    EXPECT_EQ((load(*board, 32, kIcsr) >> 12) & 0x1FF, 15u) << "SysTick at 0x40";
    store(*board, 32, kIcsr, 1u << 25);
    EXPECT_EQ((load(*board, 32, kIcsr) >> 12) & 0x1FF, 16u);
    store(*board, 32, kIpr0, 0x00004080);
    EXPECT_EQ((load(*board, 32, kIcsr) >> 12) & 0x1FF, 17u) << "interrupt 1 raised to 0x40";
}

TEST_F(SystemControl, ShcsrShowsSvCallPending) {
    store(*board, 32, kShcsr, 1u << 15);
    EXPECT_TRUE(exc().pending(ExceptionState::kSvCall));
    EXPECT_EQ(load(*board, 32, kShcsr), 1u << 15);
    store(*board, 32, kShcsr, 0);
    EXPECT_FALSE(exc().pending(ExceptionState::kSvCall));
}

TEST_F(SystemControl, SysResetRequestResetsTheChip) {
    store(*board, 32, kRvr, 1234);
    store(*board, 32, kIser, 1);
    test::run_snippet(*board, {test::thumb::str_r1_r0}, {{sim::Reg::R0, kAircr}, {sim::Reg::R1, 0x05FA0004}});
    // The CPU starts the image again from its reset vector; the models are
    // back at their reset values, RAM is kept.
    const sim::RunOutcome o = board->run_until_symbol("main", 0.1);
    EXPECT_TRUE(o.reached()) << sim::describe(o);
    EXPECT_EQ(load(*board, 32, kRvr), 0u);
    EXPECT_EQ(load(*board, 32, kIser), 0u);
    EXPECT_EQ(board->watchdog_resets(), 0u);
}

TEST_F(SystemControl, VectClrActiveForgetsActiveExceptions) {
    exc().activate(ExceptionState::kPendSv);
    exc().activate(20);
    store(*board, 32, kAircr, 0x05FA0002);
    EXPECT_EQ(exc().active_count(), 0u);
}

// The counter against the cycles of the accesses: after a write to CVR and
// the enable, it holds RVR one clock later and counts one per core clock.
TEST_F(SystemControl, SysTickCountsDownOnTheCoreClock) {
    constexpr uint32_t reload = 999;
    store(*board, 32, kRvr, reload);
    store(*board, 32, kCvr, 0x55);
    store(*board, 32, kCsr, 1);
    const uint64_t enabled = last_access_cycle(*board, kCsr);
    EXPECT_FALSE(load(*board, 32, kCsr) & (1u << 16)) << "no wrap yet";
    for (int i = 0; i < 5; ++i) {
        const uint32_t v = load(*board, 32, kCvr);
        const uint64_t at = last_access_cycle(*board, kCvr);
        const uint64_t steps = at - enabled;  // steps taken since the enable
        ASSERT_GE(steps, 1u);
        EXPECT_EQ(v, reload - (steps - 1) % (reload + 1)) << "read " << i;
        run_cycles(7 * i + 3);
    }
}

TEST_F(SystemControl, SysTickCountFlagAndCvrWrites) {
    store(*board, 32, kRvr, 9);
    store(*board, 32, kCvr, 0);
    store(*board, 32, kCsr, 1);
    run_cycles(80);  // several wraps of ten
    EXPECT_TRUE(load(*board, 32, kCsr) & (1u << 16)) << "set by a wrap";
    EXPECT_FALSE(load(*board, 32, kCsr) & (1u << 16)) << "cleared by the read";
    run_cycles(80);
    store(*board, 32, kCvr, 1234);  // any write: counter and COUNTFLAG to 0
    const uint64_t cleared = last_access_cycle(*board, kCvr);
    EXPECT_FALSE(load(*board, 32, kCsr) & (1u << 16)) << "cleared by the CVR write";
    const uint32_t v = load(*board, 32, kCvr);
    const uint64_t steps = last_access_cycle(*board, kCvr) - cleared;
    EXPECT_EQ(v, 9 - (steps - 1) % 10);
    // Disabled, the counter holds its value.
    store(*board, 32, kCsr, 0);
    const uint32_t held = load(*board, 32, kCvr);
    run_cycles(500);
    EXPECT_EQ(load(*board, 32, kCvr), held);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(SystemControl, SysTickReloadOfZeroStopsAtTheNextWrap) {
    store(*board, 32, kRvr, 50);
    store(*board, 32, kCvr, 0);
    store(*board, 32, kCsr, 1);
    store(*board, 32, kRvr, 0);  // the counter still runs down from 50
    EXPECT_GT(load(*board, 32, kCvr), 0u);
    run_cycles(100);
    EXPECT_EQ(load(*board, 32, kCvr), 0u);
    EXPECT_TRUE(load(*board, 32, kCsr) & (1u << 16)) << "the last step to 0";
    run_cycles(100);
    EXPECT_EQ(load(*board, 32, kCvr), 0u);
    EXPECT_FALSE(load(*board, 32, kCsr) & (1u << 16)) << "no more wraps";
}

TEST_F(SystemControl, SysTickPendsItsExceptionAtEachWrapWithTickInt) {
    store(*board, 32, kRvr, 3999);
    store(*board, 32, kCvr, 0);
    store(*board, 32, kCsr, 3);
    EXPECT_TRUE(exc().can_wake(false));
    run_cycles(2000);
    EXPECT_FALSE(exc().pending(ExceptionState::kSysTick));
    run_cycles(2500);
    EXPECT_TRUE(exc().pending(ExceptionState::kSysTick));
    store(*board, 32, kIcsr, 1u << 25);
    run_cycles(4000);
    EXPECT_TRUE(exc().pending(ExceptionState::kSysTick)) << "again one period later";
    store(*board, 32, kIcsr, 1u << 25);
    store(*board, 32, kCsr, 1);  // TICKINT off: nothing left that could wake a WFI
    EXPECT_FALSE(exc().can_wake(false));
}

}  // namespace
