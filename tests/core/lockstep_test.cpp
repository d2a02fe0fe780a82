// The lockstep helper on a small program (loop, call, I/O, stack, SVC):
// our core against the Unicorn engine and against itself, and the first
// divergence it reports when the two runs really differ.
#include "core/lockstep.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/core_engine.h"
#include "unicorn/unicorn_engine.h"

namespace {

using sim::Engine;
using sim::Reg;

// Assembled with arm-none-eabi-as -mcpu=cortex-m0plus, placed at 0x100:
//  100 ldr r0, =0x20000100     10c bl func            11c svc 0
//  102 movs r1, #10            110 ldr r2, =0x40000000 11e ldr r1, =0x20000102
//  104 loop: str r1, [r0]      112 str r1, [r2]       120 ldr r0, [r1] (unaligned)
//  106 adds r0, #4             114 ldr r3, [r2, #4]   122 b .
//  108 subs r1, #1             116 strb r3, [r2, #9]  124 func: movs r1, #7
//  10a bne loop                118 push {r0-r3}       126 muls r1, r1
//                              11a pop {r4-r7}        128 bx lr
const uint16_t kProgram[] = {0x4850, 0x210A, 0x6001, 0x3004, 0x3901, 0xD1FB, 0xF000,
                             0xF80A, 0x4A4D, 0x6011, 0x6853, 0x7253, 0xB40F, 0xBCF0,
                             0xDF00, 0x494B, 0x6808, 0xE7FE, 0x2107, 0x4349, 0x4770};
const uint16_t kSvcHandler[] = {0x2005, 0x4770};                    // 0x200: movs r0, #5 / bx lr
const uint16_t kHardFault[] = {0xE7FE};                             // 0x240: b .
const uint32_t kLiterals[] = {0x20000100, 0x40000000, 0x20000102};  // at 0x244

// A peripheral stand-in: memory behind an I/O window.
class WindowMemory : public sim::IoHandler {
public:
    std::array<uint8_t, 0x100> mem{};
    uint32_t io_read(uint32_t addr, unsigned size) override {
        uint32_t v = 0;
        std::memcpy(&v, &mem[addr & 0xFF], size);
        return v;
    }
    void io_write(uint32_t addr, unsigned size, uint32_t value) override {
        std::memcpy(&mem[addr & 0xFF], &value, size);
    }
};

struct Side {
    std::unique_ptr<Engine> engine;
    WindowMemory window;
    sim::AccessRecorder recorder{&window};

    // `with_svc`: keep the SVC at 0x11C (else a NOP). The Unicorn engine
    // steps over a breakpoint at a handler's first instruction when it
    // enters the handler itself (SVC, faults), so the helper cannot follow
    // it into such a handler; interrupts entered by the host between runs
    // are not affected.
    explicit Side(std::unique_ptr<Engine> e, bool with_svc, bool stop_before_unaligned = true)
        : engine(std::move(e)) {
        Engine& x = *engine;
        x.map_memory(0x00000000, 0x10000, false);
        x.map_memory(0x20000000, 0x4000, true);
        x.map_io(0x40000000, 0x1000, &recorder);  // Unicorn maps whole 4 KiB pages
        const uint32_t vectors[16] = {0x20004000, 0x101, 0, 0x241, 0, 0, 0, 0,
                                      0,          0,     0, 0x201, 0, 0, 0, 0};
        x.write_memory(0, vectors, sizeof vectors);
        x.write_memory(0x100, kProgram, sizeof kProgram);
        if (!with_svc) {
            const uint16_t nop = 0x46C0;
            x.write_memory(0x11C, &nop, 2);
        }
        if (stop_before_unaligned) {
            const uint16_t self_loop = 0xE7FE;
            x.write_memory(0x11E, &self_loop, 2);
        }
        x.write_memory(0x200, kSvcHandler, sizeof kSvcHandler);
        x.write_memory(0x240, kHardFault, sizeof kHardFault);
        x.write_memory(0x244, kLiterals, sizeof kLiterals);
        x.set_vtor(0);
        x.set_reg(Reg::MSP, 0x20004000);
        x.set_reg(Reg::XPSR, 0x01000000);
        x.set_reg(Reg::PC, 0x100);
        window.mem[4] = 0x5A;
    }
};

sim::LockstepOptions options(Side& a, Side& b) {
    sim::LockstepOptions o;
    o.max_insns = 10000;
    o.memory = {{0x20000000, 0x4000}};
    o.io_a = &a.recorder;
    o.io_b = &b.recorder;
    return o;
}

TEST(Lockstep, EnginesAgreeOnTheProgram) {
    struct Case {
        const char* what;
        bool unicorn;
        bool with_svc;
        uint64_t instructions;
    };
    // 2 + 10 * 4 in the loop, bl, 3 in func, 7 up to and with the svc (or
    // its NOP), 2 in the SVC handler.
    const Case cases[] = {{"core and core", false, true, 2 + 40 + 1 + 3 + 7 + 2},
                          {"core and Unicorn", true, false, 2 + 40 + 1 + 3 + 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side a(sim::make_core_engine(), c.with_svc);
        Side b(c.unicorn ? sim::make_unicorn_engine() : sim::make_core_engine(), c.with_svc);
        sim::LockstepOptions o = options(a, b);
        o.compare_cycles = !c.unicorn;
        const sim::LockstepResult r = sim::lockstep(*a.engine, *b.engine, o);
        EXPECT_FALSE(r.diverged) << "at " << std::hex << r.pc << ": " << r.what;
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.stop.reason, sim::StopReason::SelfLoop);
        EXPECT_EQ(r.stop.pc, 0x11Eu);
        EXPECT_EQ(r.instructions, c.instructions);
        EXPECT_EQ(a.engine->reg(Reg::R7), 0x5Au);  // the value read from the I/O window
        EXPECT_EQ(b.window.mem[9], 0x5A);
    }
}

TEST(Lockstep, ReportsTheFirstDifference) {
    struct Case {
        const char* what;
        uint32_t patch_addr;  // where engine b gets a different half-word (0: none)
        uint16_t patch;
        uint8_t window_byte4;  // what b's peripheral returns
        uint32_t want_pc;
        const char* want_what;  // start of the description
    };
    const Case cases[] = {
        {"different instruction", 0x102, 0x2109 /* movs r1, #9 */, 0x5A, 0x102, "r1:"},
        {"different peripheral value", 0, 0, 0x5B, 0x114, "r3:"},
        {"different store", 0x116, 0x7213 /* strb r3, [r2, #8] */, 0x5A, 0x116, "I/O accesses:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side a(sim::make_core_engine(), true), b(sim::make_core_engine(), true);
        if (c.patch_addr) b.engine->write_memory(c.patch_addr, &c.patch, 2);
        b.window.mem[4] = c.window_byte4;
        const sim::LockstepResult r = sim::lockstep(*a.engine, *b.engine, options(a, b));
        EXPECT_TRUE(r.diverged);
        EXPECT_EQ(r.pc, c.want_pc);
        EXPECT_EQ(r.what.rfind(c.want_what, 0), 0u) << r.what;
    }
}

// Unicorn lets an unaligned load through where the M0+ faults: the helper
// finds exactly that instruction.
TEST(Lockstep, FindsWhereUnicornDepartsFromTheArchitecture) {
    Side a(sim::make_core_engine(), false, false), b(sim::make_unicorn_engine(), false, false);
    const sim::LockstepResult r = sim::lockstep(*a.engine, *b.engine, options(a, b));
    EXPECT_TRUE(r.diverged);
    EXPECT_EQ(r.pc, 0x120u) << r.what;
    ASSERT_FALSE(a.engine->faults().empty());
    EXPECT_EQ(a.engine->faults().back().kind, sim::FaultKind::Unaligned);
}

}  // namespace
