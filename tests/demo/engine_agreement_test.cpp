// The Unicorn engine counts cycles per translated block, our core per
// instruction, both from the same timing table. On the fade show, whose
// steps touch the bus only to write (no polling whose count depends on when
// a bus access is stamped), the two must agree cycle for cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/firmware.h"

namespace {

// Cycles between successive entries of LedPwm_SetDuty over the first steps
// of ramp 1 and the start of a joint ramp, after the banner has gone out.
std::vector<uint64_t> duty_call_intervals(sim::EngineKind engine) {
    sim::BoardOptions opt;
    opt.engine = engine;
    opt.record_bus = false;
    auto board = std::make_unique<sim::Board>(opt);
    std::string error;
    EXPECT_TRUE(board->load(test::image_path(), &error)) << error;
    const uint32_t set_duty = board->symbol("LedPwm_SetDuty");
    // LedPwm_Init, Board_Init and main make five calls before the banner; the
    // sixth is the first fade step.
    std::vector<uint64_t> at;
    for (int i = 0; i < 5 + 40; ++i) {
        const sim::RunOutcome o = board->run_until_pc(set_duty, 1.0);
        EXPECT_TRUE(o.reached()) << sim::describe(o);
        if (!o.reached()) break;
        at.push_back(board->cycles());
    }
    std::vector<uint64_t> d;
    for (size_t i = 6; i < at.size(); ++i) d.push_back(at[i] - at[i - 1]);
    return d;
}

TEST(EngineAgreement, FadeStepCyclesAreTheSameOnBothEngines) {
    const std::vector<uint64_t> uni = duty_call_intervals(sim::EngineKind::Unicorn);
    const std::vector<uint64_t> core = duty_call_intervals(sim::EngineKind::Core);
    ASSERT_EQ(uni.size(), 39u);
    EXPECT_EQ(uni, core);
    // A step is 7000 turns of the delay loop and a little more.
    EXPECT_GT(uni[0], 7000u * 10);
}

}  // namespace

namespace {

// What a run did that the outside world sees, with the core cycle of each.
struct Trace {
    uint64_t main_cycle = 0;  // the cycle at which main is entered
    uint64_t end = 0;         // where the run stopped
    std::vector<sim::BusAccess> bus;
    std::vector<sim::MfsUart::TxFrame> serial;
    std::vector<sim::Led::Change> leds[2];
};

Trace run_from_power_on(sim::EngineKind engine, const std::string& image, double seconds) {
    sim::BoardOptions opt;
    opt.engine = engine;
    sim::Board board(opt);
    Trace t;
    std::string error;
    EXPECT_TRUE(board.load(test::image_path(image), &error)) << error;
    const sim::RunOutcome at_main = board.run_until_symbol("main", 0.1);
    EXPECT_TRUE(at_main.reached()) << sim::describe(at_main);
    t.main_cycle = board.cycles();
    const sim::RunOutcome o = board.run_for(seconds - board.seconds());
    EXPECT_EQ(o.what, sim::Outcome::TimeUp) << sim::describe(o);
    t.end = board.cycles();
    t.bus = board.bus().log();
    for (unsigned ch : {0u, 1u, 3u})
        for (const auto& f : board.uart(ch).sent()) t.serial.push_back(f);
    t.leds[0] = board.led(2).history();
    t.leds[1] = board.led(3).history();
    return t;
}

std::string show(const sim::BusAccess& a) {
    char b[96];
    std::snprintf(b, sizeof b, "cycle %llu pc 0x%08X %s%u 0x%08X = 0x%X", static_cast<unsigned long long>(a.cycle), a.pc,
                  a.write ? "W" : "R", a.size * 8u, a.addr, a.value);
    return b;
}

// The first bus access before `until` in which the two logs differ, or "".
std::string first_bus_difference(const Trace& x, const Trace& y, uint64_t until) {
    for (size_t i = 0;; ++i) {
        const bool in_x = i < x.bus.size() && x.bus[i].cycle < until;
        const bool in_y = i < y.bus.size() && y.bus[i].cycle < until;
        if (!in_x && !in_y) return "";
        if (!in_x || !in_y) return "access " + std::to_string(i) + " only on " + (in_x ? "unicorn: " + show(x.bus[i]) : "core: " + show(y.bus[i]));
        const sim::BusAccess &a = x.bus[i], &b = y.bus[i];
        if (a.cycle != b.cycle || a.pc != b.pc || a.addr != b.addr || a.size != b.size || a.write != b.write ||
            a.value != b.value)
            return "access " + std::to_string(i) + ": unicorn " + show(a) + ", core " + show(b);
    }
}

template <class T>
std::vector<T> before(const std::vector<T>& v, uint64_t until, uint64_t T::*cycle) {
    std::vector<T> out;
    for (const T& e : v)
        if (e.*cycle < until) out.push_back(e);
    return out;
}

std::vector<uint64_t> frame_times(const std::vector<sim::MfsUart::TxFrame>& v) {
    std::vector<uint64_t> out;
    for (const auto& f : v) out.push_back(f.start);
    return out;
}
std::string frame_text(const std::vector<sim::MfsUart::TxFrame>& v) {
    std::string s;
    for (const auto& f : v) s += static_cast<char>(f.data);
    return s;
}
std::vector<uint64_t> change_times(const std::vector<sim::Led::Change>& v) {
    std::vector<uint64_t> out;
    for (const auto& c : v) out.push_back(c.cycle);
    return out;
}

// Each image the board ships, run from power-on on both engines for the same
// simulated time: main is entered at the same cycle, and every bus access,
// every serial frame and every change of an LED comes at the same cycle, up
// to where the earlier of the two runs stopped (Unicorn stops at the end of
// a translated block).
TEST(EngineAgreement, ShippedImagesRunTheSameFromPowerOn) {
    for (const char* image : {"glowtrix.elf", "console.elf", "ticker.elf"}) {
        SCOPED_TRACE(image);
        const Trace u = run_from_power_on(sim::EngineKind::Unicorn, image, 0.03);
        const Trace c = run_from_power_on(sim::EngineKind::Core, image, 0.03);
        EXPECT_EQ(u.main_cycle, c.main_cycle);
        const uint64_t until = std::min(u.end, c.end);
        EXPECT_EQ(first_bus_difference(u, c, until), "");
        const auto us = before(u.serial, until, &sim::MfsUart::TxFrame::start);
        const auto cs = before(c.serial, until, &sim::MfsUart::TxFrame::start);
        EXPECT_FALSE(cs.empty()) << "the image writes to the serial port";
        EXPECT_EQ(frame_text(us), frame_text(cs));
        EXPECT_EQ(frame_times(us), frame_times(cs));
        for (int led = 0; led < 2; ++led) {
            const auto ul = before(u.leds[led], until, &sim::Led::Change::cycle);
            const auto cl = before(c.leds[led], until, &sim::Led::Change::cycle);
            EXPECT_EQ(change_times(ul), change_times(cl)) << "LED " << led;
            EXPECT_TRUE(std::equal(ul.begin(), ul.end(), cl.begin(), cl.end(),
                                   [](const auto& a, const auto& b) { return a.state == b.state; }))
                << "LED " << led;
        }
    }
}

}  // namespace
