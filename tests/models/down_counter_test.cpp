// The timers' shared down-counter against a counter stepped clock by clock:
// its value at every cycle, how often it reached each value, its underflows
// and the cycle of its next arrival at a value, for starts above, at and
// below the reload value, reload values 0 and 1, count clocks of one and of
// several cycles, and both ways of treating a reload value of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "time/down_counter.h"

namespace {

// The counter as the hardware runs it: one step per count clock.
struct Stepped {
    std::vector<uint32_t> value;      // at each count-clock edge
    std::vector<bool> stepped;        // the edge changed or reloaded it
    std::vector<uint64_t> underflows; // up to each edge
    Stepped(uint32_t start, uint32_t reload, bool zero_reload_stops, unsigned edges) {
        value.push_back(start);
        stepped.push_back(true);
        underflows.push_back(0);
        for (unsigned q = 1; q < edges; ++q) {
            const uint32_t v = value.back();
            const bool stuck = v == 0 && reload == 0 && zero_reload_stops;
            value.push_back(stuck ? 0 : v == 0 ? reload : v - 1);
            stepped.push_back(!stuck);
            underflows.push_back(underflows.back() + (v == 0 && !stuck));
        }
    }
    uint64_t arrivals(uint32_t x, uint64_t pos) const {
        uint64_t n = 0;
        for (uint64_t q = 0; q <= pos; ++q) n += stepped[q] && value[q] == x;
        return n;
    }
};

TEST(DownCounter, AgreesWithACounterSteppedClockByClock) {
    struct Case {
        uint32_t start, reload;
        uint64_t tick;
        bool zero_reload_stops;
    };
    const Case cases[] = {
        {5, 3, 1, false}, {2, 6, 1, false}, {4, 4, 3, false}, {0, 3, 2, false}, {3, 0, 1, false},
        {1, 1, 4, false}, {5, 3, 1, true},  {0, 4, 1, true},  {3, 0, 1, true},  {0, 0, 2, true},
    };
    constexpr uint64_t kAnchor = 100;
    constexpr unsigned kEdges = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << ", reload " << c.reload << ", tick " << c.tick
                                          << (c.zero_reload_stops ? ", reload 0 stops" : ""));
        sim::DownCounter d(c.zero_reload_stops);
        d.load(kAnchor, c.start, c.reload, c.tick);
        const Stepped ref(c.start, c.reload, c.zero_reload_stops, kEdges + 2);
        for (uint64_t cycle = kAnchor; cycle < kAnchor + kEdges * c.tick; ++cycle) {
            const uint64_t q = (cycle - kAnchor) / c.tick;
            ASSERT_EQ(d.position(cycle), q) << cycle;
            ASSERT_EQ(d.value(cycle), ref.value[q]) << cycle;
            ASSERT_EQ(d.underflows(q), ref.underflows[q]) << q;
            for (uint32_t x = 0; x <= std::max(c.start, c.reload) + 1; ++x) {
                ASSERT_EQ(d.arrivals(x, q), ref.arrivals(x, q)) << "value " << x << " by edge " << q;
                uint64_t next = sim::DownCounter::kNever;
                for (uint64_t r = q + 1; r <= kEdges + 1 && next == sim::DownCounter::kNever; ++r)
                    if (ref.stepped[r] && ref.value[r] == x) next = kAnchor + r * c.tick;
                const uint64_t got = d.next_arrival(x, cycle);
                // (Past the stepped edges the reference cannot tell.)
                if (next != sim::DownCounter::kNever || got <= kAnchor + (kEdges + 1) * c.tick) {
                    ASSERT_EQ(got, next) << "value " << x << " after cycle " << cycle;
                }
            }
        }
    }
}

TEST(DownCounter, CarriesOnFromItsValueWhenRebasedOrStopped) {
    sim::DownCounter d;
    d.load(0, 10, 10, 4);  // steps at 4, 8, 12, ...
    d.rebase(10, 3, 4);    // shows 8 since the edge at 8; the new reload at the next underflow
    EXPECT_EQ(d.anchor(), 8u);
    EXPECT_EQ(d.value(10), 8u);
    EXPECT_EQ(d.value(8 + 8 * 4), 0u);
    EXPECT_EQ(d.value(8 + 9 * 4), 3u) << "the underflow loads the new reload value";
    d.rebase(50, 3, 0);  // stopped: keeps its value
    const uint32_t held = d.value(50);
    EXPECT_EQ(d.value(5000), held);
    EXPECT_EQ(d.next_arrival(0, 50), sim::DownCounter::kNever);
    d.rebase(60, 3, 1);  // started again: counts on from the held value at once
    EXPECT_EQ(d.value(60 + held), 0u);
}

}  // namespace
