#include "models/gpio.h"

#include <cstdio>

namespace sim {

namespace {
constexpr uint32_t kPinsPerPort = 0xFFFF;  // up to 16 pins a port
std::string port_name(const char* bank, unsigned port) {
    char b[16];
    std::snprintf(b, sizeof b, "%s%X", bank, port);
    return b;
}
}  // namespace

Gpio::Gpio() : RegisterBlock("GPIO", "GPIO", kBase, 0x1000) {
    // One bit per pin, up to 16 pins a port; the upper half is reserved.
    for (unsigned p = 0; p < kPorts; ++p) add(port_name("PFR", p), kPfr + 4 * p, 0, "PINS", kPinsPerPort);
    for (unsigned p = 0; p < kPorts; ++p) add(port_name("PCR", p), kPcr + 4 * p, 0, nullptr, 0);
    for (unsigned p = 0; p < kPorts; ++p) add(port_name("DDR", p), kDdr + 4 * p, 0, "PINS", kPinsPerPort);
    for (unsigned p = 0; p < kPorts; ++p) add(port_name("PDIR", p), kPdir + 4 * p, 0, nullptr, 0);
    for (unsigned p = 0; p < kPorts; ++p) add(port_name("PDOR", p), kPdor + 4 * p, 0, "PINS", kPinsPerPort);
    add("ADE", kAde, kAdeReset, "AN", kAdeReset);
    add("SPSR", kSpsr, 0, nullptr, 0);
    for (unsigned n = 0; n < 8; ++n) {
        char b[16];
        std::snprintf(b, sizeof b, "EPFR%02u", n);
        add(b, kEpfr + 4 * n, 0, "FIELDS", 0xFFFFFFFF);  // the signals' pin-set fields, each stored as written
    }
    for (unsigned p = 0; p < kPorts; ++p) add(port_name("PZR", p), kPzr + 4 * p, 0, nullptr, 0);
    reset();
}

// A register whose `bits` (from bit 0 up) form the field `field`; null:
// a register the board does not model, any access to it is a bus error.
void Gpio::add(const std::string& name, uint32_t offset, uint32_t reset, const char* field, uint32_t bits) {
    names_.push_back(name);
    if (!field) {
        unimplemented(names_.back().c_str(), offset, 4);
        return;
    }
    unsigned width = 0;
    while (width < 32 && ((bits >> width) & 1)) ++width;
    Register& r = define(names_.back().c_str(), offset, 4, reset);
    r.field(field, 0, width, Access::ReadWrite).writes([this, &r](uint32_t, uint32_t old) {
        // The pins follow the stored settings only: a write that stores what
        // was there (the LED driver hands its pin to the timer at every duty
        // step) changes nothing on them.
        if (r.value == old) return;
        for (auto& f : on_change) f();
    });
}

}  // namespace sim
