// A small board for exercising a bare engine: read-only flash at 0, RAM at
// 0x20000000, an I/O window at 0x40000000 that records every access, and a
// vector table at 0 whose HardFault and SVCall entries point at handlers the
// tests place in flash.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "core/core_engine.h"
#include "engine/m0_timing.h"

namespace coretest {

using sim::Engine;
using sim::Reg;

constexpr uint32_t kFlash = 0x00000000;
constexpr uint32_t kFlashSize = 0x10000;
constexpr uint32_t kRam = 0x20000000;
constexpr uint32_t kRamSize = 0x4000;
constexpr uint32_t kIo = 0x40000000;
constexpr uint32_t kIoSize = 0x1000;

constexpr uint32_t kCode = 0x100;        // thread code
constexpr uint32_t kHardFault = 0x400;   // HardFault handler
constexpr uint32_t kSvcHandler = 0x500;  // SVCall handler
constexpr uint32_t kIrqHandler = 0x600;  // handler for exception 15 (SysTick slot)

// xPSR flag bits.
constexpr uint32_t N = 0x80000000u, Z = 0x40000000u, C = 0x20000000u, V = 0x10000000u;

struct IoAccess {
    bool write;
    uint32_t addr;
    unsigned size;
    uint32_t value;
    uint32_t pc;
    uint64_t cycle;
};

class RecordingIo : public sim::IoHandler {
public:
    Engine* engine = nullptr;
    std::vector<IoAccess> log;
    std::map<uint32_t, uint32_t> values;  // what reads return, by address
    uint32_t stop_on_write_to = 0;        // request_stop when this address is written

    uint32_t io_read(uint32_t addr, unsigned size) override {
        const uint32_t v = values.count(addr) ? values[addr] : 0;
        log.push_back({false, addr, size, v, engine->access_pc(), engine->access_cycle()});
        return v;
    }
    void io_write(uint32_t addr, unsigned size, uint32_t value) override {
        log.push_back({true, addr, size, value, engine->access_pc(), engine->access_cycle()});
        values[addr] = value;
        if (stop_on_write_to && addr == stop_on_write_to) engine->request_stop();
    }
};

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        e = sim::make_core_engine();
        io.engine = e.get();
        e->map_memory(kFlash, kFlashSize, false);
        e->map_memory(kRam, kRamSize, true);
        e->map_io(kIo, kIoSize, &io);
        e->set_vtor(0);
        word(4 * 3, kHardFault | 1);
        word(4 * 11, kSvcHandler | 1);
        word(4 * 15, kIrqHandler | 1);
        // Default handlers: stop dead, so a test sees where it ended.
        code(kHardFault, {0xE7FE});   // b .
        code(kSvcHandler, {0x4770});  // bx lr
        code(kIrqHandler, {0x4770});  // bx lr
        e->set_reg(Reg::MSP, kRam + kRamSize);
        e->set_reg(Reg::XPSR, 0x01000000);
    }

    void code(uint32_t addr, std::initializer_list<uint16_t> hws) {
        std::vector<uint16_t> v(hws);
        ASSERT_TRUE(e->write_memory(addr, v.data(), v.size() * 2));
    }
    // Places code at `addr` and points the PC at it.
    void start(uint32_t addr, std::initializer_list<uint16_t> hws) {
        code(addr, hws);
        e->set_reg(Reg::PC, addr);
    }
    void word(uint32_t addr, uint32_t v) { ASSERT_TRUE(e->write_memory(addr, &v, 4)); }
    uint32_t rd32(uint32_t addr) {
        uint32_t v = 0;
        EXPECT_TRUE(e->read_memory(addr, &v, 4));
        return v;
    }
    // Exactly one instruction (every instruction takes at least one cycle).
    sim::RunResult step(unsigned n = 1) {
        sim::RunResult r;
        for (unsigned i = 0; i < n; ++i) r = e->run(e->cycles() + 1);
        return r;
    }
    uint32_t flags() { return e->reg(Reg::XPSR) & 0xF0000000u; }
    uint32_t ipsr() { return e->reg(Reg::XPSR) & 0x1FF; }

    std::unique_ptr<Engine> e;
    RecordingIo io;
};

}  // namespace coretest
