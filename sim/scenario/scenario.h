// A scenario: a list of steps run against the board in simulated time, as
// CI simulators run them (wait for serial text, type, wait, check an LED or
// a pin, reset). Loaded from YAML:
//
//   name: console answers help
//   version: 1
//   timeout: 10s                 # optional: the whole run
//   step-timeout: 30s            # optional: each waiting step's limit (default 10s)
//   irq: {uart0.rx: 5}           # optional: interrupt wiring, as --irq
//   steps:
//     - wait-serial: "> "        # or {text: ..., timeout: 2s}
//     - write-serial: "help\r"
//     - delay: 100ms
//     - expect-led: {led: LED2, duty: 50, tolerance: 1}
//     - wait-led: {led: LED3, above: 90, timeout: 6s}
//     - expect-pin: {pin: P23, value: 1}
//     - reset: {}
//
// Everything is checked when the file loads: a scenario that cannot run
// whole is refused with its file, line and column, so it never half-runs.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <vector>

#include "board/irq_lines.h"

namespace sim {

enum class StepKind { WaitSerial, WriteSerial, Delay, ExpectLed, WaitLed, ExpectPin, Reset };

const char* step_kind_name(StepKind k);

// The reference page of the keys and steps a scenario may hold, in Markdown,
// from the reader's own tables.
std::string scenario_reference_markdown();

struct Step {
    StepKind kind = StepKind::Delay;
    int line = 0;  // where it stands in the file (1-based)
    int column = 0;
    std::string text;       // wait-serial, write-serial
    double seconds = 0;     // delay
    double timeout = -1;    // wait-serial, wait-led, write-serial; < 0: the scenario's step limit
    unsigned led = 0;       // expect-led, wait-led: the LED's channel
    const char* led_name = "";  // the board's name for it (static)
    double duty = 0;        // expect-led: brightness in percent
    double tolerance = 1;   // expect-led: allowed difference in percent
    bool above = true;      // wait-led: brightness above `level`, else below
    double level = 0;       // wait-led: percent
    unsigned port = 0, bit = 0;  // expect-pin
    char pin_name[4] = "";  // "P23"
    int value = 0;          // expect-pin: 0 or 1
};

// "500ms", "2s", "250us".
std::string duration_text(double seconds);

// A short name for reports: the kind and its main argument.
std::string describe(const Step& s);

// The steps of a scenario, kept compactly: each in 40 bytes, its text in
// one block shared by all, so that a file of a million short steps takes a
// small multiple of its own size (a Step each would take about 130 bytes,
// nine times such a file). Read back one at a time, as a Step.
class StepList {
public:
    void push_back(const Step& s);
    size_t size() const { return packed_.size(); }
    bool empty() const { return packed_.empty(); }
    Step operator[](size_t i) const;

private:
    struct Packed {
        uint32_t line, column;
        uint8_t kind;
        uint8_t led;    // expect-led, wait-led: index in the board's LED table
        uint8_t pin;    // expect-pin: port << 4 | bit
        uint8_t flags;  // wait-led's above, expect-pin's value
        uint32_t text_size;
        double a;  // delay's seconds, expect-led's duty, wait-led's level
        double b;  // the timeout of a waiting step, expect-led's tolerance
        uint64_t text_at;
    };
    // A deque: filled one at a time from a file of any length, never copied
    // into a larger block.
    std::deque<Packed> packed_;
    std::string texts_;
};

struct Scenario {
    std::string file;
    std::string name;
    double timeout = -1;  // < 0: none given
    double step_timeout = -1;  // step-timeout; < 0: none given, kDefaultStepSeconds
    std::vector<IrqWiring> irq;  // sources wired to NVIC inputs (--irq on the command line overrides)
    StepList steps;
};

// The longest simulated time a scenario may name (a timeout or a delay):
// about 11.6 days. Far beyond any test, and its core cycles stay exact in
// the engines' counters.
inline constexpr double kMaxScenarioSeconds = 1e6;

// How long a waiting step (wait-serial, wait-led, write-serial) that names
// no timeout may take, in simulated time, unless the scenario's step-timeout
// says otherwise. A scenario thus always ends, also with --fast and no
// --timeout: a text that never comes fails its step instead of running on.
inline constexpr double kDefaultStepSeconds = 10;

// The limit of a waiting step, and whether the step named it itself.
double step_limit(const Scenario& sc, const Step& s);
// What a failure says about a limit that ran out: "within" its value, where
// the limit came from, the step's place (`where`) and, when it was the
// default, how to raise it.
std::string within_step_limit(const Scenario& sc, const Step& s, const std::string& where);

// A duration as options and scenarios take it: "1500ms", "2s", "250us", or
// a plain number of seconds ("0.5"). False for anything else.
bool parse_duration(const std::string& text, double* seconds);
// What parse_duration takes, for messages.
inline constexpr const char* kDurationForms = "a duration: seconds (0.5) or with a unit (250us, 1500ms, 2s)";

// Reads and checks a scenario. On failure `error` is "file:line:column: what".
bool load_scenario(const std::string& path, Scenario* out, std::string* error);
// The same from text already read (`file` names it in messages).
bool parse_scenario(const std::string& yaml, const std::string& file, Scenario* out, std::string* error);
// The same from a stream (read as it is parsed; steps are not kept twice).
bool read_scenario(std::istream& in, const std::string& file, Scenario* out, std::string* error);

}  // namespace sim
