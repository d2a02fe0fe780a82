#include "models/watchdog.h"

namespace sim {

HwWatchdog::HwWatchdog(Timebase& tb, double period_seconds, std::function<void()> on_expire)
    : RegisterBlock("hardware watchdog", "HWWDT", kBase, 0x1000),
      tb_(tb),
      period_(period_seconds),
      on_expire_(std::move(on_expire)),
      expire_([this] {
          running_ = false;
          if (on_expire_) on_expire_();
      }) {
    tb_.add(&expire_);
    // The period comes from the board's settings (the low-speed oscillator
    // and the reload value are not simulated), so the reload and counter
    // registers have no effect.
    define("WDG_LDR", 0x000, 4, 0xFFFF).field("LOAD", 0, 16, Access::Unimplemented);
    unimplemented("WDG_VLR", 0x004, 4);
    // Both enables set at reset: the watchdog runs from reset.
    ctl_ = &define("WDG_CTL", 0x008, 1, 0x03)
                .bit("INTEN", 0, Access::ReadWrite, &inten_)
                .bit("RESEN", 1, Access::ReadWrite, &resen_)
                .writes([this](uint32_t v, uint32_t old) { control_written(v, old); });
    unimplemented("WDG_ICL", 0x00C, 1);
    unimplemented("WDG_RIS", 0x010, 1);
    define("WDG_LCK", 0xC00, 4, 1)
        .field("KEY", 0, 32, Access::WriteOnly)  // reads 1 while locked, 0 once open
        .reads([this](uint32_t) { return lock_ == Lock::Open ? 0u : 1u; })
        .writes([this](uint32_t v, uint32_t) { lock_written(v); })
        .stable_until_event();  // the lock moves with writes only
    reset();
}

void HwWatchdog::reset_state() {
    lock_ = Lock::Locked;
    running_ = false;
    tb_.disarm(&expire_);
}

void HwWatchdog::start() {
    running_ = true;
    // The watchdog counts on the low-speed oscillator, not the core clock.
    if (period_ > 0) tb_.arm_after_seconds(&expire_, period_);
}

void HwWatchdog::lock_written(uint32_t value) {
    if (value == kUnlockKey)
        lock_ = Lock::KeySeen;
    else if (lock_ == Lock::KeySeen && value == ~kUnlockKey)
        lock_ = Lock::Open;
    else
        lock_ = Lock::Locked;
}

void HwWatchdog::control_written(uint32_t value, uint32_t old) {
    if (lock_ != Lock::Open) {
        ctl_->value = old;  // locked: the write has no effect
        return;
    }
    lock_ = Lock::Locked;  // each unlock admits one write
    if (!inten_.in(value) && !resen_.in(value)) {
        running_ = false;
        tb_.disarm(&expire_);
    }
}

}  // namespace sim
