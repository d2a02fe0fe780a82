/*
 * Moves two boards forward by the same slice of simulated time, one after the other, and compares
 * them after each slice, so a divergence is pinned to the slice in which it first shows. run_both
 * picks the slices and same_state judges the result, going from registers and cycle count to RAM
 * and the bus log and returning at the first difference. The boards must be equal when run_both
 * starts, since nothing here aligns them.
 */
#include "support/board_compare.h"

#include <algorithm>

namespace test {

namespace {

using sim::Board;
using sim::Reg;

const Reg kRegs[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4, Reg::R5, Reg::R6,   Reg::R7,
                     Reg::R8, Reg::R9, Reg::R10, Reg::R11, Reg::R12, Reg::SP, Reg::LR, Reg::PC,
                     Reg::XPSR, Reg::PRIMASK, Reg::CONTROL};

// One round of six adds up to 4.95 ms and mixes stops a few microseconds apart with stops
// milliseconds later.
constexpr double kSlices[] = {13e-6, 1.7e-3, 101e-6, 7e-6, 3.1e-3, 29e-6};

}  // namespace

::testing::AssertionResult same_state(Board& x, Board& y, const char* a, const char* b) {
    for (Reg r : kRegs)
        if (x.engine().reg(r) != y.engine().reg(r))
            return ::testing::AssertionFailure() << "register " << static_cast<int>(r) << ": " << a << " 0x"
                                                 << std::hex << x.engine().reg(r) << ", " << b << " 0x"
                                                 << y.engine().reg(r);
    if (x.cycles() != y.cycles())
        return ::testing::AssertionFailure() << "cycles: " << a << " " << x.cycles() << ", " << b << " " << y.cycles();
    const auto ram_a = x.read_bytes(Board::kRamBase, Board::kRamSize);
    const auto ram_b = y.read_bytes(Board::kRamBase, Board::kRamSize);
    for (size_t i = 0; i < ram_a.size(); ++i)
        if (ram_a[i] != ram_b[i])
            return ::testing::AssertionFailure() << "RAM byte 0x" << std::hex << Board::kRamBase + i << ": " << a
                                                 << " 0x" << int(ram_a[i]) << ", " << b << " 0x" << int(ram_b[i]);
    const auto& la = x.bus().log();
    const auto& lb = y.bus().log();
    // The common part goes first, because an access that differs says more than unequal lengths.
    // With 5 and 7 entries, the first 5 are compared and the size check then fails.
    for (size_t i = 0; i < std::min(la.size(), lb.size()); ++i) {
        const sim::BusAccess &p = la[i], &q = lb[i];
        if (p.cycle != q.cycle || p.pc != q.pc || p.addr != q.addr || p.size != q.size || p.write != q.write ||
            p.value != q.value)
            return ::testing::AssertionFailure() << "bus access " << i << ": " << a << " " << sim::format_access(p)
                                                 << ", " << b << " " << sim::format_access(q);
    }
    if (la.size() != lb.size())
        return ::testing::AssertionFailure() << "bus log: " << a << " " << la.size() << " accesses, " << b << " "
                                             << lb.size();
    return ::testing::AssertionSuccess();
}

void run_both(Board& x, Board& y, double seconds, const char* a, const char* b, std::optional<uint32_t> stop_pc) {
    // Only y is timed; the cycle comparison keeps x level with it. The last slice may overshoot:
    // for 1 ms, slices of 13 us and 1.7 ms end at about 1.713 ms.
    for (size_t i = 0; y.seconds() < seconds; ++i) {
        const double dt = kSlices[i % (sizeof kSlices / sizeof kSlices[0])];
        const sim::RunOutcome p = stop_pc ? x.run_until_pc(*stop_pc, dt) : x.run_for(dt);
        const sim::RunOutcome q = stop_pc ? y.run_until_pc(*stop_pc, dt) : y.run_for(dt);
        ASSERT_EQ(p.what, q.what) << sim::describe(p) << " / " << sim::describe(q);
        ASSERT_TRUE(same_state(x, y, a, b)) << "after slice " << i << " at " << y.seconds() << " s";
        // With a stop_pc, TimeUp means it was not reached yet, so the next slice goes on. Any
        // other outcome was the same on both boards and ends the run.
        if (p.what != sim::Outcome::TimeUp) return;
    }
}

}  // namespace test
