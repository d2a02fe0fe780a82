/*
 * Turns --serial texts into routes and moves the routed channels' bytes while the board runs.
 * Parsing and the check for clashes come first; open() then builds a Line for each route but
 * channel 0's and hooks the channel's transmit callback, which only collects bytes in that line's
 * pending text. pass(), called between slices, sends pending on to its destination and brings
 * typed keys back the other way. close() runs one more pass before it shuts the files.
 */
#include "app/serial_routes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace sim {

namespace {

const char* const kWhere = "stdout, pty or file:PATH";

// Joins the table's numbers for the error message, with " and " before the last: {0, 1, 3} gives
// "0, 1 and 3".
std::string channel_list() {
    std::string s;
    for (size_t i = 0; i < std::size(kSerialChannels); ++i)
        s += (i == 0 ? "" : i + 1 == std::size(kSerialChannels) ? " and " : ", ") + std::to_string(kSerialChannels[i]);
    return s;
}

}  // namespace

bool parse_serial_route(const std::string& text, SerialRoute* out, std::string* error) {
    const size_t eq = text.find('=');
    const std::string n = text.substr(0, eq);
    // These checks must come before std::stoul, which throws on text without a number; the limit
    // of two digits also rules out overflow. "123=pty" and "=pty" stop here, while "12=pty" passes
    // and fails against the channel table below.
    if (eq == std::string::npos || n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) {
        *error = "needs N=WHERE (a channel number, WHERE " + std::string(kWhere) + "), not '" + text + "'";
        return false;
    }
    SerialRoute r;
    r.channel = static_cast<unsigned>(std::stoul(n));
    bool known = false;
    for (unsigned c : kSerialChannels) known |= c == r.channel;
    if (!known) {
        *error = "the chip has no serial channel " + n + " (it has " + channel_list() + ")";
        return false;
    }
    const std::string where = text.substr(eq + 1);
    if (where == "stdout") {
        r.to = SerialRoute::To::Stdout;
    } else if (where == "pty") {
        r.to = SerialRoute::To::Pty;
    } else if (where.rfind("file:", 0) == 0 && where.size() > 5) {
        r.to = SerialRoute::To::File;
        // "file:" is five characters, so the size check above ensures a path that is not empty:
        // "file:a" gives "a".
        r.path = where.substr(5);
    } else {
        *error = "channel " + n + " goes to " + kWhere + ", not '" + where + "'";
        return false;
    }
    *out = r;
    return true;
}

bool add_serial_route(std::vector<SerialRoute>* routes, const SerialRoute& r, std::string* error) {
    for (const SerialRoute& o : *routes) {
        if (o.channel == r.channel) {
            *error = "serial channel " + std::to_string(r.channel) + " is routed twice";
            return false;
        }
        // Only files clash: several channels may share standard output, and each pseudo-terminal
        // is made for its own line.
        if (r.to == SerialRoute::To::File && o.to == SerialRoute::To::File && o.path == r.path) {
            *error = "serial channels " + std::to_string(o.channel) + " and " + std::to_string(r.channel) +
                     " go to the same file " + r.path;
            return false;
        }
    }
    routes->push_back(r);
    return true;
}

// One routed channel at work. Of pty and file, at most the one that route.to names is opened.
struct SerialRoutes::Line {
    SerialRoute route;
    MfsUart* uart = nullptr;
    bool has_pins = true;
    std::string pending;  // sent since the last pass
    PseudoTerminal pty;
    OutputFile file;
    TypedKeys keys;  // from the pseudo-terminal, on their way into the channel
};

SerialRoutes::SerialRoutes() = default;
SerialRoutes::~SerialRoutes() = default;

bool SerialRoutes::open(Board& board, const std::vector<SerialRoute>& routes, bool wait, std::string* error) {
    wait_ = wait;
    // In channel order: what several channels send to standard output in
    // one slice of the run comes out in that order.
    std::vector<SerialRoute> sorted = routes;
    std::sort(sorted.begin(), sorted.end(),
              [](const SerialRoute& a, const SerialRoute& b) { return a.channel < b.channel; });
    for (const SerialRoute& r : sorted) {
        if (r.channel == 0) continue;  // the console's
        auto line = std::make_unique<Line>();
        line->route = r;
        line->uart = &board.uart(r.channel);
        line->has_pins = board.wiring().uart_wiring(r.channel) != nullptr;
        // The opens come before the callback is set: a line that fails here is destroyed on
        // return, and the channel must not be left with a pointer to it.
        if (r.to == SerialRoute::To::Pty && !line->pty.open(error)) return false;
        if (r.to == SerialRoute::To::File && !line->file.open(r.path, error)) {
            *error = "--serial " + std::to_string(r.channel) + ": " + *error;
            return false;
        }
        // The callback keeps this bare pointer. It stays valid while lines_ grows because each
        // Line has its own allocation, but the board must not transmit after this object is gone.
        Line* l = line.get();
        line->uart->on_transmit = [l](const MfsUart::TxFrame& f) {
            if (f.on_pin || (!l->has_pins && f.output_on)) l->pending.push_back(static_cast<char>(f.data));
        };
        lines_.push_back(std::move(line));
    }
    return true;
}

std::vector<PseudoTerminal*> SerialRoutes::terminals() {
    std::vector<PseudoTerminal*> t;
    for (const auto& l : lines_)
        if (l->route.to == SerialRoute::To::Pty) t.push_back(&l->pty);
    return t;
}

void SerialRoutes::announce() const {
    for (const auto& l : lines_) {
        const SerialRoute& r = l->route;
        const std::string where =
            r.to == SerialRoute::To::Stdout ? "standard output"
            : r.to == SerialRoute::To::Pty
                ? l->pty.path() + " (its keys go into the channel" +
                      (wait_ ? "; the board waits, halted, until a program opens it)" : ")")
                : r.path;
        std::fprintf(stderr, "glowtrix-sim: serial channel %u goes to %s%s\n", r.channel, where.c_str(),
                     l->has_pins ? "" : "; the board has no pins for it, so this takes the channel's own output");
    }
}

WriteResult SerialRoutes::pass(std::string* error) {
    for (const auto& l : lines_) {
        if (!l->pending.empty()) {
            switch (l->route.to) {
                case SerialRoute::To::Stdout: {
                    const WriteResult w = write_all(1, l->pending.data(), l->pending.size());
                    if (w == WriteResult::Failed)
                        *error = "cannot write serial channel " + std::to_string(l->route.channel) +
                                 "'s output: " + std::strerror(errno);
                    if (w != WriteResult::Ok) return w;
                    break;
                }
                case SerialRoute::To::Pty: l->pty.write(l->pending.data(), l->pending.size()); break;
                case SerialRoute::To::File:
                    l->file.write(l->pending);
                    if (!l->file.ok()) {
                        *error = l->file.error();
                        return WriteResult::Failed;
                    }
                    break;
            }
            // Reached only when the bytes were handed over. For a pseudo-terminal that includes
            // bytes its client has not taken: PseudoTerminal holds those itself, up to kHeldMax.
            l->pending.clear();
        }
        if (l->route.to == SerialRoute::To::Pty) {
            // Read only as far ahead as a console's key queue: the rest
            // waits in the terminal.
            if (l->keys.size() < KeyQueue::kCapacity) l->keys.type(l->pty.read(KeyQueue::kCapacity - l->keys.size()));
            // Runs on each pass, with or without new input, so keys left from earlier passes still
            // reach the channel.
            l->keys.feed(*l->uart);
        }
    }
    return WriteResult::Ok;
}

bool SerialRoutes::close(std::string* error) {
    // Only Failed stops the close; when standard output's reader has gone away, the files are
    // still closed.
    if (pass(error) == WriteResult::Failed) return false;
    for (const auto& l : lines_)
        if (l->file.is_open() && !l->file.close()) {
            *error = l->file.error();
            return false;
        }
    return true;
}

}  // namespace sim
