// Hardware watchdog (0x40011000). It runs from reset and resets the chip
// when it expires, unless the firmware stops it: lock register gets the
// unlock key and then its complement, after which one write of 0 to the
// control register stops the counter.
#pragma once

#include <functional>

#include "bus/register_block.h"
#include "time/timebase.h"

namespace sim {

class HwWatchdog : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x40011000;
    static constexpr uint32_t kUnlockKey = 0x1ACCE551;
    // Two underflows of the 16-bit reload value at the 100 kHz low-speed
    // oscillator: the first raises the interrupt, the second resets.
    static constexpr double kDefaultPeriodSeconds = 2 * 65536 / 100e3;

    HwWatchdog(Timebase& tb, double period_seconds, std::function<void()> on_expire);

    bool running() const { return running_; }
    // Called once the chip has come out of reset: the watchdog starts again.
    void start();

private:
    void reset_state() override;
    void lock_written(uint32_t value);
    void control_written(uint32_t value, uint32_t old);

    Register* ctl_ = nullptr;
    FieldRef inten_, resen_;  // WDG_CTL's interrupt and reset enables

    Timebase& tb_;
    double period_;
    std::function<void()> on_expire_;
    enum class Lock { Locked, KeySeen, Open } lock_ = Lock::Locked;
    bool running_ = false;
    Event expire_;
};

}  // namespace sim
