/*
 * Turns board events into signal changes, with core cycles converted to nanoseconds. The
 * constructor declares the signals, begins the output and reports each LED once. After attach(),
 * LED changes, sleeps and received frames arrive through callbacks that hold this object's
 * address, so it must outlive their use. Transmitted frames are passed in by the caller and share
 * the received frames' encoding.
 */
#include "observe/waveforms.h"

#include <cmath>

namespace sim {

Waveforms::Waveforms(Signals& out, Board& board) : out_(out), board_(board) {
    tx_.level = out.wire("uart0_tx", 1, "1");
    tx_.data = out.wire("uart0_tx_data", 8, "x");
    rx_.level = out.wire("uart0_rx", 1, "1");
    rx_.data = out.wire("uart0_rx_data", 8, "x");
    // The handles are stored in the wiring's LED order, which led_changed() relies on to find them
    // by position.
    for (Led& l : board.wiring().leds()) {
        const std::string n = "led" + std::to_string(l.channel());
        Vars v;
        v.pin = out.wire(std::string(l.wiring().timer_output.pin.name), 1, pin_value(l.state()));
        v.duty = out.wire(n + "_duty", 16, "0");
        v.cycle = out.wire(n + "_cycle", 16, "0");
        v.brightness = out.real(n + "_brightness", l.brightness());
        leds_.push_back(v);
    }
    asleep_ = out.wire("cpu_asleep", 1, "0");
    out.begin();
    // Duty and cycle were declared as 0, so their real values are reported here, once the output
    // has begun.
    for (Led& l : board.wiring().leds()) led_changed(l);
}

void Waveforms::attach() {
    board_.wiring().on_led_change.push_back([this](const Led& l) { led_changed(l); });
    board_.on_sleep.push_back([this](uint64_t from, uint64_t to) { slept(from, to); });
    board_.uart(0).on_line_frame = [this](const MfsUart::TxFrame& f) { received(f); };
}

// The byte holds for the frame's time and is x between frames, so that the
// same byte twice in a row is two values in the dump, not one.
void Waveforms::frame(const Line& line, const MfsUart::TxFrame& f) {
    out_.change(ns(f.start), line.data, uint64_t(f.data & 0xFF));
    // Bit i of levels holds for the i-th bit time: with start 1000 and 100 cycles a bit, bit 3 is
    // reported at cycle 1300.
    for (unsigned i = 0; i < f.bits; ++i)
        out_.change(ns(f.start + uint64_t(i) * f.bit_cycles), line.level, uint64_t((f.levels >> i) & 1));
    out_.change(ns(f.end), line.level, uint64_t(1));  // the line idles high
    // A frame starting at this same cycle is reported later, so in the VCD its values follow these
    // and win.
    out_.change(ns(f.end), line.data, std::string("x"));
}

void Waveforms::transmitted(const MfsUart::TxFrame& f) {
    if (f.on_pin) frame(tx_, f);
}

void Waveforms::received(const MfsUart::TxFrame& f) { frame(rx_, f); }

void Waveforms::slept(uint64_t from, uint64_t to) {
    out_.change(ns(from), asleep_, uint64_t(1));
    out_.change(ns(to), asleep_, uint64_t(0));
}

void Waveforms::led_changed(const Led& l) {
    size_t i = 0;
    for (const Led& o : board_.wiring().leds()) {
        // Matching is by address, so the LED must be the wiring's own object; a copy matches
        // nothing and is ignored.
        if (&o == &l) break;
        ++i;
    }
    if (i >= leds_.size()) return;
    const uint64_t t = ns(board_.timebase().now());
    const Led::State& s = l.state();
    out_.change(t, leds_[i].pin, pin_value(s));
    out_.change(t, leds_[i].duty, uint64_t(s.duty));
    out_.change(t, leds_[i].cycle, uint64_t(s.cycle));
    out_.change_real(t, leds_[i].brightness, s.brightness);
}

uint64_t Waveforms::ns(uint64_t cycle) const {
    // Rounding keeps a product such as 24.9999999 from being cut to 24.
    return static_cast<uint64_t>(std::llround(board_.timebase().seconds_at(cycle) * 1e9));
}

// A pin driven by the timer changes faster than the dump follows: x.
std::string Waveforms::pin_value(const Led::State& s) const {
    switch (s.drive) {
        case PinDrive::Gpio: return s.level ? "1" : "0";
        case PinDrive::Peripheral: {
            const double lit = s.brightness;  // share at the LED's lit level (0)
            // The lit level is 0, so a dark LED reads 1, a fully lit one 0, and a share of 0.4
            // reads x.
            if (lit <= 0) return "1";
            if (lit >= 1) return "0";
            return "x";
        }
        default: return "z";
    }
}

}  // namespace sim
