/*
 * Turns each access to a block into a lookup of one register and a masked update of its stored
 * value. An access by the CPU goes through `find`, which maps a byte offset to its register, then
 * normally through `check`, and ends in `full_read` or `full_write`, where the model's handlers
 * run. Narrow and single-bit writes are first widened to a whole-register value plus a mask of the
 * bits really touched. `peek` and `inspect` share `value_of` with the CPU reads but stop short of
 * the read effect. The table must be declared before any access, since the field masks built then
 * decide what a write may change.
 */
#include "bus/register_block.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {
std::string hex(uint32_t v) {
    char b[16];
    // The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator, so it always fits.
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

}  // namespace

const char* access_name(Access a) {
    switch (a) {
        case Access::ReadWrite:
            return "read/write";
        case Access::ReadOnly:
            return "read-only";
        case Access::WriteOnly:
            return "write-only";
        case Access::WriteOneToClear:
            return "write-1-to-clear";
        case Access::WriteZeroToClear:
            return "write-0-to-clear";
        case Access::Reserved:
            return "reserved";
        case Access::Unimplemented:
            return "not modelled";
    }
    return "?";
}

// --- Register declaration ----------------------------------------------------

Register& Register::field(const char* field_name, unsigned lsb, unsigned field_width, Access a, FieldRef* handle) {
    // The masks are accumulated here, so a register declared without fields has no writable bits:
    // a write to it stores nothing and all its bits count as reserved.
    fields.push_back({field_name, lsb, field_width, a});
    access_bits[static_cast<unsigned>(a)] |= fields.back().mask();
    if (a != Access::Reserved) declared_bits |= fields.back().mask();
    if (handle) {
        // The handle points straight at the stored value inside this register, so the register
        // must not be copied or moved afterwards; chain the declarations on the reference that
        // `define` returns.
        handle->value_ = &value;
        handle->mask_ = fields.back().mask();
        handle->lsb_ = lsb;
    }
    return *this;
}

Register& Register::reads(std::function<uint32_t(uint32_t)> f) {
    on_read = std::move(f);
    return *this;
}

Register& Register::clears_on_read(std::function<void()> f) {
    read_effect = std::move(f);
    return *this;
}

Register& Register::writes(std::function<void(uint32_t, uint32_t)> f) {
    on_write = std::move(f);
    return *this;
}

Register& Register::pieces() {
    narrow = true;
    return *this;
}

Register& Register::stable_until_event() {
    stable = true;
    return *this;
}

// The pointer goes into the field vector, so a later `field()` call on the same register may
// invalidate it.
const Field* Register::find_field(const char* field_name) const {
    for (const Field& f : fields)
        if (std::strcmp(f.name, field_name) == 0) return &f;
    return nullptr;
}

// Works on the stored value and does not run `on_read`, so for a register with a computed read it
// can differ from what the CPU sees.
uint32_t Register::get(const char* field_name) const {
    const Field* f = find_field(field_name);
    return f ? (value & f->mask()) >> f->lsb : 0;
}

// --- the table ---------------------------------------------------------------

Register& RegisterBlock::define(const char* name, uint32_t offset, unsigned width, uint32_t reset, Access access) {
    if (offset + width > at_.size())
        throw std::logic_error(this->name() + "." + name + " lies beyond the block");
    // Every byte is tested before anything is added, so a throw leaves the table as it was.
    for (unsigned b = 0; b < width; ++b)
        if (at_[offset + b]) throw std::logic_error(this->name() + "." + name + " overlaps " + at_[offset + b]->name);
    // A deque keeps references to its elements valid when it grows at the end; `at_`, the field
    // handles and the models' own pointers all rely on that.
    regs_.push_back(Register{name, offset, width, reset, access});
    for (unsigned b = 0; b < width; ++b) at_[offset + b] = &regs_.back();
    return regs_.back();
}

void RegisterBlock::unimplemented(const char* name, uint32_t offset, unsigned width) {
    define(name, offset, width, 0, Access::Unimplemented);
}

Register* RegisterBlock::reg(const char* name) {
    for (Register& r : regs_)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// `error` is written through without a test, so it must point to a string whenever the lookup can
// fail.
Register* RegisterBlock::find(uint32_t offset, std::string* error) {
    Register* r = reg_at(offset);
    if (!r) *error = name() + ": no register at offset " + hex(offset);
    return r;
}

bool RegisterBlock::check(const Register& r, uint32_t offset, unsigned size, bool write, std::string* error) {
    // The register's name is put together only for a message: this runs on
    // every access.
    auto where = [&] { return name() + "." + r.name; };
    if (r.access == Access::Unimplemented) {
        *error = where() + " is not implemented by the model";
        return false;
    }
    if (write && r.access == Access::ReadOnly) {
        *error = "write to read-only " + where();
        return false;
    }
    if (!write && r.access == Access::WriteOnly) {
        *error = "read of write-only " + where();
        return false;
    }
    const bool exact = offset == r.offset && size == r.width;
    // For a 4-byte register at 0x10 with `pieces()`, a 2-byte access at 0x12 passes (aligned, and
    // ends at 0x14), while one at 0x11 is refused. An access wider than the register never passes.
    const bool piece = r.narrow && size < r.width && (offset % size) == 0 && offset + size <= r.offset + r.width;
    if (!exact && !piece) {
        *error = std::to_string(size * 8) + "-bit access at offset " + hex(offset - r.offset) + " of " +
                 std::to_string(r.width * 8) + "-bit " + where();
        return false;
    }
    return true;
}

uint32_t RegisterBlock::value_of(Register& r) {
    return r.on_read ? r.on_read(r.value) : r.value;
}

uint32_t RegisterBlock::full_read(Register& r) {
    // The value is taken before the effect runs, so a flag that the read clears is still seen set
    // by this read.
    const uint32_t v = value_of(r);
    if (r.read_effect) r.read_effect();
    return v;
}

// One notice per reserved bit and per unmodelled field, without the value
// written (the bus keeps the first access of each), so that a loop writing
// changing values gives one line each.
void RegisterBlock::report_untouchable(const Register& r, uint32_t written, uint32_t touched) {
    // Comparing with the reset value, not the stored one, decides what is reported: with reset
    // 0x80, writing 0x81 leaves only bit 0 as changed.
    const uint32_t changed = (written ^ r.reset) & touched;
    const uint32_t reserved = r.reserved_bits() & changed;
    const uint32_t unmodelled = r.bits_with(Access::Unimplemented) & changed;
    const std::string where = name() + "." + r.name;
    for (unsigned b = 0; b < 32; ++b)
        if ((reserved >> b) & 1)
            notice("write to reserved bit " + std::to_string(b) + " of " + where + " (the chip has nothing there)");
    for (const Field& f : r.fields)
        if (f.access == Access::Unimplemented && (unmodelled & f.mask()))
            notice("write to " + where + "." + f.name + ", which the model does not have: no effect on the board");
}

void RegisterBlock::full_write(Register& r, uint32_t value, uint32_t touched) {
    const uint32_t old = r.value;
    const uint32_t written = value & mask_of(r.width);
    touched &= mask_of(r.width);
    // Within the bits the CPU wrote: read/write and unmodelled fields take
    // them, the clear-on-write ones clear, read-only and reserved bits keep
    // theirs. Command bits are never stored.
    const uint32_t stored = (r.bits_with(Access::ReadWrite) | r.bits_with(Access::Unimplemented)) & touched;
    // Example: bit 0 is write-1-to-clear and set, bit 1 is read/write and clear. Writing 0x03
    // gives `stored` 0x02 and `v` 0x03, and the next line clears bit 0, leaving 0x02.
    uint32_t v = (old & ~stored) | (written & stored);
    v &= ~(r.bits_with(Access::WriteOneToClear) & written & touched);
    v &= ~(r.bits_with(Access::WriteZeroToClear) & ~written & touched);
    v &= ~r.bits_with(Access::WriteOnly);
    r.value = v;
    // The usual write leaves reserved and unmodelled bits at their reset
    // value: then no notice, and no call, on this path of every write.
    if ((written ^ r.reset) & touched & (r.reserved_bits() | r.bits_with(Access::Unimplemented)))
        report_untouchable(r, written, touched);
    // The handler runs on each accepted write, even one that changes nothing, and `written` is the
    // only place where it can see command bits. After a narrow or single-bit write, the bits of
    // `written` outside the access are the stored ones.
    if (r.on_write) r.on_write(written, old);
}

bool RegisterBlock::peek(uint32_t offset, unsigned size, uint32_t* value) {
    Register* r = reg_at(offset);
    if (!r || !r->stable || r->read_effect || offset != r->offset || size != r->width || r->access == Access::Unimplemented ||
        r->access == Access::WriteOnly)
        return false;
    *value = value_of(*r) & mask_of(r->width);
    return true;
}

// Unimplemented registers show what they store (their reset value unless
// written), as a debugger would see the chip's own.
uint8_t RegisterBlock::inspect(uint32_t offset) {
    Register* r = reg_at(offset);
    if (!r || r->access == Access::WriteOnly) return 0;
    // The computed value is shifted to the wanted byte: offset 0x12 of a 4-byte register at 0x10
    // gives bits 16 to 23.
    return static_cast<uint8_t>(value_of(*r) >> (8 * (offset - r->offset)));
}

bool RegisterBlock::read(uint32_t offset, unsigned size, uint32_t* value, std::string* error) {
    Register* r = find(offset, error);
    if (!r || !check(*r, offset, size, false, error)) return false;
    // Even a narrow read computes the whole register and runs its read effect once, whichever
    // piece was asked for.
    const uint32_t v = full_read(*r);
    *value = (v >> (8 * (offset - r->offset))) & mask_of(size);
    return true;
}

bool RegisterBlock::write(uint32_t offset, unsigned size, uint32_t value, std::string* error) {
    Register* r = find(offset, error);
    if (!r || !check(*r, offset, size, true, error)) return false;
    if (size == r->width) {
        full_write(*r, value, mask_of(size));
        return true;
    }
    const unsigned shift = 8 * (offset - r->offset);
    const uint32_t m = mask_of(size) << shift;
    // The piece is merged into the stored value, not into what `on_read` would return. Writing
    // byte 0xAB at offset 1 of the register gives shift 8 and mask 0xFF00, so 0xAB00 replaces that
    // byte only.
    full_write(*r, (r->value & ~m) | ((value << shift) & m), m);
    return true;
}

bool RegisterBlock::write_bit(uint32_t offset, unsigned bit, bool value, std::string* error) {
    Register* r = find(offset, error);
    if (!r) return false;
    if (r->access == Access::Unimplemented || r->access == Access::ReadOnly) {
        // Called just for its message: passing the register's own offset and width leaves the
        // access type as the reason for refusal.
        check(*r, r->offset, r->width, true, error);
        return false;
    }
    const uint32_t m = 1u << (bit + 8 * (offset - r->offset));
    // The mask limits the write to one bit, so set write-1-to-clear flags elsewhere in the merged
    // value are not cleared in the register.
    full_write(*r, value ? (r->value | m) : (r->value & ~m), m);
    return true;
}

bool RegisterBlock::read_bit(uint32_t offset, unsigned bit, bool* value, std::string* error) {
    Register* r = find(offset, error);
    // Checked as a whole-register read, so a bit can be read without `pieces()`; the read effect
    // still applies to the whole register.
    if (!r || !check(*r, r->offset, r->width, false, error)) return false;
    *value = (full_read(*r) >> (bit + 8 * (offset - r->offset))) & 1;
    return true;
}

void RegisterBlock::reset() {
    // Values are assigned directly, so no write handler runs and no notice is raised;
    // `reset_state` comes after and already sees the reset values.
    for (Register& r : regs_) r.value = r.reset;
    reset_state();
}

}  // namespace sim
