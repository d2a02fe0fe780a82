#include "bus/register_block.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}
uint32_t mask_of(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1); }
}  // namespace

Register* RegisterBlock::reg(const char* name) {
    for (Register& r : regs_)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

Register* RegisterBlock::reg_at(uint32_t offset) {
    for (Register& r : regs_)
        if (offset >= r.offset && offset < r.offset + r.width) return &r;
    return nullptr;
}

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
    const bool piece = r.narrow && size < r.width && (offset % size) == 0 && offset + size <= r.offset + r.width;
    if (!exact && !piece) {
        *error = std::to_string(size * 8) + "-bit access at offset " + hex(offset - r.offset) + " of " +
                 std::to_string(r.width * 8) + "-bit " + where();
        return false;
    }
    return true;
}

uint32_t RegisterBlock::full_read(Register& r) { return r.on_read ? r.on_read(r.value) : r.value; }

void RegisterBlock::full_write(Register& r, uint32_t value) {
    const uint32_t old = r.value;
    r.value = ((old & ~r.writable) | (value & r.writable)) & mask_of(r.width);
    if (r.on_write) r.on_write(value & mask_of(r.width), old);
}

bool RegisterBlock::peek(uint32_t offset, unsigned size, uint32_t* value) {
    Register* r = reg_at(offset);
    if (!r || !r->stable || offset != r->offset || size != r->width || r->access == Access::Unimplemented ||
        r->access == Access::WriteOnly)
        return false;
    *value = full_read(*r) & mask_of(r->width);
    return true;
}

bool RegisterBlock::read(uint32_t offset, unsigned size, uint32_t* value, std::string* error) {
    Register* r = find(offset, error);
    if (!r || !check(*r, offset, size, false, error)) return false;
    const uint32_t v = full_read(*r);
    *value = (v >> (8 * (offset - r->offset))) & mask_of(size);
    return true;
}

bool RegisterBlock::write(uint32_t offset, unsigned size, uint32_t value, std::string* error) {
    Register* r = find(offset, error);
    if (!r || !check(*r, offset, size, true, error)) return false;
    if (size == r->width) {
        full_write(*r, value);
        return true;
    }
    const unsigned shift = 8 * (offset - r->offset);
    const uint32_t m = mask_of(size) << shift;
    full_write(*r, (r->value & ~m) | ((value << shift) & m));
    return true;
}

bool RegisterBlock::write_bit(uint32_t offset, unsigned bit, bool value, std::string* error) {
    Register* r = find(offset, error);
    if (!r) return false;
    if (r->access == Access::Unimplemented || r->access == Access::ReadOnly) {
        check(*r, r->offset, r->width, true, error);
        return false;
    }
    const uint32_t m = 1u << (bit + 8 * (offset - r->offset));
    full_write(*r, value ? (r->value | m) : (r->value & ~m));
    return true;
}

bool RegisterBlock::read_bit(uint32_t offset, unsigned bit, bool* value, std::string* error) {
    Register* r = find(offset, error);
    if (!r || !check(*r, r->offset, r->width, false, error)) return false;
    *value = (full_read(*r) >> (bit + 8 * (offset - r->offset))) & 1;
    return true;
}

void RegisterBlock::reset() {
    for (Register& r : regs_) r.value = r.reset;
    reset_state();
}

}  // namespace sim
