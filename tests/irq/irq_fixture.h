// A board running the interrupt test image (tests/images/irq.S): every
// exception enters one handler that logs its number and runs the action the
// test chose for it. The test sets up the system control space from the
// host and starts the CPU at one of the image's thread entries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/m0_timing.h"
#include "support/firmware.h"

namespace irqtest {

constexpr uint32_t kIser = 0xE000E100, kIspr = 0xE000E200, kIpr0 = 0xE000E400;
constexpr uint32_t kCsr = 0xE000E010, kRvr = 0xE000E014, kCvr = 0xE000E018;
constexpr uint32_t kIcsr = 0xE000ED04, kVtor = 0xE000ED08, kScr = 0xE000ED10, kShpr2 = 0xE000ED1C,
                   kShpr3 = 0xE000ED20;
constexpr uint32_t kPendSvSet = 1u << 28, kPendStSet = 1u << 26, kNmiPendSet = 1u << 31;
constexpr uint32_t kStackTop = sim::Board::kRamBase + sim::Board::kRamSize;

// One board with the image, and the host's ways of setting it up.
struct IrqBoard {
    // On the engine under test, or on `kind`.
    void load(const sim::EngineKind* kind = nullptr, sim::BoardOptions opt = {}) {
        if (kind) {
            opt.engine = *kind;
            board = std::make_unique<sim::Board>(opt);
            std::string error;
            ASSERT_TRUE(board->load(test::image_path("tests/irq.elf"), &error)) << error;
        } else {
            board = test::make_board(opt, "tests/irq.elf");
        }
        // No start-up code: the statics start as the power-on RAM pattern.
        const uint32_t lo = sym("log"), hi = sym("bss_end");
        board->write_bytes(lo, std::vector<uint8_t>(hi - lo, 0));
    }

    uint32_t sym(const char* name) const { return board->symbol(name) & ~1u; }
    sim::Engine& cpu() { return board->engine(); }
    uint64_t cycles() const { return board->cycles(); }
    double hz() { return board->timebase().core_hz(); }

    // A register write from the host, straight into the model.
    void scs(uint32_t addr, uint32_t value) {
        std::string error;
        ASSERT_TRUE(board->system_control().write(addr - sim::SystemControl::kBase, 4, value, &error)) << error;
    }
    // SysTick wrapping every `period` cycles from now.
    void systick(uint32_t period) {
        scs(kRvr, period - 1);
        scs(kCvr, 0);
        scs(kCsr, 7);
    }
    // Exception `n`'s handler calls `act`, which stores `arg` to `target`.
    void action(unsigned n, const char* act, uint32_t target = 0, uint32_t arg = 0) {
        board->write32(sym("actions") + 4 * n, sym(act) | 1);
        board->write32(sym("targets") + 4 * n, target);
        board->write32(sym("args") + 4 * n, arg);
    }
    void start(const char* entry) { cpu().set_reg(sim::Reg::PC, sym(entry)); }

    // Runs to `symbol` and returns the cycle count there.
    uint64_t run_to(const char* symbol, double max_seconds = 0.01) {
        const sim::RunOutcome o = board->run_until_symbol(symbol, max_seconds);
        EXPECT_TRUE(o.reached()) << symbol << ": " << sim::describe(o);
        return cycles();
    }
    void run_cycles(uint64_t n) { board->run_for(double(n) / hz()); }

    std::vector<uint32_t> log() {
        std::vector<uint32_t> v;
        const uint32_t n = board->read32(sym("log_count"));
        for (uint32_t i = 0; i < n && i < 64; ++i) v.push_back(board->read32(sym("log") + 4 * i));
        return v;
    }
    // Cycles of the instruction at `addr` (the board's timing table).
    unsigned insn_cycles(uint32_t addr) {
        return sim::thumb_timing(addr, board->read16(addr), board->read16(addr + 2)).cycles;
    }
    uint32_t ipsr() { return cpu().reg(sim::Reg::XPSR) & 0x1FF; }

    std::unique_ptr<sim::Board> board;
};

class IrqImage : public ::testing::Test, public IrqBoard {
protected:
    void SetUp() override { load(); }
};

}  // namespace irqtest
