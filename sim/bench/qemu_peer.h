// QEMU as the benchmark's peer: runs the workload image for QEMU's micro:bit
// (example/bench/qemu_start.cpp) in a qemu-system-arm process and times it.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The job numbers of example/bench/qemu_start.cpp.
enum class Workload : uint32_t {
    Delay = 1,
    Compute = 2,
    CrcTable = 3,
    Hash = 4,
    Calls = 5,
    Switch = 6,
    Parse = 7,
    ListMix = 8,
    Records = 9,
    HeapSort = 10,
    Divide = 11,
    Wide = 12,
    Float = 13,
};

struct QemuRun {
    bool ok = false;
    std::string error;
    double host_seconds = 0;  // the whole process, start-up included
    uint32_t checksum = 0;    // what the image printed
};

// qemu-system-arm -M microbit, plain TCG (no icount), semihosting on; the
// workload and its argument are written into the image's job words by
// QEMU's loader device.
QemuRun run_qemu(const std::string& image, Workload w, uint32_t arg);

}  // namespace bench
