// ARMv6-M (Cortex-M0+) interpreter.
//
// Structure
// - Memory: every mapping is a Region. Plain regions own a host byte array.
//   Data accesses first try two one-region windows (the last region read
//   and written: one subtract and compare), then a two-level page table
//   with 1 KiB pages; a page that is not covered by exactly one plain region
//   (I/O windows, partial or overlapping mappings, holes) has null pointers
//   and goes to the slow path, which searches the regions exactly and calls
//   I/O handlers with the exact width.
// - Decode cache: each plain region that code is fetched from gets a flat
//   array of decode slots, one per half-word. A slot holds the address of
//   its handler, pre-extracted register fields, a pre-computed
//   immediate/target and the cycle count from thumb_timing. Any write to the
//   region (CPU store or host write_memory) resets the slots it touches, and
//   the slot just before (a 32-bit instruction may start there), to "decode".
// - Dispatch: one function with computed gotos; each handler ends by
//   comparing the cycle count with the run limit and jumping to the next
//   slot's handler (see execute()).
//
// Flags: N and Z live in one signed 64-bit value `nz_` (N = nz_ < 0, Z = its
// low 32 bits are zero), so the common "flags from the result" is a single
// sign extension. C and V are computed when read: an add or subtract that
// sets them only records its operands (fa_, fb_, with fk_ telling which);
// everything else stores them as 0/1 in cf_/vf_.
#include "core/core_engine.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/m0_timing.h"

namespace sim {

namespace {

// Every handler of the dispatch loop; the enum and the label table are both
// generated from this list so they cannot drift apart.
#define CORE_OPS(X)                                                                               \
    X(DECODE)                                                                                     \
    X(REFETCH)                                                                                    \
    X(UNDEF)                                                                                      \
    X(BKPT)                                                                                       \
    X(SVC)                                                                                        \
    X(BPSTOP) X(NOP) X(SELFLOOP) X(SELFLOOP_COND) X(LSL_I) X(LSR_I) X(ASR_I) X(MOVS_R) X(ADDS_R)  \
        X(SUBS_R) X(ADDS_I) X(SUBS_I) X(MOVS_I) X(CMP_I) X(AND) X(EOR) X(LSL_R) X(LSR_R) X(ASR_R) \
            X(ADC) X(SBC) X(ROR) X(TST) X(RSB) X(CMP_R) X(CMN) X(ORR) X(MUL) X(BIC) X(MVN)        \
                X(ADD_HI) X(ADD_PC) X(CMP_HI) X(MOV_HI) X(MOV_PC) X(BX) X(BLX) X(LDR_LIT)         \
                    X(LDR_LIT_LOCAL) X(STR_R) X(STRH_R) X(STRB_R) X(LDRSB_R) X(LDR_R) X(LDRH_R)   \
                        X(LDRB_R) X(LDRSH_R) X(STR_I) X(LDR_I) X(STRB_I) X(LDRB_I) X(STRH_I)      \
                            X(LDRH_I) X(LDR_SP) X(STR_SP) X(MOV_CONST) X(ADD_SPI) X(ADD_SP)       \
                                X(SXTH) X(SXTB) X(UXTH) X(UXTB) X(REV) X(REV16) X(REVSH) X(PUSH)  \
                                    X(POP) X(CPS) X(STM) X(LDM) X(BCOND) X(CMP_I_BCOND)           \
                                        X(CMP_R_BCOND) X(B) X(BL) X(MSR) X(MRS) X(B_LOCAL)        \
                                            X(BL_LOCAL)

// The conditions of B<cond>, in encoding order. Conditional branches get
// one handler per condition (and so do the compare-and-branch pairs), with
// the test inline instead of a switch on the condition.
#define CORE_CONDS(X) \
    X(EQ) X(NE) X(CS) X(CC) X(MI) X(PL) X(VS) X(VC) X(HI) X(LS) X(GE) X(LT) X(GT) X(LE)

enum Op : uint16_t {
#define CORE_ENUM(name) OP_##name,
#define CORE_ENUM_B(c) OP_B##c,
#define CORE_ENUM_CI(c) OP_CMPI_B##c,
#define CORE_ENUM_CR(c) OP_CMPR_B##c,
#define CORE_ENUM_LB(c) OP_LB##c,
#define CORE_ENUM_LCI(c) OP_LCMPI_B##c,
#define CORE_ENUM_LCR(c) OP_LCMPR_B##c,
    CORE_OPS(CORE_ENUM) CORE_CONDS(CORE_ENUM_B) CORE_CONDS(CORE_ENUM_CI) CORE_CONDS(CORE_ENUM_CR)
        CORE_CONDS(CORE_ENUM_LB) CORE_CONDS(CORE_ENUM_LCI) CORE_CONDS(CORE_ENUM_LCR)
#undef CORE_ENUM
#undef CORE_ENUM_B
#undef CORE_ENUM_CI
#undef CORE_ENUM_CR
#undef CORE_ENUM_LB
#undef CORE_ENUM_LCI
#undef CORE_ENUM_LCR
            OP_COUNT
};

// What decode() makes of an instruction.
struct Insn {
    uint16_t op;   // handler
    uint8_t a;     // Rd / Rt / Rdn / condition / SYSm
    uint8_t b;     // Rn
    uint8_t c;     // Rm
    uint8_t cyc;   // cycles from thumb_timing
    uint32_t imm;  // immediate, absolute address or branch target
};

// A decode-cache slot: the same, with the handler as the address the
// dispatch jumps to.
struct Slot {
    const void* label;
    uint32_t imm;
    uint8_t a, b, c, cyc;
};
static_assert(sizeof(Slot) == 16, "decode slots are 16 bytes");

constexpr uint32_t kPageBits = 10;
constexpr uint32_t kPageSize = 1u << kPageBits;
constexpr uint32_t kPageMask = kPageSize - 1;
constexpr uint32_t kL2Bits = 20 - kPageBits;
constexpr uint32_t kL2Size = 1u << kL2Bits;

struct Region;

struct Page {
    uint8_t* rd = nullptr;    // host address of the page, when plain and whole
    uint8_t* wr = nullptr;    // same, when also writable by the CPU
    Slot* code = nullptr;     // decode slots of the page, when code was fetched from it
    Region* alone = nullptr;  // its region, when nothing else overlaps that region
};

// A plain region that no other mapping overlaps, as seen by the data
// accesses: a hit is one subtract and one compare away from the host byte.
// The read window and the write window follow the last region read from and
// written to, so stack and data accesses mostly never touch the page table.
//
// `words` serves the word accesses (LDR/STR): it counts the aligned words
// of the window, so rotating the offset right by two and comparing with it
// tests alignment and bounds at once. It is 0 (every word access takes the
// checked path) when the base is not word-aligned, and in the write window
// also when the region holds decoded code, so a word store through the fast
// path never has slots to reset.
struct Window {
    uint32_t base = 0;
    uint32_t size = 0;   // 0: empty
    uint64_t words = 0;  // 64 bits: compared with the zero-extended word number
    uint8_t* mem = nullptr;
    Slot* code = nullptr;  // decode slots at `base`, to invalidate on writes
};

struct Region {
    uint32_t base = 0;
    uint32_t size = 0;
    bool writable = false;
    bool alone = false;  // plain, and no other mapping overlaps it
    IoHandler* io = nullptr;
    std::unique_ptr<uint8_t[]> mem;
    // size/2 slots, a guard slot in front (invalidating "the slot before"
    // never needs a bounds check) and two behind that send a fetch running
    // off the end back to the region lookup. code_slots() is the first real
    // slot.
    std::unique_ptr<Slot[]> code;
    Slot* code_slots() const { return code ? code.get() + 1 : nullptr; }
    bool contains(uint32_t addr, uint32_t n) const {
        return addr - base < size && n <= size - (addr - base);
    }
};

inline uint32_t ld32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t ld16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void st32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void st16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

inline bool cond_holds(unsigned cond, int64_t nz, uint32_t cf, uint32_t vf) {
    const bool n = nz < 0, z = static_cast<uint32_t>(nz) == 0, c = cf != 0, v = vf != 0;
    switch (cond) {
        case 0x0:
            return z;
        case 0x1:
            return !z;
        case 0x2:
            return c;
        case 0x3:
            return !c;
        case 0x4:
            return n;
        case 0x5:
            return !n;
        case 0x6:
            return v;
        case 0x7:
            return !v;
        case 0x8:
            return c && !z;
        case 0x9:
            return !c || z;
        case 0xA:
            return n == v;
        case 0xB:
            return n != v;
        case 0xC:
            return !z && n == v;
        case 0xD:
            return z || n != v;
        default:
            return true;
    }
}

inline bool is_32bit(uint16_t hw1) {
    return (hw1 >> 11) >= 0x1D;
}

// Decodes one instruction at `addr`. For a 32-bit encoding `hw2` is its
// second half-word (ignored otherwise).
void decode(uint32_t addr, uint16_t hw, uint16_t hw2, Insn* out) {
    Insn d{};
    d.cyc = thumb_timing(addr, hw, hw2).cycles;
    const uint32_t pc4 = addr + 4;
    const uint8_t lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, r8 = (hw >> 8) & 7;
    auto op = [&](Op o, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0, uint32_t imm = 0) {
        d.op = o;
        d.a = a;
        d.b = b;
        d.c = c;
        d.imm = imm;
    };

    switch (hw >> 11) {
        case 0x00: {  // LSLS #imm; #0 is MOVS Rd, Rm (C unchanged)
            const unsigned sh = (hw >> 6) & 31;
            if (sh)
                op(OP_LSL_I, lo0, lo3, 0, sh);
            else
                op(OP_MOVS_R, lo0, lo3);
            break;
        }
        case 0x01:
            op(OP_LSR_I, lo0, lo3, 0, ((hw >> 6) & 31) ? ((hw >> 6) & 31) : 32);
            break;
        case 0x02:
            op(OP_ASR_I, lo0, lo3, 0, ((hw >> 6) & 31) ? ((hw >> 6) & 31) : 32);
            break;
        case 0x03:
            switch ((hw >> 9) & 3) {
                case 0:
                    op(OP_ADDS_R, lo0, lo3, lo6);
                    break;
                case 1:
                    op(OP_SUBS_R, lo0, lo3, lo6);
                    break;
                case 2:
                    op(OP_ADDS_I, lo0, lo3, 0, lo6);
                    break;
                default:
                    op(OP_SUBS_I, lo0, lo3, 0, lo6);
                    break;
            }
            break;
        case 0x04:
            op(OP_MOVS_I, r8, 0, 0, hw & 0xFF);
            break;
        case 0x05:
            op(OP_CMP_I, 0, r8, 0, hw & 0xFF);
            break;
        case 0x06:
            op(OP_ADDS_I, r8, r8, 0, hw & 0xFF);
            break;
        case 0x07:
            op(OP_SUBS_I, r8, r8, 0, hw & 0xFF);
            break;
        case 0x08:
            if ((hw & 0xFC00) == 0x4000) {
                static const Op kDp[16] = {OP_AND, OP_EOR, OP_LSL_R, OP_LSR_R, OP_ASR_R, OP_ADC,
                                           OP_SBC, OP_ROR, OP_TST,   OP_RSB,   OP_CMP_R, OP_CMN,
                                           OP_ORR, OP_MUL, OP_BIC,   OP_MVN};
                op(kDp[(hw >> 6) & 15], lo0, lo0, lo3);
            } else {
                const uint8_t rm = (hw >> 3) & 15;
                const uint8_t rdn = (hw & 7) | ((hw >> 4) & 8);
                switch ((hw >> 8) & 3) {
                    case 0:
                        op(rdn == 15 ? OP_ADD_PC : OP_ADD_HI, rdn, rdn, rm);
                        break;
                    case 1:
                        op(OP_CMP_HI, 0, rdn, rm);
                        break;
                    case 2:
                        op(rdn == 15 ? OP_MOV_PC : OP_MOV_HI, rdn, 0, rm);
                        break;
                    default:
                        // Bits 2:0 should be zero; with any of them set the
                        // encoding is treated as undefined.
                        if (hw & 7)
                            op(OP_UNDEF);
                        else
                            op((hw & 0x80) ? OP_BLX : OP_BX, 0, 0, rm);
                        break;
                }
            }
            break;
        case 0x09:
            op(OP_LDR_LIT, r8, 0, 0, (pc4 & ~3u) + (hw & 0xFF) * 4);
            break;
        case 0x0A:
        case 0x0B: {
            static const Op kLs[8] = {OP_STR_R, OP_STRH_R, OP_STRB_R, OP_LDRSB_R,
                                      OP_LDR_R, OP_LDRH_R, OP_LDRB_R, OP_LDRSH_R};
            op(kLs[(hw >> 9) & 7], lo0, lo3, lo6);
            break;
        }
        case 0x0C:
            op(OP_STR_I, lo0, lo3, 0, ((hw >> 6) & 31) * 4);
            break;
        case 0x0D:
            op(OP_LDR_I, lo0, lo3, 0, ((hw >> 6) & 31) * 4);
            break;
        case 0x0E:
            op(OP_STRB_I, lo0, lo3, 0, (hw >> 6) & 31);
            break;
        case 0x0F:
            op(OP_LDRB_I, lo0, lo3, 0, (hw >> 6) & 31);
            break;
        case 0x10:
            op(OP_STRH_I, lo0, lo3, 0, ((hw >> 6) & 31) * 2);
            break;
        case 0x11:
            op(OP_LDRH_I, lo0, lo3, 0, ((hw >> 6) & 31) * 2);
            break;
        case 0x12:
            op(OP_STR_SP, r8, 13, 0, (hw & 0xFF) * 4);
            break;
        case 0x13:
            op(OP_LDR_SP, r8, 13, 0, (hw & 0xFF) * 4);
            break;
        case 0x14:
            op(OP_MOV_CONST, r8, 0, 0, (pc4 & ~3u) + (hw & 0xFF) * 4);
            break;  // ADR
        case 0x15:
            op(OP_ADD_SPI, r8, 13, 0, (hw & 0xFF) * 4);
            break;
        case 0x16:
        case 0x17:
            switch ((hw >> 8) & 15) {
                case 0x0: {
                    const uint32_t imm = (hw & 0x7F) * 4;
                    op(OP_ADD_SP, 13, 13, 0, (hw & 0x80) ? 0u - imm : imm);
                    break;
                }
                case 0x2: {
                    static const Op kExt[4] = {OP_SXTH, OP_SXTB, OP_UXTH, OP_UXTB};
                    op(kExt[(hw >> 6) & 3], lo0, 0, lo3);
                    break;
                }
                case 0x4:
                case 0x5:
                    // An empty list is unpredictable; we treat it as undefined.
                    if (hw & 0x1FF)
                        op(OP_PUSH, 0, 13, 0, hw & 0x1FF);
                    else
                        op(OP_UNDEF);
                    break;
                case 0x6:
                    // CPSIE/CPSID i is 1011 0110 011m 0010. Bit 1 (I) selects
                    // PRIMASK; bit 0 (F, FAULTMASK on ARMv7-M) has nothing to
                    // act on here; bits 3:2 set make the encoding undefined.
                    // 1011 0110 010x (SETEND on other profiles) is undefined.
                    if ((hw & 0xFFEC) == 0xB660)
                        op(OP_CPS, (hw >> 4) & 1, (hw >> 1) & 1);
                    else
                        op(OP_UNDEF);
                    break;
                case 0xA:
                    switch ((hw >> 6) & 3) {
                        case 0:
                            op(OP_REV, lo0, 0, lo3);
                            break;
                        case 1:
                            op(OP_REV16, lo0, 0, lo3);
                            break;
                        case 3:
                            op(OP_REVSH, lo0, 0, lo3);
                            break;
                        default:
                            op(OP_UNDEF);
                            break;
                    }
                    break;
                case 0xC:
                case 0xD:
                    if (hw & 0x1FF)
                        op(OP_POP, 0, 13, 0, hw & 0x1FF);
                    else
                        op(OP_UNDEF);
                    break;
                case 0xE:
                    op(OP_BKPT, 0, 0, 0, hw & 0xFF);
                    break;
                case 0xF:
                    // Hints (NOP, YIELD, WFE, WFI, SEV and the unallocated
                    // ones) execute as NOP here. A non-zero low nibble is the
                    // ARMv7-M IT instruction: undefined on ARMv6-M.
                    if (hw & 0xF)
                        op(OP_UNDEF);
                    else
                        op(OP_NOP, 0, 0, 0, 1);
                    break;
                default:
                    op(OP_UNDEF);
                    break;  // CBZ/CBNZ space etc.: ARMv7-M only
            }
            break;
        case 0x18:
            if (hw & 0xFF)
                op(OP_STM, 0, r8, 0, hw & 0xFF);
            else
                op(OP_UNDEF);
            break;
        case 0x19:
            if (hw & 0xFF)
                op(OP_LDM, 0, r8, 0, hw & 0xFF);
            else
                op(OP_UNDEF);
            break;
        case 0x1A:
        case 0x1B: {
            const unsigned cond = (hw >> 8) & 15;
            if (cond == 0xE) {
                op(OP_UNDEF);  // UDF
            } else if (cond == 0xF) {
                op(OP_SVC, 0, 0, 0, hw & 0xFF);
            } else {
                const uint32_t target =
                    pc4 + static_cast<uint32_t>(static_cast<int8_t>(hw & 0xFF) * 2);
                op(target == addr ? OP_SELFLOOP_COND : OP_BCOND, cond, 0, 0, target);
            }
            break;
        }
        case 0x1C: {
            int32_t off = (hw & 0x7FF) << 1;
            if (off & 0x800) off -= 0x1000;
            const uint32_t target = pc4 + static_cast<uint32_t>(off);
            op(target == addr ? OP_SELFLOOP : OP_B, 0xE, 0, 0, target);
            break;
        }
        case 0x1D:
            op(OP_UNDEF);
            break;  // 32-bit encodings 11101: none on ARMv6-M
        default: {  // 11110 / 11111: 32-bit
            if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {  // BL
                const uint32_t s = (hw >> 10) & 1;
                const uint32_t i1 = ((hw2 >> 13) & 1) ^ s ^ 1;
                const uint32_t i2 = ((hw2 >> 11) & 1) ^ s ^ 1;
                uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FFu) << 12) |
                               ((hw2 & 0x7FFu) << 1);
                if (s) off |= 0xFE000000u;
                op(OP_BL, 0, 0, 0, pc4 + off);
            } else if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000) {
                // Branch and miscellaneous control. Encodings whose should-be
                // bits do not match, or that name a special register ARMv6-M
                // does not have, are unpredictable; they are treated as
                // undefined so that broken code faults where it goes wrong.
                auto sysm_ok = [](unsigned sysm) {
                    return sysm <= 3 || (sysm >= 5 && sysm <= 9) || sysm == 16 || sysm == 20;
                };
                const unsigned sysm = hw2 & 0xFF;
                if ((hw & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && sysm_ok(sysm)) {  // MSR
                    const uint8_t rn = hw & 15;
                    if (rn == 13 || rn == 15)
                        op(OP_UNDEF);
                    else
                        op(OP_MSR, static_cast<uint8_t>(sysm), rn);
                } else if (hw == 0xF3EF && (hw2 & 0xF000) == 0x8000 && sysm_ok(sysm)) {  // MRS
                    const uint8_t rd = (hw2 >> 8) & 15;
                    if (rd == 13 || rd == 15)
                        op(OP_UNDEF);
                    else
                        op(OP_MRS, static_cast<uint8_t>(sysm), rd);
                } else if (hw == 0xF3BF && (hw2 & 0xFF00) == 0x8F00 && ((hw2 >> 4) & 15) >= 4 &&
                           ((hw2 >> 4) & 15) <= 6) {  // DSB, DMB, ISB (any option)
                    op(OP_NOP, 0, 0, 0, 2);
                } else {
                    op(OP_UNDEF);
                }
            } else {
                op(OP_UNDEF);
            }
            break;
        }
    }
    *out = d;
}

class CoreEngine final : public Engine {
public:
    CoreEngine() {
        empty_l2_.reset(new Page[kL2Size]);
        for (auto& p : l1_) p = empty_l2_.get();
        execute(true);  // fetches the handler table
    }

    const char* name() const override { return "core"; }

    // --- memory -----------------------------------------------------------
    void map_memory(uint32_t base, uint32_t size, bool writable) override {
        auto r = std::make_unique<Region>();
        r->base = base;
        r->size = size;
        r->writable = writable;
        r->mem.reset(new uint8_t[size]());
        regions_.push_back(std::move(r));
        rebuild_pages();
    }

    void map_io(uint32_t base, uint32_t size, IoHandler* handler) override {
        auto r = std::make_unique<Region>();
        r->base = base;
        r->size = size;
        r->io = handler;
        regions_.push_back(std::move(r));
        rebuild_pages();
    }

    bool write_memory(uint32_t addr, const void* data, size_t n) override {
        if (!host_span_ok(addr, n)) return false;
        const uint8_t* src = static_cast<const uint8_t*>(data);
        while (n) {
            Region* r = find_plain(addr, 1);
            const size_t chunk = std::min<size_t>(n, r->size - (addr - r->base));
            std::memcpy(r->mem.get() + (addr - r->base), src, chunk);
            invalidate(r, addr, static_cast<uint32_t>(chunk));
            addr += static_cast<uint32_t>(chunk);
            src += chunk;
            n -= chunk;
        }
        return true;
    }

    bool read_memory(uint32_t addr, void* data, size_t n) override {
        if (!host_span_ok(addr, n)) return false;
        uint8_t* dst = static_cast<uint8_t*>(data);
        while (n) {
            Region* r = find_plain(addr, 1);
            const size_t chunk = std::min<size_t>(n, r->size - (addr - r->base));
            std::memcpy(dst, r->mem.get() + (addr - r->base), chunk);
            addr += static_cast<uint32_t>(chunk);
            dst += chunk;
            n -= chunk;
        }
        return true;
    }

    // --- registers --------------------------------------------------------
    uint32_t reg(Reg r) override {
        const int i = static_cast<int>(r);
        if (i <= static_cast<int>(Reg::LR)) return r_[i];
        switch (r) {
            case Reg::PC:
                return pc_;
            case Reg::XPSR:
                return xpsr(true);
            case Reg::MSP:
                return psp_active() ? other_sp_ : r_[13];
            case Reg::PSP:
                return psp_active() ? r_[13] : other_sp_;
            case Reg::PRIMASK:
                return primask_;
            case Reg::CONTROL:
                return control_;
            default:
                return 0;
        }
    }

    void set_reg(Reg r, uint32_t v) override {
        const int i = static_cast<int>(r);
        if (i <= static_cast<int>(Reg::LR)) {
            r_[i] = v;
            return;
        }
        switch (r) {
            case Reg::PC:
                // Bit 0 is the Thumb bit of an interworking address; the core
                // only runs Thumb code, so a host PC write just drops it. A PC
                // write is also how the host restarts a locked-up core.
                pc_ = v & ~1u;
                locked_ = false;
                break;
            case Reg::XPSR:
                set_apsr(v);
                set_mode(v & 0x1FF, control_);
                break;
            case Reg::MSP:
                if (psp_active())
                    other_sp_ = v;
                else
                    r_[13] = v;
                break;
            case Reg::PSP:
                if (psp_active())
                    r_[13] = v;
                else
                    other_sp_ = v;
                break;
            case Reg::PRIMASK:
                primask_ = v & 1;
                break;
            case Reg::CONTROL:
                set_mode(ipsr_, v & 3);
                break;
            default:
                break;
        }
    }

    void set_vtor(uint32_t base) override { vtor_ = base; }
    uint32_t vtor() const override { return vtor_; }

    // --- running ----------------------------------------------------------
    RunResult run(uint64_t deadline) override {
        RunResult res;
        if (locked_) {
            res.reason = StopReason::Lockup;
            res.pc = lock_pc_;
            res.message = "core is locked up";
            return res;
        }
        stop_requested_ = false;
        stop_reason_ = StopReason::Deadline;
        limit_ = deadline;
        execute();
        if (stop_reason_ == StopReason::Deadline && stop_requested_)
            stop_reason_ = StopReason::StopRequested;
        res.reason = stop_reason_;
        res.pc = stop_reason_ == StopReason::Lockup ? lock_pc_ : pc_;
        if (stop_reason_ == StopReason::Lockup) res.message = "fault while in HardFault (lockup)";
        stop_requested_ = false;
        return res;
    }

    // Only ever lowers the deadline (as the interface says, and as the
    // Unicorn engine does).
    void set_deadline(uint64_t deadline) override {
        if (!stop_requested_ && stop_reason_ == StopReason::Deadline)
            limit_ = std::min(limit_, deadline);
    }

    void request_stop() override {
        stop_requested_ = true;
        limit_ = 0;
    }

    void add_breakpoint(uint32_t addr) override {
        addr &= ~1u;
        breakpoints_.insert(addr);
        invalidate_slot(addr);
    }
    void remove_breakpoint(uint32_t addr) override {
        addr &= ~1u;
        breakpoints_.erase(addr);
        invalidate_slot(addr);
    }

    uint64_t cycles() const override { return cycles_; }
    void add_cycles(uint64_t n) override { cycles_ += n; }

    uint32_t access_pc() const override { return access_pc_; }
    uint64_t access_cycle() const override { return access_cycle_; }
    bool exact_access_timing() const override { return true; }

    // --- exceptions -------------------------------------------------------
    void exception_entry(unsigned number, uint32_t return_pc) override {
        if (locked_) return;
        enter_exception(number, return_pc & ~1u, true);
    }
    const std::vector<FaultInfo>& faults() const override { return faults_; }
    void clear_faults() override { faults_.clear(); }

    void flush_code_cache() override {
        for (auto& r : regions_)
            if (r->code)
                for (uint32_t i = 0; i <= r->size / 2; ++i) r->code[i].label = labels_[OP_DECODE];
    }

private:
    // ---------------------------------------------------------------------
    // memory plumbing

    Page& page(uint32_t addr) { return l1_[addr >> 20][(addr >> kPageBits) & (kL2Size - 1)]; }

    Page* l2_for(uint32_t addr) {
        Page*& p = l1_[addr >> 20];
        if (p == empty_l2_.get()) {
            l2_store_.emplace_back(new Page[kL2Size]);
            p = l2_store_.back().get();
        }
        return p;
    }

    // A page is fast when exactly one region touches it, that region is plain
    // memory and it covers the whole page.
    void rebuild_pages() {
        for (auto& l2 : l2_store_)
            for (uint32_t i = 0; i < kL2Size; ++i) l2[i] = Page{};
        rwin_ = Window{};
        wwin_ = Window{};
        for (auto& r : regions_) {
            r->alone = !r->io;
            for (auto& o : regions_)
                if (o.get() != r.get() && uint64_t(o->base) < uint64_t(r->base) + r->size &&
                    uint64_t(o->base) + o->size > r->base)
                    r->alone = false;
        }
        for (auto& r : regions_) {
            if (r->io || r->size == 0) continue;
            const uint64_t first = r->base >> kPageBits;
            const uint64_t last = (uint64_t(r->base) + r->size - 1) >> kPageBits;
            for (uint64_t pg = first; pg <= last; ++pg) {
                const uint32_t pa = static_cast<uint32_t>(pg << kPageBits);
                if (!r->contains(pa, kPageSize)) continue;
                bool alone = true;
                for (auto& o : regions_) {
                    if (o.get() == r.get()) continue;
                    const uint64_t ob = o->base, oe = ob + o->size;
                    if (ob < uint64_t(pa) + kPageSize && oe > pa) alone = false;
                }
                if (!alone) continue;
                Page& p = l2_for(pa)[(pa >> kPageBits) & (kL2Size - 1)];
                p.rd = r->mem.get() + (pa - r->base);
                p.wr = r->writable ? p.rd : nullptr;
                p.code = r->code ? r->code_slots() + (pa - r->base) / 2 : nullptr;
                p.alone = r->alone ? r.get() : nullptr;
            }
        }
    }

    // The last-mapped region that holds [addr, addr+n).
    Region* find_region(uint32_t addr, uint32_t n) {
        for (auto it = regions_.rbegin(); it != regions_.rend(); ++it)
            if ((*it)->contains(addr, n)) return it->get();
        return nullptr;
    }
    Region* find_plain(uint32_t addr, uint32_t n) {
        Region* r = find_region(addr, n);
        return r && !r->io ? r : nullptr;
    }

    bool host_span_ok(uint32_t addr, size_t n) {
        while (n) {
            if (uint64_t(addr) + n > (uint64_t(1) << 32)) return false;
            Region* r = find_plain(addr, 1);
            if (!r) return false;
            const size_t chunk = std::min<size_t>(n, r->size - (addr - r->base));
            addr += static_cast<uint32_t>(chunk);
            n -= chunk;
        }
        return true;
    }

    // Reset the decode slots covering [addr, addr+n) and the one before.
    void invalidate(Region* r, uint32_t addr, uint32_t n) {
        if (!r->code || n == 0) return;
        Slot* slots = r->code_slots();
        const uint32_t first = (addr - r->base) / 2;
        const uint32_t last = (addr - r->base + n - 1) / 2;
        for (int64_t i = int64_t(first) - 1; i <= int64_t(last); ++i)
            slots[i].label = labels_[OP_DECODE];
    }
    void invalidate_slot(uint32_t addr) {
        if (Region* r = find_plain(addr, 2)) invalidate(r, addr, 2);
    }

    void ensure_code_cache(Region* r) {
        if (r->code) return;
        const uint32_t n = r->size / 2 + 3;
        r->code.reset(new Slot[n]());
        for (uint32_t i = 0; i < n; ++i) r->code[i].label = labels_[OP_DECODE];
        r->code[n - 1].label = r->code[n - 2].label = labels_[OP_REFETCH];
        rebuild_pages();
    }

    // The exact path for everything that is not a whole plain page: I/O
    // windows (with the exact width), plain memory at the edge of a
    // mapping, read-only memory and holes.
    FaultKind slow_read(uint32_t addr, unsigned size, uint32_t* v, uint32_t pc, uint64_t cyc) {
        Region* r = find_region(addr, size);
        if (!r) return FaultKind::ReadUnmapped;
        if (r->io) {
            access_pc_ = pc;
            access_cycle_ = cyc;
            uint32_t x = r->io->io_read(addr, size);
            if (size == 1)
                x &= 0xFF;
            else if (size == 2)
                x &= 0xFFFF;
            *v = x;
            return FaultKind::None;
        }
        const uint8_t* p = r->mem.get() + (addr - r->base);
        *v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
        return FaultKind::None;
    }

    FaultKind slow_write(uint32_t addr, unsigned size, uint32_t v, uint32_t pc, uint64_t cyc) {
        Region* r = find_region(addr, size);
        if (!r) return FaultKind::WriteUnmapped;
        if (r->io) {
            access_pc_ = pc;
            access_cycle_ = cyc;
            r->io->io_write(addr, size, size == 4 ? v : size == 2 ? (v & 0xFFFF) : (v & 0xFF));
            return FaultKind::None;
        }
        if (!r->writable) return FaultKind::WriteUnmapped;  // a bus error on the real part
        uint8_t* p = r->mem.get() + (addr - r->base);
        if (size == 4)
            st32(p, v);
        else if (size == 2)
            st16(p, static_cast<uint16_t>(v));
        else
            *p = static_cast<uint8_t>(v);
        invalidate(r, addr, size);
        return FaultKind::None;
    }

    // Word accesses used by exception entry and return (aligned by
    // construction).
    FaultKind read_word(uint32_t addr, uint32_t* v) {
        Page& p = page(addr);
        if (p.rd) {
            *v = ld32(p.rd + (addr & kPageMask));
            return FaultKind::None;
        }
        return slow_read(addr, 4, v, pc_, cycles_);
    }
    FaultKind write_word(uint32_t addr, uint32_t v) {
        Page& p = page(addr);
        if (p.wr) {
            st32(p.wr + (addr & kPageMask), v);
            if (p.code) {
                Slot* s = p.code + ((addr & kPageMask) >> 1);
                s[-1].label = s[0].label = s[1].label = labels_[OP_DECODE];
            }
            return FaultKind::None;
        }
        return slow_write(addr, 4, v, pc_, cycles_);
    }

    void set_window(Window* w, Region* r) {
        w->base = r->base;
        w->size = r->size;
        w->mem = r->mem.get();
        w->code = r->code_slots();
        const bool word_path = (r->base & 3) == 0 && !(w == &wwin_ && w->code);
        w->words = word_path ? r->size / 4 : 0;
    }

    // ---------------------------------------------------------------------
    // system state

    bool psp_active() const { return ipsr_ == 0 && (control_ & 2); }
    bool privileged() const { return ipsr_ != 0 || !(control_ & 1); }

    // Changes IPSR and CONTROL, swapping the banked stack pointer when the
    // selection of MSP/PSP changes.
    void set_mode(uint32_t ipsr, uint32_t control) {
        const bool was_psp = psp_active();
        ipsr_ = ipsr & 0x1FF;
        control_ = control & 3;
        if (was_psp != psp_active()) std::swap(r_[13], other_sp_);
    }

    void set_apsr(uint32_t v) {
        nz_ = static_cast<int64_t>(((v & 0x80000000u) ? 0x8000000000000000ull : 0) |
                                   ((v & 0x40000000u) ? 0 : 1));
        set_cv((v >> 29) & 1, (v >> 28) & 1);
    }
    uint32_t xpsr(bool tbit) const {
        return (nz_ < 0 ? 0x80000000u : 0) | (static_cast<uint32_t>(nz_) == 0 ? 0x40000000u : 0) |
               (flag_c() << 29) | (flag_v() << 28) | (tbit ? 0x01000000u : 0) | ipsr_;
    }

    // C and V (see the top of the file).
    enum : uint8_t { kFlagsStored, kFlagsAdd, kFlagsSub };
    uint32_t flag_c() const {
        if (fk_ == kFlagsAdd) return fa_ + fb_ < fa_;
        if (fk_ == kFlagsSub) return fa_ >= fb_;
        return cf_;
    }
    uint32_t flag_v() const {
        if (fk_ == kFlagsAdd) return (~(fa_ ^ fb_) & (fa_ ^ (fa_ + fb_))) >> 31;
        if (fk_ == kFlagsSub) return ((fa_ ^ fb_) & (fa_ ^ (fa_ - fb_))) >> 31;
        return vf_;
    }
    void set_cv(uint32_t c, uint32_t v) {
        cf_ = c;
        vf_ = v;
        fk_ = kFlagsStored;
    }
    // A shift: C from the shifter, V unchanged.
    void set_c(uint32_t c) {
        if (fk_ != kFlagsStored) vf_ = flag_v();
        cf_ = c;
        fk_ = kFlagsStored;
    }
    void flags_add(uint32_t a, uint32_t b) {
        fa_ = a;
        fb_ = b;
        fk_ = kFlagsAdd;
    }
    void flags_sub(uint32_t a, uint32_t b) {
        fa_ = a;
        fb_ = b;
        fk_ = kFlagsSub;
    }

    void lockup(uint32_t pc) {
        locked_ = true;
        lock_pc_ = pc;
        pc_ = pc;
        stop_reason_ = StopReason::Lockup;
        limit_ = 0;
    }

    // A fault of the instruction at `pc` (or, for a fetch fault, of the
    // fetch at `pc`): record it, then HardFault, or lockup when the fault
    // comes from the HardFault or NMI handler (ARMv6-M has no further
    // escalation). `insn_cycles` are the cycles of the faulting instruction.
    // `tbit` is the EPSR.T value to stack (0 for an INVSTATE fault).
    void raise_fault(FaultKind kind, uint32_t pc, uint32_t addr, unsigned insn_cycles,
                     bool tbit = true) {
        faults_.push_back(FaultInfo{kind, pc, addr, cycles_});
        cycles_ += insn_cycles;
        if (ipsr_ == 3 || ipsr_ == 2) {
            lockup(pc);
            return;
        }
        enter_exception(3, pc, tbit);
    }

    // Exception entry: stack the 8-word frame on the current stack (aligned
    // to 8 bytes, xPSR bit 9 recording the realignment), switch to handler
    // mode on MSP, LR = EXC_RETURN, IPSR = number, PC from the vector table.
    void enter_exception(unsigned number, uint32_t return_pc, bool tbit) {
        cycles_ += kExceptionEntryCycles;
        const uint32_t sp = r_[13] & ~3u;
        const uint32_t realign = (sp >> 2) & 1;
        const uint32_t frame = (sp - 0x20) & ~7u;
        const uint32_t words[8] = {r_[0],  r_[1],  r_[2],     r_[3],
                                   r_[12], r_[14], return_pc, xpsr(tbit) | (realign << 9)};
        for (unsigned i = 0; i < 8; ++i) {
            const FaultKind k = write_word(frame + 4 * i, words[i]);
            if (k != FaultKind::None) {
                // A fault while stacking: escalates to HardFault, and to
                // lockup when it is the HardFault entry that cannot stack.
                faults_.push_back(FaultInfo{k, return_pc, frame + 4 * i, cycles_});
                if (number == 3 || ipsr_ == 3 || ipsr_ == 2) {
                    lockup(return_pc);
                    return;
                }
                enter_exception(3, return_pc, tbit);
                return;
            }
        }
        const uint32_t exc_return = ipsr_ != 0       ? 0xFFFFFFF1u
                                    : (control_ & 2) ? 0xFFFFFFFDu
                                                     : 0xFFFFFFF9u;
        r_[13] = frame;
        set_mode(number, control_ & ~2u);  // handler mode always runs on MSP
        r_[14] = exc_return;

        const uint32_t vaddr = vtor_ + 4 * number;
        uint32_t vec = 0;
        const FaultKind k = read_word(vaddr, &vec);
        if (k != FaultKind::None) {
            faults_.push_back(FaultInfo{k, return_pc, vaddr, cycles_});
            if (number == 3 || number == 2) {
                lockup(return_pc);
                return;
            }
            enter_exception(3, return_pc, tbit);
            return;
        }
        pc_ = vec & ~1u;
        if (!(vec & 1)) {
            // The handler would start in ARM state: its first instruction
            // takes an INVSTATE fault, i.e. HardFault (lockup if this already
            // is the HardFault or NMI handler).
            faults_.push_back(FaultInfo{FaultKind::BadVector, pc_, vaddr, cycles_});
            if (number == 3 || number == 2) {
                lockup(pc_);
                return;
            }
            enter_exception(3, pc_, false);
        }
    }

    static bool valid_exc_return(uint32_t v) {
        const uint32_t low = v & 0xF;
        return (v & 0x0FFFFFF0u) == 0x0FFFFFF0u && (low == 0x1 || low == 0x9 || low == 0xD);
    }

    // Exception return with a valid EXC_RETURN value (checked by the caller)
    // while in handler mode: unstack the frame from the stack EXC_RETURN
    // names and go back to the mode it names.
    void exception_return(uint32_t exc, uint32_t insn_pc) {
        const bool to_psp = (exc & 0xF) == 0xD;
        const uint32_t frame = to_psp ? other_sp_ : r_[13];  // we are in handler mode: r13 is MSP
        uint32_t w[8];
        for (unsigned i = 0; i < 8; ++i) {
            const FaultKind k = read_word(frame + 4 * i, &w[i]);
            if (k != FaultKind::None) {
                raise_fault(k, insn_pc, frame + 4 * i, 0);
                return;
            }
        }
        const uint32_t new_sp = frame + 0x20 + ((w[7] >> 9) & 1) * 4;
        if (to_psp)
            other_sp_ = new_sp;
        else
            r_[13] = new_sp;
        r_[0] = w[0];
        r_[1] = w[1];
        r_[2] = w[2];
        r_[3] = w[3];
        r_[12] = w[4];
        r_[14] = w[5];
        set_apsr(w[7]);
        // IPSR comes back from the frame; the stack selection from EXC_RETURN.
        const uint32_t ipsr = (exc & 0xF) == 0x1 ? (w[7] & 0x1FF) : 0;
        set_mode(ipsr, to_psp ? (control_ | 2) : (control_ & ~2u));
        pc_ = w[6] & ~1u;
        if (!(w[7] & 0x01000000u))
            raise_fault(FaultKind::UndefinedInstruction, pc_, pc_, 0, false);  // INVSTATE
    }

    // BXWritePC: exception return, Thumb check, branch.
    void bx_write_pc(uint32_t target, uint32_t insn_pc) {
        if (ipsr_ != 0 && (target >> 28) == 0xF) {
            exception_return(target, insn_pc);
            return;
        }
        pc_ = target & ~1u;
        if (!(target & 1)) raise_fault(FaultKind::UndefinedInstruction, pc_, pc_, 0, false);
    }

    void msr(unsigned sysm, uint32_t v) {
        if (sysm < 8) {
            if (!(sysm & 4)) set_apsr(v);  // IPSR and EPSR ignore writes
            return;
        }
        if (!privileged()) return;
        switch (sysm) {
            case 8:
                if (psp_active())
                    other_sp_ = v & ~3u;
                else
                    r_[13] = v & ~3u;
                break;
            case 9:
                if (psp_active())
                    r_[13] = v & ~3u;
                else
                    other_sp_ = v & ~3u;
                break;
            case 16:
                primask_ = v & 1;
                break;
            case 20:
                // CONTROL is only writable in thread mode.
                if (ipsr_ == 0) set_mode(ipsr_, v & 3);
                break;
            default:
                break;
        }
    }

    uint32_t mrs(unsigned sysm) {
        if (sysm < 8) {
            uint32_t v = 0;
            // SYSm bit 0 selects IPSR, bit 2 clear selects APSR; EPSR
            // (bit 1) reads as zero.
            if (sysm & 1) v |= ipsr_;
            if (!(sysm & 4)) v |= xpsr(false) & 0xF0000000u;
            return v;
        }
        switch (sysm) {
            case 8:
                return psp_active() ? other_sp_ : r_[13];
            case 9:
                return psp_active() ? r_[13] : other_sp_;
            case 16:
                return primask_;
            case 20:
                return control_;
            default:
                return 0;
        }
    }

    // Runs until the limit; with `init`, only fetches the handler table.
    void execute(bool init = false);

    // ---------------------------------------------------------------------
    uint32_t r_[16] = {};  // r13 is the active stack pointer; r15 unused (pc_)
    uint32_t other_sp_ = 0;
    uint32_t pc_ = 0;
    int64_t nz_ = 1;
    uint32_t cf_ = 0, vf_ = 0;
    uint32_t fa_ = 0, fb_ = 0;
    uint8_t fk_ = kFlagsStored;
    uint32_t ipsr_ = 0;
    uint32_t primask_ = 0;
    uint32_t control_ = 0;
    uint32_t vtor_ = 0;

    uint64_t cycles_ = 0;
    uint64_t limit_ = 0;  // what the dispatch loop compares with: deadline, or 0 to stop
    bool stop_requested_ = false;
    StopReason stop_reason_ = StopReason::Deadline;
    bool locked_ = false;
    uint32_t lock_pc_ = 0;

    uint32_t access_pc_ = 0;
    uint64_t access_cycle_ = 0;

    std::vector<FaultInfo> faults_;
    std::unordered_set<uint32_t> breakpoints_;

    std::vector<std::unique_ptr<Region>> regions_;
    Window rwin_, wwin_;
    const uint8_t* cmem_ = nullptr;  // host bytes of the current code region
    Region* cregion_ = nullptr;      // the current code region (null: uncached code)
    // The current code region as the dispatch sees it: its base, size and
    // slots (empty when the next fetch must look the region up).
    uint32_t cbase_ = 1, csize_ = 0;
    Slot* cache_ = nullptr;
    const void* const* labels_ = nullptr;         // handler addresses, by Op
    std::unordered_map<uint32_t, Slot> bp_real_;  // what a breakpoint slot stands for
    Page* l1_[1u << (32 - 20)];
    std::unique_ptr<Page[]> empty_l2_;
    std::vector<std::unique_ptr<Page[]>> l2_store_;
};

// The dispatch loop.
//
// The position in the code is the slot pointer `e` into the decode slots of
// the current code region (cbase_, csize_, cache_); the PC is derived from
// it only when something needs it (PC-relative operands are resolved at
// decode time). Straight-line handlers step `e` to the next slot; the two
// slots past the end of a region send the fetch back to the region lookup.
// Branches resolve their target through the region bounds. Every handler
// ends by counting its cycles against limit_ (the deadline, or 0 once a
// stop is wanted) and jumping straight to the next slot's handler. Only the
// cycle count and `e` live in locals; the rest of the state stays in the
// members, so nothing needs writing back around calls.
//
// The cycle count is kept as `left`, the cycles still to go before `lim`
// minus one: counting an instruction is one subtract, and the run has
// reached `lim` exactly when `left` turns negative. `lim` is limit_, capped
// at 2^62 cycles ahead so `left` always fits the signed range (reaching the
// cap just rebases and goes on). limit_ only changes inside calls the loop
// makes (I/O handlers may lower it or ask for a stop; a lockup zeroes it),
// so `left` is rebased after each of them.
//
// GCC would merge the identical dispatch tails of the handlers into one
// shared indirect jump, which the host branch predictor then cannot tell
// apart; turning off cross-jumping for this function keeps one per handler.
__attribute__((optimize("no-crossjumping", "no-gcse", "no-tree-slp-vectorize"))) void
CoreEngine::execute(bool init) {
    static void* const kLabels[OP_COUNT] = {
#define CORE_LABEL(name) &&L_##name,
#define CORE_LABEL_B(c) &&L_B##c,
#define CORE_LABEL_CI(c) &&L_CMPI_B##c,
#define CORE_LABEL_CR(c) &&L_CMPR_B##c,
#define CORE_LABEL_LB(c) &&L_LB##c,
#define CORE_LABEL_LCI(c) &&L_LCMPI_B##c,
#define CORE_LABEL_LCR(c) &&L_LCMPR_B##c,
        CORE_OPS(CORE_LABEL) CORE_CONDS(CORE_LABEL_B) CORE_CONDS(CORE_LABEL_CI)
            CORE_CONDS(CORE_LABEL_CR) CORE_CONDS(CORE_LABEL_LB) CORE_CONDS(CORE_LABEL_LCI)
                CORE_CONDS(CORE_LABEL_LCR)
#undef CORE_LABEL
#undef CORE_LABEL_B
#undef CORE_LABEL_CI
#undef CORE_LABEL_CR
#undef CORE_LABEL_LB
#undef CORE_LABEL_LCI
#undef CORE_LABEL_LCR
    };
    if (init) {
        labels_ = kLabels;
        return;
    }

#define R r_
    uint64_t lim = 0, left = 0;
    constexpr uint64_t kSpan = uint64_t(1) << 62;
    // The current cycle count; and `left` recomputed for count `c` and the
    // current limit_ (at or past it: -1, so the next check stops the run).
#define CYC() (lim - 1 - left)
#define REBASE(c)                                             \
    do {                                                      \
        const uint64_t c_ = (c);                              \
        const uint64_t span_ = limit_ > c_ ? limit_ - c_ : 0; \
        lim = c_ + (span_ > kSpan ? kSpan : span_);           \
        left = lim - 1 - c_;                                  \
    } while (0)
#define REACHED() (__builtin_expect(static_cast<int64_t>(left) < 0, 0))
    REBASE(cycles_);
    const uint32_t start_pc = pc_;
    bool bp_skipped = false;

    cbase_ = 1;  // empty: the first dispatch looks the region up
    csize_ = 0;
    // Slots for one instruction that is not cached (code in an I/O window, a
    // 32-bit instruction straddling the end of a region, the instruction
    // under a breakpoint being stepped over): it is placed in tmp[0] and run
    // as a region of its own; tmp[1..2] send the next fetch back to the
    // region lookup.
    Slot tmp[3];
    tmp[1].label = tmp[2].label = kLabels[OP_REFETCH];
    const Slot* e = nullptr;
    uint32_t pc = pc_;  // only valid in transit between a branch and its dispatch
    FaultKind fk = FaultKind::None;
    uint32_t faddr = 0;

    // Fills a slot from a decoded instruction.
    auto fill = [&](Slot* s, const Insn& d) {
        unsigned op = d.op;
        if (op == OP_BCOND)
            op = OP_BEQ + d.a;
        else if (op == OP_CMP_I_BCOND)
            op = OP_CMPI_BEQ + d.b;
        else if (op == OP_CMP_R_BCOND)
            op = OP_CMPR_BEQ + d.b;
        s->label = kLabels[op];
        s->imm = d.imm;
        s->a = d.a;
        s->b = d.b;
        s->c = d.c;
        s->cyc = d.cyc;
    };

#define PC() (cbase_ + static_cast<uint32_t>(e - cache_) * 2u)
#define SAVE_STATE() (cycles_ = CYC())
#define LOAD_STATE() REBASE(cycles_)
    // Straight-line: `n` slots on (1 for a 16-bit, 2 for a 32-bit instruction).
#define STEP(n)                      \
    do {                             \
        left -= e->cyc;              \
        e += (n);                    \
        if (REACHED()) goto L_LIMIT; \
        goto * e->label;             \
    } while (0)
    // Continue at address `target` (cycles already counted).
#define JUMP(target)                                           \
    do {                                                       \
        pc = (target);                                         \
        if (REACHED()) goto L_LIMIT_PC;                        \
        const uint32_t off_ = pc - cbase_;                     \
        if (__builtin_expect(off_ >= csize_, 0)) goto L_FETCH; \
        e = cache_ + (off_ >> 1);                              \
        goto * e->label;                                       \
    } while (0)
    // Anything that can take an exception or change mode works on the
    // members: write the state back, call, continue at whatever pc_ is then.
#define SYSTEM(stmt)  \
    do {              \
        pc_ = PC();   \
        SAVE_STATE(); \
        stmt;         \
        LOAD_STATE(); \
        JUMP(pc_);    \
    } while (0)
#define SETNZ(res) (nz_ = static_cast<int32_t>(res))
    // Memory accesses: the window, then the page table inline, everything
    // else through slow_read/slow_write; a fault goes to L_DATA_FAULT.
#define LOADN(hp, sz) ((sz) == 4 ? ld32(hp) : (sz) == 2 ? ld16(hp) : *(hp))
#define READ(addr, sz, dst)                               \
    do {                                                  \
        const uint32_t wo_ = (addr)-rwin_.base;           \
        if (__builtin_expect(wo_ < rwin_.size, 1)) {      \
            dst = LOADN(rwin_.mem + wo_, sz);             \
            break;                                        \
        }                                                 \
        const Page& pg_ = page(addr);                     \
        if (__builtin_expect(pg_.rd != nullptr, 1)) {     \
            dst = LOADN(pg_.rd + ((addr)&kPageMask), sz); \
            if (pg_.alone) set_window(&rwin_, pg_.alone); \
        } else {                                          \
            uint32_t v_ = 0;                              \
            fk = slow_read(addr, sz, &v_, PC(), CYC());   \
            REBASE(CYC());                                \
            if (fk != FaultKind::None) {                  \
                faddr = (addr);                           \
                goto L_DATA_FAULT;                        \
            }                                             \
            dst = v_;                                     \
        }                                                 \
    } while (0)
#define STOREN(hp, sz, val)                       \
    do {                                          \
        if ((sz) == 4)                            \
            st32(hp, (val));                      \
        else if ((sz) == 2)                       \
            st16(hp, static_cast<uint16_t>(val)); \
        else                                      \
            *(hp) = static_cast<uint8_t>(val);    \
    } while (0)
#define KILL_SLOTS(slots, off, sz)                       \
    do {                                                 \
        Slot* s_ = (slots) + ((off) >> 1);               \
        s_[-1].label = kLabels[OP_DECODE];               \
        s_[0].label = kLabels[OP_DECODE];                \
        if ((sz) == 4) s_[1].label = kLabels[OP_DECODE]; \
    } while (0)
#define WRITE(addr, sz, val)                                          \
    do {                                                              \
        const uint32_t wo_ = (addr)-wwin_.base;                       \
        if (__builtin_expect(wo_ < wwin_.size, 1)) {                  \
            STOREN(wwin_.mem + wo_, sz, val);                         \
            if (wwin_.code) KILL_SLOTS(wwin_.code, wo_, sz);          \
            break;                                                    \
        }                                                             \
        const Page& pg_ = page(addr);                                 \
        if (__builtin_expect(pg_.wr != nullptr, 1)) {                 \
            STOREN(pg_.wr + ((addr)&kPageMask), sz, val);             \
            if (pg_.code) KILL_SLOTS(pg_.code, (addr)&kPageMask, sz); \
            if (pg_.alone) set_window(&wwin_, pg_.alone);             \
        } else {                                                      \
            fk = slow_write(addr, sz, (val), PC(), CYC());            \
            REBASE(CYC());                                            \
            if (fk != FaultKind::None) {                              \
                faddr = (addr);                                       \
                goto L_DATA_FAULT;                                    \
            }                                                         \
        }                                                             \
    } while (0)
#define ALIGNED(addr, mask)                         \
    do {                                            \
        if (__builtin_expect((addr) & (mask), 0)) { \
            fk = FaultKind::Unaligned;              \
            faddr = (addr);                         \
            goto L_DATA_FAULT;                      \
        }                                           \
    } while (0)
    // Word accesses: the window's aligned-word test first (see Window), then
    // the alignment check and the general path above.
#define ROR2(x) (((x) >> 2) | ((x) << 30))
#define ROL2(x) (((x) << 2) | ((x) >> 30))
    // The fast path indexes by the rotated offset (the word number), and the
    // checked path recovers the address from it, so nothing else stays live.
#define READ_W(addr, dst)                                                   \
    do {                                                                    \
        uint64_t wn_ = ROR2(static_cast<uint32_t>((addr)-rwin_.base));      \
        __asm__("" : "+r"(wn_)); /* keeps the address from staying live */  \
        if (__builtin_expect(wn_ < rwin_.words, 1)) {                       \
            dst = ld32(rwin_.mem + wn_ * 4);                                \
            break;                                                          \
        }                                                                   \
        const uint32_t wa_ = ROL2(static_cast<uint32_t>(wn_)) + rwin_.base; \
        ALIGNED(wa_, 3);                                                    \
        READ(wa_, 4, dst);                                                  \
    } while (0)
#define WRITE_W(addr, val)                                                  \
    do {                                                                    \
        uint64_t wn_ = ROR2(static_cast<uint32_t>((addr)-wwin_.base));      \
        __asm__("" : "+r"(wn_)); /* keeps the address from staying live */  \
        if (__builtin_expect(wn_ < wwin_.words, 1)) {                       \
            st32(wwin_.mem + wn_ * 4, (val));                               \
            break;                                                          \
        }                                                                   \
        const uint32_t wa_ = ROL2(static_cast<uint32_t>(wn_)) + wwin_.base; \
        ALIGNED(wa_, 3);                                                    \
        WRITE(wa_, 4, (val));                                               \
    } while (0)
    // A branch within the current region: e->imm is the distance to the
    // target's slot in bytes (cycles already counted).
#define LOCAL_JUMP()                                                         \
    do {                                                                     \
        e = reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(e) + \
                                          static_cast<int32_t>(e->imm));     \
        if (REACHED()) goto L_LIMIT;                                         \
        goto * e->label;                                                     \
    } while (0)
    // The PC as an operand reads as the instruction address + 4.
#define RV(i) ((i) == 15 ? PC() + 4 : R[i])

    JUMP(pc_);

L_FETCH : {
    // `pc` is the address to run next and lies outside the current region.
    Region* rg = find_region(pc, 2);
    if (rg && !rg->io) {
        ensure_code_cache(rg);
        cbase_ = rg->base;
        csize_ = rg->size;
        cmem_ = rg->mem.get();
        cregion_ = rg;
        cache_ = rg->code_slots();
        e = cache_ + ((pc - cbase_) >> 1);
        goto * e->label;
    }
    if (rg && rg->io) {
        // Code in an I/O window is fetched through its handler every time.
        access_pc_ = pc;
        access_cycle_ = CYC();
        const uint16_t hw1 = static_cast<uint16_t>(rg->io->io_read(pc, 2));
        REBASE(CYC());
        uint16_t hw2 = 0;
        if (is_32bit(hw1)) {
            uint32_t v = 0;
            const FaultKind k = slow_read(pc + 2, 2, &v, pc, CYC());
            REBASE(CYC());
            if (k != FaultKind::None) {
                fk = FaultKind::FetchUnmapped;
                faddr = pc + 2;
                goto L_FETCH_FAULT;
            }
            hw2 = static_cast<uint16_t>(v);
        }
        Insn d;
        decode(pc, hw1, hw2, &d);
        fill(&tmp[0], d);
        cmem_ = nullptr;
        cregion_ = nullptr;
        goto L_RUN_TMP;
    }
    fk = FaultKind::FetchUnmapped;
    faddr = pc;
    goto L_FETCH_FAULT;
}

L_RUN_TMP:
    // tmp[0] holds the instruction at `pc`.
    if (!breakpoints_.empty() && breakpoints_.count(pc) && !(pc == start_pc && !bp_skipped)) {
        bp_real_[pc] = tmp[0];
        tmp[0].label = kLabels[OP_BPSTOP];
    }
    cbase_ = pc;
    csize_ = 0;
    cache_ = tmp;
    e = tmp;
    goto * e->label;

L_REFETCH:
    pc = PC();
    goto L_FETCH;

L_FETCH_FAULT:
    // No instruction ran: the fault is taken with `pc` as return address.
    pc_ = pc;
    SAVE_STATE();
    raise_fault(fk, pc, faddr, 0);
    LOAD_STATE();
    JUMP(pc_);

L_DATA_FAULT:
    SYSTEM(raise_fault(fk, PC(), faddr, e->cyc));

L_DECODE : {
    Slot* slot = const_cast<Slot*>(e);
    const uint32_t off = static_cast<uint32_t>(e - cache_) * 2u;
    pc = cbase_ + off;
    const uint16_t hw1 = ld16(cmem_ + off);
    uint16_t hw2 = 0;
    Insn d;
    if (is_32bit(hw1)) {
        if (off + 2 >= csize_) {
            // The second half-word lies past the end of this region.
            uint32_t v = 0;
            const FaultKind k = slow_read(pc + 2, 2, &v, pc, CYC());
            REBASE(CYC());
            if (k != FaultKind::None) {
                fk = FaultKind::FetchUnmapped;
                faddr = pc + 2;
                goto L_FETCH_FAULT;
            }
            decode(pc, hw1, static_cast<uint16_t>(v), &d);
            fill(&tmp[0], d);
            goto L_RUN_TMP;
        }
        hw2 = ld16(cmem_ + off + 2);
    }
    decode(pc, hw1, hw2, &d);
    // A literal in the code's own region (the usual literal pool) is read
    // straight from its host bytes; imm becomes its offset.
    if (d.op == OP_LDR_LIT && cregion_->alone && d.imm - cbase_ < csize_) {
        d.op = OP_LDR_LIT_LOCAL;
        d.imm -= cbase_;
    }
    // A compare followed by a conditional branch (the end of most loops)
    // becomes one slot that does both; the branch keeps its own slot for
    // when it is reached directly. Not across a breakpoint on the branch.
    if ((d.op == OP_CMP_I || d.op == OP_CMP_R) && off + 2 < csize_ &&
        !(breakpoints_.count(pc + 2))) {
        Insn br;
        decode(pc + 2, ld16(cmem_ + off + 2), 0, &br);
        if (br.op == OP_BCOND && br.cyc == 1) {
            d.c = d.op == OP_CMP_I ? static_cast<uint8_t>(d.imm) : d.c;
            d.a = d.b;       // Rn
            d.b = br.a;      // condition
            d.imm = br.imm;  // branch target
            d.op = d.op == OP_CMP_I ? OP_CMP_I_BCOND : OP_CMP_R_BCOND;
        }
    }
    fill(slot, d);
    if (!breakpoints_.empty() && breakpoints_.count(pc)) {
        // Run from tmp[0] when stepped over: keeps the absolute target.
        bp_real_[pc] = *slot;
        slot->label = kLabels[OP_BPSTOP];
    } else {
        // A branch to an address in this region goes straight to the target
        // slot: imm becomes the distance in slot bytes (see LOCAL_JUMP).
        unsigned lop = OP_COUNT;
        if (d.op == OP_B)
            lop = OP_B_LOCAL;
        else if (d.op == OP_BL)
            lop = OP_BL_LOCAL;
        else if (d.op == OP_BCOND)
            lop = OP_LBEQ + d.a;
        else if (d.op == OP_CMP_I_BCOND)
            lop = OP_LCMPI_BEQ + d.b;
        else if (d.op == OP_CMP_R_BCOND)
            lop = OP_LCMPR_BEQ + d.b;
        if (lop != OP_COUNT && d.imm - cbase_ < csize_) {
            slot->label = kLabels[lop];
            slot->imm = static_cast<uint32_t>(static_cast<int32_t>(d.imm - pc) / 2 *
                                              static_cast<int32_t>(sizeof(Slot)));
        }
    }
    goto * e->label;
}

L_BPSTOP:
    // A breakpoint stops before the instruction, except at the PC the run
    // started from (that is how the host steps off a breakpoint): then the
    // instruction it stands for runs from tmp[0]. (cmem_ stays that of the
    // current region, which a literal load from there needs.)
    pc = PC();
    if (pc == start_pc && !bp_skipped) {
        bp_skipped = true;
        tmp[0] = bp_real_[pc];
        cbase_ = pc;
        csize_ = 0;
        cache_ = tmp;
        e = tmp;
        goto * e->label;
    }
    stop_reason_ = StopReason::Breakpoint;
    goto L_EXIT;

L_LIMIT:
    // `lim` reached: the end of the run, unless that was only the cap.
    if (CYC() < limit_) {
        REBASE(CYC());
        goto * e->label;
    }
    goto L_EXIT;

L_LIMIT_PC:
    if (CYC() < limit_) {
        REBASE(CYC());
        JUMP(pc);
    }
    goto L_EXIT_PC;

L_EXIT:
    pc_ = PC();
    SAVE_STATE();
    return;

L_EXIT_PC:
    pc_ = pc;
    SAVE_STATE();
    return;

L_UNDEF:
    SYSTEM(raise_fault(FaultKind::UndefinedInstruction, PC(), PC(), e->cyc));

L_BKPT:
    // No debugger attached: BKPT escalates to HardFault.
    SYSTEM(raise_fault(FaultKind::UndefinedInstruction, PC(), PC(), e->cyc));

L_SVC:
    left -= e->cyc;
    SYSTEM(enter_exception(11, PC() + 2, true));

L_NOP:  // hints and barriers; imm is the size in slots
    STEP(e->imm);

L_SELFLOOP:
    stop_reason_ = StopReason::SelfLoop;
    goto L_EXIT;

L_SELFLOOP_COND:
    if (cond_holds(e->a, nz_, flag_c(), flag_v())) {
        stop_reason_ = StopReason::SelfLoop;
        goto L_EXIT;
    }
    STEP(1);

    // --- shifts, add/sub, immediates --------------------------------------
L_LSL_I : {
    const uint32_t v = R[e->b];
    set_c((v >> (32 - e->imm)) & 1);
    const uint32_t r = v << e->imm;
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_LSR_I : {
    const uint32_t v = R[e->b];
    const unsigned s = e->imm;
    set_c((v >> (s - 1)) & 1);
    const uint32_t r = s == 32 ? 0 : v >> s;
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ASR_I : {
    const int32_t v = static_cast<int32_t>(R[e->b]);
    const unsigned s = e->imm;
    set_c((static_cast<uint32_t>(v) >> (s - 1)) & 1);
    const uint32_t r = static_cast<uint32_t>(s == 32 ? (v >> 31) : (v >> s));
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_MOVS_R : {
    const uint32_t r = R[e->b];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ADDS_R : {
    const uint32_t a = R[e->b], b = R[e->c], r = a + b;
    flags_add(a, b);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_SUBS_R : {
    const uint32_t a = R[e->b], b = R[e->c], r = a - b;
    flags_sub(a, b);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ADDS_I : {
    const uint32_t a = R[e->b], b = e->imm, r = a + b;
    flags_add(a, b);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_SUBS_I : {
    const uint32_t a = R[e->b], b = e->imm, r = a - b;
    flags_sub(a, b);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_MOVS_I:
    R[e->a] = e->imm;
    SETNZ(e->imm);
    STEP(1);
L_CMP_I : {
    const uint32_t a = R[e->b], b = e->imm, r = a - b;
    flags_sub(a, b);
    SETNZ(r);
    STEP(1);
}

    // --- data processing (register) ---------------------------------------
L_AND : {
    const uint32_t r = R[e->a] & R[e->c];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_EOR : {
    const uint32_t r = R[e->a] ^ R[e->c];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ORR : {
    const uint32_t r = R[e->a] | R[e->c];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_BIC : {
    const uint32_t r = R[e->a] & ~R[e->c];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_MVN : {
    const uint32_t r = ~R[e->c];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_TST : {
    const uint32_t r = R[e->a] & R[e->c];
    SETNZ(r);
    STEP(1);
}
L_MUL : {
    // C and V are unchanged on ARMv6-M.
    const uint32_t r = R[e->a] * R[e->c];
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_LSL_R : {
    // Shift by the bottom byte of Rm: 0 keeps C, 32 moves bit 0 into C,
    // more than 32 clears both result and C.
    const uint32_t v = R[e->a], s = R[e->c] & 0xFF;
    uint32_t r = v;
    if (s == 0) {
    } else if (s < 32) {
        set_c((v >> (32 - s)) & 1);
        r = v << s;
    } else {
        set_c(s == 32 ? (v & 1) : 0);
        r = 0;
    }
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_LSR_R : {
    const uint32_t v = R[e->a], s = R[e->c] & 0xFF;
    uint32_t r = v;
    if (s == 0) {
    } else if (s < 32) {
        set_c((v >> (s - 1)) & 1);
        r = v >> s;
    } else {
        set_c(s == 32 ? (v >> 31) : 0);
        r = 0;
    }
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ASR_R : {
    const uint32_t v = R[e->a], s = R[e->c] & 0xFF;
    uint32_t r = v;
    if (s == 0) {
    } else if (s < 32) {
        set_c((v >> (s - 1)) & 1);
        r = static_cast<uint32_t>(static_cast<int32_t>(v) >> s);
    } else {
        set_c(v >> 31);
        r = static_cast<uint32_t>(static_cast<int32_t>(v) >> 31);
    }
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ROR : {
    const uint32_t v = R[e->a], s = R[e->c] & 0xFF;
    uint32_t r = v;
    if (s != 0) {
        const uint32_t k = s & 31;
        r = k ? (v >> k) | (v << (32 - k)) : v;
        set_c(r >> 31);
    }
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_ADC : {
    const uint32_t a = R[e->a], b = R[e->c];
    const uint64_t s = uint64_t(a) + b + flag_c();
    const uint32_t r = static_cast<uint32_t>(s);
    set_cv(static_cast<uint32_t>(s >> 32), (~(a ^ b) & (a ^ r)) >> 31);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_SBC : {
    const uint32_t a = R[e->a], b = ~R[e->c];
    const uint64_t s = uint64_t(a) + b + flag_c();
    const uint32_t r = static_cast<uint32_t>(s);
    set_cv(static_cast<uint32_t>(s >> 32), (~(a ^ b) & (a ^ r)) >> 31);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_RSB : {
    const uint32_t b = R[e->c], r = 0u - b;
    flags_sub(0, b);
    R[e->a] = r;
    SETNZ(r);
    STEP(1);
}
L_CMP_R : {
    const uint32_t a = R[e->a], b = R[e->c], r = a - b;
    flags_sub(a, b);
    SETNZ(r);
    STEP(1);
}
L_CMN : {
    const uint32_t a = R[e->a], b = R[e->c], r = a + b;
    flags_add(a, b);
    SETNZ(r);
    STEP(1);
}

    // --- high registers and branches through registers ---------------------
L_ADD_HI:
    R[e->a] = RV(e->b) + RV(e->c);
    STEP(1);
L_ADD_PC : {
    // ALUWritePC: a plain branch, bit 0 dropped, no interworking.
    const uint32_t t = (PC() + 4 + RV(e->c)) & ~1u;
    left -= e->cyc;
    JUMP(t);
}
L_CMP_HI : {
    const uint32_t a = RV(e->b), b = RV(e->c), r = a - b;
    flags_sub(a, b);
    SETNZ(r);
    STEP(1);
}
L_MOV_HI:
    R[e->a] = RV(e->c);
    STEP(1);
L_MOV_PC : {
    const uint32_t t = RV(e->c) & ~1u;
    left -= e->cyc;
    JUMP(t);
}
L_BX : {
    const uint32_t t = RV(e->c);
    const bool exc = ipsr_ != 0 && (t >> 28) == 0xF;
    if (__builtin_expect((t & 1) && !exc, 1)) {
        left -= e->cyc;
        JUMP(t & ~1u);
    }
    if (exc && !valid_exc_return(t)) SYSTEM(raise_fault(FaultKind::BadExcReturn, PC(), t, e->cyc));
    left -= e->cyc;
    SYSTEM(bx_write_pc(t, PC()));
}
L_BLX : {
    // BLXWritePC: interworking, but never an exception return.
    const uint32_t t = RV(e->c);
    R[14] = (PC() + 2) | 1;
    left -= e->cyc;
    if (__builtin_expect(t & 1, 1)) JUMP(t & ~1u);
    pc = t & ~1u;
    pc_ = pc;
    SAVE_STATE();
    raise_fault(FaultKind::UndefinedInstruction, pc, pc, 0, false);  // INVSTATE
    LOAD_STATE();
    JUMP(pc_);
}

    // --- loads and stores -------------------------------------------------
L_LDR_LIT : {
    const uint32_t a = e->imm;
    uint32_t v;
    READ(a, 4, v);
    R[e->a] = v;
    STEP(1);
}
L_LDR_LIT_LOCAL:
    R[e->a] = ld32(cmem_ + e->imm);
    STEP(1);
L_LDR_SP : {
    uint32_t v;
    READ_W(R[13] + e->imm, v);
    R[e->a] = v;
    STEP(1);
}
L_STR_SP : {
    WRITE_W(R[13] + e->imm, R[e->a]);
    STEP(1);
}
L_LDR_I : {
    uint32_t v;
    READ_W(R[e->b] + e->imm, v);
    R[e->a] = v;
    STEP(1);
}
L_STR_I : {
    WRITE_W(R[e->b] + e->imm, R[e->a]);
    STEP(1);
}
L_LDRB_I : {
    const uint32_t a = R[e->b] + e->imm;
    uint32_t v;
    READ(a, 1, v);
    R[e->a] = v;
    STEP(1);
}
L_STRB_I : {
    const uint32_t a = R[e->b] + e->imm;
    WRITE(a, 1, R[e->a]);
    STEP(1);
}
L_LDRH_I : {
    const uint32_t a = R[e->b] + e->imm;
    ALIGNED(a, 1);
    uint32_t v;
    READ(a, 2, v);
    R[e->a] = v;
    STEP(1);
}
L_STRH_I : {
    const uint32_t a = R[e->b] + e->imm;
    ALIGNED(a, 1);
    WRITE(a, 2, R[e->a]);
    STEP(1);
}
L_LDR_R : {
    uint32_t v;
    READ_W(R[e->b] + R[e->c], v);
    R[e->a] = v;
    STEP(1);
}
L_STR_R : {
    WRITE_W(R[e->b] + R[e->c], R[e->a]);
    STEP(1);
}
L_LDRB_R : {
    const uint32_t a = R[e->b] + R[e->c];
    uint32_t v;
    READ(a, 1, v);
    R[e->a] = v;
    STEP(1);
}
L_STRB_R : {
    const uint32_t a = R[e->b] + R[e->c];
    WRITE(a, 1, R[e->a]);
    STEP(1);
}
L_LDRH_R : {
    const uint32_t a = R[e->b] + R[e->c];
    ALIGNED(a, 1);
    uint32_t v;
    READ(a, 2, v);
    R[e->a] = v;
    STEP(1);
}
L_STRH_R : {
    const uint32_t a = R[e->b] + R[e->c];
    ALIGNED(a, 1);
    WRITE(a, 2, R[e->a]);
    STEP(1);
}
L_LDRSB_R : {
    const uint32_t a = R[e->b] + R[e->c];
    uint32_t v;
    READ(a, 1, v);
    R[e->a] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    STEP(1);
}
L_LDRSH_R : {
    const uint32_t a = R[e->b] + R[e->c];
    ALIGNED(a, 1);
    uint32_t v;
    READ(a, 2, v);
    R[e->a] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    STEP(1);
}

    // --- address arithmetic, extends, reverses -----------------------------
L_MOV_CONST:
    R[e->a] = e->imm;
    STEP(1);
L_ADD_SPI:
    R[e->a] = R[13] + e->imm;
    STEP(1);
L_ADD_SP:
    R[13] += e->imm;
    STEP(1);
L_SXTH:
    R[e->a] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(R[e->c])));
    STEP(1);
L_SXTB:
    R[e->a] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(R[e->c])));
    STEP(1);
L_UXTH:
    R[e->a] = R[e->c] & 0xFFFF;
    STEP(1);
L_UXTB:
    R[e->a] = R[e->c] & 0xFF;
    STEP(1);
L_REV:
    R[e->a] = __builtin_bswap32(R[e->c]);
    STEP(1);
L_REV16 : {
    const uint32_t v = R[e->c];
    R[e->a] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    STEP(1);
}
L_REVSH : {
    const uint32_t v = R[e->c];
    R[e->a] = static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<int16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF))));
    STEP(1);
}

    // --- multiple transfers ---------------------------------------------------
L_PUSH : {
    const uint32_t list = e->imm;
    const uint32_t n = static_cast<uint32_t>(__builtin_popcount(list));
    const uint32_t base = R[13] - 4 * n;
    ALIGNED(base, 3);
    uint32_t a = base;
    for (unsigned i = 0; i < 8; ++i)
        if (list & (1u << i)) {
            WRITE_W(a, R[i]);
            a += 4;
        }
    if (list & 0x100) WRITE_W(a, R[14]);
    R[13] = base;
    STEP(1);
}
L_POP : {
    // All words are read before any register changes, so a faulting POP
    // leaves the registers as they were.
    const uint32_t list = e->imm;
    const uint32_t base = R[13];
    ALIGNED(base, 3);
    uint32_t vals[9];
    uint32_t a = base;
    for (unsigned i = 0; i < 9; ++i)
        if (list & (1u << i)) {
            READ_W(a, vals[i]);
            a += 4;
        }
    if (list & 0x100) {
        const uint32_t t = vals[8];
        const bool exc = ipsr_ != 0 && (t >> 28) == 0xF;
        if (exc && !valid_exc_return(t))
            SYSTEM(raise_fault(FaultKind::BadExcReturn, PC(), t, e->cyc));
        for (unsigned i = 0; i < 8; ++i)
            if (list & (1u << i)) R[i] = vals[i];
        R[13] = a;
        left -= e->cyc;
        if (__builtin_expect((t & 1) && !exc, 1)) JUMP(t & ~1u);
        SYSTEM(bx_write_pc(t, PC()));
    }
    for (unsigned i = 0; i < 8; ++i)
        if (list & (1u << i)) R[i] = vals[i];
    R[13] = a;
    STEP(1);
}
L_STM : {
    // STMIA with write-back. With the base in the list the stored value is
    // the original base (architecturally only defined when it is the
    // lowest register; we store the original value in every case).
    const uint32_t list = e->imm;
    const uint32_t base = R[e->b];
    ALIGNED(base, 3);
    uint32_t a = base;
    for (unsigned i = 0; i < 8; ++i)
        if (list & (1u << i)) {
            WRITE_W(a, R[i]);
            a += 4;
        }
    R[e->b] = a;
    STEP(1);
}
L_LDM : {
    // LDMIA: write-back only when the base is not in the list (then the
    // loaded value wins).
    const uint32_t list = e->imm;
    const uint32_t base = R[e->b];
    ALIGNED(base, 3);
    uint32_t vals[8];
    uint32_t a = base;
    for (unsigned i = 0; i < 8; ++i)
        if (list & (1u << i)) {
            READ_W(a, vals[i]);
            a += 4;
        }
    if (!(list & (1u << e->b))) R[e->b] = a;
    for (unsigned i = 0; i < 8; ++i)
        if (list & (1u << i)) R[i] = vals[i];
    STEP(1);
}

// --- branches -----------------------------------------------------------
// B<cond>, one handler per condition.
#define COND_EQ (static_cast<uint32_t>(nz_) == 0)
#define COND_NE (static_cast<uint32_t>(nz_) != 0)
#define COND_CS (flag_c() != 0)
#define COND_CC (flag_c() == 0)
#define COND_MI (nz_ < 0)
#define COND_PL (nz_ >= 0)
#define COND_VS (flag_v() != 0)
#define COND_VC (flag_v() == 0)
#define COND_HI (static_cast<uint32_t>(nz_) != 0 && flag_c() != 0)
#define COND_LS (static_cast<uint32_t>(nz_) == 0 || flag_c() == 0)
#define COND_GE ((nz_ < 0) == (flag_v() != 0))
#define COND_LT ((nz_ < 0) != (flag_v() != 0))
#define COND_GT (static_cast<uint32_t>(nz_) != 0 && (nz_ < 0) == (flag_v() != 0))
#define COND_LE (static_cast<uint32_t>(nz_) == 0 || (nz_ < 0) != (flag_v() != 0))
#define BCOND_HANDLER(cc)       \
    L_B##cc : if (COND_##cc) {  \
        left -= e->cyc + 1;     \
        JUMP(e->imm);           \
    }                           \
    STEP(1);                    \
    L_LB##cc : if (COND_##cc) { \
        left -= e->cyc + 1;     \
        LOCAL_JUMP();           \
    }                           \
    STEP(1);
    CORE_CONDS(BCOND_HANDLER)
#undef BCOND_HANDLER

    // CMP + B<cond> in one slot: a = Rn, c = Rm or the immediate, imm = the
    // target. The condition is tested on the operands directly (x - y sets
    // the flags it reads). When the limit falls between the two, only the
    // compare runs, so runs still end at every instruction boundary.
#define CMPCOND_EQ (x == y)
#define CMPCOND_NE (x != y)
#define CMPCOND_CS (x >= y)
#define CMPCOND_CC (x < y)
#define CMPCOND_MI (static_cast<int32_t>(r) < 0)
#define CMPCOND_PL (static_cast<int32_t>(r) >= 0)
#define CMPCOND_VS ((((x ^ y) & (x ^ r)) >> 31) != 0)
#define CMPCOND_VC ((((x ^ y) & (x ^ r)) >> 31) == 0)
#define CMPCOND_HI (x > y)
#define CMPCOND_LS (x <= y)
#define CMPCOND_GE (static_cast<int32_t>(x) >= static_cast<int32_t>(y))
#define CMPCOND_LT (static_cast<int32_t>(x) < static_cast<int32_t>(y))
#define CMPCOND_GT (static_cast<int32_t>(x) > static_cast<int32_t>(y))
#define CMPCOND_LE (static_cast<int32_t>(x) <= static_cast<int32_t>(y))
#define CMP_BCOND_BODY(cc, rhs, TAKEN)                        \
    {                                                         \
        const uint32_t x = R[e->a], y = (rhs), r = x - y;     \
        flags_sub(x, y);                                      \
        SETNZ(r);                                             \
        if (static_cast<int64_t>(left - e->cyc) < 0) STEP(1); \
        if (CMPCOND_##cc) {                                   \
            left -= e->cyc + 2;                               \
            TAKEN;                                            \
        }                                                     \
        left -= 1;                                            \
        STEP(2);                                              \
    }
#define CMP_BCOND_HANDLERS(cc)                                         \
    L_CMPI_B##cc : CMP_BCOND_BODY(cc, e->c, JUMP(e->imm)) L_CMPR_B##cc \
        : CMP_BCOND_BODY(cc, R[e->c], JUMP(e->imm)) L_LCMPI_B##cc      \
        : CMP_BCOND_BODY(cc, e->c, LOCAL_JUMP()) L_LCMPR_B##cc         \
        : CMP_BCOND_BODY(cc, R[e->c], LOCAL_JUMP())
    CORE_CONDS(CMP_BCOND_HANDLERS)
#undef CMP_BCOND_HANDLERS
#undef CMP_BCOND_BODY
    // decode() says OP_BCOND / OP_CMP_x_BCOND; fill() turns them into the
    // per-condition handlers, so these labels are never placed in a slot.
L_BCOND:
L_CMP_I_BCOND:
L_CMP_R_BCOND:
    __builtin_unreachable();
L_B:
    left -= e->cyc;
    JUMP(e->imm);
L_BL:
    R[14] = (PC() + 4) | 1;
    left -= e->cyc;
    JUMP(e->imm);
L_B_LOCAL:
    left -= e->cyc;
    LOCAL_JUMP();
L_BL_LOCAL:
    R[14] = (PC() + 4) | 1;
    left -= e->cyc;
    LOCAL_JUMP();

    // --- system ---------------------------------------------------------------
L_CPS:
    // e->a: 1 = CPSID (disable), e->b: the I bit. Ignored when unprivileged.
    if (e->b && (ipsr_ != 0 || !(control_ & 1))) primask_ = e->a;
    STEP(1);
L_MSR:
    msr(e->a, R[e->b]);
    STEP(2);
L_MRS:
    R[e->b] = mrs(e->a);
    STEP(2);

#undef PC
#undef SAVE_STATE
#undef CYC
#undef REBASE
#undef REACHED
#undef LOAD_STATE
#undef STEP
#undef JUMP
#undef LOCAL_JUMP
#undef SYSTEM
#undef SETNZ
#undef READ
#undef READ_W
#undef WRITE_W
#undef ROR2
#undef ROL2
#undef WRITE
#undef LOADN
#undef STOREN
#undef KILL_SLOTS
#undef ALIGNED
#undef RV
#undef R
#undef COND_EQ
#undef CMPCOND_EQ
#undef COND_NE
#undef CMPCOND_NE
#undef COND_CS
#undef CMPCOND_CS
#undef COND_CC
#undef CMPCOND_CC
#undef COND_MI
#undef CMPCOND_MI
#undef COND_PL
#undef CMPCOND_PL
#undef COND_VS
#undef CMPCOND_VS
#undef COND_VC
#undef CMPCOND_VC
#undef COND_HI
#undef CMPCOND_HI
#undef COND_LS
#undef CMPCOND_LS
#undef COND_GE
#undef CMPCOND_GE
#undef COND_LT
#undef CMPCOND_LT
#undef COND_GT
#undef CMPCOND_GT
#undef COND_LE
#undef CMPCOND_LE
}

}  // namespace

std::unique_ptr<Engine> make_core_engine() {
    return std::make_unique<CoreEngine>();
}

}  // namespace sim
