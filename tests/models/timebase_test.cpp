// The timebase's events: it keeps the earliest armed one as events are
// armed, moved, disarmed and fired, and the board runs the CPU up to it, so
// next_event() must always be the earliest of them; fire_due() fires what is
// due, in time order, and nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "time/timebase.h"

namespace {

TEST(Timebase, NextEventFollowsArmingMovingDisarmingAndFiring) {
    sim::Timebase tb(4e6);
    std::string fired;
    sim::Event a([&] { fired += 'a'; }), b([&] { fired += 'b'; }), c([&] { fired += 'c'; });
    // d re-arms a while it fires.
    sim::Event d([&] {
        fired += 'd';
        tb.arm(&a, 450);
    });
    for (sim::Event* e : {&a, &b, &c, &d}) tb.add(e);
    EXPECT_EQ(tb.next_event(), UINT64_MAX);
    tb.arm(&a, 100);
    tb.arm(&b, 50);
    EXPECT_EQ(tb.next_event(), 50u);
    tb.arm(&b, 400);  // the earliest moved later
    EXPECT_EQ(tb.next_event(), 100u);
    tb.disarm(&a);  // the earliest disarmed
    EXPECT_EQ(tb.next_event(), 400u);
    tb.arm(&a, 300);
    tb.arm(&c, 200);
    tb.fire_due(199);
    EXPECT_EQ(fired, "");
    EXPECT_EQ(tb.next_event(), 200u);
    tb.fire_due(350);
    EXPECT_EQ(fired, "ca");
    EXPECT_EQ(tb.next_event(), 400u);
    tb.arm(&d, 410);
    tb.fire_due(500);
    EXPECT_EQ(fired, "cabda");
    EXPECT_EQ(tb.next_event(), UINT64_MAX);
    // A power-on forgets every event.
    tb.arm(&c, 900);
    tb.restart(4e6);
    EXPECT_EQ(tb.next_event(), UINT64_MAX);
    tb.fire_due(1000);
    EXPECT_EQ(fired, "cabda");
}

}  // namespace
