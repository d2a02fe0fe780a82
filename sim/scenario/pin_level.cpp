/*
 * Tells what drives a pin and, if it holds still, at which level. The LEDs' timer outputs are
 * searched first, then the serial channels' pins, and the first matching route decides. A pin on
 * neither is judged from the GPIO registers alone. The level counts only when steady is set;
 * otherwise the text says why there is none.
 */
#include "scenario/pin_level.h"

#include <cstdio>

namespace sim {

namespace {

PinLevel gpio_level(const Gpio& gpio, unsigned port, unsigned bit) {
    PinLevel p;
    // The function setting is tested first: direction and data are consulted only for a pin left
    // to GPIO.
    if (gpio.function(port, bit)) {
        p.what = "a peripheral function the board does not bring out";
    } else if (!gpio.output(port, bit)) {
        p.what = "nothing (a GPIO input)";
    } else {
        p.steady = true;
        p.level = gpio.data(port, bit);
        p.what = "GPIO output";
    }
    return p;
}

}  // namespace

PinLevel pin_level(Board& board, unsigned port, unsigned bit) {
    Wiring& w = board.wiring();
    for (Led& led : w.leds()) {
        const Route& r = led.wiring().timer_output;
        if (r.pin.port != port || r.pin.bit != bit) continue;
        PinLevel p;
        bool level = false;
        switch (w.drive(r, &level)) {
            case PinDrive::Gpio:
                p.steady = true;
                p.level = level;
                p.what = "GPIO output";
                return p;
            case PinDrive::Peripheral: {
                // The timer's output: steady only when the PWM stays at one level.
                const double lit = led.brightness();
                const int lit_level = led.wiring().lit_level;
                char b[96];
                // At either end of the range the PWM does not switch. With a lit level of 0, a
                // share of 1 gives level 0 and a share of 0 gives level 1, while 0.25 is reported
                // as switching, 25.0% lit.
                if (lit <= 0 || lit >= 1) {
                    p.steady = true;
                    p.level = lit >= 1 ? lit_level : !lit_level;
                    // snprintf cuts a long LED name to fit the buffer.
                    std::snprintf(b, sizeof b, "the timer output of %s", led.name());
                } else {
                    std::snprintf(b, sizeof b, "the PWM of %s, switching (%.1f%% lit)", led.name(), lit * 100);
                }
                p.what = b;
                return p;
            }
            case PinDrive::Analog: p.what = "nothing (an analog input)"; return p;
            case PinDrive::Unrouted: p.what = "nothing (peripheral function, signal routed elsewhere)"; return p;
            case PinDrive::Input: p.what = "nothing (a GPIO input)"; return p;
        }
    }
    for (const UartWiring& u : kUartWiring)
        for (const Route* r : {&u.sin, &u.sot}) {
            if (r->pin.port != port || r->pin.bit != bit) continue;
            PinLevel p;
            bool level = false;
            const PinDrive d = w.drive(*r, &level);
            if (d == PinDrive::Gpio) {
                p.steady = true;
                p.level = level;
                p.what = "GPIO output";
            } else if (d == PinDrive::Peripheral) {
                // The loop holds pointers into u, so comparing addresses tells transmit from
                // receive. Neither is marked steady.
                p.what = r == &u.sot ? "the serial channel's transmit line" : "nothing (serial receive input)";
            } else {
                p.what = std::string("nothing (") + pin_drive_name(d) + ")";
            }
            return p;
        }
    // Reached only when no LED or serial route names the pin.
    return gpio_level(board.gpio(), port, bit);
}

}  // namespace sim
