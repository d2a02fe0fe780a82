// One line of the benchmark's targets: met, or missed by how much.
#pragma once

#include <cstdio>

namespace bench {

inline void verdict(const char* what, double value, double target) {
    if (value >= target)
        std::printf("  %-44s met (%.2f, target %.2f)\n", what, value, target);
    else
        std::printf("  %-44s MISSED by %.0f%% (%.2f, target %.2f)\n", what, 100 * (1 - value / target), value,
                    target);
}

}  // namespace bench
