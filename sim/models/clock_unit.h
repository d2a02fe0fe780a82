// Clock and reset unit (0x40010000): oscillator and PLL enables with their
// stabilisation times, the master-clock switch, the base-clock and bus
// dividers. It owns the core clock frequency that simulated seconds follow.
#pragma once

#include "bus/register_block.h"
#include "time/timebase.h"

namespace sim {

enum class ClockFailure { None, Oscillator, Pll, Switch };

struct ClockTimings {
    uint64_t osc_stabilise_cycles = 4096;  // main oscillator start-up
    uint64_t pll_lock_cycles = 2048;       // PLL lock after enable (oscillator running)
    uint64_t switch_cycles = 16;           // master clock switch-over
};

class ClockUnit : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x40010000;
    static constexpr double kHighSpeedCrHz = 4e6;
    static constexpr double kMainOscHz = 4e6;
    static constexpr double kLowSpeedCrHz = 100e3;
    static constexpr double kSubOscHz = 32768;

    ClockUnit(Timebase& tb, ClockFailure failure, ClockTimings timings = {});

    // Master clock source in use (bits 7:5 of the status byte).
    unsigned source_in_use() const { return source_; }
    bool oscillator_ready() const { return osc_ready_; }
    bool pll_ready() const { return pll_ready_; }
    double core_hz() const;
    // The APB1 bus clock (serial channels).
    double apb1_hz() const;

private:
    void reset_state() override;
    void control_written(uint32_t value, uint32_t old);
    void start_switch_if_ready();
    double source_hz(unsigned source) const;
    bool source_ready(unsigned source) const;
    void update_core_clock();

    // The fields the model works with, bound to the register table.
    struct {
        FieldRef mosce, plle, rcs;  // SCM_CTL: enables, master clock select
        FieldRef mordy, plrdy, rcm;  // SCM_STR: ready flags, master clock in use
        FieldRef bsr, apbc1;         // base clock and APB1 dividers
        FieldRef pllk, plln;         // PLL input divider and multiplier
    } f_;

    Timebase& tb_;
    ClockFailure failure_;
    ClockTimings t_;
    bool osc_ready_ = false;
    bool pll_ready_ = false;
    unsigned source_ = 0;     // in use
    unsigned requested_ = 0;  // asked for by the select bits
    Event osc_event_;
    Event pll_event_;
    Event switch_event_;
};

}  // namespace sim
