/*
 * Parses and collects the user's choice of NVIC input for each request line, and formats the
 * related texts. Both parsing and adding resolve sources through find_irq_source, so a key and a
 * full name count as the same source. Parsed entries point at the static table's key, not into the
 * user's text.
 */
#include "board/irq_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
constexpr int kIrqInputs = 32;  // the NVIC's external interrupts 0..31
}

const IrqSource* find_irq_source(const std::string& key_or_name) {
    for (const IrqSource& s : kIrqSources)
        if (key_or_name == s.key || key_or_name == s.name) return &s;
    return nullptr;
}

bool parse_irq_wiring(const std::string& text, IrqWiring* out, std::string* error) {
    const size_t eq = text.find('=');
    const std::string source = text.substr(0, eq);
    const IrqSource* s = find_irq_source(source);
    // Without '=', substr(0, npos) made the whole text the source, so eq is tested first to pick
    // the message.
    if (eq == std::string::npos || !s) {
        *error = eq == std::string::npos
                     ? "needs SOURCE=N (e.g. uart0.rx=5), not '" + text + "'"
                     : "has no interrupt source '" + source + "' ('--irq list' names them)";
        return false;
    }
    const std::string number = text.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(number.c_str(), &end, 10);
    // *end rejects trailing text such as "5x", errno rejects overflow, and the range is checked
    // while n is still a long, before narrowing.
    if (number.empty() || *end || errno || n < 0 || n >= kIrqInputs) {
        *error = "needs an NVIC input 0..31 for " + source + ", not '" + number + "'";
        return false;
    }
    *out = IrqWiring{s->key, static_cast<int>(n)};
    return true;
}

bool add_irq_wiring(std::vector<IrqWiring>* table, const IrqWiring& w, std::string* error) {
    const IrqSource* s = find_irq_source(w.source);
    for (auto it = table->begin(); it != table->end();) {
        const IrqSource* o = find_irq_source(it->source);
        // The null test keeps two unknown sources from comparing equal.
        if (o && o == s) {
            it = table->erase(it);
            continue;
        }
        // Inputs below zero mean unconnected, so many entries may share -1.
        if (w.irq >= 0 && it->irq == w.irq) {
            *error = "interrupt " + std::to_string(w.irq) + " is already wired to " + (o ? o->key : it->source) +
                     "; each NVIC input takes one source";
            return false;
        }
        ++it;
    }
    table->push_back(w);
    return true;
}

std::string irq_source_list() {
    std::string out =
        "Interrupt sources of the board (--irq SOURCE=N wires one to NVIC input N, 0..31;\n"
        "none is wired unless you say so):\n";
    for (const IrqSource& s : kIrqSources) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %-26s %s\n", s.key, s.name, s.when);
        out += line;
    }
    return out;
}

std::string irq_numbers(unsigned mask) {
    std::string list;
    unsigned count = 0, left = mask;
    for (unsigned n = 0; n < 32; ++n) {
        if (!((mask >> n) & 1)) continue;
        // `left` holds the bits still to print and so picks the separator: mask 0xA2 gives "1",
        // then ", 5" (0x80 left), then " and 7" (none left).
        left &= ~(1u << n);
        list += (count == 0 ? "" : left ? ", " : " and ") + std::to_string(n);
        ++count;
    }
    return (count == 1 ? "interrupt " : "interrupts ") + list;
}

}  // namespace sim
