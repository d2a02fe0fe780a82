// One channel of the multi-function serial unit in UART mode (channel n at
// 0x40038000 + 0x100 * n; this chip has channels 0, 1 and 3).
//
// Transmitter: a one-byte holding register (TDR) in front of the shift
// register. A TDR write fills the holding register and clears TDRE; the byte
// moves on to the shift register as soon as that is free (at once, if the
// line is idle), and TDRE is set again at that moment. So a polling writer
// can queue one byte behind the one on the line. A frame takes
// (1 start + data + parity + stop) bits of (BGR + 1) APB1 clocks each; when
// its stop bit has left, the frame goes to the output sink with its times.
//
// Receiver: bytes put on the line by the host arrive one after another at
// the channel's own bit rate. A finished frame lands in RDR and sets RDRF,
// with FRE or PE if the host flagged it so; a frame finishing while RDRF is
// still set sets ORE and is lost (RDR keeps the older byte). Reading RDR
// clears RDRF; writing 1 to SSR.REC clears ORE, FRE and PE, and nothing else:
// a byte that came with an error stays in RDR, RDRF set, until it is read.
//
// Interrupt requests, level outputs the board wires to the interrupt
// controller: receive = SCR.RIE and (RDRF or a receive error ORE/FRE/PE);
// transmit = (SCR.TIE and TDRE) or (SCR.TBIE and TBI). They follow the
// register state: reading RDR (or REC, or UPCL) drops the receive request,
// filling TDR drops the transmit one.
//
// SCR.UPCL clears the channel: both data paths stop and empty, the status
// flags return to their reset values. The configuration registers (SMR, ESCR,
// BGR) keep their contents.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bus/ports.h"
#include "bus/register_block.h"
#include "models/clock_unit.h"
#include "time/timebase.h"

namespace sim {

class MfsUart : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x40038000;
    static constexpr uint32_t kStride = 0x100;
    static uint32_t base_of(unsigned channel) { return kBase + kStride * channel; }

    // One frame as it went out on the channel's output.
    struct TxFrame {
        uint16_t data;       // the data bits (8 in the normal set-up)
        uint64_t start;      // core cycle of the start bit's leading edge
        uint64_t end;        // core cycle at which the last stop bit ended
        uint32_t bit_cycles; // core cycles per bit
        uint16_t levels;     // line level of each bit, first bit in bit 0
        uint8_t bits;        // number of bits in the frame
        bool on_pin;         // the channel drove its output pin for this frame
        bool output_on;      // SMR.SOE: the channel drove its SOT signal (on a pin or not)
    };

    // One frame the host puts on the receive line.
    struct RxFrame {
        uint16_t data;
        bool framing_error = false;
        bool parity_error = false;
    };

    MfsUart(unsigned channel, Timebase& tb, const ClockUnit& clock);

    unsigned channel() const { return channel_; }

    // --- ports (what the board's wiring connects, bus/ports.h) --------------
    // The interrupt requests, "serial channel N receive" and "... transmit".
    IrqOut rx_irq;
    IrqOut tx_irq;
    // The serial output and input signals. A frame reaches the output pin
    // only while SOT is routed to one (asked at each frame's start).
    PinSignal sot{"SOT"};
    PinSignal sin{"SIN"};
    // The serial line out: every finished frame (the output sink). In: the
    // host puts frames on the receive line with receive() below.
    std::function<void(const TxFrame&)> on_transmit;

    // --- transmit side ------------------------------------------------------
    // Every finished frame since power-on (or clear_sent), when recording.
    const std::vector<TxFrame>& sent() const { return sent_; }
    // The data of the recorded frames as text.
    std::string sent_text() const;
    void clear_sent() { sent_.clear(); }
    void set_recording(bool on) { recording_ = on; }
    bool transmitter_busy() const { return shifting_ || holding_full_; }

    // --- receive side -------------------------------------------------------
    void receive(const RxFrame& frame);
    // Each character as a clean frame (a separate name: a braced frame must
    // never turn into a string by accident).
    void receive_text(const std::string& text);
    // Frames queued on the line that have not yet arrived.
    size_t line_pending() const { return line_.size(); }
    // Called for every frame once it has crossed the receive line (in the
    // transmit frame's form: its data, first and last cycle, bit levels), for
    // waveforms of the line.
    std::function<void(const TxFrame&)> on_line_frame;

    // --- timing -------------------------------------------------------------
    // Bits per frame and core cycles per bit with the current settings; 0
    // cycles when no clock reaches the baud-rate generator.
    unsigned frame_bits() const;
    uint64_t bit_cycles() const;
    uint64_t frame_cycles() const { return bit_cycles() * frame_bits(); }

    // SSR as the CPU would read it now (no side effects).
    uint8_t status() const;
    // The receiver is on and has nothing in RDR or on its way to it: a key
    // typed now is taken without loss.
    bool receiver_idle() const;

    // --- interrupt requests -------------------------------------------------
    // The levels rx_irq and tx_irq carry.
    bool receive_request() const;
    bool transmit_request() const;

private:
    void reset_state() override;
    void control_written(uint32_t value);
    void data_written(uint32_t value);
    // Reading RDR empties the receive buffer.
    void data_taken();
    void start_next_frame(uint64_t at);
    void transmit_done();
    void receive_done();
    unsigned data_bits() const;
    uint16_t data_mask() const { return static_cast<uint16_t>((1u << data_bits()) - 1); }
    uint16_t line_levels(uint16_t data) const;
    void update_requests();

    // The fields the model works with, bound to the register table.
    struct {
        FieldRef soe, bds, sbl, md;
    } smr_;
    struct {
        FieldRef txe, rxe, tbie, tie, rie, upcl;
    } scr_;
    struct {
        FieldRef l, p, pen, inv, esbl;
    } escr_;
    struct {
        FieldRef tbi, tdre, rdrf, ore, fre, pe, rec;
    } ssr_;
    struct {
        FieldRef reload, ext;
    } bgr_;

    unsigned channel_;
    Timebase& tb_;
    const ClockUnit& clock_;

    // Transmitter.
    bool holding_full_ = false;
    uint16_t holding_ = 0;
    bool shifting_ = false;
    TxFrame frame_{};
    Event tx_done_;
    std::vector<TxFrame> sent_;
    bool recording_ = true;

    // Receiver.
    std::deque<RxFrame> line_;
    uint64_t rx_end_ = 0;
    Event rx_done_;
    uint16_t rdr_ = 0;
    bool rdrf_ = false, ore_ = false, fre_ = false, pe_ = false;

};

}  // namespace sim
