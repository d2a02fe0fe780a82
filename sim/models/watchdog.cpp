#include "models/watchdog.h"

namespace sim {

namespace {
constexpr uint32_t kCtlInterruptEnable = 1u << 0;
constexpr uint32_t kCtlResetEnable = 1u << 1;
}  // namespace

HwWatchdog::HwWatchdog(Timebase& tb, double period_seconds, std::function<void()> on_expire)
    : RegisterBlock("hardware watchdog", kBase, 0x1000),
      tb_(tb),
      period_(period_seconds),
      on_expire_(std::move(on_expire)),
      expire_([this] {
          running_ = false;
          if (on_expire_) on_expire_();
      }) {
    tb_.add(&expire_);
    regs_ = {
        {"WDG_LDR", 0x000, 4, 0xFFFF, Access::ReadWrite, nullptr, nullptr, 0xFFFF},
        {"WDG_VLR", 0x004, 4, 0xFFFF, Access::Unimplemented},
        {"WDG_CTL", 0x008, 1, kCtlInterruptEnable | kCtlResetEnable, Access::ReadWrite, nullptr,
         [this](uint32_t v, uint32_t old) { control_written(v, old); }, 0x03},
        {"WDG_ICL", 0x00C, 1, 0, Access::Unimplemented},
        {"WDG_RIS", 0x010, 1, 0, Access::Unimplemented},
        {"WDG_LCK", 0xC00, 4, 1, Access::ReadWrite,
         [this](uint32_t) { return lock_ == Lock::Open ? 0u : 1u; },
         [this](uint32_t v, uint32_t) { lock_written(v); }},
    };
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
    Register* ctl = reg("WDG_CTL");
    if (lock_ != Lock::Open) {
        ctl->value = old;  // locked: the write has no effect
        return;
    }
    lock_ = Lock::Locked;  // each unlock admits one write
    if ((value & (kCtlInterruptEnable | kCtlResetEnable)) == 0) {
        running_ = false;
        tb_.disarm(&expire_);
    }
}

}  // namespace sim
