#include "bench/demo_run.h"

#include "board/board.h"

namespace bench {

DemoRun run_demo_on_core(const std::string& image, bool loop_skip, double (*cpu_seconds)(), bool jit) {
    constexpr size_t kBannerLength = 24;  // "\r\nWelcome to Glowtrix!\r\n"
    DemoRun r;
    sim::BoardOptions opt;
    opt.engine = sim::EngineKind::Core;
    opt.record_bus = false;
    opt.loop_skip = loop_skip;
    opt.jit = jit;
    sim::Board board(opt);
    if (!board.load(image, &r.error)) return r;
    for (sim::Led& l : board.wiring().leds()) l.set_recording(false);
    board.base_timers().set_recording(false);
    sim::MfsUart& uart = board.uart(0);
    const double t0 = cpu_seconds();
    // To main first: the limit of a run counts from the clock at its start.
    if (!board.run_until_symbol("main", 0.1).reached()) {
        r.error = "main was not reached";
        return r;
    }
    const sim::RunOutcome o =
        board.run_until([&] { return uart.sent().size() > 2 * kBannerLength; }, 20.0, 1e-3);
    r.host_seconds = cpu_seconds() - t0;
    r.sim_seconds = board.seconds();
    if (!o.reached()) {
        r.error = "the third banner did not come: " + sim::describe(o);
        return r;
    }
    r.ok = board.bus().errors().empty();
    if (!r.ok) r.error = "bus errors";
    return r;
}

}  // namespace bench
