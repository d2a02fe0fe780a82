// The knobs and the progress of the long fuzz runs (make fuzz, make fuzz-cpu).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace test {

// A whole number from the environment (decimal or 0x...) into *out,
// `fallback` when it is unset or empty. Anything else ("abc", "12x", "-1") is
// a failure naming the variable, not a silent 0.
::testing::AssertionResult env_number(const char* name, uint64_t fallback, uint64_t* out);

// Progress on stderr: how much of the run is done (in `unit`: rounds,
// instructions), what else it counts, the rate and the seed that repeats the
// run. Printed at every tenth of the run when `shown` (the long runs), and
// by finish().
class FuzzProgress {
public:
    FuzzProgress(std::string what, uint64_t total, std::string unit, uint64_t seed, bool shown);
    void update(uint64_t done, const std::string& also);
    void finish(uint64_t done, const std::string& also);

private:
    void print(uint64_t done, const std::string& also);

    std::string what_, unit_;
    uint64_t total_, seed_;
    bool shown_;
    uint64_t step_, next_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace test
