// A peripheral described by its register table, in the manner of Renode's
// models: each register has an offset, a width, a reset value, an access type
// and, where the hardware does something, an effect; and each register's bits
// are declared as named fields with their own access.
//
// A model declares its table in its constructor and keeps a handle to each
// register it works with (never an index into the table):
//
//     ssr_ = &define("SSR", 0x05, 1, kTbi | kTdre)
//                 .bit("TBI", 0, Access::ReadOnly)
//                 .bit("TDRE", 1, Access::ReadOnly)
//                 ...
//                 .bit("REC", 7, Access::WriteOnly)
//                 .reads([this](uint32_t) { return status(); })
//                 .writes([this](uint32_t v, uint32_t) { if (v & kRec) clear_errors(); })
//                 .stable_until_event();
//
// Field access, on a write to the register:
//   ReadWrite         the bits are stored;
//   ReadOnly          the write leaves them (a read-modify-write writes back what it read);
//   WriteOnly         a command: not stored, reads 0; the effect is the model's write handler;
//   WriteOneToClear   a 1 clears the stored bit, a 0 leaves it;
//   WriteZeroToClear  a 0 clears the stored bit, a 1 leaves it;
//   Reserved          the chip has nothing there;
//   Unimplemented     the chip has a function there that the model does not have
//                     (Renode's "tagged" fields): stored and read back, but without effect.
// Bits covered by no field are reserved. A write that puts into reserved bits
// anything but their reset value, or into an unimplemented field anything but
// its reset value, is reported as a notice of the access (the bus keeps them as
// warnings): the firmware asked for something the board does not do, and the
// run goes on.
//
// Register-level access stays strict: a whole register that is Unimplemented,
// a write to a ReadOnly register and a read of a WriteOnly one are refused,
// and the bus reports them as errors.
//
// Reads: `reads()` computes the value a read returns and changes nothing;
// what a CPU read does besides (the receive register's read clears its
// full flag) is declared apart with `clears_on_read()`, so that a debugger
// can look at every register without changing the board.
//
// Stable reads: `stable_until_event()` declares that reading the register has
// no side effect and returns the same value until the model's next scheduled
// event or the next write to the block. Only such registers can be peeked
// (Peripheral::peek), which is what lets a core skip a loop that polls them.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bus/peripheral.h"

namespace sim {

enum class Access {
    ReadWrite,
    ReadOnly,
    WriteOnly,
    WriteOneToClear,
    WriteZeroToClear,
    Reserved,
    Unimplemented,
};
constexpr unsigned kAccessKinds = 7;

const char* access_name(Access a);

// The bits of a value `bytes` wide (1, 2 or 4).
inline uint32_t mask_of(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1); }

struct Field {
    const char* name;
    unsigned lsb;
    unsigned width;
    Access access;
    uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lsb; }
};

struct Register;

// A handle to one declared field: the model declares the field once, in its
// register table (name, position, access), gets the handle there and reads
// and writes the field through it by name from then on; no mask constant of
// its own repeats the position.
//
//     .bit("TXE", 0, Access::ReadWrite, &txe_)   ...   if (txe_.on()) ...
class FieldRef {
public:
    FieldRef() = default;
    // The stored field, shifted down; whether any of its bits is set.
    uint32_t get() const { return of(*value_); }
    bool on() const { return in(*value_); }
    // Stores `v` into the field (host side: no effect, no check).
    void set(uint32_t v) const { *value_ = (*value_ & ~mask_) | put(v); }
    // The field within another value of its register (a value written, or
    // one the model puts together for a read).
    uint32_t of(uint32_t value) const { return (value & mask_) >> lsb_; }
    bool in(uint32_t value) const { return (value & mask_) != 0; }
    // `v` at the field's position; without an argument, all its bits.
    uint32_t put(uint32_t v) const { return (v << lsb_) & mask_; }
    uint32_t mask() const { return mask_; }

private:
    friend struct Register;
    uint32_t* value_ = nullptr;
    uint32_t mask_ = 0;
    unsigned lsb_ = 0;
};

struct Register {
    const char* name;
    uint32_t offset;
    unsigned width;  // bytes: 1, 2 or 4
    uint32_t reset;
    Access access;  // of the register as a whole: ReadWrite, ReadOnly, WriteOnly or Unimplemented
    // Computes the value a read returns from the stored value, without
    // changing what the board does; null: the stored value.
    std::function<uint32_t(uint32_t stored)> on_read = nullptr;
    // What a CPU read does besides returning the value (a flag the read
    // clears), after on_read. A debugger's read leaves it out.
    std::function<void()> read_effect = nullptr;
    // Called after a write has stored its bits into the register; `written`
    // is the value the CPU wrote, `old` the stored value before.
    std::function<void(uint32_t written, uint32_t old)> on_write = nullptr;
    // The register may also be accessed in narrower aligned pieces (bytes,
    // half-words), each a read-modify-write of the whole register.
    bool narrow = false;
    // Declared fields, lowest bit first as declared.
    std::vector<Field> fields = {};
    // The bits of each field access (indexed by Access), kept by field():
    // a write looks them up instead of walking the fields.
    uint32_t access_bits[kAccessKinds] = {};
    // The bits of the fields declared with any access but Reserved.
    uint32_t declared_bits = 0;
    // Stable until the model's next scheduled event: reading has no effect
    // (on_read computes only), and the value changes only through CPU
    // writes and the model's events. A core may then skip a loop that polls
    // it (core/loop_skip.h); see "Stable reads" above.
    bool stable = false;

    uint32_t value = 0;

    // --- declaration, chained after RegisterBlock::define -------------------
    // `handle`, when given, is bound to the field (see FieldRef).
    Register& field(const char* field_name, unsigned lsb, unsigned field_width, Access a, FieldRef* handle = nullptr);
    Register& bit(const char* field_name, unsigned pos, Access a, FieldRef* handle = nullptr) {
        return field(field_name, pos, 1, a, handle);
    }
    Register& reads(std::function<uint32_t(uint32_t stored)> f);
    Register& clears_on_read(std::function<void()> f);
    Register& writes(std::function<void(uint32_t written, uint32_t old)> f);
    // Also accessible in aligned bytes and half-words.
    Register& pieces();
    Register& stable_until_event();

    // --- host view (no effects) ---------------------------------------------
    const Field* find_field(const char* field_name) const;
    // The stored bits of a field, shifted down; 0 for an unknown name.
    uint32_t get(const char* field_name) const;
    // Bits with each field access, from the declared fields.
    uint32_t bits_with(Access a) const { return access_bits[static_cast<unsigned>(a)]; }
    // Bits that no field covers or that are declared reserved.
    uint32_t reserved_bits() const { return ~declared_bits & mask_of(width); }
};

class RegisterBlock : public Peripheral {
public:
    // `identifier`: the block's short name for tools, a C identifier (the
    // peripheral's name in the SVD file, board/svd.h); `name` is the one
    // messages use.
    RegisterBlock(std::string name, std::string identifier, uint32_t base, uint32_t size)
        : Peripheral(std::move(name), base, size), identifier_(std::move(identifier)), at_(size, nullptr) {}
    const std::string& identifier() const { return identifier_; }

    bool read(uint32_t offset, unsigned size, uint32_t* value, std::string* error) override;
    bool write(uint32_t offset, unsigned size, uint32_t value, std::string* error) override;
    bool write_bit(uint32_t offset, unsigned bit, bool value, std::string* error) override;
    bool read_bit(uint32_t offset, unsigned bit, bool* value, std::string* error) override;
    bool peek(uint32_t offset, unsigned size, uint32_t* value) override;
    uint8_t inspect(uint32_t offset) override;
    void reset() override;

    // Host-side view for tests and displays (no effects).
    Register* reg(const char* name);
    const Register* reg(const char* name) const { return const_cast<RegisterBlock*>(this)->reg(name); }
    // The register covering byte `offset` of the block (null: none), found
    // through a table by offset, not by search: this runs on every access.
    Register* reg_at(uint32_t offset) { return offset < at_.size() ? at_[offset] : nullptr; }
    const Register* reg_at(uint32_t offset) const { return offset < at_.size() ? at_[offset] : nullptr; }
    const std::deque<Register>& registers() const { return regs_; }

protected:
    // Adds a register to the table; declare its fields and effects on the
    // returned reference, which stays valid for the model's life.
    Register& define(const char* name, uint32_t offset, unsigned width, uint32_t reset = 0,
                     Access access = Access::ReadWrite);
    // A register the chip has and the board never needs: any access is a bus error.
    void unimplemented(const char* name, uint32_t offset, unsigned width);
    // The table; models fill it in their constructor.
    std::deque<Register> regs_;
    // Called at the end of reset() for model state outside the table.
    virtual void reset_state() {}

private:
    std::string identifier_;
    std::vector<Register*> at_;  // per byte of the block, the register covering it
    Register* find(uint32_t offset, std::string* error);
    bool check(const Register& r, uint32_t offset, unsigned size, bool write, std::string* error);
    // The value a read returns, without the read's effect.
    uint32_t value_of(Register& r);
    // A CPU read: the value, and the read's effect.
    uint32_t full_read(Register& r);
    // `touched`: the bits the CPU access covered (a byte of a wider register,
    // one bit through the alias region); the others are the stored ones.
    void full_write(Register& r, uint32_t value, uint32_t touched);
    void report_untouchable(const Register& r, uint32_t written, uint32_t touched);
};

}  // namespace sim
