/*
 * Keeps reported signal changes in a bounded queue and gives them back as text or as a VCD file.
 * Declaring a signal appends to two parallel vectors, so one handle finds both its description and
 * its start value. When the queue outgrows its limit, the oldest change moves into its signal's
 * start slot, and a dump therefore replays the start values before the queue. Changes are numbered
 * across drops, which lets a polling reader carry on where it stopped.
 */
#include "observe/capture.h"

#include <cstdio>

#include "observe/vcd.h"

namespace sim {

namespace {
// Marks a start slot with no dropped change in it: the signal's declared initial value still holds
// where the window begins.
constexpr uint8_t kNone = 255;
}

int Capture::wire(const std::string& name, unsigned width, const std::string& initial) {
    vars_.push_back({name, width, initial});
    start_.push_back(Change{0, 0, kNone, 0, 0, 0});
    return static_cast<int>(vars_.size() - 1);
}

int Capture::real(const std::string& name, double initial) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", initial);
    vars_.push_back({name, 0, b});
    start_.push_back(Change{0, 0, kNone, 0, 0, 0});
    return static_cast<int>(vars_.size() - 1);
}

void Capture::add(const Change& c) {
    changes_.push_back(c);
    // The handle indexes start_ unchecked, so it must come from wire() or real(). With a limit of
    // 3, the fourth change moves number 0 to its start slot and first_ becomes 1.
    while (changes_.size() > limit_) {
        start_[changes_.front().var] = changes_.front();
        changes_.pop_front();
        ++first_;
    }
}

void Capture::change(uint64_t ns, int var, const std::string& value) {
    // Only the first character is kept, which is enough for 0, 1, x or z; empty text counts as x.
    add(Change{ns, static_cast<uint32_t>(var), 0, value.empty() ? 'x' : value[0], 0, 0});
}

void Capture::change(uint64_t ns, int var, uint64_t value) {
    add(Change{ns, static_cast<uint32_t>(var), 1, 0, value, 0});
}

void Capture::change_real(uint64_t ns, int var, double value) {
    add(Change{ns, static_cast<uint32_t>(var), 2, 0, 0, value});
}

std::string Capture::signals() const {
    std::string out;
    for (const Var& v : vars_) out += v.name + " " + std::to_string(v.width) + "\n";
    return out;
}

std::string Capture::value_text(const Change& c) {
    char b[32];
    switch (c.kind) {
        case 0: return std::string(1, c.text);
        case 1: std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(c.bits)); return b;
        default: std::snprintf(b, sizeof b, "%.6g", c.real); return b;
    }
}

std::string Capture::changes_since(uint64_t seq, uint64_t* next) const {
    std::string out;
    // With first_ at 100, asking from 130 skips 30 entries, while asking from 40 starts at the
    // oldest one kept.
    const size_t from = seq > first_ ? static_cast<size_t>(seq - first_) : 0;
    for (size_t i = from; i < changes_.size(); ++i) {
        const Change& c = changes_[i];
        out += std::to_string(c.ns) + " " + std::to_string(c.var) + " " + value_text(c) + "\n";
    }
    *next = reported();
    return out;
}

void Capture::replay(Signals& out, const Change& c) const {
    const int var = static_cast<int>(c.var);
    switch (c.kind) {
        case 0: out.change(c.ns, var, std::string(1, c.text)); break;
        case 1: out.change(c.ns, var, c.bits); break;
        default: out.change_real(c.ns, var, c.real); break;
    }
}

bool Capture::write_vcd(const std::string& path, uint64_t end_ns, std::string* error) const {
    VcdWriter vcd;
    if (!vcd.open(path, error)) return false;
    // Declaring in the same order gives the writer the same handles, and replay() passes them on
    // untranslated.
    for (const Var& v : vars_) {
        if (v.width == 0)
            vcd.real(v.name, std::stod(v.initial));
        else
            vcd.wire(v.name, v.width, v.initial);
    }
    vcd.begin();
    // Where older changes were dropped, each signal starts the kept window
    // with the value they had left it at.
    for (const Change& c : start_)
        if (c.kind != kNone) replay(vcd, c);
    for (const Change& c : changes_) replay(vcd, c);
    if (!vcd.close(end_ns)) {
        *error = vcd.error();
        return false;
    }
    return true;
}

void Capture::clear() {
    changes_.clear();
    // The signals stay declared, so their handles remain valid, while change numbers restart at 0.
    for (Change& c : start_) c.kind = kNone;
    first_ = 0;
}

}  // namespace sim
