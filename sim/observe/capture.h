// Waveforms kept in memory for a front end to draw and to hand out as a VCD
// file: the last `limit` changes, in the order they were reported, and the
// value each signal had where the kept window begins.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "observe/signals.h"

namespace sim {

class Capture : public Signals {
public:
    explicit Capture(size_t limit = size_t(1) << 19) : limit_(limit) {}

    int wire(const std::string& name, unsigned width, const std::string& initial) override;
    int real(const std::string& name, double initial) override;
    void begin() override {}
    void change(uint64_t ns, int var, const std::string& value) override;
    void change(uint64_t ns, int var, uint64_t value) override;
    void change_real(uint64_t ns, int var, double value) override;

    // The signals, one per line: "name width" (width 0: a real value).
    std::string signals() const;
    // The changes reported from number `seq` on (or from the oldest kept),
    // one per line: "ns var value", the value as a digit or x/z for one bit,
    // a decimal number for a wider wire or a real. *next is the number to
    // ask from next time.
    std::string changes_since(uint64_t seq, uint64_t* next) const;
    // Changes reported so far, dropped ones included.
    uint64_t reported() const { return first_ + changes_.size(); }
    // Everything kept as a VCD file at `path`, up to `end_ns`.
    bool write_vcd(const std::string& path, uint64_t end_ns, std::string* error) const;
    // Forgets the changes and the signals' start values (a board reset).
    void clear();

private:
    struct Var {
        std::string name;
        unsigned width;  // 0: real
        std::string initial;
    };
    struct Change {
        uint64_t ns;
        uint32_t var;
        uint8_t kind;  // 0: a one-bit text value, 1: bits, 2: real
        char text;
        uint64_t bits;
        double real;
    };
    void add(const Change& c);
    static std::string value_text(const Change& c);
    void replay(Signals& out, const Change& c) const;

    size_t limit_;
    std::vector<Var> vars_;
    std::deque<Change> changes_;
    std::vector<Change> start_;  // per signal: the last change dropped (kind 255: none)
    uint64_t first_ = 0;         // number of the oldest change kept
};

}  // namespace sim
