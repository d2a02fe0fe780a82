// The Unicorn engine counts cycles per translated block, our core per
// instruction, both from the same timing table. On the fade show, whose
// steps touch the bus only to write (no polling whose count depends on when
// a bus access is stamped), the two must agree cycle for cycle.
#include <gtest/gtest.h>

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
