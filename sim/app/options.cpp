#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

bool parse_double(const char* s, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (errno || end == s || *end || !std::isfinite(v) || v < 0) return false;
    *out = v;
    return true;
}

bool parse_u32(const char* s, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (errno || end == s || *end || v > 0xFFFFFFFFull || s[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void print_usage(FILE* f) {
    std::fprintf(f,
                 "Usage: glowtrix-sim [options] IMAGE.elf\n"
                 "Runs a firmware image on the virtual S6E1A1 board. Serial channel 0 is the\n"
                 "terminal: its output is printed, keys typed go to its input. On a terminal a\n"
                 "status line shows the LEDs.\n\n"
                 "  --seconds S           stop after S seconds of simulated time (default: until Ctrl-C)\n"
                 "  --fast                run flat out instead of following the wall clock\n"
                 "  --pty                 put serial channel 0 on a new pseudo-terminal (its path is\n"
                 "                        printed) for picocom, minicom or screen\n"
                 "  --vcd FILE            write the LED pins (x while PWM drives them), duties,\n"
                 "                        cycles, brightness and the channel 0 transmit line to FILE\n"
                 "                        as a Value Change Dump (GTKWave)\n"
                 "  --trace-bus           print every peripheral access as it happens\n"
                 "  --trim WORD           factory trimming word at 0x40000100 (default 0xFFFFFFFF: none stored)\n"
                 "  --watchdog-seconds S  hardware watchdog period (default %.4f; 0: never expires)\n"
                 "  --clock-fail WHAT     the clock unit never gets ready: osc, pll or switch\n"
                 "  --engine NAME         CPU engine: core (our own Cortex-M0+ core, the default) or\n"
                 "                        unicorn (the reference engine)\n"
                 "  --help                this text\n\n"
                 "Exit status: 0 time limit or Ctrl-C, 1 bad option or image (or no --vcd file or\n"
                 "pseudo-terminal), 2 CPU stuck in an exception handler (or lockup), 3 bus errors.\n",
                 HwWatchdog::kDefaultPeriodSeconds);
}

bool parse_cli(int argc, char** argv, CliOptions* out, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                *error = "option " + a + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            out->help = true;
        } else if (a == "--seconds") {
            if (!value(&v)) return false;
            if (!parse_double(v, &out->seconds)) return *error = "--seconds needs a number >= 0", false;
        } else if (a == "--fast") {
            out->fast = true;
        } else if (a == "--pty") {
            out->pty = true;
        } else if (a == "--vcd") {
            if (!value(&v)) return false;
            out->vcd = v;
            if (out->vcd.empty()) return *error = "--vcd needs a file name", false;
        } else if (a == "--trace-bus") {
            out->trace_bus = true;
        } else if (a == "--trim") {
            if (!value(&v)) return false;
            if (!parse_u32(v, &out->board.trimming_word)) return *error = "--trim needs a 32-bit value", false;
        } else if (a == "--watchdog-seconds") {
            if (!value(&v)) return false;
            if (!parse_double(v, &out->board.watchdog_seconds))
                return *error = "--watchdog-seconds needs a number >= 0", false;
        } else if (a == "--clock-fail") {
            if (!value(&v)) return false;
            const std::string w = v;
            if (w == "osc") out->board.clock_failure = ClockFailure::Oscillator;
            else if (w == "pll") out->board.clock_failure = ClockFailure::Pll;
            else if (w == "switch") out->board.clock_failure = ClockFailure::Switch;
            else return *error = "--clock-fail takes osc, pll or switch", false;
        } else if (a == "--engine") {
            if (!value(&v)) return false;
            if (!parse_engine_kind(v, &out->board.engine)) return *error = std::string("unknown engine ") + v, false;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (out->image.empty()) {
            out->image = a;
        } else {
            *error = "more than one image given";
            return false;
        }
    }
    if (out->help) return true;
    if (out->image.empty()) {
        *error = "no image given";
        return false;
    }
    return true;
}

}  // namespace sim
