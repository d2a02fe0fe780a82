// The virtual board as the web page drives it: the WebAssembly module's C++
// side. It runs the board in slices as glowtrix-sim does (same slices, same
// key feeding), so an image gives the same cycles and serial bytes here as on
// the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/typed_keys.h"
#include "observe/capture.h"
#include "observe/waveforms.h"
#include "session/run_session.h"

namespace sim {

class WebBoard {
public:
    // Reads the ELF file at `path` onto a fresh board and powers it on. When
    // the file cannot run, the board that was running stays as it was and
    // `error` says why, in the words of the command line.
    bool load(const std::string& path, std::string* error);
    // The interrupt wiring the next load() gives the board, as --irq takes it:
    // "SOURCE=N" entries separated by commas or blanks ("" wires nothing).
    // False with glowtrix-sim's message for a bad entry; nothing changes then.
    bool set_irq(const std::string& text, std::string* error);
    bool loaded() const { return board_ != nullptr; }
    // Power-on again with the same image; typed keys not yet sent are dropped.
    void reset();

    // Runs `seconds` more of simulated time (less if the CPU gets stuck).
    // False once the CPU is stuck in a handler or locked up; message() says so.
    bool run(double seconds);
    // Runs one instruction (an exception entry counts as one); false as run().
    bool step();
    bool stopped() const { return stopped_; }
    // Why the run ended, in the command line's words; empty while it runs.
    const std::string& stop_reason() const { return stop_reason_; }
    uint32_t pc() const;

    void type(const std::string& keys) {
        if (session_) session_->keys().type(keys);
    }
    // Serial channel 0's output since the last call.
    std::string take_serial();
    // Notices for the person watching (main entered, a watchdog reset, the
    // CPU stuck), one per line, since the last call.
    std::string take_messages();

    // Up to `n` bytes of the board's memory from `addr` as a debugger sees
    // them (Bus::debug_read: every region, no effect on the board); fewer
    // where nothing answers.
    std::string memory(uint32_t addr, size_t n);

    size_t led_count() const;
    const char* led_name(size_t i) const;
    double led_brightness(size_t i) const;  // 0 dark .. 1 fully lit

    // The logic analyser's capture: the board's waveforms since power-on
    // (the latest ones, when there are many).
    const Capture* capture() const { return capture_.get(); }
    // The capture as a VCD file at `path` (in the module's file system).
    bool write_vcd(const std::string& path, std::string* error) const;

    double seconds() const { return board_ ? board_->seconds() : 0; }
    // Since the last power-on (reset starts them from zero, as the time).
    uint64_t cycles() const { return board_ ? board_->cycles_since_power_on() : 0; }
    double core_mhz() const { return board_ ? board_->timebase().core_hz() / 1e6 : 0; }
    size_t bus_errors() const { return board_ ? board_->bus().errors().size() : 0; }
    Board* board() { return board_.get(); }

private:
    void attach();
    // After a slice: false once the run has ended (its reason then set).
    bool going_on();
    void say(const std::string& line) { messages_ += line + "\n"; }

    std::vector<IrqWiring> irq_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<Waveforms> waves_;
    std::unique_ptr<RunSession> session_;  // the run of board_, made with it
    std::string messages_;
    bool stopped_ = false;
    std::string stop_reason_;
};

}  // namespace sim
