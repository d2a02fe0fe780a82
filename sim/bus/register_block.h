// A peripheral described by its register table, in the manner of Renode's
// models: each register has an offset, a width, a reset value, an access
// type and, where the hardware does something, an effect. Registers the
// chip has but the board never needs can be listed as unimplemented: any
// access to them is reported.
#pragma once

#include <functional>
#include <vector>

#include "bus/peripheral.h"

namespace sim {

enum class Access { ReadWrite, ReadOnly, WriteOnly, Unimplemented };

struct Register {
    const char* name;
    uint32_t offset;
    unsigned width;  // bytes: 1, 2 or 4
    uint32_t reset;
    Access access;
    // Computes the value a read returns from the stored value (side effects
    // allowed); null: the stored value.
    std::function<uint32_t(uint32_t stored)> on_read = nullptr;
    // Called after a write has stored (value & writable) into the register;
    // `written` is the value the CPU wrote, `old` the value before.
    std::function<void(uint32_t written, uint32_t old)> on_write = nullptr;
    uint32_t writable = 0xFFFFFFFF;
    // The register may also be accessed in narrower aligned pieces (bytes,
    // half-words), each a read-modify-write of the whole register.
    bool narrow = false;
    // Stable until the model's next scheduled event: reading has no effect
    // (on_read computes only), and the value changes only through CPU
    // writes and the model's events. A core may then skip a loop that polls
    // it (core/loop_skip.h). Set by the model after its table.
    bool stable = false;

    uint32_t value = 0;
};

class RegisterBlock : public Peripheral {
public:
    RegisterBlock(std::string name, uint32_t base, uint32_t size) : Peripheral(std::move(name), base, size) {}

    bool read(uint32_t offset, unsigned size, uint32_t* value, std::string* error) override;
    bool write(uint32_t offset, unsigned size, uint32_t value, std::string* error) override;
    bool write_bit(uint32_t offset, unsigned bit, bool value, std::string* error) override;
    bool read_bit(uint32_t offset, unsigned bit, bool* value, std::string* error) override;
    bool peek(uint32_t offset, unsigned size, uint32_t* value) override;
    void reset() override;

    // Host-side view for tests and displays (no effects).
    Register* reg(const char* name);
    const Register* reg(const char* name) const { return const_cast<RegisterBlock*>(this)->reg(name); }
    Register* reg_at(uint32_t offset);

protected:
    // The table; models fill it in their constructor.
    std::vector<Register> regs_;
    // Called at the end of reset() for model state outside the table.
    virtual void reset_state() {}

private:
    Register* find(uint32_t offset, std::string* error);
    bool check(const Register& r, uint32_t offset, unsigned size, bool write, std::string* error);
    uint32_t full_read(Register& r);
    void full_write(Register& r, uint32_t value);
};

}  // namespace sim
