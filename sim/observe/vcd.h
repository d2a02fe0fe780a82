// A Value Change Dump writer (IEEE 1364 VCD, as GTKWave reads it), for the
// board's pins and values. Changes may be reported out of time order within
// a window (a serial frame is known only once its last bit has gone), so
// they are held back and written in order up to a time the caller promises
// nothing earlier will come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "observe/output_file.h"
#include "observe/signals.h"

namespace sim {

class VcdWriter : public Signals {
public:
    VcdWriter() = default;
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    bool open(const std::string& path, std::string* error);
    // Declare variables before begin(); each returns its handle.
    int wire(const std::string& name, unsigned width, const std::string& initial) override;
    int real(const std::string& name, double initial) override;
    // Writes the header and the initial values at time 0.
    void begin() override;

    // A change at `ns` nanoseconds. Wire values are "0", "1", "x", "z" for
    // one bit, or numbers for wider wires.
    void change(uint64_t ns, int var, const std::string& value) override;
    void change(uint64_t ns, int var, uint64_t value) override;
    void change_real(uint64_t ns, int var, double value) override;
    // Writes the changes up to and including `ns` in time order.
    void flush_until(uint64_t ns);
    // Writes everything and closes the file; false when a write or the close
    // failed (error() says why).
    bool close(uint64_t end_ns);
    bool is_open() const { return f_.is_open(); }
    // No write failed so far.
    bool ok() const { return f_.ok(); }
    const std::string& error() const { return f_.error(); }

private:
    struct Var {
        std::string name;
        std::string id;
        unsigned width;  // 0: real
        std::string last;
    };
    struct Pending {
        uint64_t ns;
        uint64_t seq;
        int var;
        std::string value;
    };
    std::string encode(const Var& v, const std::string& value) const;

    OutputFile f_;
    std::vector<Var> vars_;
    std::vector<Pending> pending_;
    uint64_t seq_ = 0;
    uint64_t written_ns_ = 0;
    bool time_written_ = false;
};

}  // namespace sim
