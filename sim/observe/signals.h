// Where the board's waveforms go: a VCD file, or a capture a front end keeps
// and draws (the web page's logic analyser). Both take the same calls, so
// the signals and their encoding are defined once (observe/waveforms.h).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Signals {
public:
    virtual ~Signals() = default;
    // Declare variables before begin(); each returns its handle. A wire's
    // initial value is "0", "1", "x" or "z" for one bit, binary digits for
    // wider wires.
    virtual int wire(const std::string& name, unsigned width, const std::string& initial) = 0;
    virtual int real(const std::string& name, double initial) = 0;
    virtual void begin() = 0;
    // A change at `ns` nanoseconds of simulated time. Changes may come out of
    // time order within a window (a serial frame is known once it is over).
    virtual void change(uint64_t ns, int var, const std::string& value) = 0;
    virtual void change(uint64_t ns, int var, uint64_t value) = 0;
    virtual void change_real(uint64_t ns, int var, double value) = 0;
};

}  // namespace sim
