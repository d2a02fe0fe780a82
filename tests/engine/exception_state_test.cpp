// The decisions both engines take their interrupts from: which pending
// exception preempts, under PRIMASK and active handlers, what wakes a WFI,
// and the level-sensitive interrupt lines.
#include <gtest/gtest.h>

#include <vector>

#include "engine/exception_state.h"

namespace {

using sim::ExceptionState;

// One row of the table. The lists hold exception numbers, while enabled is a mask of interrupt
// lines whose bit 0 stands for exception 16, so 3 enables 16 and 17.
struct Case {
    const char* name;
    std::vector<std::pair<unsigned, uint8_t>> priorities;
    uint32_t enabled;
    std::vector<unsigned> pending;
    std::vector<unsigned> active;
    bool primask;
    unsigned taken;  // 0: nothing preempts
    // Asked apart from taken because the two can differ: with PRIMASK set and 16 pending and
    // enabled, nothing is taken and yet a WFI wakes.
    bool wakes;
};

TEST(ExceptionState, WhatPreempts) {
    const Case cases[] = {
        {"nothing pending", {}, 0, {}, {}, false, 0, false},
        {"a disabled interrupt is not taken", {}, 0, {16}, {}, false, 0, false},
        {"an enabled one is", {}, 1, {16}, {}, false, 16, true},
        {"lower priority value wins", {{16, 0x80}, {17, 0x40}}, 3, {16, 17}, {}, false, 17, true},
        {"equal priority: lower number", {{16, 0x40}, {17, 0x40}}, 3, {17, 16}, {}, false, 16, true},
        {"SysTick before an interrupt of equal priority", {}, 1, {16, 15}, {}, false, 15, true},
        {"PRIMASK masks all but NMI", {}, 1, {16, 14, 11}, {}, true, 0, true},
        {"NMI through PRIMASK", {}, 0, {14, 2}, {}, true, 2, true},
        {"an equal priority does not preempt", {{14, 0x40}, {16, 0x40}}, 1, {16}, {14}, false, 0, false},
        {"a higher priority preempts a handler", {{14, 0xC0}, {16, 0x40}}, 1, {16}, {14}, false, 16, true},
        {"the most urgent active handler sets the level",
         {{14, 0xC0}, {15, 0x00}, {16, 0x40}}, 1, {16}, {14, 15}, false, 0, false},
        {"NMI (-2) preempts HardFault (-1)", {}, 0, {2}, {3}, false, 2, true},
        {"nothing preempts NMI", {}, 1, {16, 14}, {2}, false, 0, false},
    };
    for (const Case& c : cases) {
        ExceptionState s;
        for (auto [n, p] : c.priorities) s.set_priority(n, p);
        s.enable_irqs(c.enabled);
        for (unsigned n : c.pending) s.set_pending(n);
        for (unsigned n : c.active) s.activate(n);
        // The pending exception must be strictly more urgent than every active one. With 14 active
        // at 0xC0 and 15 at 0x00, a pending 16 at 0x40 beats the first but not the second, so the
        // answer is 0.
        EXPECT_EQ(s.to_take(c.primask), c.taken) << c.name;
        EXPECT_EQ(s.wakes(c.primask), c.wakes) << c.name;
    }
}

TEST(ExceptionState, PrioritiesKeepTheirTopTwoBitsAndFixedOnesStay) {
    ExceptionState s;
    // 0x7F is 0111 1111 in binary; only the top two bits stay, which leaves 0x40.
    s.set_priority(16, 0x7F);
    s.set_priority(3, 0xC0);
    s.set_priority(2, 0xC0);
    EXPECT_EQ(s.priority(16), 0x40);
    EXPECT_EQ(s.priority(3), -1);
    EXPECT_EQ(s.priority(2), -2);
    EXPECT_EQ(s.execution_priority(false), ExceptionState::kThreadPriority);
    // PRIMASK raises the level to 0, which holds back priorities of 0 and up but still lets NMI
    // through at -2.
    EXPECT_EQ(s.execution_priority(true), 0);
}

TEST(ExceptionState, LevelSensitiveLines) {
    ExceptionState s;
    s.connect_line(3);
    s.enable_irqs(1u << 3);
    EXPECT_TRUE(s.can_wake(false)) << "a connected, enabled line may wake a WFI";
    s.set_line(3, true);
    EXPECT_EQ(s.to_take(false), 19u);
    // Entering the handler takes the pending state away although the line is still high; it is the
    // return that looks at the line again.
    s.activate(19);
    EXPECT_FALSE(s.pending(19));
    s.deactivate(19);
    EXPECT_TRUE(s.pending(19)) << "still high when the handler returns: pending again";
    s.clear_pending(19);
    EXPECT_TRUE(s.pending(19)) << "a high line cannot be cleared";
    s.set_line(3, false);
    // The same call as before, but it holds now because the line was lowered first.
    s.clear_pending(19);
    EXPECT_FALSE(s.pending(19));
    s.disable_irqs(1u << 3);
    EXPECT_FALSE(s.can_wake(false));
}

TEST(ExceptionState, ChangesAreAnnounced) {
    ExceptionState s;
    int calls = 0;
    // The exact count below also catches a change that is announced twice.
    s.on_change = [&] { ++calls; };
    s.set_pending(14);
    s.enable_irqs(1);
    s.set_priority(16, 0x40);
    EXPECT_EQ(calls, 3);
}

TEST(ExceptionState, SevOnPendMakesAnEvent) {
    ExceptionState s;
    s.set_pending(16);
    EXPECT_FALSE(s.event);
    // Cleared so that the second set_pending is again a step from not pending to pending, this
    // time with sev_on_pend set.
    s.clear_pending(16);
    s.sev_on_pend = true;
    s.set_pending(16);
    EXPECT_TRUE(s.event) << "even for a disabled interrupt";
}

}  // namespace
