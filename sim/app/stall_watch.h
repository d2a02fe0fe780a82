// Tells when the CPU has sat in one polling loop for a while: between
// samples the PC stays within a few bytes, the CPU reads one register there
// (or compares a few) and writes nothing on the bus. Then the run can say where it is stuck (a
// clock that never gets ready, a flag nobody sets), not just that time passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "elf/elf_image.h"
#include "time/timebase.h"

namespace sim {

class StallWatch {
public:
    // How long the CPU must have polled before it is reported.
    static constexpr double kReportAfterSeconds = 1.0;
    // The loop's code (its PCs and the read's) fits in this many bytes.
    static constexpr uint32_t kLoopBytes = 64;
    // A loop that reads more registers than this is doing more than waiting.
    static constexpr size_t kMaxRegisters = 4;

    StallWatch(const ElfImage& image, const Bus& bus, const Timebase& tb) : image_(image), bus_(bus), tb_(tb) {}

    // After each slice of the run: where the CPU is, and the time now.
    void sample(uint32_t pc, double now);
    // Empty unless the CPU has polled one register in one loop for at least
    // kReportAfterSeconds up to the last sample. `brief` for the status line.
    std::string report(bool brief = false) const;

private:
    const ElfImage& image_;
    const Bus& bus_;
    const Timebase& tb_;
    Bus::Activity seen_{};
    double last_sample_ = 0, sample_before_ = 0;
    bool in_loop_ = false;
    uint32_t lo_ = 0, hi_ = 0;  // PCs seen in the loop
    std::vector<uint32_t> addrs_;  // the registers it reads, the first seen first
    uint32_t read_pc_ = 0;
    double since_ = 0, until_ = 0;
};

// "CLK_STB of clock unit at 0x40010004": the register at `addr` by its name
// in the model's table (the bit alias of a register named with its bit).
std::string register_name(const Bus& bus, uint32_t addr);

}  // namespace sim
