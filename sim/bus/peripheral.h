// A peripheral model: one block of the chip's I/O space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Peripheral {
public:
    Peripheral(std::string name, uint32_t base, uint32_t size)
        : name_(std::move(name)), base_(base), size_(size) {}
    virtual ~Peripheral() = default;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

    // A CPU access at `offset` from the block's base. Return false with a
    // message when the block does not accept it (no such register, wrong
    // width, read-only, unimplemented); the bus reports it as an error.
    virtual bool read(uint32_t offset, unsigned size, uint32_t* value, std::string* error) = 0;
    virtual bool write(uint32_t offset, unsigned size, uint32_t value, std::string* error) = 0;
    // A single-bit write through the bit alias region: bit `bit` (0..7) of
    // the byte at `offset`.
    virtual bool write_bit(uint32_t offset, unsigned bit, bool value, std::string* error) = 0;
    virtual bool read_bit(uint32_t offset, unsigned bit, bool* value, std::string* error) = 0;
    // What a read of `size` bytes at `offset` would return, without any
    // effect, for a register the model declares stable (reading it has no
    // effect, and its value changes only through CPU writes and the model's
    // own scheduled events). False for every other register.
    virtual bool peek(uint32_t offset, unsigned size, uint32_t* value) {
        (void)offset, (void)size, (void)value;
        return false;
    }
    // The byte at `offset` as a debugger sees it: what a CPU read of its
    // register would return, but without the read's effect (a flag that a
    // read clears stays set), so that looking at the board never changes
    // it. 0 where the block has nothing a read could return (a gap between
    // registers, a write-only register).
    virtual uint8_t inspect(uint32_t offset) = 0;

    // Back to the reset state (power-on or chip reset).
    virtual void reset() = 0;

    // Notices of the accesses since the last call: writes the model took but
    // that ask for something the board does not do (a reserved bit set, an
    // unmodelled function switched on). Not errors: the run goes on; the bus
    // collects them after each access as warnings.
    std::vector<std::string> take_notices() {
        std::vector<std::string> out;
        out.swap(notices_);
        return out;
    }
    bool has_notices() const { return !notices_.empty(); }

protected:
    void notice(std::string text) { notices_.push_back(std::move(text)); }

private:
    std::vector<std::string> notices_;
    std::string name_;
    uint32_t base_;
    uint32_t size_;
};

}  // namespace sim
