// How fast our own core runs a busy-wait loop on a volatile stack counter,
// the typical shape of firmware delay loops. Only printed, never asserted:
// host speed is not a property of the code under test.
#include <chrono>
#include <cstdio>

#include "core_test_util.h"

namespace coretest {
namespace {

TEST(CoreSpeed, BusyWaitLoopOnAStackCounter) {
    auto e = sim::make_core_engine();
    e->map_memory(kFlash, kFlashSize, false);
    e->map_memory(kRam, kRamSize, true);
    // loop: ldr r3, [sp, #4] / adds r3, #1 / str r3, [sp, #4] / ldr r2, [sp, #4]
    //       cmp r2, r1 / blt loop ; b .
    const uint16_t loop[] = {0x9B01, 0x3301, 0x9301, 0x9A01, 0x428A, 0xDBF9, 0xE7FE};
    ASSERT_TRUE(e->write_memory(kCode, loop, sizeof loop));
    e->set_reg(Reg::SP, kRam + 0x1000);
    e->set_reg(Reg::R1, 0x7FFFFFFF);
    e->set_reg(Reg::PC, kCode);

    const uint64_t kCycles = 400'000'000;  // 10 s of a 40 MHz part
    const auto t0 = std::chrono::steady_clock::now();
    const sim::RunResult r = e->run(kCycles);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.reason, sim::StopReason::Deadline);
    // 10 cycles per iteration: the counter tells how many really ran.
    uint32_t counter = 0;
    ASSERT_TRUE(e->read_memory(kRam + 0x1004, &counter, 4));
    EXPECT_NEAR(double(counter), double(e->cycles()) / 10.0, 1.0);

    const double rate = double(e->cycles()) / s;
    std::printf(
        "[ CoreSpeed ] %.0f M simulated cycles per host second = %.1fx real time at 40 MHz\n",
        rate / 1e6, rate / 40e6);
}

}  // namespace
}  // namespace coretest
