// The virtual board: an S6E1A1 (Cortex-M0+) with its flash, RAM and the
// peripheral models the firmware uses, run by one CPU engine.
//
// This is also the API the tests use: load an image, power on, run until a
// symbol, a time or a condition, call a firmware routine by name, read and
// write memory and symbols, and read the bus log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/engine_factory.h"
#include "board/wiring.h"
#include "bus/bus.h"
#include "elf/elf_image.h"
#include "engine/engine.h"
#include "models/base_timer.h"
#include "models/clock_unit.h"
#include "models/gpio.h"
#include "models/mfs_uart.h"
#include "models/system_control.h"
#include "models/trimming.h"
#include "models/watchdog.h"
#include "time/timebase.h"

namespace sim {

struct BoardOptions {
    // Our own ARMv6-M core; Unicorn is the reference it is checked against.
    EngineKind engine = EngineKind::Core;
    uint32_t trimming_word = FlashInterface::kNoTrimming;
    double watchdog_seconds = HwWatchdog::kDefaultPeriodSeconds;
    ClockFailure clock_failure = ClockFailure::None;
    ClockTimings clock_timings{};
    // Real SRAM does not start zeroed: RAM is filled with this at power-on.
    uint32_t ram_fill = 0xA5C3E1F7;
    // Keep every bus access in the log (tests); errors are always kept.
    bool record_bus = true;
    // Skip waiting loops exactly (our core; see core/loop_skip.h).
    bool loop_skip = true;
    // Which peripheral request reaches which NVIC input (board/irq_lines.h):
    // sources by key or name, irq -1 for unconnected; a source not listed is
    // unconnected. An unknown source, an input beyond the NVIC's or two
    // sources on one input is an error.
    std::vector<IrqWiring> irq_wiring;
    // Compile hot read-only code to host code (our core on x86-64; see
    // core/jit.h). Off: the interpreter runs everything.
    bool jit = true;
};

enum class Outcome {
    Reached,  // the symbol, address or condition asked for
    Breakpoint,  // another breakpoint set on the engine (pc says which)
    TimeUp,   // the time limit passed first
    Trap,     // the CPU sits in an exception handler's branch to itself
    Lockup,   // a fault in the HardFault or NMI handler, or entering one
    Asleep,   // WFI/WFE with nothing that can ever wake the core
    Stopped,  // the stop flag was set (Ctrl-C), or request_stop() was called
    Error,    // the engine failed
    Watchpoint,  // an instruction is about to access a watched address (pc, watch_addr, watch_kind)
};

struct RunOutcome {
    Outcome what = Outcome::TimeUp;
    uint32_t pc = 0;
    std::string handler;    // for Trap: the handler's name; for Asleep: where it sleeps
    uint32_t fault_pc = 0;  // for Trap: the PC stacked by the exception entry
    double since_seconds = 0;  // for Asleep: when the core went to sleep
    uint32_t undriven_irqs = 0;  // for Asleep: enabled NVIC interrupts nothing drives
    std::string message;
    // For Trap and Lockup: the exception frame could not be read or written,
    // the stack pointer (MSP, in `stack_pointer` for Trap) points outside
    // memory.
    bool stack_unreadable = false;
    uint32_t stack_pointer = 0;
    uint32_t watch_addr = 0;  // for Watchpoint
    WatchKind watch_kind = WatchKind::Write;
    bool reached() const { return what == Outcome::Reached; }
};

std::string describe(const RunOutcome& o);

// One stretch of the chip's plain memory and what the CPU may do there.
struct MemoryRegion {
    uint32_t base;
    uint32_t size;
    bool writable;  // false: the CPU reads it (flash) but its stores fault
};

// Something about the interrupt wiring the user should know (each once a
// run): an enabled NVIC input nothing drives, a request on an unwired line.
struct IrqNotice {
    double seconds;
    uint32_t pc;
    std::string message;
};

class Board {
public:
    static constexpr uint32_t kFlashBase = 0x00000000;
    static constexpr uint32_t kFlashSize = 88 * 1024;
    static constexpr uint32_t kRamBase = 0x20000000;
    static constexpr uint32_t kRamSize = 6 * 1024;
    static constexpr uint32_t kImageBase = 0x4000;  // the image's own vector table
    // The plain memory the engines map: flash, read-only to the CPU, and RAM.
    static constexpr MemoryRegion kMemoryMap[] = {{kFlashBase, kFlashSize, false}, {kRamBase, kRamSize, true}};
    // True when every byte of [addr, addr + n) is plain memory the CPU may
    // read (write: store to). I/O windows are not plain memory. Host code
    // that acts for the firmware (semihosting) checks its buffers here, so
    // it obeys the rules of a CPU access; n may exceed the address space.
    static bool cpu_may_access(uint32_t addr, uint64_t n, bool write);
    // Return address used by call(): erased flash below the image.
    static constexpr uint32_t kCallReturn = 0x00000100;

    explicit Board(BoardOptions options = {});
    ~Board();

    // Read and check the image, then power on. False with a message for a
    // file that cannot run on this board.
    bool load(const std::string& elf_path, std::string* error);
    // Power-on: erased flash programmed with the image, RAM filled with the
    // power-on pattern, every model reset, CPU started from 0x4000.
    void power_on();
    // Power-on with the flash as it is now (a debugger may have programmed
    // another image into it): RAM pattern, models, CPU from 0x4000.
    void power_cycle();
    // For a run that may go on for hours: no more records for tests (the bus
    // log, serial frames, duty writes, LED changes), which would grow for
    // ever; the bus errors and warnings are still kept.
    void keep_no_records();
    // Chip reset (the watchdog's): models and CPU reset, RAM kept.
    void chip_reset();

    RunOutcome run_for(double seconds);
    // Every run checks `flag` between engine runs and between model events,
    // and ends with Outcome::Stopped once it is set.
    void set_stop_flag(const volatile std::sig_atomic_t* flag) { tb_.set_stop_flag(flag); }
    RunOutcome run_until_symbol(const std::string& name, double max_seconds);
    RunOutcome run_until_pc(uint32_t pc, double max_seconds);
    // Checks `cond` every `poll_seconds` of simulated time and after every
    // model event.
    RunOutcome run_until(const std::function<bool()>& cond, double max_seconds, double poll_seconds = 20e-6);
    // Ends the run under way (or the next one) at the next instruction
    // boundary with Outcome::Stopped. Safe from model callbacks and I/O
    // handlers.
    void request_stop();

    // Call a firmware routine by name with up to four integer arguments
    // (AAPCS: r0-r3) and return r0. The CPU state is saved and restored
    // around the call. `outcome` tells whether it returned.
    uint32_t call(const std::string& name, const std::vector<uint32_t>& args = {}, double max_seconds = 1.0,
                  RunOutcome* outcome = nullptr);

    // Memory and symbols (host access, never logged).
    uint32_t read32(uint32_t addr);
    uint16_t read16(uint32_t addr);
    uint8_t read8(uint32_t addr);
    void write32(uint32_t addr, uint32_t v);
    void write8(uint32_t addr, uint8_t v);
    std::vector<uint8_t> read_bytes(uint32_t addr, size_t n);
    void write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes);
    // Address of a symbol; aborts the test run with a message if missing.
    uint32_t symbol(const std::string& name) const;
    std::optional<Symbol> find_symbol(const std::string& name) const { return image_.symbol(name); }
    const ElfImage& image() const { return image_; }

    Engine& engine() { return *engine_; }
    Bus& bus() { return *bus_; }
    Timebase& timebase() { return tb_; }
    ClockUnit& clock() { return *clock_; }
    HwWatchdog& watchdog() { return *watchdog_; }
    Trimming& trimming() { return *trimming_; }
    // Serial channel 0, 1 or 3 (throws for a channel the chip lacks).
    MfsUart& uart(unsigned channel);
    BaseTimers& base_timers() { return *timers_; }
    Gpio& gpio() { return *gpio_; }
    SystemControl& system_control() { return *scs_; }
    Wiring& wiring() { return *wiring_; }
    // LED on channel 2 or 3.
    Led& led(unsigned channel) { return wiring_->led(channel); }
    // Add a model (the board keeps it and resets it with the others).
    void add_model(std::unique_ptr<Peripheral> p);
    // Every model on the bus, in the order they were added.
    const std::vector<std::unique_ptr<Peripheral>>& models() const { return models_; }
    // The interrupt lines the wiring connects: the source's name, the model
    // raising it and the NVIC input (external interrupt number) it reaches.
    struct WiredIrq {
        std::string source;
        const Peripheral* model;
        unsigned irq;
    };
    const std::vector<WiredIrq>& wired_irqs() const { return wired_irqs_; }
    // Called with each stretch of simulated time the core spends asleep
    // (from, to: core cycles).
    std::vector<std::function<void(uint64_t, uint64_t)>> on_sleep;
    // Called after each chip reset (power-on included).
    std::vector<std::function<void()>> on_reset;
    // Called with each interrupt-wiring notice when it first happens.
    std::function<void(const IrqNotice&)> on_irq_notice;
    const std::vector<IrqNotice>& irq_notices() const { return irq_notices_; }
    // NVIC inputs some source drives (bit n: external interrupt n).
    uint32_t driven_irqs() const { return driven_irqs_; }

    double seconds() const { return tb_.seconds(); }
    uint64_t cycles() const { return engine_->cycles(); }
    // Core cycles since the last power-on (cycles() counts on across a
    // power cycle: the engine's clock never goes back).
    uint64_t cycles_since_power_on() const { return engine_->cycles() - power_on_cycle_; }
    unsigned watchdog_resets() const { return watchdog_resets_; }
    // Core cycles spent asleep (WFI, WFE, sleep-on-exit) since power-on.
    uint64_t sleep_cycles() const { return sleep_cycles_; }
    const BoardOptions& options() const { return opt_; }

private:
    RunOutcome run_to(double until_seconds, uint64_t min_limit, const std::function<bool()>* cond,
                      double poll_seconds);
    void cpu_reset();
    void start_from_flash();
    void wire_interrupts();
    // After each stretch the engine ran (inline: mostly there is nothing to
    // tell, and it runs at every slice).
    void check_irq_wiring() {
        const uint32_t enabled = engine_->exceptions().irq_enabled();
        if ((enabled & ~driven_irqs_ & ~enabled_seen_) || (!unwired_raised_.empty() && (enabled & ~driven_irqs_)))
            tell_irq_wiring();
    }
    void tell_irq_wiring();
    void irq_notice(std::string message);
    std::string stray_interrupt(uint32_t exception) const;

    BoardOptions opt_;
    std::unique_ptr<Engine> engine_;
    Timebase tb_;
    std::unique_ptr<Bus> bus_;
    std::vector<std::unique_ptr<Peripheral>> models_;
    ClockUnit* clock_ = nullptr;
    HwWatchdog* watchdog_ = nullptr;
    Trimming* trimming_ = nullptr;
    MfsUart* uarts_[8] = {};
    BaseTimers* timers_ = nullptr;
    Gpio* gpio_ = nullptr;
    SystemControl* scs_ = nullptr;
    std::unique_ptr<Wiring> wiring_;
    std::vector<WiredIrq> wired_irqs_;
    ElfImage image_;
    unsigned watchdog_resets_ = 0;
    uint64_t sleep_cycles_ = 0;
    uint64_t power_on_cycle_ = 0;
    bool asleep_ = false;       // the last run ended with the core asleep
    uint64_t sleep_since_ = 0;  // cycle at which it went to sleep
    bool reset_pending_ = false;
    bool stop_requested_ = false;
    uint32_t driven_irqs_ = 0;
    uint32_t enabled_seen_ = 0;  // enabled undriven inputs already warned about
    std::vector<std::string> unwired_raised_;  // sources whose request rose while unwired, not yet told
    std::vector<std::string> unwired_told_;
    std::vector<IrqNotice> irq_notices_;
};

}  // namespace sim
