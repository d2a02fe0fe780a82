/*
 * Builds a simulated microcontroller board out of a CPU engine, a time base, a bus and peripheral
 * models, loads an image into it and runs it. Control centres on run_to: the run calls work out a
 * limit and hand over to it, and it alternates slices of CPU execution with timed events until
 * something gives an outcome. Engine, bus and models share the time base, whose cycles stretch or
 * shrink against seconds as the core clock changes. An image must be loaded before anything runs,
 * since a reset takes the stack pointer and entry address from flash.
 */
#include "board/board.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "engine/armv6m.h"
#include "text/escapes.h"

namespace sim {

using armv6m::kIpsrMask;

namespace {
constexpr uint16_t kSemihostingBkpt = 0xBEAB;  // BKPT 0xAB
}  // namespace

// Turns an outcome into one line of text. Which fields are read depends on `what`, so run_to has
// to fill in just the ones its case uses here.
std::string describe(const RunOutcome& o) {
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08X", o.pc);
    switch (o.what) {
        case Outcome::Reached: return std::string("reached ") + pc;
        case Outcome::Breakpoint: return std::string("stopped at the breakpoint at ") + pc;
        case Outcome::TimeUp: return "time limit reached";
        case Outcome::Stopped: return std::string("stopped on request at ") + pc;
        case Outcome::Trap: {
            char f[80];
            if (o.stack_unreadable)
                std::snprintf(f, sizeof f, "its stack at 0x%08X is outside memory: no exception frame to read",
                              o.stack_pointer);
            else
                std::snprintf(f, sizeof f, "exception entered from PC 0x%08X", o.fault_pc);
            return "CPU stuck in " + o.handler + " (" + f + ")" + (o.message.empty() ? "" : ": " + o.message);
        }
        case Outcome::Lockup: return std::string("lockup at ") + pc + ": " + o.message;
        case Outcome::Asleep: {
            char since[32];
            std::snprintf(since, sizeof since, "%.6f s", o.since_seconds);
            std::string why = "no enabled interrupt can wake it";
            if (const uint32_t u = o.undriven_irqs) {
                // Clearing the lowest set bit leaves zero when there was just one: 0x20 & 0x1F is
                // 0, so the hint names input 5, while 0x28 & 0x27 leaves 0x20 and the plural text
                // is chosen. The search for `first` ends because u is not zero here.
                const bool one = (u & (u - 1)) == 0;
                unsigned first = 0;
                while (!((u >> first) & 1)) ++first;
                why += "; NVIC " + irq_numbers(u) + (one ? " is enabled, but nothing drives it: wire its source with "
                                                           "--irq SOURCE=" + std::to_string(first)
                                                         : " are enabled, but nothing drives them: wire each one's "
                                                           "source with --irq SOURCE=N") +
                       " ('--irq list' names the sources)";
            }
            // handler: where in the image it sleeps, when the board knows.
            return "CPU asleep for good (" + o.message + ") in " + (o.handler.empty() ? std::string(pc) : o.handler) +
                   " since " + since + " (" + why + ")";
        }
        case Outcome::Error: return "engine error at " + std::string(pc) + ": " + o.message;
        case Outcome::Watchpoint: {
            char a[16];
            std::snprintf(a, sizeof a, "0x%08X", o.watch_addr);
            return std::string("watchpoint: the instruction at ") + pc +
                   (o.watch_kind == WatchKind::Read ? " reads " : " writes ") + a;
        }
    }
    return "?";
}

// The order of construction matters: the time base needs the engine, the bus needs both, and the
// serial channels and timers take a reference to the clock model, so that one is made before them.
// Interrupts are wired last, when the ports they connect exist.
Board::Board(BoardOptions options) : opt_(options), tb_(ClockUnit::kHighSpeedCrHz) {
    engine_ = make_engine(opt_.engine);
    if (!engine_) throw std::runtime_error("this CPU engine is not available");
    engine_->set_loop_skip(opt_.loop_skip);
    engine_->set_jit(opt_.jit);
    tb_.attach(engine_.get());
    for (const MemoryRegion& r : kMemoryMap) engine_->map_memory(r.base, r.size, r.writable);
    bus_ = std::make_unique<Bus>(tb_, *engine_);
    bus_->set_recording(opt_.record_bus);
    bus_->map_into(*engine_);

    // The plain pointer is taken before ownership moves to models_. The move leaves the object
    // where it is, so clock_ stays valid as long as models_ holds it; the other models are handled
    // the same way.
    auto clock = std::make_unique<ClockUnit>(tb_, opt_.clock_failure, opt_.clock_timings);
    clock_ = clock.get();
    add_model(std::move(clock));
    // The watchdog's callback resets the chip directly and counts it, whereas a reset asked for by
    // the firmware is only noted and carried out by run_to between two slices.
    auto wdg = std::make_unique<HwWatchdog>(tb_, opt_.watchdog_seconds, [this] {
        ++watchdog_resets_;
        chip_reset();
    });
    watchdog_ = wdg.get();
    add_model(std::move(wdg));
    auto scs = std::make_unique<SystemControl>(tb_, *engine_, kImageBase);
    scs_ = scs.get();
    // A reset requested by the firmware happens once the instruction that
    // asked for it is done, outside the engine's run.
    scs_->on_reset_request = [this] {
        reset_pending_ = true;
        engine_->request_stop();
    };
    add_model(std::move(scs));
    auto trim = std::make_unique<Trimming>();
    trimming_ = trim.get();
    add_model(std::move(trim));
    add_model(std::make_unique<FlashInterface>(opt_.trimming_word));

    // The demo's peripherals: serial channels 0, 1 and 3, the LED timers,
    // the GPIO block, and the board wiring between them.
    for (unsigned ch : {0u, 1u, 3u}) {
        auto u = std::make_unique<MfsUart>(ch, tb_, *clock_);
        uarts_[ch] = u.get();
        add_model(std::move(u));
    }
    auto timers = std::make_unique<BaseTimers>(tb_, *clock_);
    timers_ = timers.get();
    add_model(std::move(timers));
    auto gpio = std::make_unique<Gpio>();
    gpio_ = gpio.get();
    add_model(std::move(gpio));
    wiring_ = std::make_unique<Wiring>(tb_, *gpio_, *timers_, uarts_);
    wire_interrupts();
}

// Each wired source takes its peripheral's request output to its NVIC input
// as a level. An unwired source's request reaches nothing; when it rises
// (the model's enable bit is set, so the firmware expects an interrupt) the
// run is told once how to wire it.
void Board::wire_interrupts() {
    const std::vector<IrqWiring>& table = opt_.irq_wiring;
    // The whole table is checked before a single port is connected. A negative number passes this
    // check and leaves its source unwired below.
    for (const IrqWiring& w : table) {
        if (!find_irq_source(w.source))
            throw std::invalid_argument(std::string("no interrupt source named '") + w.source + "' on this board");
        if (w.irq >= static_cast<int>(ExceptionState::kIrqCount))
            throw std::invalid_argument(std::string("interrupt ") + std::to_string(w.irq) + " of " + w.source +
                                        " is beyond the NVIC's inputs");
    }
    // Every model's interrupt request port, and the model it belongs to.
    std::vector<std::pair<IrqOut*, const Peripheral*>> requests;
    for (MfsUart* u : uarts_)
        if (u) {
            requests.push_back({&u->rx_irq, u});
            requests.push_back({&u->tx_irq, u});
        }
    for (unsigned ch = BaseTimers::kFirst; ch < BaseTimers::kFirst + BaseTimers::kCount; ++ch)
        requests.push_back({&timers_->ports(ch).request, timers_});
    for (const IrqSource& s : kIrqSources) {
        IrqOut* port = nullptr;
        const Peripheral* model = nullptr;
        for (const auto& [r, m] : requests)
            if (r->name() == s.name) port = r, model = m;
        if (!port) throw std::logic_error(std::string("interrupt source ") + s.key + " has no model");

        int irq = -1;
        // The comparison is by table entry, and the last match wins: two entries for one source,
        // with 3 and then 7, give 7.
        for (const IrqWiring& w : table)
            if (find_irq_source(w.source) == &s) irq = w.irq;
        if (irq < 0) {
            const std::string key = s.key;
            // The callback outlives this loop, hence its own copy of the key. unwired_told_
            // remembers the key for good, while unwired_raised_ is a queue that tell_irq_wiring
            // empties.
            Wiring::connect_nowhere(*port, [this, key] {
                for (const std::string& k : unwired_told_)
                    if (k == key) return;
                unwired_told_.push_back(key);
                unwired_raised_.push_back(key);
            });
            continue;
        }
        const unsigned n = static_cast<unsigned>(irq);
        // driven_irqs_ has one bit per NVIC input that has a source. Wiring a source to input 5
        // sets 0x20; a second source asking for 5 finds the bit set and is refused, so an input
        // has one driver at most.
        if (driven_irqs_ & (1u << n))
            throw std::invalid_argument("interrupt " + std::to_string(n) + " is wired to two sources");
        driven_irqs_ |= 1u << n;
        Wiring::connect(*port, NvicInput{engine_->exceptions(), n});
        wired_irqs_.push_back({s.name, model, n});
    }
}

// An interrupt taken into a handler's branch to itself: the default trap of
// a slot nothing was attached to, as a rule.
std::string Board::stray_interrupt(uint32_t exception) const {
    // Needs an exception number of at least kFirstIrq, which the caller checks, or the subtraction
    // would wrap. External interrupts start at exception 16 in ARMv6-M, so exception 21 is NVIC
    // interrupt 5.
    const unsigned n = exception - ExceptionState::kFirstIrq;
    std::string source;
    for (const WiredIrq& w : wired_irqs_)
        if (w.irq == n) source = find_irq_source(w.source)->key;
    return "stray interrupt: exception " + std::to_string(exception) + " (NVIC interrupt " + std::to_string(n) +
           (source.empty() ? ", which no source drives: pended by software" : ", wired to " + source) +
           ") has no handler of its own";
}

void Board::irq_notice(std::string message) {
    // The notice is stored before the listener is called, so it is kept even when nobody listens.
    // Time and PC are those of the moment of telling, not of the enabling instruction.
    irq_notices_.push_back({tb_.seconds(), engine_->reg(Reg::PC), std::move(message)});
    if (on_irq_notice) on_irq_notice(irq_notices_.back());
}

// What the firmware enabled, and which unwired requests rose, told once each.
void Board::tell_irq_wiring() {
    // Enabled inputs with neither a source nor an earlier notice: enabled 0x28, driven 0x08 and
    // nothing seen leaves 0x20, one notice for interrupt 5. The bit then joins enabled_seen_, and
    // the next call finds 0.
    const uint32_t undriven = engine_->exceptions().irq_enabled() & ~driven_irqs_ & ~enabled_seen_;
    if (undriven) {
        enabled_seen_ |= undriven;
        for (unsigned n = 0; n < ExceptionState::kIrqCount; ++n)
            if ((undriven >> n) & 1)
                irq_notice("the firmware enabled NVIC interrupt " + std::to_string(n) +
                           ", but no source drives it: wire one with --irq SOURCE=" + std::to_string(n) +
                           " ('--irq list' names the sources)");
    }
    // A request alone is no sign of a mistake (the demo sets its timers'
    // enable bits and never takes their interrupts): it is told once the
    // firmware waits for an interrupt nothing drives.
    const uint32_t waiting = engine_->exceptions().irq_enabled() & ~driven_irqs_;
    // Returning here keeps the queued keys, so a request that rose early is still told when the
    // firmware later enables an undriven input.
    if (unwired_raised_.empty() || !waiting) return;
    std::vector<std::string> raised;
    // The queue is emptied before the notices go out, so a key queued while a listener runs stays
    // for the next call.
    raised.swap(unwired_raised_);
    const bool one = (waiting & (waiting - 1)) == 0;
    unsigned first = 0;
    while (!((waiting >> first) & 1)) ++first;
    for (const std::string& key : raised) {
        const IrqSource* s = find_irq_source(key);
        irq_notice(key + " (" + s->name + ") requests an interrupt, but its line reaches no NVIC input: wire it with "
                   "--irq " + key + (one ? "=" + std::to_string(first) + " if that is the input the firmware enabled for it"
                                         : "=N, N the interrupt the firmware enables for it"));
    }
}

Board::~Board() = default;

// The whole range has to lie in one region; a range that runs across the border of two is refused.
// The sums are 64 bits wide so that 8 bytes at 0xFFFFFFFC end at 0x100000004 instead of wrapping
// to 4. An empty range is accepted at whatever address.
bool Board::cpu_may_access(uint32_t addr, uint64_t n, bool write) {
    if (n == 0) return true;
    for (const MemoryRegion& r : kMemoryMap)
        if (addr >= r.base && uint64_t(addr) + n <= uint64_t(r.base) + r.size) return r.writable || !write;
    return false;
}

// The bus gets a plain pointer and models_ the ownership. The order of these calls is also the
// order in which chip_reset resets the models.
void Board::add_model(std::unique_ptr<Peripheral> p) {
    bus_->attach(p.get());
    models_.push_back(std::move(p));
}

// Checks all segments and the first two vector words before it writes to the simulated memory, and
// powers the board on only if they pass. `error` must not be null, as the failure paths write
// through it.
bool Board::load(const std::string& path, std::string* error) {
    if (!image_.load(path, error)) return false;
    bool vectors = false;
    for (const Segment& s : image_.segments()) {
        if (!cpu_may_access(s.addr, s.bytes.size(), false)) {
            char b[96];
            std::snprintf(b, sizeof b, ": segment at 0x%08X (%zu bytes) lies outside flash and RAM", s.addr,
                          s.bytes.size());
            *error = escape_c(path) + b;
            return false;
        }
        // Both words must come from one segment. With the image base at 0x4000, a segment starting
        // at 0x3F00 needs at least 0x108 bytes to reach 0x4008, and the stack pointer is then read
        // at its offset 0x100.
        if (s.addr <= kImageBase && s.addr + s.bytes.size() >= kImageBase + 8) {
            uint32_t sp, pc;
            std::memcpy(&sp, &s.bytes[kImageBase - s.addr], 4);
            std::memcpy(&pc, &s.bytes[kImageBase - s.addr + 4], 4);
            // The end of RAM itself is a valid stack pointer, because a push lowers it before
            // storing. The entry address must be odd, since bit 0 selects Thumb state, the one
            // state this core has.
            vectors = sp > kRamBase && sp <= kRamBase + kRamSize && (pc & 1) && pc > kImageBase &&
                      pc < kFlashBase + kFlashSize;
        }
    }
    if (!vectors) {
        *error = escape_c(path) + ": no vector table at 0x4000 (stack pointer in RAM, Thumb entry in flash)";
        return false;
    }
    power_on();
    return true;
}

void Board::power_on() {
    // Made once: a fresh 88 KiB each time was most of a power-on (the GDB
    // fuzz target powers on for every input).
    static const std::vector<uint8_t> erased(kFlashSize, 0xFF);
    // Flash is set to the erased state first, so nothing of an earlier image remains between the
    // new segments. start_from_flash fills RAM afterwards, which overwrites segment bytes placed
    // there.
    engine_->write_memory(kFlashBase, erased.data(), erased.size());
    for (const Segment& s : image_.segments()) engine_->write_memory(s.addr, s.bytes.data(), s.bytes.size());
    start_from_flash();
}

// Unlike power_on, this leaves flash as it is, including what was written to it since the image
// was loaded; RAM and the chip's state start afresh.
void Board::power_cycle() { start_from_flash(); }

void Board::keep_no_records() {
    bus_->set_recording(false);
    for (MfsUart* u : uarts_)
        if (u) u->set_recording(false);
    timers_->set_recording(false);
    for (Led& l : wiring_->leds()) l.set_recording(false);
}

// RAM is filled with the word ram_fill, and the code cache is flushed because the memory under it
// has changed. The time base restarts at the power-on clock before power_on_cycle_ is taken, and
// chip_reset comes last because it reads the vectors from flash.
void Board::start_from_flash() {
    std::vector<uint32_t> ram(kRamSize / 4, opt_.ram_fill);
    engine_->write_memory(kRamBase, ram.data(), kRamSize);
    engine_->flush_code_cache();
    tb_.restart(ClockUnit::kHighSpeedCrHz);
    power_on_cycle_ = engine_->cycles();
    watchdog_resets_ = 0;
    sleep_cycles_ = 0;
    chip_reset();
}

MfsUart& Board::uart(unsigned channel) {
    // The range test comes first so that the array is not indexed beyond its end; a channel within
    // range that the chip lacks is a null entry.
    if (channel >= 8 || !uarts_[channel])
        throw std::invalid_argument("the chip has no serial channel " + std::to_string(channel));
    return *uarts_[channel];
}

// RAM and simulated time carry on through this reset, in contrast to a power-on. The models go
// first: the core frequency is then read from a clock model already in its reset state. The
// on_reset listeners run last and see a CPU ready to start.
void Board::chip_reset() {
    for (auto& m : models_) m->reset();
    wiring_->update();
    tb_.set_core_hz(clock_->core_hz());
    cpu_reset();
    watchdog_->start();
    for (auto& f : on_reset) f();
}

void Board::cpu_reset() {
    // What the code below 0x4000 does: start the image through its first
    // two words (the system control model's reset left the vector-table
    // base pointing at it).
    const uint32_t sp = read32(kImageBase);
    const uint32_t pc = read32(kImageBase + 4);
    // CONTROL goes to 0 before the stack pointers are written, since it selects which stack SP
    // stands for; 0 means the main stack. The XPSR value below holds just the Thumb bit, so the
    // exception number is 0 and the CPU is in thread mode.
    engine_->set_reg(Reg::CONTROL, 0);
    engine_->set_reg(Reg::PRIMASK, 0);
    engine_->set_reg(Reg::XPSR, armv6m::kXpsrT);
    engine_->set_reg(Reg::MSP, sp);
    engine_->set_reg(Reg::SP, sp);
    engine_->set_reg(Reg::LR, 0xFFFFFFFF);
    // Bit 0 of the vector only marks Thumb state and is not part of the address: 0x4101 starts at
    // 0x4100.
    engine_->set_reg(Reg::PC, pc & ~1u);
}

// Each pass checks for a stop, the condition and the limit, runs the engine to the nearest moment
// that matters, fires the events then due and acts on the reason the engine stopped. `min_limit`
// is a floor in cycles under the limit; `cond` may be null, and `poll_seconds` is then unused.
RunOutcome Board::run_to(double until_seconds, uint64_t min_limit, const std::function<bool()>* cond,
                         double poll_seconds) {
    RunOutcome out;
    double next_poll_s = cond ? tb_.seconds() + poll_seconds : 0;
    // The limit as a cycle, worked out again only when the core clock
    // switched (a pass of this loop runs at every slice, and mostly twice).
    uint64_t limit = 0;
    // One more than the present count, so the first pass sees a difference and works the limit
    // out.
    unsigned limit_clock = tb_.clock_changes() + 1;
    for (;;) {
        // Tested before the engine runs, so a stop requested between two runs ends the next one
        // before it executes an instruction.
        if (tb_.stop_requested() || stop_requested_) {
            stop_requested_ = false;
            out.what = Outcome::Stopped;
            out.pc = engine_->reg(Reg::PC);
            return out;
        }
        // Tested on every pass, not just at poll times; a condition that already holds returns
        // without running anything.
        if (cond && (*cond)()) {
            out.what = Outcome::Reached;
            out.pc = engine_->reg(Reg::PC);
            return out;
        }
        // Limits are moments in simulated time; their cycle follows the core
        // clock, which may change on the way (the switch to the PLL).
        if (limit_clock != tb_.clock_changes()) {
            // Say the clock goes from 4 to 40 MHz after 0.1 s: a limit of 1 s moves from cycle
            // 4,000,000 to 400,000 + 0.9 * 40,000,000 = 36,400,000. Keeping the old cycle would
            // end the run far too early.
            limit_clock = tb_.clock_changes();
            limit = std::max(min_limit, tb_.cycle_at_seconds(until_seconds));
        }
        const uint64_t now = engine_->cycles();
        const uint64_t next_poll = cond ? std::max(now + 1, tb_.cycle_at_seconds(next_poll_s)) : UINT64_MAX;
        if (now >= limit) {
            out.what = Outcome::TimeUp;
            out.pc = engine_->reg(Reg::PC);
            return out;
        }
        // With now at 1000, the limit at 5000, an event at 1200 and a poll at 3000, the slice ends
        // at 1200. An event already due would give an empty slice, so the target is at least one
        // cycle ahead.
        uint64_t target = std::min(limit, tb_.next_event());
        if (cond) target = std::min(target, next_poll);
        if (target <= now) target = now + 1;

        RunResult r = engine_->run(target);
        check_irq_wiring();
        // Comes before the stop reason is looked at: the reset replaces the CPU state that reason
        // describes, so the rest of the pass is skipped.
        if (reset_pending_) {
            reset_pending_ = false;
            chip_reset();
            continue;
        }
        const uint64_t after = engine_->cycles();
        // One sleep can span many slices; only the first sets the start, which the report of a
        // sleep without end gives.
        if (r.reason == StopReason::Sleep && !asleep_) sleep_since_ = after;
        asleep_ = r.reason == StopReason::Sleep;
        tb_.fire_due(after);
        // The next poll counts from the present moment, not from the planned one, so a late poll
        // is not followed by a burst of catching up.
        if (cond && engine_->cycles() >= next_poll) next_poll_s = tb_.seconds() + poll_seconds;

        switch (r.reason) {
            case StopReason::Deadline:
            case StopReason::StopRequested: break;
            // A breakpoint counts as reached here; run_until_pc, which knows the address it
            // wanted, tells its own from others.
            case StopReason::Breakpoint:
                out.what = Outcome::Reached;
                out.pc = r.pc;
                return out;
            case StopReason::SelfLoop: {
                // The exception number separates two cases: non-zero means a handler branches to
                // itself and will not return by itself, while zero is ordinary code waiting for an
                // interrupt.
                const uint32_t ipsr = engine_->reg(Reg::XPSR) & kIpsrMask;
                if (ipsr != 0) {
                    out.what = Outcome::Trap;
                    out.pc = r.pc;
                    out.handler = image_.routine_name(r.pc);
                    // Firmware (or a debugger) controls the stack pointer: a
                    // frame outside memory is reported, not read.
                    out.stack_pointer = engine_->reg(Reg::MSP);
                    out.stack_unreadable =
                        !engine_->read_memory(out.stack_pointer + armv6m::kFramePcOffset, &out.fault_pc, 4);
                    if (ipsr >= ExceptionState::kFirstIrq) {
                        out.message = stray_interrupt(ipsr);
                    } else if (!engine_->faults().empty()) {
                        const FaultInfo& fi = engine_->faults().back();
                        // Only these kinds of fault have an address worth showing. For the others
                        // the format has no place for it, and snprintf ignores the surplus
                        // argument.
                        const bool has_address = fi.kind == FaultKind::ReadUnmapped ||
                                                 fi.kind == FaultKind::WriteUnmapped ||
                                                 fi.kind == FaultKind::FetchUnmapped || fi.kind == FaultKind::Unaligned;
                        char b[96];
                        std::snprintf(b, sizeof b, has_address ? "%s at 0x%08X" : "%s", fault_kind_name(fi.kind),
                                      fi.address);
                        out.message = b;
                        uint16_t insn = 0;
                        if (fi.kind == FaultKind::UndefinedInstruction && engine_->read_memory(out.fault_pc, &insn, 2) &&
                            insn == kSemihostingBkpt)
                            out.message = "the image made a semihosting call (BKPT 0xAB), and semihosting is off: "
                                          "run with --semihosting to serve it";
                    }
                    return out;
                }
                // Thread mode spinning on itself: only time passes, up to the
                // next thing that can change anything.
                if (target > engine_->cycles()) engine_->add_cycles(target - engine_->cycles());
                tb_.fire_due(engine_->cycles());
                break;
            }
            case StopReason::Sleep: {
                // Asked after the due events have fired, so an interrupt raised at this very
                // moment still counts. Without this way out, a CPU that cannot wake would sleep on
                // to the limit and be reported as out of time.
                if (!engine_->exceptions().can_wake(engine_->reg(Reg::PRIMASK) & 1)) {
                    out.what = Outcome::Asleep;
                    out.pc = r.pc;
                    out.message = r.message;
                    out.handler = image_.describe(r.pc);
                    out.since_seconds = tb_.seconds_at(sleep_since_);
                    out.undriven_irqs = engine_->exceptions().irq_enabled() & ~driven_irqs_;
                    return out;
                }
                // Asleep until the next event: time jumps there at no cost.
                const uint64_t now_c = engine_->cycles();
                if (target > now_c) {
                    engine_->add_cycles(target - now_c);
                    sleep_cycles_ += target - now_c;
                    // The listeners get the first cycle of the jump and the cycle it ends at,
                    // before the events due at its end are fired.
                    for (auto& f : on_sleep) f(now_c, target);
                }
                tb_.fire_due(engine_->cycles());
                break;
            }
            case StopReason::Lockup:
                out.what = Outcome::Lockup;
                out.pc = r.pc;
                out.message = r.message;
                if (!engine_->faults().empty()) {
                    // A fault while saving or restoring an exception frame means that the stack
                    // itself could not be accessed, so the outcome says so.
                    const FaultKind k = engine_->faults().back().kind;
                    out.stack_unreadable = k == FaultKind::StackingError || k == FaultKind::UnstackingError;
                }
                return out;
            case StopReason::Watchpoint:
                out.what = Outcome::Watchpoint;
                out.pc = r.pc;
                out.watch_addr = r.watch_addr;
                out.watch_kind = r.watch_kind;
                return out;
            case StopReason::Error:
                out.what = Outcome::Error;
                out.pc = r.pc;
                out.message = r.message;
                return out;
        }
    }
}

// Both are needed: the engine's request ends the current slice, but run_to would carry on with the
// next one; the flag alone would be noticed only when the slice ends.
void Board::request_stop() {
    stop_requested_ = true;
    engine_->request_stop();
}

RunOutcome Board::run_for(double seconds) {
    // At least one cycle, so that a caller looping on a rounded remainder
    // always makes progress.
    const uint64_t now = engine_->cycles();
    return run_to(tb_.seconds_at(now) + seconds, now + 1, nullptr, 0);
}

// Bit 0 is dropped in the comparison, so a Thumb symbol value such as 0x4101 matches a stop at
// 0x4100. A stop at another address comes from a different breakpoint and is reported as one.
RunOutcome Board::run_until_pc(uint32_t pc, double max_seconds) {
    engine_->add_breakpoint(pc);
    RunOutcome o = run_to(tb_.seconds() + max_seconds, 0, nullptr, 0);
    engine_->remove_breakpoint(pc);
    if (o.what == Outcome::Reached && o.pc != (pc & ~1u)) o.what = Outcome::Breakpoint;
    return o;
}

RunOutcome Board::run_until_symbol(const std::string& name, double max_seconds) {
    return run_until_pc(symbol(name), max_seconds);
}

// The condition is tested between slices, so one that holds for less than `poll_seconds` can come
// and go unseen.
RunOutcome Board::run_until(const std::function<bool()>& cond, double max_seconds, double poll_seconds) {
    return run_to(tb_.seconds() + max_seconds, 0, &cond, poll_seconds);
}

// Runs a routine of the image as if it had been called from the current place, then puts the
// registers back. Its effects on memory and peripherals stay, and so does the time it took. If it
// does not return, the result is whatever R0 held, so callers should look at `outcome`.
uint32_t Board::call(const std::string& name, const std::vector<uint32_t>& args, double max_seconds,
                     RunOutcome* outcome) {
    // Restored in this order: CONTROL comes before SP, so that SP is written back to the stack
    // that was in use.
    static const Reg saved_regs[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,  Reg::R5,
                                     Reg::R6, Reg::R7, Reg::R8,  Reg::R9,  Reg::R10, Reg::R11,
                                     Reg::R12, Reg::LR, Reg::XPSR, Reg::CONTROL, Reg::PRIMASK, Reg::MSP,
                                     Reg::PSP, Reg::SP, Reg::PC};
    if (args.size() > 4) throw std::invalid_argument("call: at most four arguments");
    std::vector<uint32_t> saved;
    for (Reg r : saved_regs) saved.push_back(engine_->reg(r));

    for (size_t i = 0; i < args.size(); ++i) engine_->set_reg(static_cast<Reg>(i), args[i]);
    // The Arm calling convention wants the stack aligned to 8 bytes at a call: 0x20000FFC becomes
    // 0x20000FF8.
    engine_->set_reg(Reg::SP, engine_->reg(Reg::SP) & ~7u);
    // The routine returns to kCallReturn, where run_until_pc has its breakpoint. Bit 0 keeps the
    // CPU in Thumb state on the return.
    engine_->set_reg(Reg::LR, kCallReturn | 1);
    engine_->set_reg(Reg::PC, symbol(name));
    RunOutcome o = run_until_pc(kCallReturn, max_seconds);
    // Has to be read before the loop below restores the caller's R0.
    const uint32_t result = engine_->reg(Reg::R0);

    for (size_t i = 0; i < saved.size(); ++i) engine_->set_reg(saved_regs[i], saved[i]);
    if (outcome) *outcome = o;
    return result;
}

uint32_t Board::read32(uint32_t addr) {
    uint32_t v = 0;
    if (!engine_->read_memory(addr, &v, 4)) throw std::out_of_range("read32 outside memory");
    return v;
}
uint16_t Board::read16(uint32_t addr) {
    uint16_t v = 0;
    if (!engine_->read_memory(addr, &v, 2)) throw std::out_of_range("read16 outside memory");
    return v;
}
uint8_t Board::read8(uint32_t addr) {
    uint8_t v = 0;
    if (!engine_->read_memory(addr, &v, 1)) throw std::out_of_range("read8 outside memory");
    return v;
}
void Board::write32(uint32_t addr, uint32_t v) {
    if (!engine_->write_memory(addr, &v, 4)) throw std::out_of_range("write32 outside memory");
}
void Board::write8(uint32_t addr, uint8_t v) {
    if (!engine_->write_memory(addr, &v, 1)) throw std::out_of_range("write8 outside memory");
}
std::vector<uint8_t> Board::read_bytes(uint32_t addr, size_t n) {
    std::vector<uint8_t> v(n);
    // With n at 0 the engine is not asked, so an empty read succeeds at whatever address;
    // write_bytes treats an empty vector alike.
    if (n && !engine_->read_memory(addr, v.data(), n)) throw std::out_of_range("read_bytes outside memory");
    return v;
}
void Board::write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && !engine_->write_memory(addr, bytes.data(), bytes.size()))
        throw std::out_of_range("write_bytes outside memory");
}

// The value is passed on as the image gives it; for a Thumb function in an ELF file that is the
// address with bit 0 set.
uint32_t Board::symbol(const std::string& name) const {
    auto s = image_.symbol(name);
    if (!s) throw std::invalid_argument("the image has no symbol " + name);
    return s->value;
}

}  // namespace sim
