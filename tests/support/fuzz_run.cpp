/*
 * Reads numeric settings from the environment and reports on stderr how far a long run has come.
 */
#include "support/fuzz_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace test {

::testing::AssertionResult env_number(const char* name, uint64_t fallback, uint64_t* out) {
    const char* v = std::getenv(name);
    *out = fallback;
    if (!v || !*v) return ::testing::AssertionSuccess();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old error would reject a good
    // value.
    errno = 0;
    const unsigned long long n = std::strtoull(v, &end, 0);
    // The first character must be a digit because strtoull itself accepts -1 and wraps it to a
    // huge value.
    if (errno || *end || !(v[0] >= '0' && v[0] <= '9'))
        return ::testing::AssertionFailure() << name << "=" << v << " is not a whole number (decimal or 0x...)";
    *out = n;
    return ::testing::AssertionSuccess();
}

// The step is at least 1; with 0, for a total below 10, the loop in update would not end.
FuzzProgress::FuzzProgress(std::string what, uint64_t total, std::string unit, uint64_t seed, bool shown)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total), seed_(seed), shown_(shown),
      step_(total / 10 ? total / 10 : 1), next_(step_) {}

// A call prints at most once: with a total of 1000, a jump to 250 prints and moves next_ to 300.
void FuzzProgress::update(uint64_t done, const std::string& also) {
    if (!shown_ || done < next_) return;
    print(done, also);
    while (next_ <= done) next_ += step_;
}

void FuzzProgress::finish(uint64_t done, const std::string& also) { print(done, also); }

void FuzzProgress::print(uint64_t done, const std::string& also) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "[ %s ] %llu/%llu %s, %s, %.0f %s/s, seed 0x%llX\n", what_.c_str(),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), unit_.c_str(),
                 also.c_str(), s > 0 ? static_cast<double>(done) / s : 0.0, unit_.c_str(),
                 static_cast<unsigned long long>(seed_));
}

}  // namespace test
