/*
 * Collects and prints figures about compiled code for --stats. start_jit_stats() has to run before
 * the board does, because the ways out are counted from then on; print_jit_stats() reads the
 * counters afterwards. Both find the core by a dynamic_cast of the board's engine, so with another
 * engine the first does nothing and the second prints a line that says why there are no figures.
 */
#include "app/jit_stats.h"

#include <algorithm>

#include "board/board.h"
#include "core/core.h"

namespace sim {

namespace {
constexpr size_t kShown = 12;  // the ways out listed

}  // namespace

void start_jit_stats(Board& board) {
    if (auto* core = dynamic_cast<core::CoreEngine*>(&board.engine())) core->set_jit_stats(true);
}

void print_jit_stats(Board& board, std::FILE* out) {
    const auto* core = dynamic_cast<const core::CoreEngine*>(&board.engine());
    const uint64_t cycles = board.engine().cycles();
    // The null test comes first and guards the later uses of `core`; the message picks its reason
    // in the same order.
    if (!core || !board.options().jit || !core::Jit::available()) {
        std::fprintf(out, "glowtrix-sim: stats: no compiled code in this run (%s)\n",
                     !core ? "the engine is not our core" : !board.options().jit ? "--no-jit" : "no block compiler on this host");
        return;
    }
    // 750 of 1000 cycles print as 75.0%; a run of no cycles prints 0.0 instead of dividing by
    // zero.
    std::fprintf(out, "glowtrix-sim: stats: %.1f%% of %llu cycles ran in compiled code\n",
                 cycles ? 100.0 * double(core->jit_cycles()) / double(cycles) : 0.0,
                 static_cast<unsigned long long>(cycles));
    if (core->jit_case_calls())
        std::fprintf(out, "glowtrix-sim: stats: %llu calls of the compiler's case helpers compiled as indexed jumps\n",
                     static_cast<unsigned long long>(core->jit_case_calls()));
    if (core->jit_divide_calls())
        std::fprintf(out, "glowtrix-sim: stats: %llu calls of libgcc's division routines compiled as host divisions\n",
                     static_cast<unsigned long long>(core->jit_divide_calls()));
    const auto exits = core->jit_exits();
    // Sums every way out, also those beyond the kShown listed, so the percentages below may add up
    // to less than 100.
    uint64_t total = 0;
    for (const auto& x : exits) total += x.count;
    if (!total) return;
    std::fprintf(out, "glowtrix-sim: stats: %llu returns from compiled code to the interpreter; the most frequent:\n",
                 static_cast<unsigned long long>(total));
    // Printed in the order jit_exits() gives: nothing is sorted here, so the heading's "most
    // frequent" rests on that order.
    for (size_t i = 0; i < std::min(kShown, exits.size()); ++i) {
        const auto& x = exits[i];
        std::fprintf(out, "  %10llu %5.1f%%  %-36s %s\n", static_cast<unsigned long long>(x.count),
                     100.0 * double(x.count) / double(total), board.image().describe(x.pc).c_str(),
                     core::jit_exit_text(x.why));
    }
}

}  // namespace sim
