/*
 * Writes signal changes as VCD text. The calls go open, declare, begin, changes, close. Changes
 * wait in a pending list until a flush sorts them and writes those that are due. Each variable's
 * last written value filters out repeats, and the last written time keeps the stamps in order.
 */
#include "observe/vcd.h"

#include <algorithm>
#include <ctime>

namespace sim {

VcdWriter::~VcdWriter() {
    // Without an explicit close() the pending changes are still written, but no later end time is
    // added.
    if (f_.is_open()) close(written_ns_);
}

bool VcdWriter::open(const std::string& path, std::string* error) { return f_.open(path, error); }

namespace {
// Identifier codes: printable ASCII from '!' on, more characters as needed.
std::string id_of(size_t n) {
    std::string id;
    // The lowest digit comes first, and the loop runs once even for 0: index 0 gives "!", 93 gives
    // "~", and 94 gives "!" followed by a double quote.
    do {
        id.push_back(static_cast<char>('!' + n % 94));
        n /= 94;
    } while (n > 0);
    return id;
}

std::string binary(uint64_t v) {
    // The loop below would leave zero as empty text. A 6 is collected as 011 and reversed to 110.
    if (v == 0) return "0";
    std::string s;
    for (; v; v >>= 1) s.push_back(v & 1 ? '1' : '0');
    std::reverse(s.begin(), s.end());
    return s;
}

std::string real_text(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}
}  // namespace

int VcdWriter::wire(const std::string& name, unsigned width, const std::string& initial) {
    vars_.push_back({name, id_of(vars_.size()), width, initial});
    return static_cast<int>(vars_.size() - 1);
}

int VcdWriter::real(const std::string& name, double initial) {
    vars_.push_back({name, id_of(vars_.size()), 0, real_text(initial)});
    return static_cast<int>(vars_.size() - 1);
}

// The format joins a one-bit value to its identifier, as in "1!", but wants a space after a vector
// or real, as in "b110 !".
std::string VcdWriter::encode(const Var& v, const std::string& value) const {
    if (v.width == 0) return "r" + value + " " + v.id;
    if (v.width == 1) return value + v.id;
    return "b" + value + " " + v.id;
}

void VcdWriter::begin() {
    if (!f_.is_open()) return;
    std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    f_.printf("$date %s $end\n$version glowtrix-sim $end\n$timescale 1ns $end\n$scope module board $end\n",
                 date);
    for (const Var& v : vars_)
        f_.printf("$var %s %u %s %s $end\n", v.width == 0 ? "real" : "wire", v.width == 0 ? 64 : v.width,
                     v.id.c_str(), v.name.c_str());
    f_.printf("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (const Var& v : vars_) f_.printf("%s\n", encode(v, v.last).c_str());
    f_.printf("$end\n");
    // The header has just written #0, so changes at time 0 go under that stamp without a second
    // one.
    time_written_ = true;
}

void VcdWriter::change(uint64_t ns, int var, const std::string& value) {
    // The running number keeps changes with equal times in the order they were reported.
    pending_.push_back({ns, seq_++, var, value});
}

void VcdWriter::change(uint64_t ns, int var, uint64_t value) {
    const Var& v = vars_[static_cast<size_t>(var)];
    change(ns, var, v.width == 1 ? std::string(value & 1 ? "1" : "0") : binary(value));
}

void VcdWriter::change_real(uint64_t ns, int var, double value) { change(ns, var, real_text(value)); }

void VcdWriter::flush_until(uint64_t ns) {
    if (!f_.is_open() || pending_.empty()) return;
    std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
        return a.ns != b.ns ? a.ns < b.ns : a.seq < b.seq;
    });
    size_t n = 0;
    for (; n < pending_.size() && pending_[n].ns <= ns; ++n) {
        const Pending& p = pending_[n];
        Var& v = vars_[static_cast<size_t>(p.var)];
        // Skipping before the stamp is written also avoids times with no change under them.
        if (v.last == p.value) continue;
        // Time never runs backwards in the file, even for a late report.
        const uint64_t t = std::max(p.ns, written_ns_);
        // A change at 500 that arrives after 800 was written goes under the 800 stamp.
        if (t != written_ns_ || !time_written_) {
            f_.printf("#%llu\n", static_cast<unsigned long long>(t));
            written_ns_ = t;
            time_written_ = true;
        }
        f_.printf("%s\n", encode(v, p.value).c_str());
        v.last = p.value;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

bool VcdWriter::close(uint64_t end_ns) {
    if (!f_.is_open()) return f_.ok();
    // Changes later than end_ns are written too; end_ns only adds a closing stamp when it lies
    // beyond the last one.
    flush_until(UINT64_MAX);
    if (end_ns > written_ns_) f_.printf("#%llu\n", static_cast<unsigned long long>(end_ns));
    return f_.close();
}

}  // namespace sim
