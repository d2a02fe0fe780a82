// GPIO block (0x40033000): per port (0 to F) a pin function select (PFR), a
// direction (DDR, 1 = output) and an output data (PDOR) register, 32 bits
// wide with one bit per pin; the analog input enable register (ADE, one bit
// per analog input, set at reset) and the extended pin function registers
// (EPFR00 to EPFR07), whose fields choose the pin set of each peripheral
// signal. Single pins are usually written through the bit alias region.
//
// The block itself only holds these settings; which pin carries which
// peripheral signal or analog input is the chip's pin-out, and what a pin
// ends up doing is worked out by the board's wiring from them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bus/register_block.h"

namespace sim {

class Gpio : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x40033000;
    static constexpr unsigned kPorts = 16;
    static constexpr uint32_t kPfr = 0x000, kPcr = 0x100, kDdr = 0x200, kPdir = 0x300, kPdor = 0x400;
    static constexpr uint32_t kAde = 0x500, kSpsr = 0x580, kEpfr = 0x600, kPzr = 0x700;
    // Analog inputs AN00 to AN09 are enabled at reset: their pins start out
    // analog, with the digital input and output cut off.
    static constexpr uint32_t kAdeReset = 0x3FF;

    Gpio();

    bool function(unsigned port, unsigned bit) const { return bit_of(kPfr, port, bit); }
    bool output(unsigned port, unsigned bit) const { return bit_of(kDdr, port, bit); }
    bool data(unsigned port, unsigned bit) const { return bit_of(kPdor, port, bit); }
    bool analog(unsigned input) const { return (word(kAde) >> input) & 1; }
    uint32_t epfr(unsigned n) const { return word(kEpfr + 4 * n); }
    // The field of `width` bits at `pos` of EPFRn.
    uint32_t epfr_field(unsigned n, unsigned pos, unsigned width) const {
        return (epfr(n) >> pos) & ((1u << width) - 1);
    }

    // Called after every write that changes a stored setting of the block
    // (the pins may have changed).
    std::vector<std::function<void()>> on_change;

private:
    // Inline: the LEDs' wiring reads the pins several times at every write
    // to a timer, and a call per read is dear in WebAssembly.
    uint32_t word(uint32_t offset) const {
        const Register* r = reg_at(offset);
        return r ? r->value : 0;
    }
    bool bit_of(uint32_t bank, unsigned port, unsigned bit) const { return (word(bank + 4 * port) >> bit) & 1; }
    void add(const std::string& name, uint32_t offset, uint32_t reset, const char* field, uint32_t bits);

    std::deque<std::string> names_;  // the table's names point into this
};

}  // namespace sim
