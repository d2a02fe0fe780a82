// glowtrix-bench IMAGE: speed of the virtual board on the demo, compared in
// the same run with bare Unicorn on the same image, and the image's own
// figures: length of a pass of the show, cycles of the hot routines, flash
// and RAM use.
//
// Bare Unicorn here means: the image's segments in flash and RAM, no hooks
// at all, and a dummy I/O window that answers every read with the bits the
// firmware waits for (clock ready and switched, transmitter empty), so the
// demo's loops run as they do on the board. It measures how fast the CPU
// alone can go; the difference is what the models, the bus and the time
// keeping cost.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/demo_run.h"
#include "bench/gdb_rows.h"
#include "bench/workload_rows.h"
#include "bench/verdict.h"
#include "bench/wasm_rows.h"
#include "board/board.h"

namespace {

constexpr uint32_t kDuty2 = 0x40025084, kDuty3 = 0x400250C4;
constexpr int kRounds = 3;            // interleaved runs of each kind; the best counts

struct BoardRun : bench::TimedRun {
    double pass_seconds[2] = {};
    uint64_t duty_writes = 0;  // both channels, from power-on
    uint64_t step_cycles = 0;  // one single-LED fade step (ramp 1)
    uint64_t joint_step_cycles = 0;
    size_t bus_errors = 0;
};

// The demo from power-on to the start of its third pass: two whole passes,
// timed on the wall clock (bare Unicorn, its peer, is timed so too).
BoardRun run_board(const std::string& image, sim::EngineKind engine, bool loop_skip = true) {
    BoardRun r;
    bench::DemoSettings s;
    s.engine = engine;
    s.loop_skip = loop_skip;
    s.timer_records = true;
    bench::DemoBoard demo(image, s);
    if (!demo.ok()) {
        r.error = demo.error();
        return r;
    }
    const bench::DemoRun run = demo.run(bench::wall_seconds);
    r.host_seconds = run.host_seconds;
    r.sim_seconds = run.sim_seconds;
    if (!run.ok) {
        r.error = run.error;
        return r;
    }
    sim::Board& board = demo.board();
    const auto& b = run.banner_cycles;
    const sim::Timebase& tb = board.timebase();
    r.pass_seconds[0] = tb.seconds_at(b[1]) - tb.seconds_at(b[0]);
    r.pass_seconds[1] = tb.seconds_at(b[2]) - tb.seconds_at(b[1]);
    const auto& w3 = board.base_timers().duty_writes(3);
    const auto& w2 = board.base_timers().duty_writes(2);
    r.duty_writes = w2.size() + w3.size();
    // Ramp 1 of pass 1: channel 3's writes 4 and 5 (after the three zeros of the set-up).
    if (w3.size() > 5) r.step_cycles = w3[5].cycle - w3[4].cycle;
    // Ramp 5: channel 2's first joint writes follow its 4 set-up zeros and 508 writes of ramps 3-4.
    if (w2.size() > 4 + 508 + 2) r.joint_step_cycles = w2[4 + 508 + 2].cycle - w2[4 + 508 + 1].cycle;
    r.bus_errors = board.bus().errors().size();
    r.ok = true;
    return r;
}

// --- bare Unicorn --------------------------------------------------------

// Registers read back what was written, except the status the firmware waits on.
struct Raw {
    uint64_t duty_writes = 0;
    std::vector<uint8_t> regs = std::vector<uint8_t>(0x00100000, 0);
};

uint64_t raw_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    const uint32_t addr = 0x40000000u + static_cast<uint32_t>(offset);
    switch (addr) {
        case 0x40010004: return 0x52;        // oscillator and PLL ready, PLL in use
        case 0x40000100: return 0xFFFFFFFF;  // no factory trimming
        case 0x40038005: return 0x03;        // transmitter empty and idle
        default: break;
    }
    uint64_t v = 0;
    std::memcpy(&v, &static_cast<Raw*>(user)->regs[offset], size);
    return v;
}

void raw_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* raw = static_cast<Raw*>(user);
    const uint32_t addr = 0x40000000u + static_cast<uint32_t>(offset);
    if (addr == kDuty2 || addr == kDuty3) ++raw->duty_writes;
    std::memcpy(&raw->regs[offset], &value, size);
}

uint64_t alias_read(uc_engine*, uint64_t, unsigned, void*) { return 0; }
void alias_write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

struct RawRun {
    bool ok = false;
    std::string error;
    double host_seconds = 0;
    uint64_t duty_writes = 0;
};

RawRun run_raw(const sim::ElfImage& img, double seconds) {
    RawRun r;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) {
        r.error = "uc_open failed";
        return r;
    }
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
    Raw raw;
    uc_mem_map(uc, sim::Board::kFlashBase, sim::Board::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_map(uc, sim::Board::kRamBase, sim::Board::kRamSize, UC_PROT_READ | UC_PROT_WRITE);
    uc_mmio_map(uc, 0x40000000, 0x00100000, raw_read, &raw, raw_write, &raw);
    uc_mmio_map(uc, 0x42000000, 0x02000000, alias_read, nullptr, alias_write, nullptr);
    std::vector<uint8_t> erased(sim::Board::kFlashSize, 0xFF);
    uc_mem_write(uc, sim::Board::kFlashBase, erased.data(), erased.size());
    for (const sim::Segment& s : img.segments()) uc_mem_write(uc, s.addr, s.bytes.data(), s.bytes.size());
    uint32_t sp = 0, pc = 0;
    uc_mem_read(uc, sim::Board::kImageBase, &sp, 4);
    uc_mem_read(uc, sim::Board::kImageBase + 4, &pc, 4);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_MSP, &sp);

    const double t0 = bench::wall_seconds();
    const uc_err err = uc_emu_start(uc, pc | 1, 0xFFFFFFFF, static_cast<uint64_t>(seconds * 1e6), 0);
    r.host_seconds = bench::wall_seconds() - t0;
    uint32_t stop_pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &stop_pc);
    uc_close(uc);
    if (err != UC_ERR_OK) {
        r.error = std::string("uc_emu_start: ") + uc_strerror(err);
        return r;
    }
    r.duty_writes = raw.duty_writes;
    r.ok = r.duty_writes > 0;
    if (!r.ok) {
        char b[80];
        std::snprintf(b, sizeof b, "the demo made no duty write (stopped at PC 0x%08X)", stop_pc);
        r.error = b;
    }
    return r;
}

// --- routine costs -------------------------------------------------------

struct Costs {
    uint64_t set_duty = 0;
    uint64_t putch = 0;
};

Costs routine_costs(const std::string& image) {
    Costs c;
    sim::Board board;
    std::string error;
    if (!board.load(image, &error) || !board.run_until_symbol("main", 0.1).reached()) return c;
    board.call("LedPwm_Init");
    uint64_t t = board.cycles();
    board.call("LedPwm_SetDuty", {2, 100});
    c.set_duty = board.cycles() - t;
    board.call("Uart_Init", {0, 347});
    t = board.cycles();
    board.call("Uart_Putch", {0, 'A'});  // the transmitter is free: no waiting
    c.putch = board.cycles() - t;
    return c;
}

// --- image size ----------------------------------------------------------

struct Size {
    uint32_t flash = 0;      // bytes programmed above 0x4000
    uint32_t data = 0, bss = 0, stack = 0;
};

Size image_size(const sim::ElfImage& img) {
    Size s;
    for (const sim::Segment& seg : img.segments())
        if (seg.addr < sim::Board::kRamBase) s.flash += static_cast<uint32_t>(seg.bytes.size());
    auto sym = [&](const char* n) { return img.symbol(n) ? img.symbol(n)->value : 0u; };
    s.data = sym("__data_end") - sym("__data_start");
    s.bss = sym("__bss_end") - sym("__bss_start");
    s.stack = sym("__initial_sp") - sym("__stack_limit");
    return s;
}

using bench::verdict;

// The demo's rows: the board on Unicorn against bare Unicorn, our core with
// and without the skip, and the image's own figures.
bool demo_rows(const std::string& image, const sim::ElfImage& img) {
    // The host's speed drifts over seconds: the runs are interleaved and the
    // best of each kind is kept, so that each ratio compares like with like.
    BoardRun uni, core, core_stepped;
    RawRun raw;
    auto keep = [&](BoardRun* best, const BoardRun& c) {
        if (!c.ok || !best->ok || c.speed() > best->speed()) *best = c;
    };
    for (int round = 0; round < kRounds; ++round) {
        const BoardRun u = run_board(image, sim::EngineKind::Unicorn);
        if (!u.ok) {
            std::fprintf(stderr, "glowtrix-bench: board run failed: %s\n", u.error.c_str());
            return false;
        }
        const RawRun r = run_raw(img, u.host_seconds);
        if (!r.ok) {
            std::fprintf(stderr, "glowtrix-bench: bare Unicorn run failed: %s\n", r.error.c_str());
            return false;
        }
        keep(&core, run_board(image, sim::EngineKind::Core));
        keep(&core_stepped, run_board(image, sim::EngineKind::Core, false));
        keep(&uni, u);
        if (!raw.ok || r.duty_writes / r.host_seconds > raw.duty_writes / raw.host_seconds) raw = r;
    }
    const Costs costs = routine_costs(image);
    const Size size = image_size(img);

    // Progress is measured in duty writes, the same work on both runs.
    const double writes_per_sim_s = uni.duty_writes / uni.sim_seconds;
    const double board_speed = uni.speed();
    const double raw_speed = (raw.duty_writes / raw.host_seconds) / writes_per_sim_s;

    std::printf("glowtrix-bench %s\n\n", image.c_str());
    std::printf("%-52s %12s\n", "", "value");
    std::printf("%-52s %12.2f\n", "demo, board on Unicorn: simulated s per host s", board_speed);
    if (core.ok) std::printf("%-52s %12.2f\n", "demo, own core, loops skipped: simulated s per host s", core.speed());
    if (core_stepped.ok)
        std::printf("%-52s %12.2f\n", "demo, own core, --no-skip: simulated s per host s", core_stepped.speed());
    std::printf("%-52s %12.2f\n", "demo, bare Unicorn (no hooks): simulated s per host s", raw_speed);
    std::printf("%-52s %12.2f\n", "board on Unicorn / bare Unicorn", board_speed / raw_speed);
    std::printf("%-52s %12.4f\n", "one pass of the show, pass 1 (simulated s)", uni.pass_seconds[0]);
    std::printf("%-52s %12.4f\n", "one pass of the show, pass 2 (simulated s)", uni.pass_seconds[1]);
    std::printf("%-52s %12llu\n", "LedPwm_SetDuty (cycles)", static_cast<unsigned long long>(costs.set_duty));
    std::printf("%-52s %12llu\n", "Uart_Putch, transmitter free (cycles)", static_cast<unsigned long long>(costs.putch));
    std::printf("%-52s %12llu\n", "fade step, one LED (cycles)", static_cast<unsigned long long>(uni.step_cycles));
    std::printf("%-52s %12llu\n", "fade step, both LEDs (cycles)",
                static_cast<unsigned long long>(uni.joint_step_cycles));
    std::printf("%-52s %12u\n", "flash used above 0x4000 (bytes)", size.flash);
    std::printf("%-52s %12u\n", "RAM: initialised statics (bytes)", size.data);
    std::printf("%-52s %12u\n", "RAM: zero-initialised statics (bytes)", size.bss);
    std::printf("%-52s %12u\n", "RAM: stack (bytes)", size.stack);
    std::printf("%-52s %12u\n", "RAM: total (bytes)", size.data + size.bss + size.stack);
    std::printf("\nbest of %d interleaved rounds; the best took %.2f host s (board) and %.2f host s (bare), %zu bus errors\n",
                kRounds, uni.host_seconds, raw.host_seconds, uni.bus_errors);
    std::printf("targets:\n");
    verdict("board on Unicorn, times real time", board_speed, 1.5);
    verdict("board on Unicorn / bare Unicorn", board_speed / raw_speed, 0.8);
    if (core.ok) {
        verdict("demo, own core with the skip, times real time", core.speed(), 1000.0);
        std::printf("  %-44s %s (Unicorn per block %llu, core per instruction %llu, skipping %llu)\n",
                    "fade step cycles on both engines",
                    core.step_cycles == uni.step_cycles && core_stepped.step_cycles == uni.step_cycles ? "agree"
                                                                                                     : "DIFFER",
                    static_cast<unsigned long long>(uni.step_cycles),
                    static_cast<unsigned long long>(core_stepped.step_cycles),
                    static_cast<unsigned long long>(core.step_cycles));
    } else {
        std::printf("  board on the own core: run failed: %s\n", core.error.c_str());
    }

    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each section as it is done, also into a pipe
    // Sections may be named after the image to run only those (all by
    // default): demo, workloads, wasm, gdb.
    const char* const kSections[] = {"demo", "workloads", "wasm", "gdb"};
    std::set<std::string> only;
    for (int i = 2; i < argc; ++i) {
        if (std::find(std::begin(kSections), std::end(kSections), std::string(argv[i])) == std::end(kSections)) {
            argc = 0;
            break;
        }
        only.insert(argv[i]);
    }
    if (argc < 2) {
        std::fprintf(stderr, "Usage: glowtrix-bench IMAGE.elf [demo|workloads|wasm|gdb]...\n");
        return 1;
    }
    auto wanted = [&](const char* s) { return only.empty() || only.count(s) > 0; };
    const std::string image = argv[1];
    sim::ElfImage img;
    std::string error;
    if (!img.load(image, &error)) {
        std::fprintf(stderr, "glowtrix-bench: %s\n", error.c_str());
        return 1;
    }

    const bool demo_ok = !wanted("demo") || demo_rows(image, img);
    const size_t slash = image.rfind('/');
    const std::string firmware_dir = slash == std::string::npos ? "." : image.substr(0, slash);
    const bool workloads_ok = !wanted("workloads") || bench::workload_rows(firmware_dir);
    const char* wasm_bench = std::getenv("GLOWTRIX_WASM_BENCH");
    const bool wasm_ok = !wanted("wasm") || bench::wasm_rows(image, wasm_bench ? wasm_bench : "");
    const bool gdb_ok = !wanted("gdb") || bench::gdb_rows(image);
    return demo_ok && workloads_ok && wasm_ok && gdb_ok ? 0 : 1;
}
