#include "app/runner.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/ci_run.h"
#include "app/console_io.h"
#include "app/image_path.h"
#include "app/jit_stats.h"
#include "app/stall_watch.h"
#include "app/terminal.h"
#include "observe/vcd.h"
#include "observe/waveforms.h"
#include "board/typed_keys.h"
#include "gdb/gdb_server.h"
#include "session/run_session.h"

namespace sim {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// The first Ctrl-C ends the run cleanly; a second one ends the program at
// once, the terminal put back first.
void on_sigint(int sig) {
    if (g_interrupted) {
        restore_terminal();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_interrupted = 1;
}

// A crash must not leave the terminal raw either.
void on_crash(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Bus errors printed as they happen; the rest are only counted.
constexpr size_t kErrorsShown = 20;
// The status line is redrawn this often (wall clock).
constexpr double kStatusSeconds = 0.05;
// Changes older than this (simulated) are final and can go into the VCD file:
// longer than any serial frame at the slowest bit rate.
constexpr double kVcdHorizonSeconds = 0.05;

// Messages of the simulator while the board runs. With the terminal in raw
// mode a line feed no longer returns the carriage, so it is added here.
class Messages {
public:
    void set_raw(bool raw) { raw_ = raw && isatty(2); }
    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char b[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(b, sizeof b, fmt, ap);
        va_end(ap);
        std::string s;
        for (const char* p = b; *p; ++p) {
            if (*p == '\n' && raw_) s.push_back('\r');
            s.push_back(*p);
        }
        std::fputs(s.c_str(), stderr);
        std::fflush(stderr);
    }

private:
    bool raw_ = false;
};

// Holds the board (before its first cycle) until a program opens the
// pseudo-terminal, so it sees everything the firmware sends from reset on.
void wait_for_client(PseudoTerminal& pty, StatusLine* status) {
    bool shown = false;
    while (!g_interrupted && !pty.client_attached()) {
        if (status && status->open() && !shown) {
            status->draw("waiting, halted, for a program to open " + pty.path());
            shown = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (g_interrupted) return;
    // A program sets the line up right after opening it, and may flush what
    // is waiting (picocom does): the board starts once that is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "glowtrix-sim: %s opened, the board starts\n", pty.path().c_str());
}

}  // namespace

int run_cli(const CliOptions& opt) {
    // Texts and a scenario are checked before anything runs.
    CheckSettings checks;
    std::string error;
    if (!prepare_checks(opt.ci, &checks, &error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    BoardOptions bo = opt.board;
    bo.record_bus = false;  // a long run keeps only errors
    // The scenario's interrupt wiring, with --irq given on the command line over it.
    bo.irq_wiring = checks.scenario.irq;
    for (const IrqWiring& w : opt.board.irq_wiring)
        if (!add_irq_wiring(&bo.irq_wiring, w, &error)) {
            std::fprintf(stderr, "glowtrix-sim: --irq %s=%d and the scenario: %s\n", w.source, w.irq, error.c_str());
            return kExitUsage;
        }
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(bo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", e.what());
        return kExitUsage;
    }
    const std::string image = find_image(opt.image);
    if (!board->load(image, &error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    // Records for tests are not needed in a run that may go on for hours.
    for (unsigned ch : {0u, 1u, 3u}) board->uart(ch).set_recording(false);
    board->base_timers().set_recording(false);
    for (Led& l : board->wiring().leds()) l.set_recording(false);
    if (opt.stats) start_jit_stats(*board);

    // Where serial channel 0 goes: a pseudo-terminal, or this terminal.
    PseudoTerminal pty;
    if (opt.pty && !pty.open(opt.pty_wait, &error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    VcdWriter vcd;
    if (!opt.vcd.empty() && !vcd.open(opt.vcd, &error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        return kExitUsage;
    }

    Messages msg;
    const ElfImage& img = board->image();
    if (opt.trace_bus)
        board->bus().trace = [&](const BusAccess& a) {
            msg.say("bus: %.9f s %s  [%s]\n", board->timebase().seconds_at(a.cycle), format_access(a).c_str(),
                    img.describe(a.pc).c_str());
        };
    board->bus().on_error = [&](const BusError& e) {
        const size_t n = board->bus().errors().size();
        if (n == kErrorsShown + 1) msg.say("glowtrix-sim: further bus errors are counted, not shown\n");
        if (n > kErrorsShown) return;
        msg.say("glowtrix-sim: BUS ERROR at %.9f s: %s (%s, in %s)\n", board->timebase().seconds_at(e.access.cycle),
                e.message.c_str(), format_access(e.access).c_str(), img.describe(e.access.pc).c_str());
    };
    // A write the models took but the board does not act on: each kind once.
    board->bus().on_warning = [&](const BusWarning& w) {
        msg.say("glowtrix-sim: warning at %.9f s: %s (%s, in %s)\n", board->timebase().seconds_at(w.first.cycle),
                w.message.c_str(), format_access(w.first).c_str(), img.describe(w.first.pc).c_str());
    };

    board->on_irq_notice = [&](const IrqNotice& n) {
        msg.say("glowtrix-sim: warning at %.9f s: %s (PC 0x%08X, in %s)\n", n.seconds, n.message.c_str(), n.pc,
                img.describe(n.pc).c_str());
    };

    std::unique_ptr<Waveforms> waves;
    if (vcd.is_open()) {
        waves = std::make_unique<Waveforms>(vcd, *board);
        waves->attach();
    }
    // Under GDB the breakpoints are the debugger's: the run does not stop at
    // main by itself.
    RunSession session(*board, SessionSettings{opt.seconds, !opt.gdb.enabled()},
                       [&](const std::string& line) { msg.say("glowtrix-sim: %s\n", line.c_str()); });
    if (waves) session.on_transmit.push_back([&](const MfsUart::TxFrame& f) { waves->transmitted(f); });
    std::string& console_out = session.console();  // channel 0's bytes not yet written
    KeyQueue keys;  // typed here, not yet handed to the session
    CiRun ci(*board, opt.ci, std::move(checks), image, [&](const std::string& line) { msg.say("%s\n", line.c_str()); },
             [&](int fd, const std::string& bytes) {
                 // Semihosting output: the console text that came before it goes out first.
                 if (!opt.pty && !console_out.empty() && write_all(1, console_out.data(), console_out.size()) == WriteResult::Ok)
                     console_out.clear();
                 write_all(fd, bytes.data(), bytes.size());
             });
    // The check's own text waits in the session, keys from here in `keys`.
    ci.set_unsent([&] { return session.keys().size() + keys.size(); });
    if (!ci.open(&error)) {
        std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    session.add(&ci);

    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);
    std::signal(SIGHUP, on_sigint);
    std::signal(SIGQUIT, on_sigint);  // Ctrl-\ in raw mode: end as cleanly as Ctrl-C
    // A reader that goes away (`| head`) shows as EPIPE on the next write: the
    // run then ends with its summary and the terminal put back.
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) std::signal(sig, on_crash);

    std::fprintf(stderr, "glowtrix-sim: %s on the %s engine%s\n", image.c_str(), board->engine().name(),
                 opt.fast ? ", flat out" : ", following the wall clock");
    if (opt.pty)
        std::fprintf(stderr, "glowtrix-sim: serial channel 0 is on %s%s\n", pty.path().c_str(),
                     opt.pty_wait && !opt.gdb.enabled() ? "; the board waits, halted, until a program opens it" : "");
    if (!opt.vcd.empty()) std::fprintf(stderr, "glowtrix-sim: waveforms go to %s\n", opt.vcd.c_str());

    // Keys from this terminal (or a pipe) go to channel 0 unless the
    // pseudo-terminal has it.
    const bool keys_from_stdin = !opt.pty;
    const bool stdout_is_pipe = !opt.pty && is_pipe(1);
    ForegroundGroup foreground(0);
    std::unique_ptr<RawMode> raw;
    if (keys_from_stdin) raw = std::make_unique<RawMode>(0);
    msg.set_raw(raw && raw->active());
    std::unique_ptr<StatusLine> status;
    if (isatty(1)) status = std::make_unique<StatusLine>(1);

    std::unique_ptr<gdb::GdbServer> debugger;
    if (opt.gdb.enabled()) {
        debugger = std::make_unique<gdb::GdbServer>(*board);
        if (!debugger->listen(opt.gdb.host, static_cast<uint16_t>(opt.gdb.port), &error)) {
            raw.reset();
            if (status) status->close();
            std::fprintf(stderr, "glowtrix-sim: %s\n", error.c_str());
            return kExitUsage;
        }
        debugger->set_halted(!opt.gdb.no_wait);
        debugger->say = [&](const std::string& m) { msg.say("glowtrix-sim: %s\n", m.c_str()); };
        const std::string where = (opt.gdb.host.find(':') != std::string::npos ? "[" + opt.gdb.host + "]"
                                                                               : opt.gdb.host) +
                                  ":" + std::to_string(debugger->port());
        msg.say("glowtrix-sim: GDB server on %s (target remote %s)%s\n", where.c_str(), where.c_str(),
                opt.gdb.no_wait ? "" : ", halted at the reset vector until GDB continues");
    }

    board->set_stop_flag(&g_interrupted);

    // Under GDB the debugger decides when the board starts.
    if (opt.pty && opt.pty_wait && !debugger) wait_for_client(pty, status.get());
    auto wall_start = std::chrono::steady_clock::now();
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(); };
    double status_due = 0;
    StallWatch stall(img, board->bus(), board->timebase());
    // The core's sleep share since the last status line.
    uint64_t shown_cycles = 0, shown_sleep = 0;
    auto show_status = [&] {
        if (!status || !status->open()) return;
        const char* names[2];
        double level[2];
        int n = 0;
        for (Led& l : board->wiring().leds())
            if (n < 2) {
                names[n] = l.name();
                level[n++] = l.brightness();
            }
        // Where the CPU waits comes first: on a narrow terminal the LEDs are cut.
        const std::string stalled = stall.report(true);
        std::string line = (stalled.empty() ? "" : stalled + "   ") + led_status(names, level, n, board->seconds(), 0);
        if (board->sleep_cycles() > 0 && board->cycles() > shown_cycles) {
            char s[32];
            std::snprintf(s, sizeof s, "   core asleep %5.1f%%",
                          100.0 * double(board->sleep_cycles() - shown_sleep) / double(board->cycles() - shown_cycles));
            line += s;
        }
        shown_cycles = board->cycles();
        shown_sleep = board->sleep_cycles();
        status->draw(line);
    };

    bool output_closed = false;
    bool killed = false;
    bool paused = false;  // halted by the debugger: time stands still
    try {
        double slice;
        while (!g_interrupted && session.next_slice(&slice)) {
            if (debugger) {
                RunOutcome last;
                const auto turn = debugger->turn(slice, 20, &last);
                if (turn == gdb::GdbServer::Turn::Killed) {
                    killed = true;
                    session.end(false, Ending::Check, kExitOk, "the debugger killed the run");
                    break;
                }
                const bool halted = turn == gdb::GdbServer::Turn::Halted;
                // Wall-clock pacing picks up from the moment the board runs
                // again, with no burst to catch up the time it stood still.
                if (paused && !halted)
                    wall_start = std::chrono::steady_clock::now() -
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(board->seconds()));
                paused = halted;
                session.took(halted ? RunOutcome{} : last);
            } else {
                session.run(slice);
            }
            stall.sample(board->engine().reg(Reg::PC), board->seconds());

            if (!console_out.empty()) {
                if (opt.pty) {
                    pty.write(console_out.data(), console_out.size());
                } else {
                    const WriteResult w = write_all(1, console_out.data(), console_out.size());
                    if (w == WriteResult::Closed) {
                        output_closed = true;
                        break;
                    }
                    if (w == WriteResult::Failed) {
                        session.end(true, Ending::Output, kExitUsage,
                                    std::string("cannot write the console output: ") + std::strerror(errno));
                        break;
                    }
                }
                console_out.clear();
            }
            if (stdout_is_pipe && reader_gone(1)) {
                output_closed = true;
                break;
            }
            // With semihosting, standard input is the firmware's semihosting console.
            if (opt.pty) keys.push(pty.read(keys.room()));
            else if (!opt.ci.semihosting) keys.read_from(0);
            // Handed on one at a time: the rest waits here, so a pipe is read
            // only as fast as the board takes its keys.
            if (!keys.empty() && session.keys().empty()) {
                session.keys().type(std::string(1, keys.front()));
                keys.pop();
            }
            session.feed_keys();
            if (waves) {
                vcd.flush_until(waves->ns(
                    board->timebase().cycle_at_seconds(std::max(0.0, board->seconds() - kVcdHorizonSeconds))));
                if (!vcd.ok()) {
                    session.end(true, Ending::Output, kExitUsage, vcd.error());
                    break;
                }
            }
            if (status && wall() >= status_due) {
                show_status();
                status_due = wall() + kStatusSeconds;
            }
            if (!opt.fast && !paused) {
                const double w = wall();
                if (board->seconds() > w) std::this_thread::sleep_for(std::chrono::duration<double>(board->seconds() - w));
            }
        }
    } catch (const std::exception& e) {
        session.end(true, Ending::Internal, kExitTrap, std::string("internal error: ") + e.what());
    }
    if (g_interrupted) session.end(false, Ending::Check, kExitOk, "the run was interrupted");
    if (output_closed) session.end(false, Ending::Check, kExitOk, "the console output was closed");

    if (status) {
        show_status();
        status->close();
    }
    raw.reset();
    if (waves && vcd.ok() && !vcd.close(waves->ns(board->cycles()))) session.fail(Ending::Output, kExitUsage, vcd.error());
    // The console text may end inside a line; the report starts on a fresh one.
    if (isatty(1) && isatty(2) && !opt.pty) std::fputc('\n', stderr);

    const std::string stalled = stall.report();
    if (!stalled.empty()) std::fprintf(stderr, "glowtrix-sim: %s\n", stalled.c_str());
    Verdict verdict = session.finish();
    for (const Failure& f : verdict.failures()) msg.say("glowtrix-sim: %s\n", failure_line(f).c_str());
    ci.report(&verdict);
    const int status_code = exit_status(verdict);
    if (debugger && !killed) debugger->board_ended(status_code);
    const size_t errors = board->bus().errors().size();
    const unsigned resets = board->watchdog_resets();
    std::fprintf(stderr, "glowtrix-sim: %s after %.6f s simulated (%llu cycles), %zu bus error%s, %u watchdog reset%s\n",
                 g_interrupted ? "interrupted"
                 : output_closed ? "output closed"
                 : killed        ? "killed by GDB"
                 : status_code == kExitOk ? "stopped"
                                          : "ended",
                 board->seconds(),
                 static_cast<unsigned long long>(board->cycles()), errors, errors == 1 ? "" : "s", resets,
                 resets == 1 ? "" : "s");
    if (keys.dropped())
        std::fprintf(stderr,
                     "glowtrix-sim: %llu typed keys dropped: they came faster than serial channel 0 takes them "
                     "(give a long text with --send, or pipe it in, to have it all)\n",
                     keys.dropped());
    if (opt.stats) print_jit_stats(*board, stderr);
    if (board->sleep_cycles() > 0)
        std::fprintf(stderr, "glowtrix-sim: the core slept %.1f%% of the time (WFI, WFE)\n",
                     100.0 * double(board->sleep_cycles()) / double(std::max<uint64_t>(1, board->cycles())));
    if (const size_t warnings = board->bus().warnings().size())
        std::fprintf(stderr, "glowtrix-sim: %zu kind%s of write to what the board does not have (warnings above)\n",
                     warnings, warnings == 1 ? "" : "s");
    if (const size_t notices = board->irq_notices().size())
        std::fprintf(stderr, "glowtrix-sim: %zu interrupt wiring warning%s (above)\n", notices, notices == 1 ? "" : "s");
    return status_code;
}

}  // namespace sim
