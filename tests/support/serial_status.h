// The serial status register's flags (SSR) as the chip lays them out, for
// tests that read it: stated here on their own, not taken from the model,
// so that a model with a flag in the wrong place fails them.
#pragma once

#include <cstdint>

namespace test::ssr {
constexpr uint8_t kTbi = 1u << 0;   // transmit bus idle
constexpr uint8_t kTdre = 1u << 1;  // transmit data register empty
constexpr uint8_t kRdrf = 1u << 2;  // receive data register full
constexpr uint8_t kOre = 1u << 3;   // overrun
constexpr uint8_t kFre = 1u << 4;   // framing error
constexpr uint8_t kPe = 1u << 5;    // parity error
}  // namespace test::ssr
