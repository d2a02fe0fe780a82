// A few Thumb instructions as halfwords, for tests that build small
// programs from parts: labels resolved when the program is placed, word
// literals pooled after the code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

// Assembles a short Thumb program for a fixed load address. Each instruction method appends one
// encoded halfword, while branches and literal loads append zero placeholders and record what has
// to be filled in. bytes() then works on a copy of the code, resolves the recorded branches and
// places the literals behind it, so a branch may name a label defined later. Operands are ORed
// into the encodings unchecked, so callers must keep registers and immediates within their fields.
class ThumbAsm {
public:
    explicit ThumbAsm(uint32_t base) : base_(base) {}

    uint32_t here() const { return base_ + 2 * static_cast<uint32_t>(code_.size()); }
    // Binds the name to the next halfword to be emitted; defining it again moves it, for earlier
    // branches too.
    void label(const std::string& name) { labels_[name] = here(); }
    uint32_t address(const std::string& name) const { return labels_.at(name); }
    uint32_t base() const { return base_; }

    void raw(uint16_t hw) { code_.push_back(hw); }
    void movs(unsigned rd, unsigned imm8) { raw(0x2000 | rd << 8 | imm8); }
    void movs_r(unsigned rd, unsigned rm) { raw(rm << 3 | rd); }  // LSLS #0: sets N and Z only
    void lsls(unsigned rd, unsigned rm, unsigned n) { raw(n << 6 | rm << 3 | rd); }
    void adds(unsigned rdn, unsigned imm8) { raw(0x3000 | rdn << 8 | imm8); }
    void subs(unsigned rdn, unsigned imm8) { raw(0x3800 | rdn << 8 | imm8); }
    void cmp(unsigned rn, unsigned imm8) { raw(0x2800 | rn << 8 | imm8); }
    void cmp_r(unsigned rn, unsigned rm) { raw(0x4280 | rm << 3 | rn); }
    // The field holds off / 4, so the offset must be a multiple of 4 from 0 to 124; a remainder
    // would be dropped.
    void str(unsigned rt, unsigned rn, unsigned off) { raw(0x6000 | (off / 4) << 6 | rn << 3 | rt); }
    void strh(unsigned rt, unsigned rn, unsigned off) { raw(0x8000 | (off / 2) << 6 | rn << 3 | rt); }
    void strb(unsigned rt, unsigned rn, unsigned off) { raw(0x7000 | off << 6 | rn << 3 | rt); }
    void ldr(unsigned rt, unsigned rn, unsigned off) { raw(0x6800 | (off / 4) << 6 | rn << 3 | rt); }
    void ldrh_r(unsigned rt, unsigned rn, unsigned rm) { raw(0x5A00 | rm << 6 | rn << 3 | rt); }
    void str_r(unsigned rt, unsigned rn, unsigned rm) { raw(0x5000 | rm << 6 | rn << 3 | rt); }
    void str_sp(unsigned rt, unsigned off) { raw(0x9000 | rt << 8 | off / 4); }
    void ldr_sp(unsigned rt, unsigned off) { raw(0x9800 | rt << 8 | off / 4); }
    void add_sp(unsigned imm) { raw(0xB000 | imm / 4); }
    void sub_sp(unsigned imm) { raw(0xB080 | imm / 4); }
    // Bit 3 of rd goes to bit 7, apart from its low three bits: rd = 8, rm = 0 gives 0x4680.
    void mov_hi(unsigned rd, unsigned rm) { raw(0x4600 | (rd >> 3) << 7 | rm << 3 | (rd & 7)); }
    void push_lr() { raw(0xB500); }
    void pop_pc() { raw(0xBD00); }
    void bx_lr() { raw(0x4770); }
    // Conditional and plain branches, BL, and literal loads to a label or
    // value resolved in place().
    void b(unsigned cond, const std::string& to) { fix(Fix::Cond, to, cond); }
    void b(const std::string& to) { fix(Fix::Uncond, to, 0); }
    void bl(const std::string& to) {
        fix(Fix::Bl, to, 0);
        // BL takes two halfwords; reserving the second now keeps later label addresses right.
        raw(0);
    }
    // Each call gets its own pool word, even for a repeated value.
    void ldr_lit(unsigned rt, uint32_t value) {
        literals_.push_back({static_cast<uint32_t>(code_.size()), rt, value});
        raw(0);
    }

    // The program with its literal pool, as bytes at base().
    std::vector<uint8_t> bytes() const;

private:
    struct Fix {
        enum Kind { Cond, Uncond, Bl } kind;
        size_t at;
        std::string to;
        unsigned cond;
    };
    struct Literal {
        uint32_t at;
        unsigned rt;
        uint32_t value;
    };
    void fix(Fix::Kind k, const std::string& to, unsigned cond) {
        // The index must be taken before the placeholder is appended, so that it names the branch
        // itself.
        fixes_.push_back({k, code_.size(), to, cond});
        raw(0);
    }

    uint32_t base_;
    std::vector<uint16_t> code_;
    std::map<std::string, uint32_t> labels_;
    std::vector<Fix> fixes_;
    std::vector<Literal> literals_;
};

inline std::vector<uint8_t> ThumbAsm::bytes() const {
    std::vector<uint16_t> hw = code_;
    for (const Fix& f : fixes_) {
        const uint32_t pc = base_ + 2 * static_cast<uint32_t>(f.at);
        // Offsets count from the branch address plus 4. With base 0, a branch at index 2 back to
        // address 0 gives -8, stored as 0xFC in the conditional form. An undefined label makes
        // at() throw.
        const int32_t off = static_cast<int32_t>(labels_.at(f.to) - (pc + 4));
        if (f.kind == Fix::Cond) {
            hw[f.at] = static_cast<uint16_t>(0xD000 | f.cond << 8 | ((off >> 1) & 0xFF));
        } else if (f.kind == Fix::Uncond) {
            hw[f.at] = static_cast<uint16_t>(0xE000 | ((off >> 1) & 0x7FF));
        } else {
            const uint32_t s = off < 0, i1 = (off >> 23) & 1, i2 = (off >> 22) & 1;
            // BL stores J1 and J2 as the inverted offset bits XOR the sign, so both are 1 for any
            // offset within 4 MiB either way.
            const uint32_t j1 = (!i1) ^ s, j2 = (!i2) ^ s;
            hw[f.at] = static_cast<uint16_t>(0xF000 | s << 10 | ((off >> 12) & 0x3FF));
            hw[f.at + 1] = static_cast<uint16_t>(0xD000 | j1 << 13 | j2 << 11 | ((off >> 1) & 0x7FF));
        }
    }
    // The pool: word-aligned after the code.
    size_t pool = hw.size() + (hw.size() & 1);
    // Zero fill also supplies the padding halfword when the code length is odd.
    std::vector<uint8_t> out(2 * pool + 4 * literals_.size(), 0);
    for (size_t i = 0; i < literals_.size(); ++i) {
        const Literal& l = literals_[i];
        const uint32_t at = base_ + 2 * static_cast<uint32_t>(pool) + 4 * static_cast<uint32_t>(i);
        // The load rounds its PC down to a word: with base 0, a load at index 1 in three halfwords
        // of code has PC 4 and its literal at 8, so the field is 1.
        const uint32_t pc = (base_ + 2 * l.at + 4) & ~3u;
        hw[l.at] = static_cast<uint16_t>(0x4800 | l.rt << 8 | (at - pc) / 4);
        for (int k = 0; k < 4; ++k) out[2 * pool + 4 * i + k] = static_cast<uint8_t>(l.value >> (8 * k));
    }
    for (size_t i = 0; i < hw.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(hw[i]);
        out[2 * i + 1] = static_cast<uint8_t>(hw[i] >> 8);
    }
    return out;
}

}  // namespace test
