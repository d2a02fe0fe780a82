#include "scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "board/wiring.h"
#include "text/escapes.h"

namespace sim {

namespace {

// A refusal at a place in the file.
struct Refusal : std::runtime_error {
    Refusal(const YAML::Mark& m, const std::string& what) : std::runtime_error(what), mark(m) {}
    YAML::Mark mark;
};

const struct {
    const char* name;
    StepKind kind;
} kKinds[] = {
    {"wait-serial", StepKind::WaitSerial}, {"write-serial", StepKind::WriteSerial}, {"delay", StepKind::Delay},
    {"expect-led", StepKind::ExpectLed},   {"wait-led", StepKind::WaitLed},         {"expect-pin", StepKind::ExpectPin},
    {"reset", StepKind::Reset},
};

std::string kind_list() {
    std::string s;
    for (const auto& k : kKinds) s += (s.empty() ? "" : ", ") + std::string(k.name);
    return s;
}

std::string scalar(const YAML::Node& n, const std::string& what) {
    if (!n.IsScalar()) throw Refusal(n.Mark(), what + " must be a single value");
    return n.Scalar();
}

double number(const YAML::Node& n, const std::string& what, double lo, double hi) {
    const std::string s = scalar(n, what);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || errno || *end || !std::isfinite(v))
        throw Refusal(n.Mark(), what + " must be a number, not \"" + escape_c(s) + "\"");
    if (v < lo || v > hi) {
        char b[96];
        std::snprintf(b, sizeof b, " must be between %g and %g, not %g", lo, hi, v);
        throw Refusal(n.Mark(), what + b);
    }
    return v;
}

double duration(const YAML::Node& n, const std::string& what) {
    const std::string s = scalar(n, what);
    double v = 0;
    if (!parse_duration(s, &v))
        throw Refusal(n.Mark(), what + " must be a duration with a unit (us, ms or s), like 500ms, not \"" +
                                    escape_c(s) + "\"");
    return v;
}

// The fields of a step given as a map: each must be known, the required
// ones present.
class Fields {
public:
    Fields(const YAML::Node& map, const std::string& step, std::set<std::string> known) : map_(map), step_(step) {
        if (!map.IsMap()) throw Refusal(map.Mark(), step + " needs a map of fields, like {" + list(known) + "}");
        for (const auto& kv : map) {
            const std::string key = scalar(kv.first, "a field name of " + step);
            if (known.empty()) throw Refusal(kv.first.Mark(), step + " takes no fields, not " + quoted(key));
            if (!known.count(key))
                throw Refusal(kv.first.Mark(), step + " has no field " + quoted(key) + " (it takes " + list(known) + ")");
        }
    }
    bool has(const std::string& key) const { return bool(map_[key]); }
    YAML::Node get(const std::string& key) const {
        const YAML::Node n = map_[key];
        if (!n) throw Refusal(map_.Mark(), step_ + " needs the field \"" + key + "\"");
        return n;
    }

private:
    static std::string list(const std::set<std::string>& s) {
        std::string r;
        for (const auto& k : s) r += (r.empty() ? "" : ", ") + k;
        return r;
    }
    const YAML::Node map_;
    std::string step_;
};

unsigned led_channel(const YAML::Node& n, std::string* name) {
    const std::string s = scalar(n, "led");
    std::string names;
    for (const LedWiring& w : kLedWiring) {
        if (s == w.name) {
            *name = w.name;
            return w.channel;
        }
        names += (names.empty() ? "" : " or ") + std::string(w.name);
    }
    throw Refusal(n.Mark(), "the board has no LED \"" + escape_c(s) + "\" (it has " + names + ")");
}

// Pins are named as on the chip: P, the port and the bit in hex (P23, P3D).
void pin(const YAML::Node& n, Step* st) {
    const std::string s = scalar(n, "pin");
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (s.size() != 3 || s[0] != 'P' || hex(s[1]) < 0 || hex(s[2]) < 0)
        throw Refusal(n.Mark(), "pin must be named P<port><bit> in hex, like P23 or P3D, not \"" + escape_c(s) + "\"");
    st->port = static_cast<unsigned>(hex(s[1]));
    st->bit = static_cast<unsigned>(hex(s[2]));
    st->pin_name = s;
}

Step parse_step(const YAML::Node& item) {
    if (!item.IsMap() || item.size() != 1)
        throw Refusal(item.Mark(), "a step is one \"kind: arguments\" pair, with kind one of " + kind_list());
    const auto kv = *item.begin();
    const std::string kind = scalar(kv.first, "a step kind");
    Step st;
    st.line = kv.first.Mark().line + 1;
    st.column = kv.first.Mark().column + 1;
    bool found = false;
    for (const auto& k : kKinds)
        if (kind == k.name) {
            st.kind = k.kind;
            found = true;
        }
    if (!found) throw Refusal(kv.first.Mark(), "unknown step \"" + escape_c(kind) + "\" (steps: " + kind_list() + ")");
    const YAML::Node& v = kv.second;
    switch (st.kind) {
        case StepKind::WaitSerial:
            if (v.IsMap()) {
                Fields f(v, kind, {"text", "timeout"});
                st.text = scalar(f.get("text"), "text");
                if (f.has("timeout")) st.timeout = duration(f.get("timeout"), "timeout");
            } else {
                st.text = scalar(v, kind);
            }
            if (st.text.empty()) throw Refusal(v.Mark(), kind + " needs a text that is not empty");
            break;
        case StepKind::WriteSerial:
            if (v.IsMap()) st.text = scalar(Fields(v, kind, {"text"}).get("text"), "text");
            else st.text = scalar(v, kind);
            if (st.text.empty()) throw Refusal(v.Mark(), kind + " needs a text that is not empty");
            break;
        case StepKind::Delay: st.seconds = duration(v, kind); break;
        case StepKind::ExpectLed: {
            Fields f(v, kind, {"led", "duty", "tolerance"});
            st.led = led_channel(f.get("led"), &st.led_name);
            st.duty = number(f.get("duty"), "duty", 0, 100);
            if (f.has("tolerance")) st.tolerance = number(f.get("tolerance"), "tolerance", 0, 100);
            break;
        }
        case StepKind::WaitLed: {
            Fields f(v, kind, {"led", "above", "below", "timeout"});
            st.led = led_channel(f.get("led"), &st.led_name);
            if (f.has("above") == f.has("below"))
                throw Refusal(v.Mark(), kind + " needs exactly one of the fields \"above\" and \"below\"");
            st.above = f.has("above");
            st.level = number(f.get(st.above ? "above" : "below"), st.above ? "above" : "below", 0, 100);
            if (f.has("timeout")) st.timeout = duration(f.get("timeout"), "timeout");
            break;
        }
        case StepKind::ExpectPin: {
            Fields f(v, kind, {"pin", "value"});
            pin(f.get("pin"), &st);
            const YAML::Node val = f.get("value");
            const std::string s = scalar(val, "value");
            if (s != "0" && s != "1") throw Refusal(val.Mark(), "value must be 0 or 1, not \"" + escape_c(s) + "\"");
            st.value = s == "1";
            break;
        }
        case StepKind::Reset:
            if (!v.IsNull()) Fields(v, kind, {});
            break;
    }
    return st;
}

void parse_root(const YAML::Node& root, Scenario* sc) {
    if (!root.IsMap()) throw Refusal(root.Mark(), "a scenario is a map with name, version and steps");
    for (const auto& kv : root) {
        const std::string key = scalar(kv.first, "a key");
        if (key != "name" && key != "version" && key != "timeout" && key != "steps")
            throw Refusal(kv.first.Mark(), "unknown key \"" + escape_c(key) + "\" (a scenario has name, version, "
                                           "timeout and steps)");
    }
    if (root["name"]) sc->name = scalar(root["name"], "name");
    if (root["version"]) {
        const YAML::Node v = root["version"];
        if (scalar(v, "version") != "1")
            throw Refusal(v.Mark(), "version " + escape_c(v.Scalar()) + " is not known here (this reads version 1)");
    }
    if (root["timeout"]) sc->timeout = duration(root["timeout"], "timeout");
    const YAML::Node steps = root["steps"];
    if (!steps) throw Refusal(root.Mark(), "the scenario has no steps");
    if (!steps.IsSequence() || steps.size() == 0)
        throw Refusal(steps.Mark(), "steps must be a list of at least one step");
    for (const auto& item : steps) sc->steps.push_back(parse_step(item));
}

std::string at(const std::string& file, const YAML::Mark& m) {
    // A mark without a place (the whole document) points at its start.
    const int line = m.line < 0 ? 1 : m.line + 1;
    const int col = m.column < 0 ? 1 : m.column + 1;
    return escape_c(file) + ":" + std::to_string(line) + ":" + std::to_string(col) + ": ";
}

}  // namespace

const char* step_kind_name(StepKind k) {
    for (const auto& e : kKinds)
        if (e.kind == k) return e.name;
    return "?";
}

// A duration as it would be written in a scenario.
std::string duration_text(double s) {
    char b[32];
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
        case StepKind::WriteSerial: return r + " \"" + escape_c(s.text) + "\"";
        case StepKind::Delay: return r + " " + duration_text(s.seconds);
        case StepKind::ExpectLed:
            std::snprintf(b, sizeof b, " %s %g%% +-%g", s.led_name.c_str(), s.duty, s.tolerance);
            break;
        case StepKind::WaitLed:
            std::snprintf(b, sizeof b, " %s %s %g%%", s.led_name.c_str(), s.above ? "above" : "below", s.level);
            break;
        case StepKind::ExpectPin: std::snprintf(b, sizeof b, " %s = %d", s.pin_name.c_str(), s.value); break;
        case StepKind::Reset: return r;
    }
    return r + b;
}

bool parse_duration(const std::string& text, double* seconds) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (end == s || errno || !std::isfinite(v) || v < 0 || s[0] == '+' || s[0] == '-' || s[0] == ' ') return false;
    const std::string unit = end;
    double scale;
    if (unit == "s") scale = 1;
    else if (unit == "ms") scale = 1e-3;
    else if (unit == "us") scale = 1e-6;
    else return false;
    *seconds = v * scale;
    return true;
}

bool parse_scenario(const std::string& yaml, const std::string& file, Scenario* out, std::string* error) {
    Scenario sc;
    sc.file = file;
    try {
        parse_root(YAML::Load(yaml), &sc);
    } catch (const Refusal& r) {
        *error = at(file, r.mark) + r.what();
        return false;
    } catch (const YAML::Exception& e) {
        *error = at(file, e.mark) + escape_c(e.msg);
        return false;
    }
    if (sc.name.empty()) {
        const size_t slash = file.find_last_of('/');
        sc.name = slash == std::string::npos ? file : file.substr(slash + 1);
    }
    *out = std::move(sc);
    return true;
}

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = escape_c(path) + ": cannot read the scenario";
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(f), {}};
    return parse_scenario(text, path, out, error);
}

}  // namespace sim
