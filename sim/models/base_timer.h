// Base timer unit (0x40025000, one 0x40-byte block per channel). This board
// models channels 2 and 3 in PWM mode, the LED timers; the blocks of
// channels 0 and 1 share the bus page and are listed as unimplemented.
//
// PWM as the channel runs it: a down counter loads the cycle value, counts
// one per count clock to 0 and reloads, so a period is (cycle + 1) count
// clocks. The output rests at level 1; from the count at which the counter
// equals the duty value down to 0 it drives the duty pulse, level 0. So the
// pulse lasts (duty + 1) of the (cycle + 1) clocks: the output's share at
// level 0 is (duty + 1) / (cycle + 1), and a duty above the cycle never
// matches and gives no pulse. OSEL (control bit 3) swaps the two levels,
// PMSK (bit 10) holds the output at its resting level.
//
// Software start: STRG (control bit 0, a command that reads 0) starts the
// channel when count enable CTEN (bit 1) is set, in the same or an earlier
// write; clearing CTEN stops it. Cycle and duty may be rewritten while it
// runs; a new duty takes effect at once, a new cycle at the next reload.
//
// Nothing is simulated per count clock: the channel keeps the cycle at
// which it started counting and works out its counter, its interrupt
// requests and its output share from that when asked.
//
// Interrupt request: a channel's request output is high while any latched
// request flag (underflow, duty match, start trigger in STC bits 2:0) has its
// enable (STC bits 6:4) set. The flags are latched when the channel settles,
// at a register access (a start latches the trigger at once); an underflow
// or duty match that time alone brings reaches the output at the next access
// to the channel, not at its own cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

#include "bus/ports.h"
#include "bus/register_block.h"
#include "models/clock_unit.h"
#include "time/down_counter.h"
#include "time/timebase.h"

namespace sim {

class BaseTimers : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x40025000;
    static constexpr uint32_t kStride = 0x40;
    static constexpr unsigned kFirst = 2;  // channels kFirst .. kFirst + kCount - 1 are modelled
    static constexpr unsigned kCount = 2;
    static uint32_t base_of(unsigned channel) { return kBase + kStride * channel; }

    struct DutyWrite {
        uint64_t cycle;  // core cycle of the write
        uint16_t duty;
        uint64_t seq;    // order among the duty writes of all channels (several may share a cycle)
    };

    BaseTimers(Timebase& tb, const ClockUnit& clock);

    static bool modelled(unsigned ch) { return ch >= kFirst && ch < kFirst + kCount; }

    // Host view of a modelled channel.
    uint16_t cycle(unsigned ch) const { return static_cast<uint16_t>(at(ch).cycle.get()); }
    uint16_t duty(unsigned ch) const { return static_cast<uint16_t>(at(ch).duty.get()); }
    bool running(unsigned ch) const { return at(ch).running; }
    bool pwm_mode(unsigned ch) const;
    // Share of time the channel's output is at level 0, averaged over a
    // period, with the current settings.
    double low_share(unsigned ch) const;
    // Core cycles of one PWM period (0 while the count clock is stopped).
    uint64_t period_cycles(unsigned ch) const;
    uint16_t counter(unsigned ch) const;
    // Every duty write since power-on, when recording.
    const std::vector<DutyWrite>& duty_writes(unsigned ch) const { return at(ch).duty_log; }
    void set_recording(bool on) { recording_ = on; }

    // --- ports (what the board's wiring connects, bus/ports.h) --------------
    // Per channel: its interrupt request ("base timer N") and its output
    // signal TIOAn, told of every write that can change the output.
    struct Ports {
        IrqOut request;
        PinSignal tioa;
    };
    Ports& ports(unsigned ch) { return ports_[ch - kFirst]; }

    // The level the channel's request port carries.
    bool request(unsigned ch) const;

private:
    struct Channel {
        // The fields the model works with, bound to the register table.
        FieldRef cycle, duty;                                // PCSR, PDUT
        FieldRef strg, cten, mdse, osel, fmd, pmsk, cks;     // TMCR
        FieldRef udir, dtir, tgir, udie, dtie, tgie;         // STC: request flags and their enables
        FieldRef cks3;                                       // TMCR2
        bool running = false;
        // Counts down from the cycle value on the count clock; reloads the
        // cycle value at each underflow. Stopped (tick 0): the counter holds.
        DownCounter counter;
        uint8_t latched = 0;     // interrupt requests (STC bit positions) raised before `since`
        uint64_t since = 0;
        std::vector<DutyWrite> duty_log;
    };

    void reset_state() override;
    Channel& at(unsigned ch) { return chan_[ch - kFirst]; }
    const Channel& at(unsigned ch) const { return chan_[ch - kFirst]; }
    uint8_t raised(const Channel& c, uint64_t from, uint64_t to, uint32_t duty) const;
    // Latches the requests raised since c.since with `duty`.
    void latch(Channel& c, uint32_t duty);
    uint8_t requests(const Channel& c) const { return c.udir.mask() | c.dtir.mask() | c.tgir.mask(); }
    void settle(Channel& c);
    void reanchor(Channel& c);
    void control_written(unsigned ch, uint32_t value, uint32_t old);
    uint64_t tick_cycles(const Channel& c) const;
    void changed(unsigned ch);
    void update_request(unsigned ch);

    Timebase& tb_;
    const ClockUnit& clock_;
    Channel chan_[kCount];
    Ports ports_[kCount] = {{IrqOut("base timer 2"), PinSignal("TIOA2")}, {IrqOut("base timer 3"), PinSignal("TIOA3")}};
    static_assert(kFirst == 2 && kCount == 2, "one entry of ports_ per modelled channel");
    bool recording_ = true;
    uint64_t duty_seq_ = 0;
};

}  // namespace sim
