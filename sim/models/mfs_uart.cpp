#include "models/mfs_uart.h"

#include <cmath>

namespace sim {


MfsUart::MfsUart(unsigned channel, Timebase& tb, const ClockUnit& clock)
    : RegisterBlock("serial channel " + std::to_string(channel), "MFS" + std::to_string(channel), base_of(channel), kStride),
      rx_irq("serial channel " + std::to_string(channel) + " receive"),
      tx_irq("serial channel " + std::to_string(channel) + " transmit"),
      channel_(channel),
      tb_(tb),
      clock_(clock),
      tx_done_([this] { transmit_done(); }),
      rx_done_([this] { receive_done(); }) {
    tb_.add(&tx_done_);
    tb_.add(&rx_done_);
    define("SMR", 0x00, 1)
        .bit("SOE", 0, Access::ReadWrite, &smr_.soe)
        .bit("BDS", 2, Access::ReadWrite, &smr_.bds)  // most significant bit first
        .bit("SBL", 3, Access::ReadWrite, &smr_.sbl)  // stop bit length, low bit
        .bit("WUCR", 4, Access::Unimplemented)        // wake-up control: no sleep modes here
        .field("MD", 5, 3, Access::ReadWrite, &smr_.md);  // modes 0 and 1 run; the others keep the line idle
    define("SCR", 0x01, 1)
        .bit("TXE", 0, Access::ReadWrite, &scr_.txe)
        .bit("RXE", 1, Access::ReadWrite, &scr_.rxe)
        .bit("TBIE", 2, Access::ReadWrite, &scr_.tbie)  // the interrupt request enables
        .bit("TIE", 3, Access::ReadWrite, &scr_.tie)
        .bit("RIE", 4, Access::ReadWrite, &scr_.rie)
        .bit("UPCL", 7, Access::WriteOnly, &scr_.upcl)
        .writes([this](uint32_t v, uint32_t) { control_written(v); });
    define("ESCR", 0x04, 1)
        .field("L", 0, 3, Access::ReadWrite, &escr_.l)  // data length code
        .bit("P", 3, Access::ReadWrite, &escr_.p)       // odd parity
        .bit("PEN", 4, Access::ReadWrite, &escr_.pen)
        .bit("INV", 5, Access::ReadWrite, &escr_.inv)
        .bit("ESBL", 6, Access::ReadWrite, &escr_.esbl)  // stop bit length, high bit
        .bit("FLWEN", 7, Access::Unimplemented);         // hardware flow control: no such lines
    // The flags belong to the hardware; writing REC clears the errors. Its
    // reset value (TBI and TDRE: the transmitter empty) is what status()
    // gives for the state reset leaves.
    define("SSR", 0x05, 1, 0x03)
        .bit("TBI", 0, Access::ReadOnly, &ssr_.tbi)
        .bit("TDRE", 1, Access::ReadOnly, &ssr_.tdre)
        .bit("RDRF", 2, Access::ReadOnly, &ssr_.rdrf)
        .bit("ORE", 3, Access::ReadOnly, &ssr_.ore)
        .bit("FRE", 4, Access::ReadOnly, &ssr_.fre)
        .bit("PE", 5, Access::ReadOnly, &ssr_.pe)
        .bit("REC", 7, Access::WriteOnly, &ssr_.rec)
        .reads([this](uint32_t) { return uint32_t(status()); })
        .writes([this](uint32_t v, uint32_t) {
            if (ssr_.rec.in(v)) ore_ = fre_ = pe_ = false;
            update_requests();
        })
        .stable_until_event();  // the flags move with the frames' events and with accesses only
    // One location: RDR when read, TDR when written. Bit 8 is the ninth data
    // bit in 9-bit mode.
    define("RDR/TDR", 0x08, 2)
        .field("D", 0, 9, Access::ReadWrite)
        .reads([this](uint32_t) { return uint32_t(rdr_); })
        .clears_on_read([this] { data_taken(); })
        .writes([this](uint32_t v, uint32_t) { data_written(v); });
    define("BGR", 0x0C, 2)
        .field("BGR", 0, 15, Access::ReadWrite, &bgr_.reload)
        .bit("EXT", 15, Access::ReadWrite, &bgr_.ext)  // an external clock, which nothing drives: the bit clock stops
        .pieces();                                     // also as the bytes BGR0 and BGR1
    reset();
}

void MfsUart::reset_state() {
    holding_full_ = shifting_ = false;
    holding_ = 0;
    tb_.disarm(&tx_done_);
    tb_.disarm(&rx_done_);
    line_.clear();
    rdr_ = 0;
    rdrf_ = ore_ = fre_ = pe_ = false;
    update_requests();
}

std::string MfsUart::sent_text() const {
    std::string s;
    for (const TxFrame& f : sent_) s.push_back(static_cast<char>(f.data & 0xFF));
    return s;
}

uint8_t MfsUart::status() const {
    return static_cast<uint8_t>(ssr_.tdre.put(!holding_full_) | ssr_.tbi.put(!holding_full_ && !shifting_) |
                                ssr_.rdrf.put(rdrf_) | ssr_.ore.put(ore_) | ssr_.fre.put(fre_) | ssr_.pe.put(pe_));
}

bool MfsUart::receiver_idle() const { return scr_.rxe.on() && line_.empty() && !rdrf_; }

bool MfsUart::receive_request() const {
    return scr_.rie.on() && (rdrf_ || ore_ || fre_ || pe_);
}

bool MfsUart::transmit_request() const {
    const bool tdre = !holding_full_, tbi = !holding_full_ && !shifting_;
    return (scr_.tie.on() && tdre) || (scr_.tbie.on() && tbi);
}

void MfsUart::update_requests() {
    rx_irq.drive(receive_request());
    tx_irq.drive(transmit_request());
}

unsigned MfsUart::data_bits() const {
    static const unsigned bits[8] = {8, 5, 6, 7, 9, 8, 8, 8};
    return bits[escr_.l.get()];
}

unsigned MfsUart::frame_bits() const {
    const unsigned stop = 1 + (smr_.sbl.on() ? 1 : 0) + (escr_.esbl.on() ? 2 : 0);
    return 1 + data_bits() + (escr_.pen.on() ? 1 : 0) + stop;
}

uint64_t MfsUart::bit_cycles() const {
    if (bgr_.ext.on()) return 0;
    const double core_per_bus = clock_.core_hz() / clock_.apb1_hz();
    return static_cast<uint64_t>(std::llround((bgr_.reload.get() + 1) * core_per_bus));
}

uint16_t MfsUart::line_levels(uint16_t data) const {
    const unsigned n = data_bits();
    uint16_t levels = 0;  // start bit 0
    unsigned pos = 1;
    unsigned ones = 0;
    for (unsigned i = 0; i < n; ++i, ++pos) {
        const unsigned bit = smr_.bds.on() ? (data >> (n - 1 - i)) & 1 : (data >> i) & 1;
        ones += bit;
        levels |= bit << pos;
    }
    if (escr_.pen.on()) {
        // Even parity makes the count of ones even, odd parity odd.
        const unsigned parity = (ones & 1) ^ (escr_.p.on() ? 1 : 0);
        levels |= parity << pos++;
    }
    for (; pos < frame_bits(); ++pos) levels |= 1u << pos;  // stop bits
    if (escr_.inv.on()) levels = static_cast<uint16_t>(~levels & ((1u << frame_bits()) - 1));
    return levels;
}

void MfsUart::control_written(uint32_t value) {
    if (scr_.upcl.in(value)) {
        holding_full_ = shifting_ = false;
        tb_.disarm(&tx_done_);
        rdrf_ = ore_ = fre_ = pe_ = false;
        rdr_ = 0;
    }
    // A byte waiting in the holding register goes out once the transmitter
    // is switched on.
    if (!shifting_) start_next_frame(tb_.now());
    update_requests();
}

void MfsUart::data_written(uint32_t value) {
    // A write while the holding register is full replaces the byte in it:
    // the earlier one is lost, as on the chip when TDRE is not checked.
    holding_ = static_cast<uint16_t>(value) & data_mask();
    holding_full_ = true;
    if (!shifting_) start_next_frame(tb_.now());
    update_requests();
}

void MfsUart::data_taken() {
    rdrf_ = false;
    update_requests();
}

void MfsUart::start_next_frame(uint64_t at) {
    const uint64_t bit = bit_cycles();
    if (!holding_full_ || !scr_.txe.on() || smr_.md.get() > 1 || bit == 0) return;
    holding_full_ = false;
    shifting_ = true;
    frame_.data = holding_;
    frame_.start = at;
    frame_.bit_cycles = static_cast<uint32_t>(bit);
    frame_.bits = static_cast<uint8_t>(frame_bits());
    frame_.end = at + bit * frame_.bits;
    frame_.levels = line_levels(holding_);
    frame_.output_on = smr_.soe.on();
    frame_.on_pin = frame_.output_on && sot.routed();
    tb_.arm(&tx_done_, frame_.end);
}

void MfsUart::transmit_done() {
    shifting_ = false;
    const TxFrame done = frame_;
    if (recording_) sent_.push_back(done);
    // The next byte follows the stop bit without a gap.
    start_next_frame(done.end);
    update_requests();
    if (on_transmit) on_transmit(done);
}

void MfsUart::receive(const RxFrame& frame) {
    // Without a bit clock the receiver samples nothing: the frame passes by.
    if (frame_cycles() == 0) return;
    line_.push_back(frame);
    if (!rx_done_.armed()) {
        rx_end_ = tb_.now() + frame_cycles();
        tb_.arm(&rx_done_, rx_end_);
    }
}

void MfsUart::receive_text(const std::string& text) {
    for (char c : text) receive(RxFrame{static_cast<uint8_t>(c)});
}

void MfsUart::receive_done() {
    if (line_.empty()) return;
    const RxFrame f = line_.front();
    line_.pop_front();
    if (on_line_frame) {
        TxFrame seen;
        seen.data = f.data & data_mask();
        seen.bit_cycles = static_cast<uint32_t>(bit_cycles());
        seen.bits = static_cast<uint8_t>(frame_bits());
        seen.end = rx_end_;
        seen.start = rx_end_ - uint64_t(seen.bit_cycles) * seen.bits;
        seen.levels = line_levels(seen.data);
        seen.on_pin = true;
        seen.output_on = true;
        on_line_frame(seen);
    }
    if (scr_.rxe.on()) {
        if (rdrf_) {
            ore_ = true;  // the new frame has nowhere to go
        } else {
            rdr_ = f.data & data_mask();
            rdrf_ = true;
            fre_ = f.framing_error;
            pe_ = f.parity_error;
        }
        update_requests();
    }
    if (!line_.empty()) {
        // The next frame follows on the line without a gap; if the clock has
        // gone meanwhile, the rest pass by unseen.
        if (frame_cycles() == 0) {
            line_.clear();
            return;
        }
        rx_end_ += frame_cycles();
        tb_.arm(&rx_done_, rx_end_);
    }
}

}  // namespace sim
