/*
 * Connects the models through callbacks and works out what each LED shows. A GPIO change
 * recomputes all LEDs, a timer output change only its own; both read the current GPIO and timer
 * settings afresh through drive(). Serial signals keep no state here: their callbacks ask drive()
 * whenever they are queried.
 */
#include "board/wiring.h"

#include <stdexcept>

namespace sim {

const char* pin_drive_name(PinDrive d) {
    switch (d) {
        case PinDrive::Input: return "input";
        case PinDrive::Gpio: return "GPIO output";
        case PinDrive::Peripheral: return "peripheral";
        case PinDrive::Unrouted: return "peripheral, signal routed elsewhere";
        case PinDrive::Analog: return "analog";
    }
    return "?";
}

Wiring::Wiring(Timebase& tb, Gpio& gpio, BaseTimers& timers, MfsUart* const uarts[8])
    : tb_(tb), gpio_(gpio), timers_(timers) {
    // All LEDs must be in place before they are connected below: the callbacks hold references to
    // the vector's elements, which would dangle if it grew later.
    for (const LedWiring& w : kLedWiring) leds_.emplace_back(w);
    gpio_.on_change.push_back([this] { update(); });
    for (Led& l : leds_) connect(timers_.ports(l.channel()).tioa, l);
    for (unsigned ch = 0; ch < 8; ++ch) {
        if (!uarts[ch]) continue;
        if (const UartWiring* u = uart_wiring(ch)) {
            connect(uarts[ch]->sot, u->sot);
            connect(uarts[ch]->sin, u->sin);
        } else {
            connect_nowhere(uarts[ch]->sot);
            connect_nowhere(uarts[ch]->sin);
        }
    }
}

void Wiring::connect(IrqOut& request, NvicInput input) {
    // The callback keeps a reference to the exception state, which must outlive the request's use
    // of it.
    ExceptionState& exc = input.exceptions;
    const unsigned n = input.irq;
    request.sink_ = [&exc, n](bool level) { exc.set_line(n, level); };
    exc.connect_line(n);
}

void Wiring::connect_nowhere(IrqOut& request, std::function<void()> on_rise) {
    request.sink_ = [on_rise = std::move(on_rise)](bool level) {
        if (level) on_rise();
    };
}

void Wiring::connect(PinSignal& signal, const Route& route) {
    // The route is held by reference, so it must outlive the signal; the constructor passes
    // entries of the constant wiring table.
    signal.routed_ = [this, &route] { return routed(route); };
}

void Wiring::connect_nowhere(PinSignal& signal) {
    signal.routed_ = [] { return false; };
}

void Wiring::connect(PinSignal& output, Led& led) {
    output.on_change_ = [this, &led] { update(led); };
}

Led& Wiring::led(unsigned channel) {
    for (Led& l : leds_)
        if (l.channel() == channel) return l;
    throw std::invalid_argument("the board has no LED on channel " + std::to_string(channel));
}

// The checks run in order of precedence: analog input, then peripheral function, then GPIO
// direction. LED2's route counts as Peripheral only while the 2-bit field at bit 18 of EPFR 4
// holds 1. `level` is written only when the result is Gpio.
PinDrive Wiring::drive(const Route& r, bool* level) const {
    if (r.analog >= 0 && gpio_.analog(static_cast<unsigned>(r.analog))) return PinDrive::Analog;
    if (gpio_.function(r.pin.port, r.pin.bit))
        return gpio_.epfr_field(r.epfr, r.pos, r.width) == r.value ? PinDrive::Peripheral : PinDrive::Unrouted;
    if (!gpio_.output(r.pin.port, r.pin.bit)) return PinDrive::Input;
    if (level) *level = gpio_.data(r.pin.port, r.pin.bit);
    return PinDrive::Gpio;
}

const UartWiring* Wiring::uart_wiring(unsigned channel) const {
    for (const UartWiring& u : kUartWiring)
        if (u.channel == channel) return &u;
    return nullptr;
}

bool Wiring::uart_output_routed(unsigned channel) const {
    const UartWiring* u = uart_wiring(channel);
    return u && routed(u->sot);
}

bool Wiring::uart_input_routed(unsigned channel) const {
    const UartWiring* u = uart_wiring(channel);
    return u && routed(u->sin);
}

void Wiring::update() {
    for (Led& l : leds_) update(l);
}

void Wiring::update(Led& led) {
    const unsigned ch = led.channel();
    Led::State s;
    s.drive = drive(led.wiring().timer_output, &s.level);
    // Timer settings are noted whatever drives the pin, so a new duty counts as a change even
    // while the LED stays dark.
    s.duty = timers_.duty(ch);
    s.cycle = timers_.cycle(ch);
    s.timer_running = timers_.running(ch);
    switch (s.drive) {
        case PinDrive::Gpio: s.brightness = s.level == led.wiring().lit_level ? 1.0 : 0.0; break;
        case PinDrive::Peripheral: {
            // The share of time spent low is the brightness of an LED lit by level 0: a low share
            // of 0.25 gives 0.25, or 0.75 if level 1 lit it.
            const double low = timers_.low_share(ch);
            s.brightness = led.wiring().lit_level ? 1.0 - low : low;
            break;
        }
        default: s.brightness = 0; break;
    }
    // The first pass always goes through, even if the state equals the defaults, so that a
    // recording LED's history has a starting entry. Later repeats are dropped.
    if (led.known_ && s == led.state_) return;
    led.known_ = true;
    led.state_ = s;
    if (led.recording_) led.history_.push_back({tb_.now(), s});
    for (auto& f : on_led_change) f(led);
}

}  // namespace sim
