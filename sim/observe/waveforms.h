// The board's waveforms: the LED pins with their duty, cycle and brightness,
// serial channel 0's transmit and receive lines with the byte of each frame
// (x between frames),
// and the CPU's sleep. One definition of the signals, their names and their
// encoding, for every place that shows them (glowtrix-sim --vcd, the web
// page's logic analyser and its VCD download).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "observe/signals.h"

namespace sim {

class Waveforms {
public:
    // Declares the signals on `out`, begins it and takes the LEDs' state now.
    Waveforms(Signals& out, Board& board);
    // Attaches to the board's LED and sleep reports and channel 0's receive
    // line; the transmit side is the caller's (it owns channel 0's output
    // sink) and reaches transmitted().
    void attach();

    void transmitted(const MfsUart::TxFrame& f);
    void received(const MfsUart::TxFrame& f);
    // The core sleeps from `from` to `to` (WFI, WFE, sleep-on-exit).
    void slept(uint64_t from, uint64_t to);
    void led_changed(const Led& l);

    // Simulated nanoseconds at a core cycle.
    uint64_t ns(uint64_t cycle) const;

private:
    struct Line {
        int level = -1, data = -1;
    };
    struct Vars {
        int pin, duty, cycle, brightness;
    };
    void frame(const Line& line, const MfsUart::TxFrame& f);
    std::string pin_value(const Led::State& s) const;

    Signals& out_;
    Board& board_;
    Line tx_, rx_;
    int asleep_ = -1;
    std::vector<Vars> leds_;
};

}  // namespace sim
