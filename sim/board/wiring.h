// How the Glowtrix board is wired: which chip pin carries which peripheral
// signal, where the LEDs hang, and what a pin ends up doing given the GPIO
// settings. The pin-out facts of the chip that the board relies on are
// stated here once.
//
//   LED2  on P23 (port 2 bit 3, shared with analog input AN06), lit by base
//         timer 2's output TIOA2 when EPFR04 bits 19:18 select pin set 1.
//   LED3  on P3D (port 3 bit 13), lit by base timer 3's output TIOA3 when
//         EPFR04 bits 27:26 select pin set 2.
//   Both LEDs are wired from the supply to the pin: a pin at level 0 lights
//   its LED, level 1 (the idle level) leaves it dark, and so does a pin that
//   drives nothing (an input, an analog pin, or a pin handed to a peripheral
//   whose signal is routed elsewhere).
//   Serial channel 0: SIN0 on P21, SOT0 on P22 (shared with AN07), pin set 1
//   in EPFR07 bits 5:4 and 7:6. Serial channel 3: SIN3 on P60, SOT3 on P61,
//   pin set 1 in EPFR07 bits 23:22 and 25:24. Channel 1's pins are not
//   brought out on this board.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/irq_lines.h"
#include "bus/ports.h"
#include "engine/exception_state.h"
#include "models/base_timer.h"
#include "models/gpio.h"
#include "models/mfs_uart.h"
#include "time/timebase.h"

namespace sim {

struct Pin {
    uint8_t port;
    uint8_t bit;
    const char* name;
};

// A peripheral signal's way to a pin: the pin, the EPFR field that must
// hold `value` to select it, and the analog input sharing the pin (-1: none).
struct Route {
    Pin pin;
    uint8_t epfr;
    uint8_t pos;
    uint8_t width;
    uint8_t value;
    int8_t analog;
};

struct LedWiring {
    const char* name;
    unsigned channel;  // the LED channel number of the firmware, equal to its timer channel
    Route timer_output;
    bool lit_level;  // the pin level that lights the LED
};

struct UartWiring {
    unsigned channel;
    Route sin;
    Route sot;
};

inline constexpr Pin kP21{2, 1, "P21"}, kP22{2, 2, "P22"}, kP23{2, 3, "P23"}, kP3D{3, 13, "P3D"},
    kP60{6, 0, "P60"}, kP61{6, 1, "P61"};

inline constexpr LedWiring kLedWiring[] = {
    {"LED2", 2, {kP23, 4, 18, 2, 1, 6}, false},
    {"LED3", 3, {kP3D, 4, 26, 2, 2, -1}, false},
};

inline constexpr UartWiring kUartWiring[] = {
    {0, {kP21, 7, 4, 2, 1, -1}, {kP22, 7, 6, 2, 1, 7}},
    {3, {kP60, 7, 22, 2, 1, -1}, {kP61, 7, 24, 2, 1, -1}},
};

// What drives a pin.
enum class PinDrive {
    Input,       // general-purpose input: drives nothing
    Gpio,        // general-purpose output at its output-data level
    Peripheral,  // handed to the peripheral signal asked about
    Unrouted,    // handed to a peripheral, but the signal's pin set is elsewhere
    Analog,      // analog input enabled: digital side cut off
};

const char* pin_drive_name(PinDrive d);

// One LED of the board and a record of what happened to it.
class Led {
public:
    struct State {
        PinDrive drive = PinDrive::Input;
        bool level = false;  // the GPIO level, for PinDrive::Gpio
        uint16_t duty = 0;   // the timer's settings at the time
        uint16_t cycle = 0;
        bool timer_running = false;
        double brightness = 0;  // 0 dark .. 1 fully lit, averaged over a PWM period
        bool operator==(const State& o) const {
            return drive == o.drive && level == o.level && duty == o.duty && cycle == o.cycle &&
                   timer_running == o.timer_running && brightness == o.brightness;
        }
        bool operator!=(const State& o) const { return !(*this == o); }
    };
    struct Change {
        uint64_t cycle;
        State state;
    };

    Led(const LedWiring& w) : wiring_(w) {}
    const LedWiring& wiring() const { return wiring_; }
    const char* name() const { return wiring_.name; }
    unsigned channel() const { return wiring_.channel; }
    const State& state() const { return state_; }
    double brightness() const { return state_.brightness; }
    // Every change of state since power-on, when recording.
    const std::vector<Change>& history() const { return history_; }
    void set_recording(bool on) { recording_ = on; }

private:
    friend class Wiring;
    LedWiring wiring_;
    State state_;
    std::vector<Change> history_;
    bool recording_ = true;
    bool known_ = false;  // state_ has been worked out at least once
};

// An input of the interrupt controller: external interrupt `irq` (0..31).
struct NvicInput {
    ExceptionState& exceptions;
    unsigned irq;
};

class Wiring {
public:
    // Connects the models' pin signals: the LED timers' outputs to their
    // LEDs, the serial channels' signals to their pin routes.
    Wiring(Timebase& tb, Gpio& gpio, BaseTimers& timers, MfsUart* const uarts[8]);

    // --- connections: one per kind of port and what it goes to --------------
    // (A port of the wrong kind for what it is given does not compile.)
    // A request drives an NVIC input's line with its level.
    static void connect(IrqOut& request, NvicInput input);
    // A request wired to nothing: `on_rise` hears it go high.
    static void connect_nowhere(IrqOut& request, std::function<void()> on_rise);
    // A signal reaches its pin while the GPIO settings select the route.
    void connect(PinSignal& signal, const Route& route);
    // A signal whose pins the board does not bring out: never on a pin.
    static void connect_nowhere(PinSignal& signal);
    // A timer output drives the LED on its pin: the LED follows its changes.
    void connect(PinSignal& output, Led& led);

    Led& led(unsigned channel);
    std::vector<Led>& leds() { return leds_; }
    PinDrive drive(const Route& r, bool* level = nullptr) const;
    bool uart_output_routed(unsigned channel) const;
    // The pins the board brings a serial channel's signals out on; null for
    // a channel it has none for (channel 1).
    const UartWiring* uart_wiring(unsigned channel) const;
    bool uart_input_routed(unsigned channel) const;
    // Work out every LED again (after a reset).
    void update();

    // Called with the LED whenever its state changes.
    std::vector<std::function<void(const Led&)>> on_led_change;

private:
    void update(Led& led);
    bool routed(const Route& r) const { return drive(r) == PinDrive::Peripheral; }

    Timebase& tb_;
    Gpio& gpio_;
    BaseTimers& timers_;
    std::vector<Led> leds_;
};

}  // namespace sim
