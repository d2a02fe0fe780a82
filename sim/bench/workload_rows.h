// The benchmark rows that compare engines on the workload images
// (example/bench/): the demo's delay loop and compute kernels on our core,
// on Unicorn and on QEMU, and the console image idling at its prompt.
#pragma once

#include <string>

namespace bench {

// `firmware_dir` holds bench.elf, bench_qemu.elf and console.elf. Prints the
// rows and the verdicts; false when a run failed.
bool workload_rows(const std::string& firmware_dir);

}  // namespace bench
