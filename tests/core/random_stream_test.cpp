// Random instruction streams run on our own core and on Unicorn (QEMU's
// Cortex-M0 model), one instruction at a time, comparing after every
// instruction: R0-R12, SP, LR, PC, the NZCV flags, MSP, PSP, PRIMASK and
// CONTROL, the whole data RAM, and the list of accesses to an I/O window
// (address, width, value, in order).
//
// Unicorn is driven directly (uc_emu_start with count = 1), so the
// comparison is of instruction semantics only. Where Unicorn departs from
// the architecture the core follows the architecture and the comparison
// leaves out exactly that case:
//  - unaligned LDR/STR/LDRH/STRH/LDM/STM/PUSH/POP: Unicorn performs them, the
//    M0+ faults. Such an instruction is replaced by a NOP in both before it
//    runs.
//  - Unicorn has no exception model. When it reports an exception for an
//    instruction (undefined encoding, SVC, BKPT, an unmapped or read-only
//    access, a fetch from unmapped memory), the core must take an exception
//    for it too; both are then put back to the state before the instruction
//    and the instruction is replaced by a NOP.
//  - a branch through a register to a target outside the code area or
//    without the Thumb bit: the interworking/EXC_RETURN rules belong to the
//    exception model; replaced by a NOP.
//  - any branch to a target outside the code area: Unicorn reports the fetch
//    fault on the branch, the core (like the M0+) on the fetch after it.
//  - encodings ARMv6-M does not have but Unicorn's Cortex-M0 runs anyway
//    (its decoder is QEMU's Thumb-2 one): 32-bit encodings other than BL,
//    MSR, MRS, DSB, DMB, ISB; CBZ/CBNZ; IT; SETEND; BXNS/BLXNS (BX/BLX with
//    bits 2:0 = 100). The core treats them as undefined (its unit tests check
//    that); here they become NOPs.
//  - MSR/MRS/DSB/DMB/ISB encodings with should-be bits that do not match or
//    naming a special register ARMv6-M does not have (unpredictable): the
//    core treats them as undefined, Unicorn runs some of them.
//  - MSR APSR of a value with bit 27 set: Unicorn keeps a Q flag (ARMv7-M
//    DSP), which later MRS reads show; ARMv6-M has no Q flag.
//  - YIELD and WFE: Unicorn stops as if for an exception; WFI: the core
//    sleeps until an interrupt (the exception model's), bare Unicorn goes on.
//  - MSR MSP/PSP of a value with bits 1:0 set: ARMv6-M writes
//    R[n]<31:2>:'00', Unicorn keeps all bits.
//  - MSR CONTROL with bit 2 or 3 set: Unicorn stores them (FPCA and SFPA of
//    later architectures); ARMv6-M has only bits 0 and 1. Also left out with
//    bit 0 (nPRIV) set: Unicorn implements it, but its register API cannot
//    clear it again for the next stream. (The core's unprivileged rules have
//    their own unit test.)
//
// GLOWTRIX_CPU_FUZZ_INSNS sets the number of instructions (default 1.2 M); a
// run with it set shows its progress on stderr.
// GLOWTRIX_CPU_SWEEP_ALL=1 makes the encoding sweep list every disagreement
// instead of stopping at the first.
#include <unicorn/unicorn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "core/lockstep.h"
#include "core_test_util.h"
#include "support/fuzz_run.h"

namespace coretest {
namespace {

constexpr uint32_t kCodeBase = 0x00000000;
constexpr uint32_t kCodeSize = 0x4000;  // one stream's program
// Successive streams take successive 16 KiB areas of this (256 KiB), so Unicorn never
// runs a stale translation; when the areas wrap around, Unicorn starts afresh.
constexpr uint32_t kCodeAreas = 16;
constexpr uint32_t kCodeSpace = kCodeSize * kCodeAreas;
constexpr uint32_t kDataBase = 0x20000000;
constexpr uint32_t kDataSize = 0x1000;
constexpr uint32_t kWinBase = 0x40000000;
constexpr uint32_t kWinSize = 0x400;
constexpr uint16_t kNop = 0xBF00;

using Access = sim::AccessRecorder::Access;

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

std::string describe(const std::vector<Access>& v) {
    std::ostringstream s;
    for (const Access& a : v)
        s << (a.write ? " W" : " R") << a.size << "@" << std::hex << a.addr << "=" << a.value
          << std::dec;
    return s.str();
}

// The I/O window on the core side: memory with a log.
class WindowMemory : public sim::IoHandler {
public:
    std::array<uint8_t, kWinSize> mem{};
    std::vector<Access> log;
    uint32_t io_read(uint32_t addr, unsigned size) override {
        uint32_t v = 0;
        std::memcpy(&v, &mem[addr - kWinBase], size);
        log.push_back({false, addr, size, v});
        return v;
    }
    void io_write(uint32_t addr, unsigned size, uint32_t value) override {
        std::memcpy(&mem[addr - kWinBase], &value, size);
        log.push_back({true, addr, size, value});
    }
};

const sim::Reg kCompared[] = {Reg::R0,  Reg::R1,  Reg::R2,  Reg::R3,      Reg::R4,
                              Reg::R5,  Reg::R6,  Reg::R7,  Reg::R8,      Reg::R9,
                              Reg::R10, Reg::R11, Reg::R12, Reg::SP,      Reg::LR,
                              Reg::PC,  Reg::MSP, Reg::PSP, Reg::PRIMASK, Reg::CONTROL};
const char* const kRegNames[] = {"r0", "r1", "r2",  "r3",  "r4",      "r5",     "r6",
                                 "r7", "r8", "r9",  "r10", "r11",     "r12",    "sp",
                                 "lr", "pc", "msp", "psp", "primask", "control"};

int uc_reg_of(sim::Reg r) {
    switch (r) {
        case Reg::SP:
            return UC_ARM_REG_SP;
        case Reg::LR:
            return UC_ARM_REG_LR;
        case Reg::PC:
            return UC_ARM_REG_PC;
        case Reg::XPSR:
            return UC_ARM_REG_XPSR;
        case Reg::MSP:
            return UC_ARM_REG_MSP;
        case Reg::PSP:
            return UC_ARM_REG_PSP;
        case Reg::PRIMASK:
            return UC_ARM_REG_PRIMASK;
        case Reg::CONTROL:
            return UC_ARM_REG_CONTROL;
        default:
            return UC_ARM_REG_R0 + static_cast<int>(r);
    }
}

// Unicorn as a one-instruction-at-a-time reference.
class UnicornRef {
public:
    UnicornRef() { ok = open(); }
    ~UnicornRef() { close(); }

    // Starts over with a fresh engine on the same memory (registers are set
    // by the caller): no translation of earlier code survives. This costs
    // well under a millisecond, a flush of the translation cache
    // (uc_ctl_flush_tlb) tens of milliseconds, as Unicorn 2.0.1 clears its
    // whole 1 GiB code buffer for it.
    void reopen() {
        close();
        ok = open();
    }

    uint32_t reg(sim::Reg r) {
        uint32_t v = 0;
        uc_reg_read(uc_, uc_reg_of(r), &v);
        if (r == Reg::PC) v &= ~1u;
        return v;
    }
    void set_reg(sim::Reg r, uint32_t v) {
        if (r == Reg::PC) v |= 1;
        uc_reg_write(uc_, uc_reg_of(r), &v);
    }
    uint32_t flags() { return reg(Reg::XPSR) & 0xF0000000u; }

    // Runs one instruction; false when Unicorn raised an exception for it.
    // The count of 1 stops Unicorn before a second instruction. `until`, an
    // address Unicorn stops at, also ends its translation there: right
    // after the instruction, Unicorn translates just that one instead of
    // the whole run of code up to the next branch, which pays off for code
    // that runs once. (Not for a stream, whose loops run the same code
    // again: with such an `until` at every step, Unicorn translated afresh
    // at every step and a stream ran at half the speed. It passes an odd
    // address, which no Thumb code reaches.)
    bool step(uint32_t until) {
        intr_ = false;
        const uint32_t pc = reg(Reg::PC);
        const uc_err err = uc_emu_start(uc_, pc | 1, until, 0, 1);
        return err == UC_ERR_OK && !intr_;
    }

    // After code bytes changed under it.
    void forget_code(uint32_t addr) { uc_ctl_remove_cache(uc_, addr, addr + 4); }

    bool ok = false;
    std::vector<uint8_t> code = std::vector<uint8_t>(kCodeSpace);
    std::array<uint8_t, kDataSize> data{};
    std::array<uint8_t, kWinSize> win{};
    std::vector<Access> log;

private:
    bool open() {
        if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) !=
            UC_ERR_OK) {
            uc_ = nullptr;
            return false;
        }
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
        uc_mem_map_ptr(uc_, kCodeBase, kCodeSpace, UC_PROT_READ | UC_PROT_EXEC, code.data());
        uc_mem_map_ptr(uc_, kDataBase, kDataSize, UC_PROT_READ | UC_PROT_WRITE, data.data());
        uc_mem_map_ptr(uc_, kWinBase, kWinSize, UC_PROT_READ | UC_PROT_WRITE, win.data());
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&UnicornRef::on_mem), this, kWinBase,
                    kWinBase + kWinSize - 1);
        uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornRef::on_intr), this, 1,
                    0);
        return true;
    }
    void close() {
        if (uc_) uc_close(uc_);
        uc_ = nullptr;
    }

    static void on_mem(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value,
                       void* user) {
        auto* self = static_cast<UnicornRef*>(user);
        uint32_t v = static_cast<uint32_t>(value);
        if (type == UC_MEM_READ) {
            v = 0;
            std::memcpy(&v, &self->win[addr - kWinBase], size);
        } else if (size < 4) {
            v &= (1u << (8 * size)) - 1;
        }
        self->log.push_back(
            {type == UC_MEM_WRITE, static_cast<uint32_t>(addr), static_cast<unsigned>(size), v});
    }
    static void on_intr(uc_engine* uc, uint32_t, void* user) {
        static_cast<UnicornRef*>(user)->intr_ = true;
        uc_emu_stop(uc);
    }

    uc_engine* uc_ = nullptr;
    bool intr_ = false;
};

// Instruction and state generator.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    uint32_t u32() { return static_cast<uint32_t>(rng_()); }
    uint32_t below(uint32_t n) { return u32() % n; }

    // Fills `code` with a random program: mostly uniformly random 16-bit
    // encodings (which covers every 16-bit instruction), plus BL with
    // targets inside the area, the 32-bit system instructions, and random
    // 32-bit encodings (mostly undefined on ARMv6-M).
    void program(uint8_t* code, uint32_t size) {
        uint32_t at = 0;
        auto put = [&](uint16_t hw) {
            std::memcpy(code + at, &hw, 2);
            at += 2;
        };
        while (at + 4 <= size) {
            const uint32_t k = below(100);
            if (k < 78) {
                uint16_t hw;
                do hw = static_cast<uint16_t>(u32());
                while ((hw >> 11) >= 0x1D);
                put(hw);
            } else if (k < 84) {  // BL to somewhere in the area
                const uint32_t target = below(size / 2) * 2;
                const uint32_t off = target - (at + 4);
                const uint32_t s = (off >> 24) & 1, i1 = (off >> 23) & 1, i2 = (off >> 22) & 1;
                const uint32_t j1 = (i1 ^ 1) ^ s, j2 = (i2 ^ 1) ^ s;
                put(static_cast<uint16_t>(0xF000 | (s << 10) | ((off >> 12) & 0x3FF)));
                put(static_cast<uint16_t>(0xD000 | (j1 << 13) | (j2 << 11) | ((off >> 1) & 0x7FF)));
            } else if (k < 92) {  // MRS / MSR / barriers
                static const uint8_t kSysm[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 16, 20};
                const uint8_t sysm = kSysm[below(sizeof kSysm)];
                const uint16_t r = static_cast<uint16_t>(below(13));
                switch (below(3)) {
                    case 0:
                        put(0xF3EF);
                        put(static_cast<uint16_t>(0x8000 | (r << 8) | sysm));
                        break;
                    case 1:
                        put(static_cast<uint16_t>(0xF380 | r));
                        put(0x8800 | sysm);
                        break;
                    default:
                        put(0xF3BF);
                        put(static_cast<uint16_t>(0x8F40 | ((4 + below(3)) << 4) | below(16)));
                        break;
                }
            } else if (k < 95) {  // CPSIE/CPSID i
                put(below(2) ? 0xB662 : 0xB672);
            } else {  // random 32-bit encoding
                put(static_cast<uint16_t>(0xE800 + below(0x1800)));
                put(static_cast<uint16_t>(u32()));
            }
        }
        while (at < size) put(kNop);
    }

    // A register value: pointers into the data areas (mostly aligned),
    // code addresses, small numbers and random words.
    uint32_t value(uint32_t area) {
        switch (below(8)) {
            case 0:
            case 1:
                return kDataBase + (below(kDataSize - 256) & ~3u);
            case 2:
                return kDataBase + below(kDataSize - 256);
            case 3:
                return kWinBase + (below(kWinSize - 128) & ~3u);
            case 4:
                return below(64);
            case 5:
                return area + ((below(kCodeSize) & ~1u) | 1);
            default:
                return u32();
        }
    }

private:
    std::mt19937_64 rng_;
};

// The byte range an instruction at `pc` would access and its alignment
// requirement, from the architecture's addressing modes; false if it
// accesses no data memory. `r` gives the register values (r15 unused).
bool data_access(uint16_t hw, const std::function<uint32_t(unsigned)>& r, uint32_t* addr,
                 uint32_t* align) {
    const unsigned rt3 = hw & 7, rn3 = (hw >> 3) & 7, rm3 = (hw >> 6) & 7, imm5 = (hw >> 6) & 31;
    (void)rt3;
    switch (hw >> 11) {
        case 0x0A:
        case 0x0B: {  // register offset
            static const uint32_t kAlign[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            *addr = r(rn3) + r(rm3);
            *align = kAlign[(hw >> 9) & 7];
            return true;
        }
        case 0x0C:
        case 0x0D:
            *addr = r(rn3) + imm5 * 4;
            *align = 4;
            return true;
        case 0x0E:
        case 0x0F:
            *addr = r(rn3) + imm5;
            *align = 1;
            return true;
        case 0x10:
        case 0x11:
            *addr = r(rn3) + imm5 * 2;
            *align = 2;
            return true;
        case 0x12:
        case 0x13:
            *addr = r(13) + (hw & 0xFF) * 4;
            *align = 4;
            return true;
        case 0x18:
        case 0x19:
            *addr = r((hw >> 8) & 7);
            *align = 4;
            return true;  // STM/LDM
        default:
            break;
    }
    if ((hw & 0xFE00) == 0xB400) {  // PUSH
        *addr = r(13) - 4 * static_cast<uint32_t>(__builtin_popcount(hw & 0x1FF));
        *align = 4;
        return true;
    }
    if ((hw & 0xFE00) == 0xBC00) {  // POP
        *addr = r(13);
        *align = 4;
        return true;
    }
    return false;
}

// The target of a branch through a register (BX, BLX, MOV PC, ADD PC,
// POP {PC}); false for any other instruction.
bool register_branch(uint16_t hw, uint32_t pc, const std::function<uint32_t(unsigned)>& r,
                     const std::function<uint32_t(uint32_t)>& load, uint32_t* target,
                     bool* interworking) {
    auto rv = [&](unsigned i) { return i == 15 ? pc + 4 : r(i); };
    if ((hw & 0xFF00) == 0x4700) {
        *target = rv((hw >> 3) & 15);
        *interworking = true;
        return true;
    }
    const unsigned rdn = (hw & 7) | ((hw >> 4) & 8), rm = (hw >> 3) & 15;
    if ((hw & 0xFF00) == 0x4600 && rdn == 15) {
        *target = rv(rm);
        *interworking = false;
        return true;
    }
    if ((hw & 0xFF00) == 0x4400 && rdn == 15) {
        *target = pc + 4 + rv(rm);
        *interworking = false;
        return true;
    }
    if ((hw & 0xFF00) == 0xBD00) {
        const uint32_t n = static_cast<uint32_t>(__builtin_popcount(hw & 0xFF));
        *target = load(r(13) + 4 * n);
        *interworking = true;
        return true;
    }
    return false;
}

// The target of B, B<cond> or BL; false for any other instruction.
bool direct_branch(uint16_t hw, uint16_t hw2, uint32_t pc, uint32_t* target) {
    if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 15) < 14) {
        *target = pc + 4 + static_cast<uint32_t>(static_cast<int8_t>(hw & 0xFF) * 2);
        return true;
    }
    if ((hw & 0xF800) == 0xE000) {
        int32_t off = (hw & 0x7FF) << 1;
        if (off & 0x800) off -= 0x1000;
        *target = pc + 4 + static_cast<uint32_t>(off);
        return true;
    }
    if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {
        const uint32_t s = (hw >> 10) & 1;
        const uint32_t i1 = ((hw2 >> 13) & 1) ^ s ^ 1, i2 = ((hw2 >> 11) & 1) ^ s ^ 1;
        uint32_t off =
            (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
        if (s) off |= 0xFE000000u;
        *target = pc + 4 + off;
        return true;
    }
    return false;
}


// The two engines side by side, with the same memory contents.
class Pair {
public:
    enum class Outcome { Compared, BothRaised, Excluded };

    Pair() : core(sim::make_core_engine()) {
        core->map_memory(kCodeBase, kCodeSpace, false);
        core->map_memory(kDataBase, kDataSize, true);
        core->map_io(kWinBase, kWinSize, &window);
        core->set_vtor(kDataBase);  // vectors are never used: every exception is undone
    }

    void set(sim::Reg r, uint32_t v) {
        core->set_reg(r, v);
        uc.set_reg(r, v);
    }
    // Same, skipping registers that already hold the value: writing the
    // system registers makes Unicorn flush its translation state.
    void set_if_changed(sim::Reg r, uint32_t v) {
        if (core->reg(r) != v) core->set_reg(r, v);
        if (uc.reg(r) != v) uc.set_reg(r, v);
    }
    // After the host changed uc.code / uc.data / uc.win.
    // (Unicorn starts afresh when an area is reused.)
    void sync_memory() {
        ASSERT_TRUE(core->write_memory(area, &uc.code[area], kCodeSize));
        ASSERT_TRUE(core->write_memory(kDataBase, uc.data.data(), kDataSize));
        window.mem = uc.win;
    }
    void patch_nop(uint32_t pc) {
        std::memcpy(&uc.code[pc - kCodeBase], &kNop, 2);
        uc.forget_code(pc);
        ASSERT_TRUE(core->write_memory(pc, &kNop, 2));
    }

    // Runs the instruction at the PC on both and compares; `out` tells what
    // happened. Cases left out are replaced by a NOP (not run).
    ::testing::AssertionResult step(Outcome* out) {
        const uint32_t at = core->reg(Reg::PC);
        uint16_t hw = 0, hw2 = 0;
        std::memcpy(&hw, &uc.code[at - kCodeBase], 2);
        std::memcpy(&hw2, &uc.code[at + 2 - kCodeBase], 2);
        auto r = [&](unsigned i) { return core->reg(static_cast<sim::Reg>(i)); };
        auto load = [&](uint32_t a) {
            uint32_t v = 0xFFFFFFFF;  // unmapped: keeps the target out of the code area
            if (a - kDataBase < kDataSize - 3)
                std::memcpy(&v, &uc.data[a - kDataBase], 4);
            else if (a - kWinBase < kWinSize - 3)
                std::memcpy(&v, &uc.win[a - kWinBase], 4);
            return v;
        };
        *out = Outcome::Excluded;
        uint32_t addr = 0, align = 1;
        if (data_access(hw, r, &addr, &align) && (addr & (align - 1))) {
            patch_nop(at);
            ++excluded_unaligned;
            return ::testing::AssertionSuccess();
        }
        if (const char* why = unicorn_departs(hw, hw2, r)) {
            patch_nop(at);
            if (is32(hw)) patch_nop(at + 2);
            ++excluded[why];
            return ::testing::AssertionSuccess();
        }
        uint32_t target = 0;
        bool interworking = false;
        if (direct_branch(hw, hw2, at, &target) && target - area >= kCodeSize - 4) {
            patch_nop(at);
            if (is32(hw)) patch_nop(at + 2);
            ++excluded_branch;
            return ::testing::AssertionSuccess();
        }
        if (register_branch(hw, at, r, load, &target, &interworking) &&
            ((target & ~1u) - area >= kCodeSize - 4 || (interworking && !(target & 1)))) {
            patch_nop(at);
            ++excluded_branch;
            return ::testing::AssertionSuccess();
        }

        uint32_t before[std::size(kCompared)];
        for (size_t i = 0; i < std::size(kCompared); ++i) before[i] = core->reg(kCompared[i]);
        const uint32_t xpsr_before = core->reg(Reg::XPSR);
        const size_t faults_before = core->faults().size();
        window.log.clear();
        uc.log.clear();

        const bool uc_ran = uc.step(code_runs_once ? at + (is32(hw) ? 4 : 2) : 0xFFFFFFFF);
        core->run(core->cycles() + 1);
        const bool core_raised =
            core->faults().size() != faults_before || (core->reg(Reg::XPSR) & 0x1FF) != 0;
        auto where = [&] {
            return hex(hw) + (is32(hw) ? " " + hex(hw2) : std::string()) + " at " + hex(at);
        };
        if (!uc_ran || core_raised) {
            if (uc_ran == core_raised)
                return ::testing::AssertionFailure()
                       << where() << ": only " << (uc_ran ? "the core" : "Unicorn")
                       << " raised an exception";
            // Undo on both sides; the instruction becomes a NOP.
            for (size_t i = 0; i < std::size(kCompared); ++i) {
                if (kCompared[i] == Reg::SP) continue;  // follows MSP/PSP and CONTROL
                set(kCompared[i], before[i]);
            }
            set(Reg::XPSR, xpsr_before);
            if (!core->write_memory(kDataBase, uc.data.data(), kDataSize))
                return ::testing::AssertionFailure() << "cannot restore memory";
            window.mem = uc.win;
            core->clear_faults();
            patch_nop(at);
            ++both_raised;
            *out = Outcome::BothRaised;
            return ::testing::AssertionSuccess();
        }

        *out = Outcome::Compared;
        ++compared;
        for (size_t i = 0; i < std::size(kCompared); ++i) {
            const uint32_t a = core->reg(kCompared[i]), b = uc.reg(kCompared[i]);
            if (a != b)
                return ::testing::AssertionFailure()
                       << kRegNames[i] << " differs after " << where() << ": core " << hex(a)
                       << ", unicorn " << hex(b) << " (before: " << hex(before[i]) << ", r"
                       << (hw & 15) << " = " << hex(r(hw & 15)) << ")";
        }
        if ((core->reg(Reg::XPSR) & 0xF0000000u) != uc.flags())
            return ::testing::AssertionFailure()
                   << "flags differ after " << where() << ": core "
                   << hex(core->reg(Reg::XPSR) >> 28) << ", unicorn " << hex(uc.flags() >> 28)
                   << " (before: " << hex(xpsr_before >> 28) << ")";
        if (!(window.log == uc.log))
            return ::testing::AssertionFailure()
                   << "I/O accesses differ after " << where() << "\n core:" << describe(window.log)
                   << "\n unicorn:" << describe(uc.log);
        std::array<uint8_t, kDataSize> ram;
        if (!core->read_memory(kDataBase, ram.data(), kDataSize) || !(ram == uc.data))
            return ::testing::AssertionFailure() << "data memory differs after " << where();
        return ::testing::AssertionSuccess();
    }

    void print(const char* what) const {
        std::printf(
            "[ RandomStream ] %s: %llu compared, %llu raised an exception on both; left out: "
            "%llu unaligned, %llu register branches",
            what, (unsigned long long)compared, (unsigned long long)both_raised,
            (unsigned long long)excluded_unaligned, (unsigned long long)excluded_branch);
        for (const auto& [why, n] : excluded)
            std::printf(", %llu %s", (unsigned long long)n, why.c_str());
        std::printf("\n");
    }

    // Where Unicorn's behaviour is not ARMv6-M's (see the top of the file).
    static const char* unicorn_departs(uint16_t hw, uint16_t hw2,
                                       const std::function<uint32_t(unsigned)>& r) {
        if (is32(hw)) {
            if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) return nullptr;  // BL
            const unsigned sysm = hw2 & 0xFF;
            const bool sysm_ok = sysm <= 3 || (sysm >= 5 && sysm <= 9) || sysm == 16 || sysm == 20;
            if ((hw & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && sysm_ok) {  // MSR
                const uint32_t v = r(hw & 15);
                if ((sysm == 8 || sysm == 9) && (v & 3)) return "MSR SP unaligned";
                if (sysm == 20 && (v & 0xD)) return "MSR CONTROL bits 0/2/3";
                if (sysm < 4 && (v & 0x08000000u)) return "MSR APSR with Q";
                return nullptr;
            }
            if (hw == 0xF3EF && (hw2 & 0xF000) == 0x8000 && sysm_ok) return nullptr;  // MRS
            if (hw == 0xF3BF && (hw2 & 0xFF00) == 0x8F00 && ((hw2 >> 4) & 15) >= 4 &&
                ((hw2 >> 4) & 15) <= 6)
                return nullptr;  // DSB, DMB, ISB
            if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 &&
                ((hw & 0xFFE0) == 0xF380 || (hw & 0xFFE0) == 0xF3E0 || (hw & 0xFFF0) == 0xF3B0))
                return "unpredictable MSR/MRS/barrier forms";
            return "Thumb-2 32-bit";
        }
        if ((hw & 0xF500) == 0xB100) return "CBZ/CBNZ";
        if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF)) return "IT";
        if (hw == 0xBF10 || hw == 0xBF20 || hw == 0xBF30) return "YIELD/WFE/WFI";
        if ((hw & 0xFFE0) == 0xB640) return "SETEND";
        if ((hw & 0xFF07) == 0x4704) return "BXNS/BLXNS";
        return nullptr;
    }

    static bool is32(uint16_t hw) { return (hw >> 11) >= 0x1D; }

    UnicornRef uc;
    WindowMemory window;
    std::unique_ptr<Engine> core;
    uint32_t area = kCodeBase;  // the code area of the current stream
    bool code_runs_once = false;  // every instruction is stepped once, then replaced
    uint64_t compared = 0, both_raised = 0;
    uint64_t excluded_unaligned = 0, excluded_branch = 0;
    std::map<std::string, uint64_t> excluded;
};

// Every 16-bit encoding, and a sample of 32-bit ones, from one fixed state
// whose registers point into the data areas: both engines must agree on
// which encodings are defined, and on what the defined ones do. Unicorn
// translates each one afresh, so the normal run
// takes a pseudo-random sixteenth of the 16-bit space; the long run
// (GLOWTRIX_CPU_FUZZ_INSNS set) takes all of it.
TEST(RandomStream, EveryEncodingFromAFixedState) {
    Pair p;
    ASSERT_TRUE(p.uc.ok) << "cannot open Unicorn";
    p.code_runs_once = true;
    Generator gen(7);
    for (auto& b : p.uc.data) b = static_cast<uint8_t>(gen.u32());
    for (auto& b : p.uc.win) b = static_cast<uint8_t>(gen.u32());
    for (size_t i = 0; i < kCodeSize / 2; ++i) std::memcpy(&p.uc.code[2 * i], &kNop, 2);
    p.sync_memory();
    const uint32_t at = 0x2000;
    auto one = [&](uint16_t hw, uint16_t hw2) {
        std::memcpy(&p.uc.code[at], &hw, 2);
        std::memcpy(&p.uc.code[at + 2], &hw2, 2);
        p.uc.forget_code(at);
        ASSERT_TRUE(p.core->write_memory(at, &p.uc.code[at], 4));
        for (unsigned i = 0; i <= 12; ++i)  // r0..r7 aligned pointers, r8.. small
            p.set(static_cast<sim::Reg>(i), i < 8 ? kDataBase + 0x100 + 0x40 * i : 4 * i);
        p.set_if_changed(Reg::CONTROL, 0);
        p.set_if_changed(Reg::MSP, kDataBase + 0x800);
        p.set_if_changed(Reg::PSP, kDataBase + 0x600);
        p.set(Reg::LR, 0x1001);
        p.set_if_changed(Reg::PRIMASK, 0);
        p.set_if_changed(Reg::XPSR, 0x01000000 | (uint32_t(hw) << 28));
        p.set(Reg::PC, at);
        p.core->clear_faults();
        Pair::Outcome out;
        if (std::getenv("GLOWTRIX_CPU_SWEEP_ALL")) {
            auto res = p.step(&out);
            if (!res) std::printf("MISMATCH %s\n", res.message());
        } else {
            ASSERT_TRUE(p.step(&out));
        }
        // Put back what a NOP patch or a store may have changed.
        ASSERT_TRUE(p.core->write_memory(kDataBase, p.uc.data.data(), kDataSize));
    };
    const bool all = std::getenv("GLOWTRIX_CPU_FUZZ_INSNS") != nullptr;
    for (uint32_t hw = 0; hw < 0x10000; ++hw) {
        if (Pair::is32(static_cast<uint16_t>(hw))) continue;
        if (!all && ((hw * 0x9E3779B1u) >> 28) != 0) continue;
        one(static_cast<uint16_t>(hw), kNop);
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (int i = 0; i < (all ? 100000 : 10000); ++i) {
        one(static_cast<uint16_t>(0xE800 + gen.below(0x1800)), static_cast<uint16_t>(gen.u32()));
        if (::testing::Test::HasFatalFailure()) return;
    }
    p.print(all ? "every 16-bit encoding and 100000 32-bit ones"
                : "a sixteenth of the 16-bit encodings and 10000 32-bit ones");
}

TEST(RandomStream, CoreMatchesUnicornInstructionByInstruction) {
    Pair p;
    ASSERT_TRUE(p.uc.ok) << "cannot open Unicorn";
    uint64_t total = 0;
    ASSERT_TRUE(test::env_number("GLOWTRIX_CPU_FUZZ_INSNS", 1200000, &total));
    const uint64_t kPerStream = 2000;
    const uint64_t seed = 0x5EED0000u + total;
    Generator gen(seed);
    test::FuzzProgress progress("RandomStream", total, "instructions", seed, std::getenv("GLOWTRIX_CPU_FUZZ_INSNS"));
    uint64_t executed = 0, streams = 0;
    while (executed < total) {
        progress.update(executed, std::to_string(streams) + " streams");
        // A fresh stream: program, memory and register state.
        p.area = kCodeBase + (streams % kCodeAreas) * kCodeSize;
        if (streams && streams % kCodeAreas == 0) {
            p.uc.reopen();  // the areas wrap around: no translation of their old code may run
            ASSERT_TRUE(p.uc.ok) << "cannot open Unicorn";
        }
        ++streams;
        gen.program(&p.uc.code[p.area], kCodeSize);
        for (auto& b : p.uc.data) b = static_cast<uint8_t>(gen.u32());
        for (auto& b : p.uc.win) b = static_cast<uint8_t>(gen.u32());
        p.sync_memory();
        for (unsigned i = 0; i <= 12; ++i) p.set(static_cast<sim::Reg>(i), gen.value(p.area));
        p.set(Reg::CONTROL, 0);
        p.set(Reg::MSP, kDataBase + 0x800 + gen.below(64) * 4);
        p.set(Reg::PSP, kDataBase + 0x400 + gen.below(64) * 4);
        p.set(Reg::LR, gen.value(p.area));
        p.set(Reg::XPSR, 0x01000000 | (gen.u32() & 0xF0000000u));
        p.set(Reg::PRIMASK, gen.below(2));
        p.set(Reg::PC, p.area + gen.below(kCodeSize / 2) * 2);
        p.core->clear_faults();
        for (uint64_t n = 0; n < kPerStream && executed < total; ++n, ++executed) {
            const uint32_t at = p.core->reg(Reg::PC);
            ASSERT_EQ(at, p.uc.reg(Reg::PC));
            if (at - p.area >= kCodeSize - 4) break;  // ran off the area: next stream
            Pair::Outcome out;
            ASSERT_TRUE(p.step(&out));
        }
    }
    progress.finish(executed, std::to_string(streams) + " streams");
    p.print("random streams");
    EXPECT_GT(p.compared, executed / 2);
}

}  // namespace
}  // namespace coretest
