#include "app/runner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace sim {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// The first Ctrl-C ends the run cleanly; a second one ends the program at once.
void on_sigint(int sig) {
    g_interrupted = 1;
    std::signal(sig, SIG_DFL);
}

// Simulated time advanced between checks of Ctrl-C and the wall clock.
constexpr double kSliceSeconds = 0.005;
// Bus errors printed as they happen; the rest are only counted.
constexpr size_t kErrorsShown = 20;

}  // namespace

int run_cli(const CliOptions& opt) {
    BoardOptions bo = opt.board;
    bo.record_bus = false;  // a long run keeps only errors
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(bo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", e.what());
        return kExitUsage;
    }
    std::string error;
    if (!board->load(opt.image, &error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        return kExitUsage;
    }

    const ElfImage& img = board->image();
    if (opt.trace_bus)
        board->bus().trace = [&](const BusAccess& a) {
            std::fprintf(stderr, "bus: %.9f s %s  [%s]\n", board->timebase().seconds_at(a.cycle),
                         format_access(a).c_str(), img.describe(a.pc).c_str());
        };
    board->bus().on_error = [&](const BusError& e) {
        const size_t n = board->bus().errors().size();
        if (n == kErrorsShown + 1)
            std::fprintf(stderr, "glowtrix-sim: further bus errors are counted, not shown\n");
        if (n > kErrorsShown) return;
        std::fprintf(stderr, "glowtrix-sim: BUS ERROR at %.9f s: %s (%s, in %s)\n",
                     board->timebase().seconds_at(e.access.cycle), e.message.c_str(),
                     format_access(e.access).c_str(), img.describe(e.access.pc).c_str());
    };
    unsigned resets_seen = 0;

    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);
    std::fprintf(stderr, "glowtrix-sim: %s on the %s engine%s\n", opt.image.c_str(), board->engine().name(),
                 opt.fast ? ", flat out" : ", following the wall clock");

    bool main_reported = false;
    if (auto m = img.symbol("main")) board->engine().add_breakpoint(m->value);

    const auto wall_start = std::chrono::steady_clock::now();
    int status = kExitOk;
    RunOutcome last;
    while (!g_interrupted) {
        if (opt.seconds >= 0 && board->cycles() >= board->timebase().cycle_at_seconds(opt.seconds)) break;
        last = board->run_for(opt.seconds >= 0 ? std::min(kSliceSeconds, opt.seconds - board->seconds())
                                               : kSliceSeconds);
        if (last.what == Outcome::Reached) {
            if (!main_reported) {
                std::fprintf(stderr, "glowtrix-sim: main entered after %llu cycles (%.6f s)\n",
                             static_cast<unsigned long long>(board->cycles()), board->seconds());
                main_reported = true;
                board->engine().remove_breakpoint(board->symbol("main"));
            }
            continue;
        }
        if (board->watchdog_resets() != resets_seen) {
            resets_seen = board->watchdog_resets();
            std::fprintf(stderr, "glowtrix-sim: the hardware watchdog reset the board (%u so far) at %.6f s\n",
                         resets_seen, board->seconds());
            main_reported = false;
            if (auto m = img.symbol("main")) board->engine().add_breakpoint(m->value);
        }
        if (last.what == Outcome::Trap || last.what == Outcome::Lockup || last.what == Outcome::Error) {
            std::fprintf(stderr, "glowtrix-sim: %s\n", describe(last).c_str());
            status = kExitTrap;
            break;
        }
        if (!opt.fast) {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            if (board->seconds() > wall)
                std::this_thread::sleep_for(std::chrono::duration<double>(board->seconds() - wall));
        }
    }

    const size_t errors = board->bus().errors().size();
    std::fprintf(stderr, "glowtrix-sim: %s after %.6f s simulated (%llu cycles), %zu bus error%s\n",
                 g_interrupted ? "interrupted" : (status == kExitOk ? "stopped" : "ended"), board->seconds(),
                 static_cast<unsigned long long>(board->cycles()), errors, errors == 1 ? "" : "s");
    if (status == kExitOk && errors) status = kExitBusError;
    return status;
}

}  // namespace sim
