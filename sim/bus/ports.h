// A model's ports: what the board's wiring connects it by. Each kind is a
// type of its own, and the wiring (board/wiring.h) has one connect() per
// kind and what it goes to, so that connecting a port to the wrong kind of
// thing (a pin signal to an NVIC input, an interrupt request to a pin) does
// not compile. Every model lists its ports in one block of its class.
//
//   IrqOut     an interrupt request output, a level (to an NVIC input)
//   PinSignal  a peripheral signal that reaches the outside through a pin
//              the GPIO settings select (to a pin route)
//
// The serial line is a port too: a channel's finished frames go to its
// `on_transmit` sink, and the host puts frames on its receive line.
#pragma once

#include <functional>
#include <string>

namespace sim {

class Wiring;

class IrqOut {
public:
    explicit IrqOut(std::string name) : name_(std::move(name)) {}
    IrqOut(const IrqOut&) = delete;
    IrqOut& operator=(const IrqOut&) = delete;

    // The source's name as users give it ("serial channel 0 receive").
    const std::string& name() const { return name_; }
    bool level() const { return level_; }
    // The model sets the request's level; each change goes on to what the
    // wiring connected.
    void drive(bool level) {
        if (level == level_) return;
        level_ = level;
        if (sink_) sink_(level);
    }

private:
    friend class Wiring;
    std::string name_;
    bool level_ = false;
    std::function<void(bool)> sink_;
};

class PinSignal {
public:
    explicit PinSignal(const char* name) : name_(name) {}
    PinSignal(const PinSignal&) = delete;
    PinSignal& operator=(const PinSignal&) = delete;

    const char* name() const { return name_; }
    // The GPIO settings give the signal its pin now. Unwired: it does.
    bool routed() const { return !routed_ || routed_(); }
    // Called after every change of the signal's level or waveform (a timer
    // output's new duty): the board works out what its pin does.
    void changed() const {
        if (on_change_) on_change_();
    }

private:
    friend class Wiring;
    const char* name_;
    std::function<bool()> routed_;
    std::function<void()> on_change_;
};

}  // namespace sim
