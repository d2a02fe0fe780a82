// The LED timer channel 2's registers and control bits, for the timer
// tests that drive it through the bus.
#pragma once

#include <cstdint>

namespace test::bt {

constexpr uint32_t kBt2 = 0x40025080;
constexpr uint32_t PCSR = 0x0, PDUT = 0x4, TMR = 0x8, TMCR = 0xC, STC = 0x10, TMCR2 = 0x11;
constexpr uint32_t kPwm = 0x0010, kCten = 0x2, kStrg = 0x1, kOsel = 0x8, kPmsk = 0x400;

}  // namespace test::bt
