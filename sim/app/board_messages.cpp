/*
 * Turns what the board reports during a run into text on standard error. tell_board_events
 * installs callbacks on the bus and the board; each formats its event with the simulated time and
 * the place in the image that belongs to the PC, and passes it to say, which writes it out at
 * once.
 */
#include "app/board_messages.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace sim {

// Raw mode counts only if standard error is a terminal, so output redirected to a file gets no
// added carriage returns.
void Messages::set_raw(bool raw) { raw_ = raw && isatty(2); }

void Messages::say(const char* fmt, ...) {
    // vsnprintf cuts a longer message to 1023 characters and a NUL.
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

void tell_board_events(Board& board, Messages& msg, bool trace_bus) {
    Board* b = &board;
    Messages* m = &msg;
    if (trace_bus)
        board.bus().trace = [b, m](const BusAccess& a) {
            m->say("bus: %.9f s %s  [%s]\n", b->timebase().seconds_at(a.cycle), format_access(a).c_str(),
                   b->image().describe(a.pc).c_str());
        };
    board.bus().on_error = [b, m](const BusError& e) {
        // With kBusErrorsShown at 20, counts 1 to 20 print the error, 21 prints just the notice,
        // and from 22 on nothing appears.
        const size_t n = b->bus().errors().size();
        if (n == kBusErrorsShown + 1) m->say("glowtrix-sim: further bus errors are counted, not shown\n");
        if (n > kBusErrorsShown) return;
        m->say("glowtrix-sim: BUS ERROR at %.9f s: %s (%s, in %s)\n", b->timebase().seconds_at(e.access.cycle),
               e.message.c_str(), format_access(e.access).c_str(), b->image().describe(e.access.pc).c_str());
    };
    // A write the models took but the board does not act on: each kind once.
    board.bus().on_warning = [b, m](const BusWarning& w) {
        m->say("glowtrix-sim: warning at %.9f s: %s (%s, in %s)\n", b->timebase().seconds_at(w.first.cycle),
               w.message.c_str(), format_access(w.first).c_str(), b->image().describe(w.first.pc).c_str());
    };
    board.on_irq_notice = [b, m](const IrqNotice& n) {
        m->say("glowtrix-sim: warning at %.9f s: %s (PC 0x%08X, in %s)\n", n.seconds, n.message.c_str(), n.pc,
               b->image().describe(n.pc).c_str());
    };
}

}  // namespace sim
