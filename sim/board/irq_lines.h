// The peripherals' interrupt request lines and how a user wires them to
// NVIC inputs.
//
// The serial channels and base timers raise their requests as levels
// (their IrqOut ports, bus/ports.h: MfsUart::rx_irq and tx_irq, BaseTimers::ports(ch).request).
// Which NVIC input each one reaches on the real chip is not confirmed, so the
// board connects none of them by itself: the user says where each goes
// (`--irq uart0.rx=5`, a scenario's `irq: {uart0.rx: 5}`, or
// BoardOptions::irq_wiring), matching the slot their firmware attaches its
// handler to. An unwired request reaches nothing; the board then warns once
// when the firmware enables an NVIC input nothing drives, or when a model
// raises a request (its enable bit set) on an unwired line.
#pragma once

#include <string>
#include <vector>

namespace sim {

// One request line: the short name users type and the model's own name.
struct IrqSource {
    const char* key;   // "uart0.rx"
    const char* name;  // "serial channel 0 receive"
    const char* when;  // what raises it, for --irq list
};

inline constexpr IrqSource kIrqSources[] = {
    {"uart0.rx", "serial channel 0 receive", "SCR.RIE and (RDRF or ORE, FRE, PE)"},
    {"uart0.tx", "serial channel 0 transmit", "(SCR.TIE and TDRE) or (SCR.TBIE and TBI)"},
    {"uart1.rx", "serial channel 1 receive", "as uart0.rx"},
    {"uart1.tx", "serial channel 1 transmit", "as uart0.tx"},
    {"uart3.rx", "serial channel 3 receive", "as uart0.rx"},
    {"uart3.tx", "serial channel 3 transmit", "as uart0.tx"},
    {"timer2", "base timer 2", "a latched request flag whose enable is set in STC"},
    {"timer3", "base timer 3", "as timer2"},
};

// A source (its key or its name) and the NVIC input (external interrupt
// number 0..31) it reaches; -1: unconnected.
struct IrqWiring {
    const char* source;
    int irq;
};

// The source named `key_or_name`, or null.
const IrqSource* find_irq_source(const std::string& key_or_name);

// "SOURCE=N" as --irq takes it. False with a message that says what is
// wanted (and names `--irq list`).
bool parse_irq_wiring(const std::string& text, IrqWiring* out, std::string* error);

// Adds `w` to `table`, replacing an entry of the same source. False with a
// message when another source already drives that input.
bool add_irq_wiring(std::vector<IrqWiring>* table, const IrqWiring& w, std::string* error);

// The table `--irq list` prints.
std::string irq_source_list();

// "interrupt 5", "interrupts 5 and 7", "interrupts 1, 5 and 7" for a mask of
// external interrupt numbers.
std::string irq_numbers(unsigned mask);

}  // namespace sim
