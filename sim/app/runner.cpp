#include "app/runner.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/board_messages.h"
#include "app/ci_run.h"
#include "app/console_terminal.h"
#include "app/gdb_link.h"
#include "app/image_path.h"
#include "app/run_board.h"
#include "app/run_report.h"
#include "app/serial_routes.h"
#include "app/stall_watch.h"
#include "app/status_text.h"
#include "app/stop_signals.h"
#include "app/wall_pacing.h"
#include "app/waveform_file.h"
#include "session/run_session.h"

namespace sim {

namespace {

// The status line is redrawn this often (wall clock).
constexpr double kStatusSeconds = 0.05;

int usage_error(const std::string& error) {
    std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
    return kExitUsage;
}

// The board's session and the parts of the run around it.
struct RunParts {
    Board& board;
    RunSession& session;
    ConsoleTerminal& term;
    WaveformFile& waves;
    GdbLink& gdb;
    StallWatch& stall;
    StatusText& status;
    SerialRoutes& routes;
    bool fast;
};

// Runs the session slice by slice (as the debugger lets it), with the
// console's text, the keys, the waveforms and the status line brought up to
// date after each, until the session ends or the run is stopped from outside.
// True when it ended because the console's reader went away.
bool run_slices(RunParts& p) {
    WallPacing wall;
    // The status line keeps its own clock: the pacing's picks up again from
    // the board's time after each halt.
    using Clock = std::chrono::steady_clock;
    const auto status_every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStatusSeconds));
    Clock::time_point status_due = Clock::now();
    bool paused = false;  // halted by the debugger: time stands still
    double seconds_before = p.board.seconds();
    try {
        double slice;
        while (!interrupted() && p.session.next_slice(&slice)) {
            if (p.gdb.on()) {
                const GdbLink::Slice s = p.gdb.run(p.session, slice);
                if (s == GdbLink::Slice::Killed || s == GdbLink::Slice::Detached) break;
                // After a halt, or a reset by the debugger (simulated time
                // back at zero), pacing picks up from the board's time, with
                // no burst to catch up.
                if (s == GdbLink::Slice::Ran && (paused || p.board.seconds() < seconds_before))
                    wall.resume_at(p.board.seconds());
                paused = s == GdbLink::Slice::Halted;
                seconds_before = p.board.seconds();
            } else {
                p.session.run(slice);
            }
            p.stall.sample(p.board.engine().reg(Reg::PC), p.board.seconds());
            const WriteResult w = p.term.write(p.session.console());
            if (w == WriteResult::Closed) return true;
            if (w == WriteResult::Failed) {
                p.session.end(true, Ending::Output, kExitUsage,
                              std::string("cannot write the console output: ") + std::strerror(errno));
                break;
            }
            if (p.term.reader_gone()) return true;
            std::string error;
            const WriteResult routed = p.routes.pass(&error);
            if (routed == WriteResult::Closed) return true;
            if (routed == WriteResult::Failed) {
                p.session.end(true, Ending::Output, kExitUsage, error);
                break;
            }
            p.term.pass_keys(p.session);
            if (!p.waves.flush()) {
                p.session.end(true, Ending::Output, kExitUsage, p.waves.error());
                break;
            }
            if (p.term.has_status() && Clock::now() >= status_due) {
                p.term.draw_status(p.status.next(p.board, p.stall, p.gdb.state()));
                status_due = Clock::now() + status_every;
            }
            if (!p.fast && !paused) wall.wait_for(p.board.seconds());
        }
    } catch (const std::exception& e) {
        p.session.end(true, Ending::Internal, kExitTrap, std::string("internal error: ") + e.what());
    }
    return false;
}

// After the slice loop (`output_closed`: it ended because the console's
// reader went away): the terminal given back, the outputs closed, the
// verdict told (failure lines, the checks, JUnit), the debugger told, the
// summary printed. Returns the process's exit status.
int end_run(RunParts& p, CiRun& ci, Messages& msg, bool output_closed, bool stats) {
    RunEnd end;
    end.output_closed = output_closed;
    end.killed = p.gdb.killed();
    end.detached = p.gdb.detached();
    end.interrupted = interrupted();
    if (end.interrupted) p.session.end(false, Ending::Check, kExitOk, "the run was interrupted");
    if (end.output_closed) p.session.end(false, Ending::Check, kExitOk, "the console output was closed");

    if (p.term.has_status()) p.term.draw_status(p.status.next(p.board, p.stall, p.gdb.state()));
    p.term.give_back();
    std::string error;
    if (!p.waves.close()) p.session.fail(Ending::Output, kExitUsage, p.waves.error());
    if (!p.routes.close(&error) || !p.term.close_file(&error)) p.session.fail(Ending::Output, kExitUsage, error);
    p.term.end_console_line();
    const std::string stalled = p.stall.report();
    if (!stalled.empty()) std::fprintf(stderr, "glowtrix-sim: %s\n", stalled.c_str());
    Verdict verdict = p.session.finish();
    for (const Failure& f : verdict.failures()) msg.line(failure_line(f));
    ci.report(&verdict);
    end.status = exit_status(verdict);
    p.gdb.ended(end.status);
    print_run_summary(p.board, end, p.term.keys_dropped(), stats);
    return end.status;
}

}  // namespace

int run_cli(const CliOptions& opt) {
    // Texts and a scenario are checked before anything runs.
    CheckSettings checks;
    std::string error;
    if (!prepare_checks(opt.ci, &checks, &error)) return usage_error(error);
    if (runs_without_end(opt, isatty(0) == 1)) return usage_error(kWithoutEndMessage);
    const std::string image = find_image(opt.image);
    const std::unique_ptr<Board> board = make_run_board(opt, checks.scenario.irq, image, &error);
    if (!board) return usage_error(error);
    ConsoleTerminal term(opt);
    WaveformFile waves;
    SerialRoutes routes;
    if (!term.open(&error) || !routes.open(*board, opt.serial, opt.pty_wait && !opt.gdb.enabled(), &error) ||
        (!opt.vcd.empty() && !waves.open(opt.vcd, *board, &error)))
        return usage_error(error);
    Messages msg;
    tell_board_events(*board, msg, opt.trace_bus);

    // Under GDB the breakpoints are the debugger's: the run does not stop at
    // main by itself.
    RunSession session(*board, SessionSettings{opt.seconds, !opt.gdb.enabled()},
                       [&](const std::string& line) { msg.line(line); });
    waves.follow(session);
    CiRun ci(*board, opt.ci, std::move(checks), image, [&](const std::string& line) { msg.say("%s\n", line.c_str()); },
             [&](int fd, const std::string& bytes) {
                 term.write_before_semihosting(session.console());
                 write_all(fd, bytes.data(), bytes.size());
             });
    // The check's own text waits in the session, keys from here in the terminal's queue.
    ci.set_unsent([&] { return session.keys().size() + term.keys_waiting(); });
    if (!ci.open(&error)) return usage_error(error);
    session.add(&ci);

    install_stop_signals();
    print_run_start(image, *board, opt.fast);
    term.announce();
    routes.announce();
    if (waves.is_open()) std::fprintf(stderr, "glowtrix-sim: waveforms go to %s\n", opt.vcd.c_str());
    term.take_over(msg);
    GdbLink gdb;
    if (opt.gdb.enabled() && !gdb.start(opt.gdb, *board, session, msg, &error)) {
        term.give_back();
        return usage_error(error);
    }
    board->set_stop_flag(stop_requested());
    term.wait_for_client(routes.terminals());

    StallWatch stall(board->image(), board->bus(), board->timebase());
    StatusText status;
    RunParts parts{*board, session, term, waves, gdb, stall, status, routes, opt.fast};
    return end_run(parts, ci, msg, run_slices(parts), opt.stats);
}

}  // namespace sim
