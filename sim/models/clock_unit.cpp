#include "models/clock_unit.h"

namespace sim {

namespace {
// Master clock sources, the codes of SCM_CTL.RCS and SCM_STR.RCM.
constexpr unsigned kSrcHsCr = 0, kSrcMainOsc = 1, kSrcPll = 2, kSrcLsCr = 4, kSrcSubOsc = 5;
}  // namespace

ClockUnit::ClockUnit(Timebase& tb, ClockFailure failure, ClockTimings timings)
    : RegisterBlock("clock unit", "CLOCK", kBase, 0x1000),
      tb_(tb),
      failure_(failure),
      t_(timings),
      osc_event_([this] {
          osc_ready_ = true;
          // The PLL runs from the main oscillator: its lock time starts now.
          if (f_.plle.on() && failure_ != ClockFailure::Pll)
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
    define("SCM_CTL", 0x000, 1)
        .bit("MOSCE", 1, Access::ReadWrite, &f_.mosce)
        .bit("SOSCE", 3, Access::Unimplemented)  // the sub oscillator is not fitted
        .bit("PLLE", 4, Access::ReadWrite, &f_.plle)
        .field("RCS", 5, 3, Access::ReadWrite, &f_.rcs)
        .writes([this](uint32_t v, uint32_t old) { control_written(v, old); })
        .stable_until_event();  // polled during the clock set-up; changes with writes only
    define("SCM_STR", 0x004, 1, 0x00, Access::ReadOnly)
        .bit("MORDY", 1, Access::ReadOnly, &f_.mordy)
        .bit("SORDY", 3, Access::ReadOnly)
        .bit("PLRDY", 4, Access::ReadOnly, &f_.plrdy)
        .field("RCM", 5, 3, Access::ReadOnly, &f_.rcm)
        .reads([this](uint32_t) { return f_.mordy.put(osc_ready_) | f_.plrdy.put(pll_ready_) | f_.rcm.put(source_); })
        .stable_until_event();  // the ready flags and the source move only with this unit's events
    unimplemented("STB_CTL", 0x008, 4);
    unimplemented("RST_STR", 0x00C, 2);
    define("BSC_PSR", 0x010, 1)
        .field("BSR", 0, 3, Access::ReadWrite, &f_.bsr)
        .writes([this](uint32_t, uint32_t) { update_core_clock(); });
    define("APBC0_PSR", 0x014, 1).field("APBC0", 0, 2, Access::ReadWrite);
    define("APBC1_PSR", 0x018, 1, 0x80)
        .field("APBC1", 0, 2, Access::ReadWrite, &f_.apbc1)
        .bit("APBC1RST", 4, Access::Unimplemented)  // no reset of the bus's peripherals
        .bit("APBC1EN", 7, Access::Unimplemented);  // the bus clock always runs
    // The software watchdog's divider and test bit: stored; that watchdog
    // is not on the board.
    define("SWC_PSR", 0x020, 1).field("SWDS", 0, 2, Access::ReadWrite).bit("TESTB", 7, Access::ReadWrite);
    unimplemented("TTC_PSR", 0x028, 1);
    // Stabilisation waits: stored; the model's oscillator and PLL take the
    // times the board was built with.
    define("CSW_TMR", 0x030, 1).field("MOWT", 0, 4, Access::ReadWrite).field("SOWT", 4, 3, Access::ReadWrite);
    define("PSW_TMR", 0x034, 1)
        .field("POWT", 0, 3, Access::ReadWrite)
        .bit("PINC", 4, Access::Unimplemented);  // the PLL always runs from the main oscillator
    define("PLL_CTL1", 0x038, 1)
        .field("PLLM", 0, 4, Access::ReadWrite)
        .field("PLLK", 4, 4, Access::ReadWrite, &f_.pllk);
    define("PLL_CTL2", 0x03C, 1).field("PLLN", 0, 5, Access::ReadWrite, &f_.plln);
    unimplemented("CSV_CTL", 0x040, 2);
    unimplemented("CSV_STR", 0x044, 1);
    unimplemented("DBWDT_CTL", 0x054, 1);
    unimplemented("INT_ENR", 0x060, 1);
    unimplemented("INT_STR", 0x064, 1);
    unimplemented("INT_CLR", 0x068, 1);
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
    if (f_.mosce.in(value) && !f_.mosce.in(old) && failure_ != ClockFailure::Oscillator)
        tb_.arm(&osc_event_, tb_.now() + t_.osc_stabilise_cycles);
    if (!f_.mosce.in(value)) {
        osc_ready_ = false;
        tb_.disarm(&osc_event_);
    }
    if (f_.plle.in(value) && !f_.plle.in(old) && osc_ready_ && failure_ != ClockFailure::Pll)
        tb_.arm(&pll_event_, tb_.now() + t_.pll_lock_cycles);
    if (!f_.plle.in(value)) {
        pll_ready_ = false;
        tb_.disarm(&pll_event_);
    }
    requested_ = f_.rcs.of(value);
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
            const unsigned k = f_.pllk.get();
            const unsigned n = f_.plln.get();
            return kMainOscHz * (n + 1) / (k + 1);
        }
        case kSrcLsCr: return kLowSpeedCrHz;
        case kSrcSubOsc: return kSubOscHz;
        default: return kHighSpeedCrHz;
    }
}

double ClockUnit::core_hz() const {
    static const unsigned dividers[8] = {1, 2, 3, 4, 6, 8, 16, 16};
    return source_hz(source_) / dividers[f_.bsr.get()];
}

double ClockUnit::apb1_hz() const {
    return core_hz() / (1u << f_.apbc1.get());
}

void ClockUnit::update_core_clock() {
    const double hz = core_hz();
    if (hz != tb_.core_hz()) tb_.set_core_hz(hz);
}

}  // namespace sim
