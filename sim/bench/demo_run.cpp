/*
 * Runs the demo in a session, slice by slice, and times it until the banner after the last wanted
 * pass begins. A transmit callback counts channel 0's frames and notes the cycle at which each
 * banner starts; run() looks at that count between slices and stops once it is high enough. The
 * count is never reset, so a DemoBoard gives one timed run.
 */
#include "bench/demo_run.h"

#include <time.h>

#include <chrono>

namespace bench {

namespace {

// Banners are found by counting alone, so this must equal the number of frames the demo sends per
// pass.
constexpr size_t kBannerLength = 24;  // "\r\nWelcome to Glowtrix!\r\n"
// Simulated seconds a run may take for each pass (one takes about 5.3).
constexpr double kSecondsPerPass = 10.0;

sim::BoardOptions board_options(const DemoSettings& s) {
    sim::BoardOptions opt;
    opt.engine = s.engine;
    opt.loop_skip = s.loop_skip;
    opt.jit = s.jit;
    return opt;
}

}  // namespace

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

DemoBoard::DemoBoard(const std::string& image, const DemoSettings& settings)
    : set_(settings), board_(board_options(settings)) {
    // Returning here leaves session_ null, which is what ok() tests.
    if (!board_.load(image, &error_)) return;
    board_.keep_no_records();
    board_.base_timers().set_recording(set_.timer_records);
    session_ = std::make_unique<sim::RunSession>(
        board_, sim::SessionSettings{kSecondsPerPass * set_.passes, set_.watch_main, set_.slice_seconds},
        [](const std::string&) {});
    session_->on_transmit.push_back([this](const sim::MfsUart::TxFrame& f) {
        if (!f.on_pin) return;
        // Frames 0, 24 and 48 start banners; with two passes the test lets in three starts, one
        // more than the passes.
        if (frames_ % kBannerLength == 0 && banners_.size() <= size_t(set_.passes)) banners_.push_back(f.start);
        ++frames_;
    });
}

DemoBoard::~DemoBoard() = default;

DemoRun DemoBoard::run(double (*host_seconds)(), const RunSlice& run_slice) {
    DemoRun r;
    // Two passes make 48 frames, so the loop ends after the slice that brings frame 49, the first
    // of the third banner.
    const size_t wanted = kBannerLength * size_t(set_.passes);
    const double t0 = host_seconds();
    double slice;
    while (frames_ <= wanted && session_->next_slice(&slice)) {
        if (!run_slice) session_->run(slice);
        else if (!run_slice(slice)) break;
    }
    r.host_seconds = host_seconds() - t0;
    r.sim_seconds = board_.seconds();
    r.banner_cycles = banners_;
    // A failed verdict takes precedence over a missing banner, as it tells the cause.
    const sim::Verdict v = session_->finish();
    if (!v.passed()) r.error = sim::verdict_line(v);
    else if (frames_ <= wanted)
        r.error = "pass " + std::to_string(set_.passes + 1) + " did not start: " + sim::describe(session_->last());
    r.ok = r.error.empty();
    return r;
}

DemoRun run_demo_on_core(const std::string& image, bool loop_skip, double (*cpu_seconds)(), bool jit) {
    DemoSettings s;
    s.loop_skip = loop_skip;
    s.jit = jit;
    DemoBoard demo(image, s);
    if (!demo.ok()) {
        DemoRun r;
        r.error = demo.error();
        return r;
    }
    return demo.run(cpu_seconds);
}

}  // namespace bench
