/*
 * Declares the command line on a CLI::App whose options write into the fields of a CliOptions, and
 * parses argv into it. Validators see an option's text before CLI11 converts it: those attached
 * with transform() replace the text by a number, those attached with check() just accept or refuse
 * it. Declaring is kept apart from parsing because the reference page needs the declarations
 * alone. Rules that involve several options are tested in parse_cli once all of them are known,
 * and runs_without_end() answers a further question about the finished options.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#ifndef GLOWTRIX_VERSION
#error "GLOWTRIX_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif

namespace sim {

// Shown in the --help footer and at the end of the CLI reference page. The formatter below does
// not wrap footers, so the lines have to be broken by hand.
const char* const kExitStatusTable =
    "  0  the run passed: what --expect-text or --scenario asked for happened;\n"
    "     with nothing asked: the time limit was reached, Ctrl-C / SIGTERM ended\n"
    "     the run, or the reader of the console output went away (| head)\n"
    "  1  bad option (--fast with no limit, nobody at a terminal, among them), an\n"
    "     image that cannot run on the board, or an output that cannot be made or\n"
    "     written (console, --vcd file, --pty)\n"
    "  2  the CPU is stuck in an exception handler, asleep with nothing to wake it,\n"
    "     locked up, or the engine failed\n"
    "  3  the run made bus accesses that no model accepts\n"
    "  4  reset loop: the board was reset (watchdog) before it reached main, and\n"
    "     had not reached main since when the run ended\n"
    " 42  a wait ran out of simulated time: --timeout, a scenario's or a step's\n"
    "     timeout, or the run ended before an expected text (--timeout-exit-code)\n"
    " 43  a --fail-text appeared on serial channel 0\n"
    " 44  a scenario's expect-led or expect-pin did not hold, or the firmware exited\n"
    "     (semihosting) before everything expected had happened\n"
    "  N  with --semihosting: the status the firmware exits with (SYS_EXIT_EXTENDED);\n"
    "     1 when it stops for a reason other than an application exit\n"
    "  When several apply, the lowest non-zero status is given.\n";

namespace {

// Checks that tell what a value must be. They run on the text before CLI11
// converts it to the option's type, so every message says what is expected.
// A duration in any of the forms scenarios take (scenario/scenario.h) that
// passes `ok`, else "needs <what>"; replaced by its seconds for the
// conversion into the option's double.
CLI::Validator duration_where(std::function<bool(double)> ok, const std::string& what) {
    // `ok` and `what` are captured by value because the validator lives on in the option after
    // this call. The empty description matters too: CLI11 appends a validator's description to the
    // option's type name, and it would show up in --help and in the reference page.
    return CLI::Validator(
        [ok, what](std::string& s) -> std::string {
            double v = 0;
            // A text that is no duration never reaches `ok`, so the predicates can count on a
            // parsed value.
            if (!parse_duration(s, &v) || !ok(v)) return "needs " + what + ", not '" + s + "'";
            char b[40];
            // 17 significant digits bring back the same double when CLI11 reads the text again;
            // "1500ms" becomes "1.5". The longest such number fits well within the 40 bytes.
            std::snprintf(b, sizeof b, "%.17g", v);
            s = b;
            return "";
        },
        "");
}

// The watchdog is re-armed at each reset for its period from that moment: a
// period under one core cycle would expire again at the cycle it was armed,
// resetting the chip without end.
CLI::Validator watchdog_period() {
    // The limit is one period of the clock the chip runs on after reset, in seconds, and is
    // computed from the constant so that the check and its message stay in step with the clock
    // unit.
    const double min = 1 / ClockUnit::kHighSpeedCrHz;
    char what[120];
    std::snprintf(what, sizeof what, "0 (never expires) or at least one clock cycle after reset (%g s)", min);
    // Zero is let through by its own test since it lies below the minimum. Anything between 0 and
    // `min` is refused, and so are negative values.
    return duration_where([min](double v) { return v == 0 || v >= min; }, what);
}

// Checks the range without changing the text, which CLI11 then converts itself.
CLI::Validator u32_value() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so a value left
            // from an earlier call would refuse a good number.
            errno = 0;
            const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
            // strtoull accepts a minus sign and wraps the result: -18446744073709551615 would come
            // out as 1, hence the test for '-'. errno catches what overflows 64 bits, the
            // comparison what overflows 32, and *end trailing text as in "12x".
            if (s.empty() || s[0] == '-' || errno || *end || v > 0xFFFFFFFFull)
                return "needs a 32-bit value (decimal or 0x...), not '" + s + "'";
            return "";
        },
        "");
}

// An empty string in an option's field reads as "not given" (see parse_cli and main for
// --write-svd), so an empty argument is refused here instead of being silently ignored.
CLI::Validator file_name() {
    return CLI::Validator([](std::string& s) -> std::string { return s.empty() ? "needs a file name" : ""; }, "");
}

// One of a few names, replaced by the number of its value for the conversion
// into the option's enum.
template <typename T>
CLI::Validator one_of(std::vector<std::pair<std::string, T>> names) {
    // Two names read "core or unicorn", three read "osc, pll or switch".
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i].first;
    return CLI::Validator(
        [names, list](std::string& s) -> std::string {
            // Names match exactly, case included. The numbers they stand for are not accepted from
            // the user: "--engine 0" is refused with the list of names.
            for (const auto& [name, value] : names)
                if (s == name) {
                    // The enum's value as decimal text, which CLI11 can convert to the enum type
                    // without knowing its names.
                    s = std::to_string(static_cast<int>(value));
                    return "";
                }
            return "takes " + list + ", not '" + s + "'";
        },
        "");
}

// Help text wrapped to 80 columns: descriptions are written as one line each.
constexpr size_t kHelpWidth = 80;
// The left column takes 28 of the 80 columns, which leaves 52 for each line of an option's
// description.
constexpr size_t kHelpColumn = 28;

// Fills lines greedily and breaks at spaces alone. A word longer than `width` is not split but
// gets a line of its own that sticks out, and a newline already in the text is not counted as a
// break.
std::string wrap(const std::string& text, size_t width) {
    std::string out, line;
    size_t start = 0;
    while (start <= text.size()) {
        // The text's end closes the last word; `start` then lies past the size and ends the loop.
        // An empty text passes once with an empty word and gives an empty result.
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. With width 5, "aa bb cc" fills "aa bb" exactly, then
        // 5 + 1 + 2 exceeds 5 and "cc" starts a new line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    // The last line gets no newline, so the callers decide what follows it.
    return out + line;
}

// Leaves the layout to CLI11's formatter and changes the left column's width and the line breaks
// in descriptions.
class WrappingFormatter : public CLI::Formatter {
public:
    WrappingFormatter() { column_width(kHelpColumn); }
    std::string make_option_desc(const CLI::Option* o) const override {
        return wrap(CLI::Formatter::make_option_desc(o), kHelpWidth - kHelpColumn);
    }
    std::string make_description(const CLI::App* app) const override {
        return wrap(app->get_description(), kHelpWidth) + "\n\n";
    }
};

void add_run_options(CLI::App& app, CliOptions& opt) {
    const char* g = "Run";
    // Required unless --write-svd is all that is asked (parse_cli checks it).
    app.add_option("image", opt.image, "the firmware image (ELF) to run")->type_name("IMAGE.elf");
    // The predicate accepts any value; the transform is there for the duration forms and the
    // wording of the error. A negative duration would count as no limit in runs_without_end().
    app.add_option("--seconds", opt.seconds,
                   "stop after D of simulated time (default: until Ctrl-C); D is seconds (0.5) or has a unit "
                   "(250us, 1500ms, 2s), as every duration")
        ->type_name("D")
        ->transform(duration_where([](double) { return true; }, kDurationForms))
        ->group(g);
    app.add_flag("--fast", opt.fast, "run flat out instead of following the wall clock")->group(g);
}

void add_board_options(CLI::App& app, CliOptions& opt) {
    const char* g = "Board";
    app.add_option("--engine", opt.board.engine,
                   "CPU engine: core (our own Cortex-M0+ core, the default) or unicorn (the reference engine)")
        ->type_name("NAME")
        ->transform(one_of<EngineKind>({{"core", EngineKind::Core}, {"unicorn", EngineKind::Unicorn}}))
        ->group(g);
    // A plain flag would store true when given. These two options switch something off that is on
    // by default, so callbacks store false.
    app.add_flag_callback(
           "--no-skip", [&opt] { opt.board.loop_skip = false; },
           "run waiting loops turn by turn instead of skipping them exactly (our core skips them by default)")
        ->group(g);
    app.add_flag_callback(
           "--no-jit", [&opt] { opt.board.jit = false; },
           "interpret everything instead of compiling hot code to host code (our core on x86-64 compiles it by default)")
        ->group(g);
    app.add_option("--trim", opt.board.trimming_word,
                   "factory trimming word at 0x40000100 (default 0xFFFFFFFF: none stored)")
        ->type_name("WORD")
        ->check(u32_value())
        ->group(g);
    char wdg[120];
    // The default is printed from the model's constant, so the help text follows when the constant
    // changes.
    std::snprintf(wdg, sizeof wdg, "hardware watchdog period, a duration (default %.4f s; 0: never expires)",
                  HwWatchdog::kDefaultPeriodSeconds);
    app.add_option("--watchdog-seconds", opt.board.watchdog_seconds, wdg)
        ->type_name("S")
        ->transform(watchdog_period())
        ->group(g);
    // Each use takes exactly one value: without allow_extra_args(false) a vector option would go
    // on to swallow the arguments after it, the image among them. trigger_on_parse() runs the
    // callback while the command line is still being read, so "--irq list" answers without waiting
    // for the rest.
    app.add_option_function<std::vector<std::string>>(
           "--irq",
           [&opt](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   if (v == "list") {
                       std::fputs(irq_source_list().c_str(), stdout);
                       // Ends parsing the way --help does: parse_cli catches Success and returns
                       // its exit status. The test for a missing image comes after parsing, so
                       // none is needed to see the list.
                       throw CLI::Success();
                   }
                   IrqWiring w{};
                   std::string error;
                   // Either step may refuse, the first for the text itself, the second when it
                   // cannot be added to the wirings collected so far; `error` holds the reason of
                   // the one that did.
                   if (!parse_irq_wiring(v, &w, &error) || !add_irq_wiring(&opt.board.irq_wiring, w, &error))
                       throw CLI::ValidationError("--irq", error);
               }
           },
           "wire an interrupt source to NVIC input N (0..31), repeatable; none is wired unless given. "
           "'--irq list' names the sources (uart0.rx, uart0.tx, timer2, ...)")
        ->type_name("SOURCE=N")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->trigger_on_parse()
        ->group(g);
    app.add_option("--clock-fail", opt.board.clock_failure, "the clock unit never gets ready: osc, pll or switch")
        ->type_name("WHAT")
        ->transform(one_of<ClockFailure>(
            {{"osc", ClockFailure::Oscillator}, {"pll", ClockFailure::Pll}, {"switch", ClockFailure::Switch}}))
        ->group(g);
}

void add_output_options(CLI::App& app, CliOptions& opt) {
    const char* g = "Outputs";
    app.add_flag("--pty", opt.pty,
                 "put serial channel 0 on a new pseudo-terminal (its path is printed) for picocom, minicom or "
                 "screen; the board waits, halted, until a program opens it")
        ->group(g);
    // Implies --pty, so that the option works alone. Giving both is harmless in either order,
    // since --pty does not touch pty_wait.
    app.add_flag_callback(
           "--pty-no-wait",
           [&opt] {
               opt.pty = true;
               opt.pty_wait = false;
           },
           "--pty, but the board starts at once (what it sends before a program opens the terminal waits for "
           "it, up to 64 KiB)")
        ->group(g);
    app.add_option_function<std::vector<std::string>>(
           "--serial",
           [&opt](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   SerialRoute r;
                   std::string error;
                   if (!parse_serial_route(v, &r, &error) || !add_serial_route(&opt.serial, r, &error))
                       throw CLI::ValidationError("--serial", error);
                   // Other channels are served from opt.serial alone. Channel 0's route is also
                   // copied into the fields that --pty uses and that ConsoleTerminal reads;
                   // 0=stdout sets neither, which leaves the default console.
                   if (r.channel != 0) continue;
                   if (r.to == SerialRoute::To::Pty) opt.pty = true;
                   if (r.to == SerialRoute::To::File) opt.console_file = r.path;
               }
           },
           "send serial channel N (0, 1 or 3) to stdout, to a new pseudo-terminal (pty, printed; as with --pty "
           "the board waits until a program opens it, and its keys go into the channel) or to file:PATH; repeatable. Channel 0 is the console (stdout and the keys typed) "
           "unless routed, 1 and 3 go nowhere unless routed; 0=pty is --pty")
        ->type_name("N=WHERE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(g);
    // The help says what is recorded; the check merely refuses an empty name. Whether the file can
    // be made is found out later.
    app.add_option("--vcd", opt.vcd,
                   "write the LED pins (x while PWM drives them), duties, cycles, brightness, channel 0's "
                   "transmit and receive lines with each frame's byte, and the CPU's sleep to FILE as a Value "
                   "Change Dump (GTKWave)")
        ->type_name("FILE")
        ->check(file_name())
        ->group(g);
    app.add_flag("--trace-bus", opt.trace_bus, "print every peripheral access as it happens")->group(g);
    app.add_flag("--stats", opt.stats,
                 "at the end, print the share of cycles our core ran in compiled code and the most frequent "
                 "returns from compiled code to the interpreter (address, function, reason)")
        ->group(g);
}

void add_debugger_options(CLI::App& app, CliOptions& opt) {
    const char* g = "Debugger";
    // description("") removes the range text that CLI11 would otherwise append to PORT in the help
    // and in the reference page.
    app.add_option("--gdb", opt.gdb.port,
                   "serve GDB's remote protocol on 127.0.0.1:PORT (0: any free port, printed); the board halts at "
                   "its reset vector until GDB continues")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535).description(""))
        ->group(g);
    app.add_option_function<std::string>(
           "--gdb-listen",
           [&opt](const std::string& v) {
               // Split at the last colon, because an IPv6 host has colons of its own: "[::1]:3333"
               // gives host "[::1]", stored without its brackets as "::1", and port 3333.
               // GdbLink::start puts brackets back when it prints the address.
               const size_t colon = v.rfind(':');
               opt.gdb.host = v.substr(0, colon);
               if (opt.gdb.host.size() > 2 && opt.gdb.host.front() == '[' && opt.gdb.host.back() == ']')
                   opt.gdb.host = opt.gdb.host.substr(1, opt.gdb.host.size() - 2);
               // The validator below has already accepted the text when this callback runs, so
               // there is a colon and a number in range behind it.
               opt.gdb.port = std::atoi(v.c_str() + colon + 1);
           },
           "like --gdb, on another address: HOST:PORT (numeric; 0.0.0.0:PORT serves every network, with no "
           "password: only on a network you trust)")
        ->type_name("HOST:PORT")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                const size_t colon = s.rfind(':');
                char* end = nullptr;
                // Without a colon strtol is not called and `end` stays null. The test for npos
                // therefore has to come before the one that reads *end.
                const long port = colon == std::string::npos ? -1 : std::strtol(s.c_str() + colon + 1, &end, 10);
                // "host:" needs the last test: strtol returns 0 for the empty port, which would
                // pass as "any free port". Port 0 written out is accepted, as with --gdb.
                if (colon == std::string::npos || colon == 0 || port < 0 || port > 65535 || *end ||
                    colon + 1 == s.size())
                    return "needs HOST:PORT, not '" + s + "'";
                return "";
            },
            ""))
        ->group(g);
    app.add_flag("--gdb-no-wait", opt.gdb.no_wait, "with --gdb: run at once; GDB halts the board when it connects")
        ->group(g);
    using After = gdb::GdbServer::AfterDetach;
    app.add_option("--after-detach", opt.gdb.after_detach,
                   "with --gdb: what the board does once GDB has detached (detach, quit) or its connection is "
                   "lost: halt (default; halted where it is, time standing still, until GDB connects again), run "
                   "(runs on by itself), exit (the run ends with its summary, status 0 unless a check failed)")
        ->type_name("WHAT")
        ->transform(one_of<After>({{"halt", After::Halt}, {"run", After::Run}, {"exit", After::Exit}}))
        ->group(g);
    app.add_option("--write-svd", opt.svd,
                   "write the board's peripheral registers and fields (and its wired interrupts) to FILE as "
                   "CMSIS-SVD, for an editor's register view, and exit; no image needed")
        ->type_name("FILE")
        ->check(file_name())
        ->group(g);
}

// Stores the texts as typed, escapes included; prepare_checks resolves them before the run, so a
// bad escape is reported there and not by the parser.
void add_ci_options(CLI::App& app, CliOptions& opt) {
    const char* g = "Checks (for CI)";
    CiOptions& ci = opt.ci;
    app.add_option("--timeout", ci.timeout,
                   "fail the run (status 42, see --timeout-exit-code) when it has not passed after D of simulated "
                   "time (0.5, 1500ms, 2s; above 0; without --timeout there is no limit)")
        ->type_name("D")
        // 0 is refused rather than failing every run at its first instant:
        // whoever writes it most likely means "no limit" (as --watchdog-seconds
        // 0 does), which is what leaving the option out gives.
        ->transform(duration_where([](double v) { return v > 0; },
                                   "a duration above 0 (0.5, 1500ms, 2s; leave --timeout out for no time limit)"))
        ->group(g);
    // A process's exit status keeps eight bits: 256 would reach the caller as 0 and make a
    // timed-out run look passed.
    app.add_option("--timeout-exit-code", ci.timeout_exit_code, "exit status of a run that ran out of time (default 42)")
        ->type_name("N")
        ->check(CLI::Range(0, 255).description(""))
        ->group(g);
    // TakeAll replaces the TakeLast default set in declare_options, which would keep just the last
    // TEXT. The values stay in command line order, the order in which they are expected. One value
    // for each use leaves the argument after it, such as the image, alone.
    app.add_option("--expect-text", ci.expect_texts,
                   "pass (status 0) as soon as TEXT has appeared on serial channel 0; repeated: every TEXT, in "
                   "this order. C escapes: \\r \\n \\t \\e \\x1b \\\\ ...")
        ->type_name("TEXT")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(g);
    app.add_option("--fail-text", ci.fail_texts, "fail at once (status 43) when TEXT appears; repeatable, C escapes")
        ->type_name("TEXT")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(g);
    // Not repeatable, unlike the two above: a second --send replaces the first.
    app.add_option("--send", ci.send,
                   "type TEXT into serial channel 0 once its receiver is on, one byte at a time; C escapes")
        ->type_name("TEXT")
        ->group(g);
    app.add_option("--scenario", ci.scenario,
                   "run the steps of a YAML scenario (wait-serial, write-serial, delay, expect-led, wait-led, "
                   "expect-pin, reset); a bad file is refused before anything runs")
        ->type_name("FILE.yaml")
        ->group(g);
    app.add_option("--junit", ci.junit, "write a JUnit XML report of the run to FILE")->type_name("FILE")->group(g);
    app.add_option("--serial-log", ci.serial_log, "write everything serial channel 0 sent to FILE, byte for byte")
        ->type_name("FILE")
        ->group(g);
    app.add_flag("--semihosting", ci.semihosting,
                 "serve ARM semihosting calls (BKPT 0xAB): console output, SYS_EXIT's status becomes the exit "
                 "status; no access to host files")
        ->group(g);
}

}  // namespace

// Shared by parse_cli and cli_reference_markdown, so that both know the same options. `opt` is
// bound by reference and must live as long as `app` is used.
void declare_options(CLI::App& app, CliOptions& opt) {
    app.description(
        "Runs a firmware image on the virtual S6E1A1 board. Serial channel 0 is the terminal: its output is "
        "printed, keys typed go to its input. On a terminal a status line shows the LEDs.");
    app.set_version_flag("--version", "glowtrix-sim " GLOWTRIX_VERSION);
    app.footer(std::string("Exit status:\n") + kExitStatusTable);
    app.formatter(std::make_shared<WrappingFormatter>());
    // An option given twice takes the last value (ARGS="..." after defaults).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Comes after option_defaults(), because CLI11 copies the defaults into an option when it is
    // added; one declared earlier would not get TakeLast. The order of these calls is also the
    // order of the sections on the reference page.
    add_run_options(app, opt);
    add_board_options(app, opt);
    add_output_options(app, opt);
    add_debugger_options(app, opt);
    add_ci_options(app, opt);
    // Not in --help (no group): what `make docs` writes into docs/.
    app.add_option("--reference", opt.reference, "print a reference page of docs/: cli, scenario or memory-map")
        ->type_name("PAGE")
        ->check(CLI::IsMember({"cli", "scenario", "memory-map"}))
        ->group("");
}

// True for a run that nothing would stop: flat out, with no limit, and with nobody there to end
// it. "--fast IMAGE.elf" with standard input from a file is such a run; adding "--timeout 2s"
// makes it a limited one. Times of 0 or more count as given, so a negative value stands for an
// option left out.
bool runs_without_end(const CliOptions& opt, bool stdin_is_terminal) {
    // A scenario always ends: each of its waiting steps has a limit.
    const bool limited = opt.seconds >= 0 || opt.ci.timeout >= 0 || !opt.ci.scenario.empty();
    // Someone is there to end it: at the keyboard (Ctrl-C), on a channel's
    // pseudo-terminal, or in the debugger.
    bool on_pty = opt.pty;
    // opt.pty covers channel 0; the loop adds the other channels, where a program at the far end
    // also counts as somebody watching.
    for (const SerialRoute& r : opt.serial) on_pty |= r.to == SerialRoute::To::Pty;
    const bool watched = stdin_is_terminal || on_pty || opt.gdb.enabled();
    // Without --fast the answer is false whatever the limits, as such a run keeps to the wall
    // clock.
    return opt.fast && !limited && !watched;
}

// Returns kContinue when `opt` is ready for use, otherwise the process's exit status with the text
// already printed. After a failure `opt` may be partly filled, since options are stored one by
// one.
int parse_cli(int argc, const char* const* argv, CliOptions* opt) {
    CLI::App app{"", "glowtrix-sim"};
    declare_options(app, *opt);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        // Success derives from ParseError, so its handler has to stand first; below the other one,
        // --help would be reported as a usage error. exit() prints the requested text and returns
        // the status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A missing value is reworded: "--seconds: 1 required S missing" becomes "option --seconds
        // needs a value". The other messages, the validators' own among them, are printed as they
        // are.
        std::string what = e.what();
        // "--seconds: 1 required S missing" says it the parser's way.
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.find(':') != std::string::npos)
            what = "option " + what.substr(0, what.find(':')) + " needs a value";
        std::fprintf(stderr, "glowtrix-sim: %s\nTry 'glowtrix-sim --help'.\n", what.c_str());
        return kExitUsage;
    }
    // Tested here instead of marking the image as required, because --write-svd and --reference do
    // without one.
    if (opt->image.empty() && opt->svd.empty() && opt->reference.empty()) {
        std::fprintf(stderr, "glowtrix-sim: an image is required (IMAGE.elf)\nTry 'glowtrix-sim --help'.\n");
        return kExitUsage;
    }
    // Looked at after parsing since the two options may come in either order. "--serial 0=pty"
    // sets opt.pty as well, and so is covered too.
    if (opt->pty && !opt->console_file.empty()) {
        std::fprintf(stderr, "glowtrix-sim: serial channel 0 goes either to a pseudo-terminal (--pty) or to a file "
                             "(--serial 0=file:PATH), not both\nTry 'glowtrix-sim --help'.\n");
        return kExitUsage;
    }
    return kContinue;
}

}  // namespace sim
