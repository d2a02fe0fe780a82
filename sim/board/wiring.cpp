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
    for (const LedWiring& w : kLedWiring) leds_.emplace_back(w);
    gpio_.on_change.push_back([this] { update(); });
    timers_.on_change.push_back([this](unsigned ch) {
        for (Led& l : leds_)
            if (l.channel() == ch) update(l);
    });
    for (const UartWiring& u : kUartWiring)
        if (MfsUart* m = uarts[u.channel]) {
            const unsigned ch = u.channel;
            m->output_routed = [this, ch] { return uart_output_routed(ch); };
        }
    // Channels whose pins the board does not bring out never reach a pin.
    for (unsigned ch = 0; ch < 8; ++ch)
        if (uarts[ch] && !uart_wiring(ch)) uarts[ch]->output_routed = [] { return false; };
}

Led& Wiring::led(unsigned channel) {
    for (Led& l : leds_)
        if (l.channel() == channel) return l;
    throw std::invalid_argument("the board has no LED on channel " + std::to_string(channel));
}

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
    return u && drive(u->sot) == PinDrive::Peripheral;
}

bool Wiring::uart_input_routed(unsigned channel) const {
    const UartWiring* u = uart_wiring(channel);
    return u && drive(u->sin) == PinDrive::Peripheral;
}

void Wiring::update() {
    for (Led& l : leds_) update(l);
}

void Wiring::update(Led& led) {
    const unsigned ch = led.channel();
    Led::State s;
    s.drive = drive(led.wiring().timer_output, &s.level);
    s.duty = timers_.duty(ch);
    s.cycle = timers_.cycle(ch);
    s.timer_running = timers_.running(ch);
    switch (s.drive) {
        case PinDrive::Gpio: s.brightness = s.level == led.wiring().lit_level ? 1.0 : 0.0; break;
        case PinDrive::Peripheral: {
            const double low = timers_.low_share(ch);
            s.brightness = led.wiring().lit_level ? 1.0 - low : low;
            break;
        }
        default: s.brightness = 0; break;
    }
    if (led.known_ && s == led.state_) return;
    led.known_ = true;
    led.state_ = s;
    if (led.recording_) led.history_.push_back({tb_.now(), s});
    for (auto& f : on_led_change) f(led);
}

}  // namespace sim
