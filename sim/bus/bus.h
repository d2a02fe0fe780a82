// The strict peripheral bus. Every CPU access to the peripheral window and
// to the bit alias region is recorded (cycle, PC, address, width, value,
// direction). An access that no model claims, or that the claiming model
// refuses (wrong width, read-only, unimplemented register), is a bus error:
// it reads as 0, writes are dropped, and the run reports it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bus/peripheral.h"
#include "engine/engine.h"
#include "time/timebase.h"

namespace sim {

struct BusAccess {
    uint64_t cycle;
    uint32_t pc;
    uint32_t addr;
    uint8_t size;
    bool write;
    uint32_t value;
};

struct BusError {
    BusAccess access;
    std::string message;
};

// An access the model took but that asks for something the board does not do
// (a reserved bit set, an unmodelled field written): each distinct message
// once, with the first access that caused it and how often it came.
struct BusWarning {
    BusAccess first;
    std::string message;
    uint64_t count = 0;
};

std::string format_access(const BusAccess& a);

class Bus {
public:
    static constexpr uint32_t kPeriphBase = 0x40000000;
    static constexpr uint32_t kPeriphSize = 0x00100000;  // the alias region covers this much
    static constexpr uint32_t kAliasBase = 0x42000000;
    static constexpr uint32_t kAliasSize = kPeriphSize * 32;
    // The core's system control space on the private peripheral bus (one
    // model, see models/system_control.h).
    static constexpr uint32_t kScsBase = 0xE000E000;
    static constexpr uint32_t kScsSize = 0x1000;

    Bus(Timebase& tb, Engine& engine);

    void attach(Peripheral* p);
    // Map both windows into the engine.
    void map_into(Engine& engine);

    // Record every access (tests); otherwise only errors are kept.
    void set_recording(bool on) { recording_ = on; }
    const std::vector<BusAccess>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    const std::vector<BusError>& errors() const { return errors_; }
    void clear_errors() { errors_.clear(); }
    const std::vector<BusWarning>& warnings() const { return warnings_; }
    void clear_warnings() {
        warnings_.clear();
        warning_index_.clear();
    }
    // Called for every access as it happens (--trace-bus).
    std::function<void(const BusAccess&)> trace;
    // Called for every error as it happens.
    std::function<void(const BusError&)> on_error;
    // Called when a warning is first seen.
    std::function<void(const BusWarning&)> on_warning;

    Peripheral* find(uint32_t addr) const;

    // The debugger's entry (the GDB server, the web page's memory view):
    // every region the board's memory map has, flash, RAM, the peripheral
    // window, its bit alias and the system control space. Not CPU accesses:
    // nothing is logged, traced or counted, no bus error is raised, and a
    // read has no effect on the board (see Peripheral::inspect). Inside a
    // model's block every byte reads; addresses nothing answers for do not.
    //
    // Reads up to `n` bytes from `addr`; returns how many could be read (it
    // stops at the first byte nothing answers for).
    size_t debug_read(uint32_t addr, uint8_t* out, size_t n);
    // Plain memory takes any length (flash too: a debugger programs it) and
    // the engine forgets its decoded code. A peripheral register takes a
    // write as from the CPU, with its effects: one access of 1, 2 or 4
    // bytes, aligned; through the alias, bit 0 of the value into the bit.
    // False with a message when nothing there takes the write.
    bool debug_write(uint32_t addr, const uint8_t* data, size_t n, std::string* error);

    // What the CPU does on the bus, counted whether or not accesses are
    // recorded (reads a core skips in a polling loop included): enough to
    // tell a CPU that only polls from one that gets on.
    struct Activity {
        uint64_t reads = 0;
        uint64_t writes = 0;
        uint32_t last_read_addr = 0;
        uint32_t last_read_pc = 0;
        uint64_t last_write_cycle = 0;
    };
    const Activity& activity() const { return activity_; }

private:
    class Window : public IoHandler {
    public:
        Window(Bus& bus, bool alias) : bus_(bus), alias_(alias) {}
        uint32_t io_read(uint32_t addr, unsigned size) override;
        void io_write(uint32_t addr, unsigned size, uint32_t value) override;
        bool io_peek(uint32_t addr, unsigned size, uint32_t* value) override;
        void io_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                              uint64_t turns) override;

    private:
        Bus& bus_;
        bool alias_;
    };

    // An address in the bit alias region: the byte it stands for and which bit.
    struct AliasBit {
        uint32_t addr;
        unsigned bit;
    };
    static AliasBit alias_bit(uint32_t alias_addr) {
        return {kPeriphBase + ((alias_addr - kAliasBase) >> 5), ((alias_addr - kAliasBase) >> 2) & 7};
    }
    static bool in_alias(uint32_t addr) { return addr >= kAliasBase && addr - kAliasBase < kAliasSize; }
    bool debug_byte(uint32_t addr, uint8_t* out);

    uint32_t access(uint32_t addr, unsigned size, bool write, uint32_t value, bool alias);
    void record(const BusAccess& a, const std::string& error);
    void warn(const BusAccess& a, std::string message);

    Timebase& tb_;
    Engine& engine_;
    const bool exact_timing_;  // engine_.exact_access_timing(), asked once
    Window periph_{*this, false};
    Window alias_{*this, true};
    Window scs_window_{*this, false};
    Peripheral* scs_ = nullptr;
    std::vector<Peripheral*> pages_;  // one entry per 256-byte page of the window
    bool recording_ = true;
    std::vector<BusAccess> log_;
    std::vector<BusError> errors_;
    Activity activity_;
    std::vector<BusWarning> warnings_;
    std::map<std::string, size_t> warning_index_;
};

}  // namespace sim
