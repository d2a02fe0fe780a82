#include "models/clock_unit.h"

namespace sim {

namespace {
constexpr uint32_t kOscEnable = 1u << 1;
constexpr uint32_t kPllEnable = 1u << 4;
constexpr unsigned kSrcHsCr = 0, kSrcMainOsc = 1, kSrcPll = 2, kSrcLsCr = 4, kSrcSubOsc = 5;
}  // namespace

ClockUnit::ClockUnit(Timebase& tb, ClockFailure failure, ClockTimings timings)
    : RegisterBlock("clock unit", kBase, 0x1000),
      tb_(tb),
      failure_(failure),
      t_(timings),
      osc_event_([this] {
          osc_ready_ = true;
          // The PLL runs from the main oscillator: its lock time starts now.
          if ((reg("SCM_CTL")->value & kPllEnable) && failure_ != ClockFailure::Pll)
              tb_.arm(&pll_event_, tb_.now() + t_.pll_lock_cycles);
          start_switch_if_ready();
      }),
      pll_event_([this] {
          pll_ready_ = true;
          start_switch_if_ready();
      }),
      switch_event_([this] {
          if (!source_ready(requested_)) return;
          source_ = requested_;
          update_core_clock();
      }) {
    tb_.add(&osc_event_);
    tb_.add(&pll_event_);
    tb_.add(&switch_event_);
    regs_ = {
        {"SCM_CTL", 0x000, 1, 0x00, Access::ReadWrite, nullptr,
         [this](uint32_t v, uint32_t old) { control_written(v, old); }, 0xFA},
        {"SCM_STR", 0x004, 1, 0x00, Access::ReadOnly,
         [this](uint32_t) {
             return (osc_ready_ ? kOscEnable : 0) | (pll_ready_ ? kPllEnable : 0) | (source_ << 5);
         }},
        {"STB_CTL", 0x008, 4, 0, Access::Unimplemented},
        {"RST_STR", 0x00C, 2, 0, Access::Unimplemented},
        {"BSC_PSR", 0x010, 1, 0x00, Access::ReadWrite, nullptr,
         [this](uint32_t, uint32_t) { update_core_clock(); }, 0x07},
        {"APBC0_PSR", 0x014, 1, 0x00, Access::ReadWrite, nullptr, nullptr, 0x03},
        {"APBC1_PSR", 0x018, 1, 0x80, Access::ReadWrite, nullptr, nullptr, 0x93},
        {"SWC_PSR", 0x020, 1, 0x00, Access::ReadWrite, nullptr, nullptr, 0x83},
        {"TTC_PSR", 0x028, 1, 0, Access::Unimplemented},
        {"CSW_TMR", 0x030, 1, 0x00, Access::ReadWrite, nullptr, nullptr, 0x7F},
        {"PSW_TMR", 0x034, 1, 0x00, Access::ReadWrite, nullptr, nullptr, 0x17},
        {"PLL_CTL1", 0x038, 1, 0x00, Access::ReadWrite},
        {"PLL_CTL2", 0x03C, 1, 0x00, Access::ReadWrite, nullptr, nullptr, 0x1F},
        {"CSV_CTL", 0x040, 2, 0, Access::Unimplemented},
        {"CSV_STR", 0x044, 1, 0, Access::Unimplemented},
        {"DBWDT_CTL", 0x054, 1, 0, Access::Unimplemented},
        {"INT_ENR", 0x060, 1, 0, Access::Unimplemented},
        {"INT_STR", 0x064, 1, 0, Access::Unimplemented},
        {"INT_CLR", 0x068, 1, 0, Access::Unimplemented},
    };
    // Polled during the clock set-up: the ready bits change only when the
    // oscillator, PLL or clock switch events fire, the control only on writes.
    reg("SCM_CTL")->stable = true;
    reg("SCM_STR")->stable = true;
    reset();
}

void ClockUnit::reset_state() {
    osc_ready_ = pll_ready_ = false;
    source_ = requested_ = kSrcHsCr;
    tb_.disarm(&osc_event_);
    tb_.disarm(&pll_event_);
    tb_.disarm(&switch_event_);
}

void ClockUnit::control_written(uint32_t value, uint32_t old) {
    if ((value & kOscEnable) && !(old & kOscEnable) && failure_ != ClockFailure::Oscillator)
        tb_.arm(&osc_event_, tb_.now() + t_.osc_stabilise_cycles);
    if (!(value & kOscEnable)) {
        osc_ready_ = false;
        tb_.disarm(&osc_event_);
    }
    if ((value & kPllEnable) && !(old & kPllEnable) && osc_ready_ && failure_ != ClockFailure::Pll)
        tb_.arm(&pll_event_, tb_.now() + t_.pll_lock_cycles);
    if (!(value & kPllEnable)) {
        pll_ready_ = false;
        tb_.disarm(&pll_event_);
    }
    requested_ = (value >> 5) & 7;
    start_switch_if_ready();
}

void ClockUnit::start_switch_if_ready() {
    if (requested_ == source_ || failure_ == ClockFailure::Switch || !source_ready(requested_)) return;
    if (!switch_event_.armed()) tb_.arm(&switch_event_, tb_.now() + t_.switch_cycles);
}

bool ClockUnit::source_ready(unsigned source) const {
    switch (source) {
        case kSrcHsCr:
        case kSrcLsCr: return true;
        case kSrcMainOsc: return osc_ready_;
        case kSrcPll: return pll_ready_;
        default: return false;  // the sub oscillator is not fitted; 3, 6, 7 do not exist
    }
}

double ClockUnit::source_hz(unsigned source) const {
    switch (source) {
        case kSrcHsCr: return kHighSpeedCrHz;
        case kSrcMainOsc: return kMainOscHz;
        case kSrcPll: {
            const unsigned k = (reg("PLL_CTL1")->value >> 4) & 0xF;
            const unsigned n = reg("PLL_CTL2")->value & 0x1F;
            return kMainOscHz * (n + 1) / (k + 1);
        }
        case kSrcLsCr: return kLowSpeedCrHz;
        case kSrcSubOsc: return kSubOscHz;
        default: return kHighSpeedCrHz;
    }
}

double ClockUnit::core_hz() const {
    static const unsigned dividers[8] = {1, 2, 3, 4, 6, 8, 16, 16};
    return source_hz(source_) / dividers[reg("BSC_PSR")->value & 7];
}

double ClockUnit::apb1_hz() const {
    return core_hz() / (1u << (reg("APBC1_PSR")->value & 3));
}

void ClockUnit::update_core_clock() {
    const double hz = core_hz();
    if (hz != tb_.core_hz()) tb_.set_core_hz(hz);
}

}  // namespace sim
