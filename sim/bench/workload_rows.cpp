#include "bench/workload_rows.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/qemu_peer.h"
#include "bench/timed_run.h"
#include "bench/verdict.h"
#include "board/board.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kRounds = 3;  // interleaved runs of each kind; the best counts
// The demo's two passes: 10 ramps of 254 steps, a delay after each step.
constexpr uint32_t kDemoDelays = 2 * 10 * 254;

// The compute kernels: the benchmark's first mix and the shapes of ordinary
// compiled C (example/bench/shapes.cpp); `rounds` makes each a few simulated
// seconds.
struct Kernel {
    const char* name;
    const char* routine;
    Workload job;
    uint32_t rounds;
};
constexpr Kernel kKernels[] = {
    {"mix: arithmetic, copies, bitwise CRC, sort", "bench_compute", Workload::Compute, 4000},
    {"CRC-32, table in flash", "bench_crc_table", Workload::CrcTable, 17000},
    {"hash, round constants in flash", "bench_hash", Workload::Hash, 22000},
    {"leaf function called in a loop", "bench_calls", Workload::Calls, 50000},
    {"state machine on a switch", "bench_switch", Workload::Switch, 6000},
    {"byte-wise parser", "bench_parse", Workload::Parse, 9000},
    {"list, matrix, scanner, CRC-16", "bench_list_mix", Workload::ListMix, 3700},
    {"records and strings", "bench_records", Workload::Records, 120000},
    {"heap sort, comparison by pointer", "bench_heap_sort", Workload::HeapSort, 3000},
    {"division and remainder", "bench_divide", Workload::Divide, 15000},
    {"64-bit products and quotients", "bench_wide", Workload::Wide, 7500},
    {"soft float: a filter, a root", "bench_float", Workload::Float, 3800},
};
constexpr size_t kKernelCount = sizeof kKernels / sizeof kKernels[0];

// One timed run: simulated seconds of guest work, host seconds it took.
struct Timed : TimedRun {
    uint32_t checksum = 0;
    double compiled = 0;  // the share of the cycles run in compiled code (our core)
};

void keep_best(Timed* best, const Timed& t) {
    if (!t.ok) {
        if (best->error.empty()) *best = t;
        return;
    }
    if (!best->ok || t.speed() > best->speed()) *best = t;
}

// A board without the bus log, run from power-on to `symbol`; null (and
// t->error) when that fails.
std::unique_ptr<sim::Board> board_at(const std::string& image, sim::EngineKind engine, bool loop_skip,
                                     const char* symbol, Timed* t) {
    sim::BoardOptions opt;
    opt.engine = engine;
    opt.record_bus = false;
    opt.loop_skip = loop_skip;
    auto board = std::make_unique<sim::Board>(opt);
    if (!board->load(image, &t->error)) return nullptr;
    if (!board->run_until_symbol(symbol, 1.0).reached()) {
        t->error = std::string(symbol) + " was not reached";
        return nullptr;
    }
    return board;
}

// A workload routine of bench.elf called on the board, from main on (the
// clock is at 40 MHz by then).
Timed board_call(const std::string& image, sim::EngineKind engine, bool loop_skip, const char* routine,
                 uint32_t arg) {
    Timed t;
    const auto b = board_at(image, engine, loop_skip, "main", &t);
    if (!b) return t;
    sim::Board& board = *b;
    const double s0 = board.seconds();
    const uint64_t c0 = board.engine().cycles(), j0 = board.engine().jit_cycles();
    sim::RunOutcome o;
    const auto t0 = Clock::now();
    t.checksum = board.call(routine, {arg}, 1e4, &o);
    t.host_seconds = since(t0);
    t.sim_seconds = board.seconds() - s0;
    const uint64_t cycles = board.engine().cycles() - c0;
    if (cycles) t.compiled = double(board.engine().jit_cycles() - j0) / double(cycles);
    if (!o.reached()) {
        t.error = std::string(routine) + " did not return: " + sim::describe(o);
        return t;
    }
    t.ok = true;
    return t;
}

// The same routine on QEMU, over the rounds. Its host time is that of its
// fastest run with the work less that of its fastest run without (QEMU's
// start-up, about as long as the work): the two are each the least noisy of
// their kind. Subtracting round by round and keeping the smallest difference
// would instead pick the round whose empty run the host happened to slow,
// and make QEMU look faster than it is. Its simulated time is that of the
// same guest work on the board (`reference`).
class QemuTimes {
public:
    void run(const std::string& image, Workload w, uint32_t arg, const Timed& reference) {
        const QemuRun idle = run_qemu(image, w, 0);
        const QemuRun work = run_qemu(image, w, arg);
        if (!idle.ok || !work.ok) {
            if (error_.empty()) error_ = idle.ok ? work.error : idle.error;
            return;
        }
        if (runs_ == 0 || idle.host_seconds < idle_) idle_ = idle.host_seconds;
        if (runs_ == 0 || work.host_seconds < work_) work_ = work.host_seconds;
        if (runs_ > 0 && work.checksum != checksum_) unsteady_ = true;
        checksum_ = work.checksum;
        sim_seconds_ = reference.sim_seconds;
        ++runs_;
    }
    Timed best() const {
        Timed t;
        if (runs_ == 0 || unsteady_) {
            t.error = unsteady_ ? "QEMU's checksum changed from one run to the next" : error_;
            return t;
        }
        t.host_seconds = work_ - idle_;
        t.sim_seconds = sim_seconds_;
        t.checksum = checksum_;
        t.ok = t.host_seconds > 0;
        if (!t.ok) t.error = "the run took no longer than QEMU's start-up";
        return t;
    }

private:
    int runs_ = 0;
    double idle_ = 0, work_ = 0, sim_seconds_ = 0;
    uint32_t checksum_ = 0;
    bool unsteady_ = false;
    std::string error_;  // of the first run that failed
};

// The console image at its prompt, nothing typed: simulated time passes in
// slices of 5 ms, as glowtrix-sim runs the board, until the host has spent a
// quarter of a second.
Timed console_idle(const std::string& image, sim::EngineKind engine, bool loop_skip) {
    Timed t;
    const auto b = board_at(image, engine, loop_skip, "Uart_Getch", &t);
    if (!b) return t;
    sim::Board& board = *b;
    const double s0 = board.seconds();
    const auto t0 = Clock::now();
    while (since(t0) < 0.25) {
        const sim::RunOutcome o = board.run_for(5e-3);
        if (o.what != sim::Outcome::TimeUp) {
            t.error = "the idle console stopped: " + sim::describe(o);
            return t;
        }
    }
    t.host_seconds = since(t0);
    t.sim_seconds = board.seconds() - s0;
    t.ok = true;
    return t;
}

void row(const char* what, const Timed& t) {
    if (t.ok)
        std::printf("%-52s %12.2f\n", what, t.speed());
    else
        std::printf("%-52s %12s  (%s)\n", what, "failed", t.error.c_str());
}

void ratio(const char* what, const Timed& a, const Timed& b) {
    if (a.ok && b.ok) std::printf("%-52s %12.2f\n", what, a.speed() / b.speed());
}

void verdict(const char* what, const Timed& t, double value, double target) {
    if (!t.ok)
        std::printf("  %-44s not measured\n", what);
    else
        bench::verdict(what, value, target);
}

// The runs of one kernel on the three engines (best of each).
struct KernelRuns {
    Timed core, uni, qemu;
    bool same() const {
        return core.ok && qemu.ok && core.checksum == qemu.checksum && (!uni.ok || uni.checksum == core.checksum);
    }
};

// The kernels' sum: all of them one after the other, as one program.
Timed sum_of(const KernelRuns* runs, Timed KernelRuns::*which) {
    Timed t;
    t.ok = true;
    for (size_t k = 0; k < kKernelCount; ++k) {
        const Timed& x = runs[k].*which;
        if (!x.ok) {
            t.ok = false;
            t.error = x.error;
            return t;
        }
        t.sim_seconds += x.sim_seconds;
        t.host_seconds += x.host_seconds;
    }
    return t;
}

double over(const Timed& a, const Timed& b) {
    return a.ok && b.ok && b.speed() > 0 ? a.speed() / b.speed() : 0;
}

void kernel_table(const KernelRuns* runs) {
    std::printf("\ncompute kernels, simulated s per host s  simulated s own core  Unicorn     QEMU  /QEMU /Unicorn compiled\n");
    auto line = [](const char* name, const Timed& c, const Timed& u, const Timed& q, const char* share) {
        auto num = [](const Timed& t) {
            static char buf[4][16];
            static int i = 0;
            char* b = buf[i++ & 3];
            if (t.ok)
                std::snprintf(b, 16, "%8.2f", t.speed());
            else
                std::snprintf(b, 16, "%8s", "failed");
            return b;
        };
        std::printf("%-42s %8.3f %s %s %s %6.2f %8.2f %s\n", name, c.sim_seconds, num(c), num(u), num(q), over(c, q),
                    over(c, u), share);
    };
    for (size_t k = 0; k < kKernelCount; ++k) {
        const KernelRuns& r = runs[k];
        char share[16];
        std::snprintf(share, sizeof share, "%7.1f%%", 100 * r.core.compiled);
        line(kKernels[k].name, r.core, r.uni, r.qemu, share);
        for (const Timed* t : {&r.core, &r.uni, &r.qemu})
            if (!t->ok) std::printf("  %s: %s\n", kKernels[k].routine, t->error.c_str());
        if (!r.same())
            std::printf("  %s: checksums DIFFER (core %08X, QEMU %08X, Unicorn %08X)\n", kKernels[k].routine,
                        r.core.checksum, r.qemu.checksum, r.uni.checksum);
    }
    line("all of them (their sum)", sum_of(runs, &KernelRuns::core), sum_of(runs, &KernelRuns::uni),
         sum_of(runs, &KernelRuns::qemu), "");
}

}  // namespace

bool workload_rows(const std::string& firmware_dir) {
    const std::string board_image = firmware_dir + "/bench.elf";
    const std::string qemu_image = firmware_dir + "/bench_qemu.elf";
    const std::string console_image = firmware_dir + "/console.elf";
    using sim::EngineKind;

    Timed delay_core, delay_stepped, delay_uni, idle_core, idle_stepped;
    QemuTimes delay_qemu_times, kernel_qemu_times[kKernelCount];
    KernelRuns kernels[kKernelCount];
    for (int round = 0; round < kRounds; ++round) {
        keep_best(&delay_core, board_call(board_image, EngineKind::Core, true, "bench_delay", kDemoDelays));
        const Timed ds = board_call(board_image, EngineKind::Core, false, "bench_delay", kDemoDelays);
        keep_best(&delay_stepped, ds);
        if (ds.ok) delay_qemu_times.run(qemu_image, Workload::Delay, kDemoDelays, ds);
        // Unicorn is slow at RAM stores: a tenth of the work, still seconds.
        keep_best(&delay_uni, board_call(board_image, EngineKind::Unicorn, true, "bench_delay", kDemoDelays / 10));
        for (size_t k = 0; k < kKernelCount; ++k) {
            const Kernel& kn = kKernels[k];
            KernelRuns& r = kernels[k];
            const Timed cc = board_call(board_image, EngineKind::Core, true, kn.routine, kn.rounds);
            keep_best(&r.core, cc);
            keep_best(&r.uni, board_call(board_image, EngineKind::Unicorn, true, kn.routine, kn.rounds));
            if (cc.ok) kernel_qemu_times[k].run(qemu_image, kn.job, kn.rounds, cc);
        }
        keep_best(&idle_core, console_idle(console_image, EngineKind::Core, true));
        keep_best(&idle_stepped, console_idle(console_image, EngineKind::Core, false));
    }
    const Timed delay_qemu = delay_qemu_times.best();
    for (size_t k = 0; k < kKernelCount; ++k) kernels[k].qemu = kernel_qemu_times[k].best();
    bool same_work = true, kernels_ok = true;
    for (const KernelRuns& r : kernels) {
        same_work = same_work && r.same();
        kernels_ok = kernels_ok && r.core.ok && r.qemu.ok;
    }

    std::printf("\nworkloads (example/bench/, the same object code on the board and on QEMU's micro:bit)\n");
    row("delay loop, own core, skipped: simulated s per host s", delay_core);
    row("delay loop, own core, --no-skip: sim s per host s", delay_stepped);
    row("delay loop, Unicorn (a tenth): simulated s per host s", delay_uni);
    row("delay loop, QEMU 'microbit': simulated s per host s", delay_qemu);
    ratio("delay loop, own core skipped / QEMU", delay_core, delay_qemu);
    ratio("delay loop, own core --no-skip / QEMU", delay_stepped, delay_qemu);
    row("console idle at its prompt, own core: sim s per host s", idle_core);
    row("console idle, own core, --no-skip: sim s per host s", idle_stepped);
    kernel_table(kernels);
    std::printf("compute checksums %s between the engines\n", same_work ? "agree" : "DIFFER");
    std::printf("targets:\n");
    for (size_t k = 0; k < kKernelCount; ++k) {
        const std::string what = std::string(kKernels[k].routine) + ", own core / QEMU";
        verdict(what.c_str(), kernels[k].core, over(kernels[k].core, kernels[k].qemu), 1.5);
    }
    const Timed core_sum = sum_of(kernels, &KernelRuns::core);
    verdict("their sum, own core / QEMU", core_sum, over(core_sum, sum_of(kernels, &KernelRuns::qemu)), 2.5);
    verdict("their sum, own core / Unicorn", core_sum, over(core_sum, sum_of(kernels, &KernelRuns::uni)), 5);
    verdict("console idle, own core, times real time", idle_core, idle_core.speed(), 1000);
    return delay_core.ok && delay_stepped.ok && delay_qemu.ok && kernels_ok && idle_core.ok && idle_stepped.ok &&
           same_work;
}

}  // namespace bench
