/*
 * Reads a scenario from YAML into a list of steps, and writes steps, durations and the reference
 * page back as text. Both a string and a file end in read_scenario(), which parses each step as
 * the YAML reader delivers it and then the root's other keys. The parsing helpers return a checked
 * value or throw a refusal that carries its place in the text; read_scenario() turns that into a
 * message with file, line and column. Steps are stored packed and rebuilt on each access, so
 * storing and rebuilding must agree for each kind.
 */
#include "scenario/scenario.h"

#include <yaml-cpp/exceptions.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "board/wiring.h"
#include "scenario/yaml_tree.h"
#include "text/escapes.h"

namespace sim {

namespace {

using Refusal = YamlRefusal;
using Node = YamlNode;

// The steps a scenario may hold: what the reader accepts and what the
// reference page (docs/scenarios-reference.md) says, from this one table.
struct StepSpec {
    const char* name;
    StepKind kind;
    std::initializer_list<const char*> fields;  // of the map form; empty: none
    const char* form;                           // how it is written
    const char* does;
    const char* fails;  // the exit status when it does not hold, or "-"
};

// This table gives the names, the accepted fields and the page's wording. How arguments are read
// is in parse_step(), how they are stored in StepList and how they are shown in describe(), so a
// new kind touches those as well.
const StepSpec kKinds[] = {
    {"wait-serial", StepKind::WaitSerial, {"text", "timeout"}, "`wait-serial: TEXT` or `{text, timeout}`",
     "waits until TEXT has come on channel 0 after the previous match", "42 when its timeout (or the run's) passes"},
    {"write-serial", StepKind::WriteSerial, {"text", "timeout"}, "`write-serial: TEXT` or `{text, timeout}`",
     "types TEXT into channel 0; done when its last byte has reached the board",
     "42 when its timeout (or the run's) passes first, the text not all taken"},
    {"delay", StepKind::Delay, {}, "`delay: D`", "lets D of simulated time pass", "-"},
    {"expect-led", StepKind::ExpectLed, {"led", "duty", "tolerance"}, "`expect-led: {led, duty, tolerance}`",
     "the LED's brightness is duty +- tolerance percent now (tolerance default 1)", "44"},
    {"wait-led", StepKind::WaitLed, {"led", "above", "below", "timeout"}, "`wait-led: {led, above or below, timeout}`",
     "waits until the brightness is above (below) the percentage", "42 when its timeout (or the run's) passes"},
    {"expect-pin", StepKind::ExpectPin, {"pin", "value"}, "`expect-pin: {pin, value}`",
     "the pin (`P23`, `P3D`: port and bit in hex) holds 0 or 1 now; a pin switched by PWM holds neither", "44"},
    {"reset", StepKind::Reset, {}, "`reset: {}`",
     "resets the chip (as its reset pin would; RAM kept, time goes on)", "-"},
};

const StepSpec& spec_of(StepKind kind) {
    for (const StepSpec& k : kKinds)
        if (k.kind == kind) return k;
    // A kind without a row would get the first row's fields, so each kind needs its own.
    return kKinds[0];
}

// The set is sorted, so messages list fields by alphabet and not in table order: wait-led gives
// above, below, led, timeout.
std::set<std::string> fields_of(StepKind kind) {
    std::set<std::string> f;
    for (const char* name : spec_of(kind).fields) f.insert(name);
    return f;
}

// The keys of a scenario's root map.
const struct {
    const char* key;
    const char* means;
} kRootKeys[] = {
    {"name", "the scenario's name, as its JUnit test case is called"},
    {"version", "`1`, the only version this reads"},
    {"timeout", "a limit for the whole run, a duration (`--timeout` overrides it)"},
    {"step-timeout", "the limit of each waiting step that names no `timeout` of its own, a duration"},
    {"irq", "interrupt sources wired to NVIC inputs, as `--irq` takes them: `{uart0.rx: 5}`"},
    {"steps", "the list of steps, run in order on simulated time"},
};

std::string kind_list() {
    std::string s;
    for (const auto& k : kKinds) s += (s.empty() ? "" : ", ") + std::string(k.name);
    return s;
}

std::string scalar(const Node& n, const std::string& what) {
    if (!n.IsScalar()) throw Refusal(n.mark, what + " must be a single value");
    return n.scalar;
}

double number(const Node& n, const std::string& what, double lo, double hi) {
    const std::string s = scalar(n, what);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text must be used up: "30%" stops at the percent sign and is refused. Empty text
    // needs its own test, as it leaves the end pointer on the closing zero and would read as 0.
    // strtod also takes "inf" and "nan", which the finite test refuses.
    if (s.empty() || errno || *end || !std::isfinite(v))
        throw Refusal(n.mark, what + " must be a number, not \"" + escape_c(s) + "\"");
    // Both bounds are allowed values.
    if (v < lo || v > hi) {
        char b[96];
        std::snprintf(b, sizeof b, " must be between %g and %g, not %g", lo, hi, v);
        throw Refusal(n.mark, what + b);
    }
    return v;
}

double duration(const Node& n, const std::string& what) {
    const std::string s = scalar(n, what);
    double v = 0;
    if (!parse_duration(s, &v))
        throw Refusal(n.mark, what + " must be " + std::string(kDurationForms) + ", not \"" + escape_c(s) + "\"");
    // Only the upper bound is tested here, since parse_duration() has already refused negative
    // values.
    if (v > kMaxScenarioSeconds) {
        char b[96];
        std::snprintf(b, sizeof b, " is beyond the longest a scenario may name, %.0fs (%.1f days)", kMaxScenarioSeconds,
                      kMaxScenarioSeconds / 86400);
        throw Refusal(n.mark, what + " of " + escape_c(s) + b);
    }
    return v;
}

// The fields of a step given as a map: each must be known, the required
// ones present.
class Fields {
public:
    // Unknown fields are refused before any field is asked for, so a misspelt name is reported
    // itself and not as the right one missing.
    Fields(const Node& map, const std::string& step, std::set<std::string> known) : map_(map), step_(step) {
        if (!map.IsMap()) throw Refusal(map.mark, step + " needs a map of fields, like {" + list(known) + "}");
        // Children alternate between key and value, so the step of two visits just the keys.
        for (size_t i = 0; i < map.children.size(); i += 2) {
            const Node& k = map.children[i];
            const std::string key = scalar(k, "a field name of " + step);
            if (known.empty()) throw Refusal(k.mark, step + " takes no fields, not " + quoted(key));
            if (!known.count(key))
                throw Refusal(k.mark, step + " has no field " + quoted(key) + " (it takes " + list(known) + ")");
        }
    }
    bool has(const std::string& key) const { return map_.find(key) != nullptr; }
    // For a required field. An optional one is asked for with has() first, as a missing field
    // throws here, at the place of the map.
    const Node& get(const std::string& key) const {
        const Node* n = map_.find(key);
        if (!n) throw Refusal(map_.mark, step_ + " needs the field \"" + key + "\"");
        return *n;
    }

private:
    static std::string list(const std::set<std::string>& s) {
        std::string r;
        for (const auto& k : s) r += (r.empty() ? "" : ", ") + k;
        return r;
    }
    // Only a reference is kept, so the node must outlive this object.
    const Node& map_;
    std::string step_;
};

unsigned led_channel(const Node& n, const char** name) {
    const std::string s = scalar(n, "led");
    std::string names;
    for (const LedWiring& w : kLedWiring) {
        if (s == w.name) {
            *name = w.name;
            return w.channel;
        }
        // Gathers the known names on the way, for the refusal below.
        names += (names.empty() ? "" : " or ") + std::string(w.name);
    }
    throw Refusal(n.mark, "the board has no LED \"" + escape_c(s) + "\" (it has " + names + ")");
}

// Pins are named as on the chip: P, the port and the bit in hex (P23, P3D).
void pin(const Node& n, Step* st) {
    const std::string s = scalar(n, "pin");
    // Takes capital hex digits only, so "P3d" is refused. For "P3D" the port is 3 and the bit 13.
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The length is tested first, so the characters read after it exist.
    if (s.size() != 3 || s[0] != 'P' || hex(s[1]) < 0 || hex(s[2]) < 0)
        throw Refusal(n.mark, "pin must be named P<port><bit> in hex, like P23 or P3D, not \"" + escape_c(s) + "\"");
    st->port = static_cast<unsigned>(hex(s[1]));
    st->bit = static_cast<unsigned>(hex(s[2]));
    std::snprintf(st->pin_name, sizeof st->pin_name, "%s", s.c_str());
}

Step parse_step(const Node& item) {
    // One pair means children[0] is the kind and children[1] its arguments, which the code below
    // relies on.
    if (!item.IsMap() || item.size() != 1)
        throw Refusal(item.mark, "a step is one \"kind: arguments\" pair, with kind one of " + kind_list());
    const Node& key = item.children[0];
    const std::string kind = scalar(key, "a step kind");
    Step st;
    // Marks count from 0, while messages and editors count from 1.
    st.line = key.mark.line + 1;
    st.column = key.mark.column + 1;
    bool found = false;
    for (const auto& k : kKinds)
        if (kind == k.name) {
            st.kind = k.kind;
            found = true;
        }
    if (!found) throw Refusal(key.mark, "unknown step \"" + escape_c(kind) + "\" (steps: " + kind_list() + ")");
    const Node& v = item.children[1];
    switch (st.kind) {
        case StepKind::WaitSerial:
        case StepKind::WriteSerial:
            // A map gives named fields; otherwise the value itself is the text, and no timeout is
            // set for the step.
            if (v.IsMap()) {
                Fields f(v, kind, fields_of(st.kind));
                st.text = scalar(f.get("text"), "text");
                if (f.has("timeout")) st.timeout = duration(f.get("timeout"), "timeout");
            } else {
                st.text = scalar(v, kind);
            }
            // An empty text would match at once without a byte having come, and has no last byte
            // whose time could be taken.
            if (st.text.empty()) throw Refusal(v.mark, kind + " needs a text that is not empty");
            break;
        case StepKind::Delay: st.seconds = duration(v, kind); break;
        case StepKind::ExpectLed: {
            Fields f(v, kind, fields_of(st.kind));
            st.led = led_channel(f.get("led"), &st.led_name);
            st.duty = number(f.get("duty"), "duty", 0, 100);
            if (f.has("tolerance")) st.tolerance = number(f.get("tolerance"), "tolerance", 0, 100);
            break;
        }
        case StepKind::WaitLed: {
            Fields f(v, kind, fields_of(st.kind));
            st.led = led_channel(f.get("led"), &st.led_name);
            // Equal answers mean both fields or neither, so this one test refuses either case.
            if (f.has("above") == f.has("below"))
                throw Refusal(v.mark, kind + " needs exactly one of the fields \"above\" and \"below\"");
            st.above = f.has("above");
            st.level = number(f.get(st.above ? "above" : "below"), st.above ? "above" : "below", 0, 100);
            if (f.has("timeout")) st.timeout = duration(f.get("timeout"), "timeout");
            break;
        }
        case StepKind::ExpectPin: {
            Fields f(v, kind, fields_of(st.kind));
            pin(f.get("pin"), &st);
            const Node& val = f.get("value");
            const std::string s = scalar(val, "value");
            if (s != "0" && s != "1") throw Refusal(val.mark, "value must be 0 or 1, not \"" + escape_c(s) + "\"");
            st.value = s == "1";
            break;
        }
        case StepKind::Reset:
            // Accepts a bare "reset:" as well as "{}". The Fields object is made only for its
            // checks, which refuse a value that is no map or a map with a field in it.
            if (!v.IsNull()) Fields(v, kind, fields_of(st.kind));
            break;
    }
    return st;
}

// The root map, read after its steps (which went to the scenario as they
// were read): its keys are checked first, then the first refusal of a step.
void check_root(const Node& root) {
    if (!root.IsMap()) throw Refusal(root.mark, "a scenario is a map with name, version and steps");
    for (size_t i = 0; i < root.children.size(); i += 2) {
        const Node& k = root.children[i];
        const std::string key = scalar(k, "a key");
        bool known = false;
        std::string keys;
        for (const auto& r : kRootKeys) {
            known = known || key == r.key;
            // Builds "name, version, timeout, step-timeout, irq and steps": the address test finds
            // the last entry, which is joined with "and".
            keys += std::string(keys.empty() ? "" : &r == &kRootKeys[std::size(kRootKeys) - 1] ? " and " : ", ") + r.key;
        }
        if (!known)
            throw Refusal(k.mark, "unknown key \"" + escape_c(key) + "\" (a scenario has " + keys + ")");
    }
    if (const Node* v = root.find("version")) {
        // The version may be left out, but if present it is compared as text, so "1.0" is refused.
        if (scalar(*v, "version") != "1")
            throw Refusal(v->mark, "version " + escape_c(v->scalar) + " is not known here (this reads version 1)");
    }
    const Node* steps = root.find("steps");
    if (!steps) throw Refusal(root.mark, "the scenario has no steps");
    if (!steps->IsSequence() || steps->size() == 0)
        throw Refusal(steps->mark, "steps must be a list of at least one step");
}

void parse_root(std::istream& in, Scenario* sc) {
    // Steps are parsed as they are read; the first refusal waits until the
    // root's own keys have been checked.
    std::unique_ptr<Refusal> step_refusal;
    const std::function<void(const Node&)> on_step = [&](const Node& item) {
        // After the first refusal later steps are passed over, but reading goes on so that the
        // root can still be checked.
        if (step_refusal) return;
        try {
            sc->steps.push_back(parse_step(item));
        } catch (const Refusal& r) {
            step_refusal = std::make_unique<Refusal>(r);
        }
    };
    // A YAML error thrown here wins over a refused step, even one that stands earlier in the text.
    const Node root = read_yaml(in, "steps", on_step);
    check_root(root);
    // Only now is the step's refusal thrown. The values of name, the timeouts and irq are read
    // afterwards, so a bad step is reported before a bad value there.
    if (step_refusal) throw *step_refusal;
    if (const Node* n = root.find("name")) sc->name = scalar(*n, "name");
    if (const Node* t = root.find("timeout")) sc->timeout = duration(*t, "timeout");
    if (const Node* t = root.find("step-timeout")) sc->step_timeout = duration(*t, "step-timeout");
    if (const Node* irq = root.find("irq")) {
        if (!irq->IsMap()) throw Refusal(irq->mark, "irq must be a map of sources to NVIC inputs, like {uart0.rx: 5}");
        for (size_t i = 0; i + 1 < irq->children.size(); i += 2) {
            const Node& k = irq->children[i];
            const std::string source = scalar(k, "an interrupt source");
            IrqWiring w{};
            std::string e;
            // The pair is put into the form of the command line, so "uart0.rx: 5" becomes
            // "uart0.rx=5" and one parser serves both.
            if (!parse_irq_wiring(source + "=" + scalar(irq->children[i + 1], "an NVIC input"), &w, &e))
                throw Refusal(k.mark, "irq " + escape_c(e));
            if (!add_irq_wiring(&sc->irq, w, &e)) throw Refusal(k.mark, "irq: " + e);
        }
    }
}

std::string at(const std::string& file, const YAML::Mark& m) {
    // A mark without a place (the whole document) points at its start.
    const int line = m.line < 0 ? 1 : m.line + 1;
    const int col = m.column < 0 ? 1 : m.column + 1;
    return escape_c(file) + ":" + std::to_string(line) + ":" + std::to_string(col) + ": ";
}

}  // namespace

// Packs a step into a fixed-size record, with its text added to one string shared by the whole
// list. The fields a and b mean different things by kind, so operator[] has to read them back by
// the same rule.
void StepList::push_back(const Step& s) {
    Packed p{};
    p.line = static_cast<uint32_t>(s.line);
    p.column = static_cast<uint32_t>(s.column);
    p.kind = static_cast<uint8_t>(s.kind);
    // Stores the place in the wiring table instead of the channel, as both channel and name can be
    // had from it. For steps without an LED the value is not read back.
    for (size_t i = 0; i < std::size(kLedWiring); ++i)
        if (kLedWiring[i].channel == s.led) p.led = static_cast<uint8_t>(i);
    // Port and bit take four bits each, so both must be at most 15, as pin() ensures. P3D is
    // stored as 0x3D.
    p.pin = static_cast<uint8_t>(s.port << 4 | s.bit);
    // Bit 0 holds above and bit 1 the expected pin value.
    p.flags = static_cast<uint8_t>((s.above ? 1 : 0) | (s.value ? 2 : 0));
    // Taken before the text is appended, so it is the offset where this step's text begins.
    p.text_at = texts_.size();
    p.text_size = static_cast<uint32_t>(s.text.size());
    texts_ += s.text;
    switch (s.kind) {
        case StepKind::Delay: p.a = s.seconds; break;
        case StepKind::ExpectLed:
            p.a = s.duty;
            p.b = s.tolerance;
            break;
        case StepKind::WaitLed:
            p.a = s.level;
            p.b = s.timeout;
            break;
        // Serves the two serial steps. For expect-pin and reset the stored timeout is never read
        // back.
        default: p.b = s.timeout; break;
    }
    packed_.push_back(p);
}

// Returns a fresh Step and not a reference, copying its text, so a caller that looks at a step
// repeatedly does better to keep the copy. The index is not checked.
Step StepList::operator[](size_t i) const {
    const Packed& p = packed_[i];
    Step s;
    s.kind = static_cast<StepKind>(p.kind);
    s.line = static_cast<int>(p.line);
    s.column = static_cast<int>(p.column);
    s.text = texts_.substr(p.text_at, p.text_size);
    switch (s.kind) {
        case StepKind::WaitSerial:
        case StepKind::WriteSerial: s.timeout = p.b; break;
        case StepKind::Delay: s.seconds = p.a; break;
        case StepKind::ExpectLed:
        case StepKind::WaitLed:
            s.led = kLedWiring[p.led].channel;
            s.led_name = kLedWiring[p.led].name;
            if (s.kind == StepKind::ExpectLed) {
                s.duty = p.a;
                s.tolerance = p.b;
            } else {
                s.level = p.a;
                s.timeout = p.b;
                s.above = p.flags & 1;
            }
            break;
        case StepKind::ExpectPin:
            s.port = p.pin >> 4;
            s.bit = p.pin & 15;
            // Capital hex digits give back the name as it was written, since pin() accepts no
            // others: 0x3D becomes P3D.
            std::snprintf(s.pin_name, sizeof s.pin_name, "P%X%X", s.port, s.bit);
            s.value = (p.flags & 2) ? 1 : 0;
            break;
        case StepKind::Reset: break;
    }
    return s;
}

// The rows come from the tables the reader itself uses and the limits from its constants, so the
// page follows a change in either. The table texts go in as they are, so they must be fit for a
// Markdown table cell.
std::string scenario_reference_markdown() {
    std::string md =
        "# Scenario reference\n\n"
        "<!-- Made by `glowtrix-sim --reference scenario` from the scenario reader's own tables; "
        "`make docs` writes it anew. -->\n\n"
        "## Keys\n\n| Key | Means |\n|---|---|\n";
    for (const auto& r : kRootKeys) md += std::string("| `") + r.key + "` | " + r.means + " |\n";
    md += "\n## Steps\n\n| Step | Does | Fails with |\n|---|---|---|\n";
    for (const StepSpec& k : kKinds) md += std::string("| ") + k.form + " | " + k.does + " | " + k.fails + " |\n";
    md += "\nA waiting step (wait-serial, wait-led, write-serial) that names no `timeout` fails after " +
          duration_text(kDefaultStepSeconds) +
          " of simulated time, or the scenario's `step-timeout`: so a scenario always ends, also under `--fast` "
          "with no `--timeout`. Its failure says that the default limit ran out and how to raise it.\n";
    md += "\nDurations are plain seconds (`0.5`) or carry a unit (`250us`, `1500ms`, `2s`), at most " + duration_text(kMaxScenarioSeconds) +
          ". See [CI runs and scenarios](ci.md) for how a scenario runs.\n";
    return md;
}

const char* step_kind_name(StepKind k) {
    for (const auto& e : kKinds)
        if (e.kind == k) return e.name;
    return "?";
}

// A duration as it would be written in a scenario.
std::string duration_text(double s) {
    char b[32];
    // Picks the unit by size: 0.00025 gives 250us, 0.25 gives 250ms and 1.5 gives 1.5s. Zero is
    // kept out of the small units and reads 0s. %g keeps six significant digits, so a longer value
    // is rounded.
    if (s != 0 && s < 1e-3) std::snprintf(b, sizeof b, "%gus", s * 1e6);
    else if (s != 0 && s < 1) std::snprintf(b, sizeof b, "%gms", s * 1e3);
    else std::snprintf(b, sizeof b, "%gs", s);
    return b;
}

std::string describe(const Step& s) {
    std::string r = step_kind_name(s.kind);
    char b[96];
    switch (s.kind) {
        case StepKind::WaitSerial:
        // Returns without the fixed buffer, as a text may be longer than it.
        case StepKind::WriteSerial: return r + " \"" + escape_c(s.text) + "\"";
        case StepKind::Delay: return r + " " + duration_text(s.seconds);
        case StepKind::ExpectLed:
            std::snprintf(b, sizeof b, " %s %g%% +-%g", s.led_name, s.duty, s.tolerance);
            break;
        case StepKind::WaitLed:
            std::snprintf(b, sizeof b, " %s %s %g%%", s.led_name, s.above ? "above" : "below", s.level);
            break;
        case StepKind::ExpectPin: std::snprintf(b, sizeof b, " %s = %d", s.pin_name, s.value); break;
        // Returns here because the buffer has not been filled for this kind.
        case StepKind::Reset: return r;
    }
    return r + b;
}

// The step's own timeout comes first, then the scenario's, then the default. Negative means not
// given, so 0 is a real limit: with a step-timeout of 10, a step that names 2 gets 2 and one that
// names none gets 10.
double step_limit(const Scenario& sc, const Step& s) {
    if (s.timeout >= 0) return s.timeout;
    return sc.step_timeout >= 0 ? sc.step_timeout : kDefaultStepSeconds;
}

// Tests in the same order as step_limit(), so that the source named is the one the limit came
// from; the two have to change together.
std::string within_step_limit(const Scenario& sc, const Step& s, const std::string& where) {
    const std::string d = "within " + duration_text(step_limit(sc, s));
    if (s.timeout >= 0) return d + " (" + where + ")";
    if (sc.step_timeout >= 0) return d + ", the scenario's step-timeout (" + where + ")";
    return d + ", the default limit of a step (" + where +
           "); to wait longer, give the step a timeout field or the scenario a step-timeout";
}

bool parse_duration(const std::string& text, double* seconds) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    // strtod skips leading spaces and takes a sign, so these are refused by the first character;
    // "-0" would otherwise pass the test for negative values.
    if (end == s || errno || !std::isfinite(v) || v < 0 || s[0] == '+' || s[0] == '-' || s[0] == ' ') return false;
    // What follows the number must be exactly a unit or nothing. "1500ms" leaves "ms" and gives
    // 1.5, while "2 s" leaves a space before the unit and is refused.
    const std::string unit = end;
    double scale;
    if (unit == "s" || unit.empty()) scale = 1;
    else if (unit == "ms") scale = 1e-3;
    else if (unit == "us") scale = 1e-6;
    else return false;
    *seconds = v * scale;
    return true;
}

bool parse_scenario(const std::string& yaml, const std::string& file, Scenario* out, std::string* error) {
    std::istringstream in(yaml);
    return read_scenario(in, file, out, error);
}

bool read_scenario(std::istream& in, const std::string& file, Scenario* out, std::string* error) {
    // Filled apart from the caller's object, which is written only once everything has been read,
    // so a refused scenario leaves it as it was.
    Scenario sc;
    sc.file = file;
    try {
        parse_root(in, &sc);
    } catch (const Refusal& r) {
        *error = at(file, r.mark) + r.what();
        return false;
    } catch (const YAML::Exception& e) {
        *error = at(file, e.mark) + escape_c(e.msg);
        return false;
    }
    // Without a name, or with an empty one, the last part of the path serves: "ci/blink.yaml"
    // gives "blink.yaml".
    if (sc.name.empty()) {
        const size_t slash = file.find_last_of('/');
        sc.name = slash == std::string::npos ? file : file.substr(slash + 1);
    }
    *out = std::move(sc);
    return true;
}

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    // This message has no line or column, as nothing has been read yet.
    if (!f) {
        *error = escape_c(path) + ": cannot read the scenario";
        return false;
    }
    return read_scenario(f, path, out, error);
}

}  // namespace sim
