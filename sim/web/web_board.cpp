/*
 * Owns one board together with its capture, waveforms and run session, and drives them for a
 * caller that polls. A successful load() builds all four, so a non-null board_ stands for the
 * others too, and the methods fall back to empty or zero results before that. run() and step()
 * advance the session and pass through going_on(), which latches the end of a run until load() or
 * reset() clears it. Serial output and messages pile up between calls until they are taken.
 */
#include "web/web_board.h"

#include <algorithm>
#include <cstdio>

namespace sim {

bool WebBoard::load(const std::string& path, std::string* error) {
    BoardOptions opt;
    opt.irq_wiring = irq_;
    // The image goes onto a separate board first, so a failed load returns before any member has
    // changed.
    auto fresh = std::make_unique<Board>(opt);
    if (!fresh->load(path, error)) return false;
    session_.reset();  // the old board's session goes with it
    board_ = std::move(fresh);
    capture_ = std::make_unique<Capture>();
    waves_ = std::make_unique<Waveforms>(*capture_, *board_);
    waves_->attach();
    session_ = std::make_unique<RunSession>(*board_, SessionSettings{}, [this](const std::string& l) { say(l); });
    session_->on_transmit.push_back([this](const MfsUart::TxFrame& f) { waves_->transmitted(f); });
    attach();
    return true;
}

bool WebBoard::set_irq(const std::string& text, std::string* error) {
    std::vector<IrqWiring> table;
    std::string entry;
    // Runs one step past the end, where a made-up comma closes the last entry. In "uart0.rx=5,
    // timer2=7" the comma ends the first entry, the blank finds nothing collected and is skipped,
    // and the made-up comma ends the second.
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ',';
        if (c != ',' && c != ' ') {
            entry.push_back(c);
            continue;
        }
        if (entry.empty()) continue;
        IrqWiring w{};
        if (!parse_irq_wiring(entry, &w, error) || !add_irq_wiring(&table, w, error)) {
            *error = "--irq: " + *error;
            return false;
        }
        entry.clear();
    }
    // Reached only when every entry was accepted; until then the old wiring stands.
    irq_ = table;
    return true;
}

void WebBoard::reset() {
    if (!board_) return;
    board_->power_on();
    session_->restart();
    capture_->clear();
    // The cleared capture holds no LED levels, so each LED is reported again.
    for (Led& l : board_->wiring().leds()) waves_->led_changed(l);
    attach();
}

bool WebBoard::write_vcd(const std::string& path, std::string* error) const {
    if (!board_) {
        *error = "no image runs";
        return false;
    }
    return capture_->write_vcd(path, waves_->ns(board_->cycles()), error);
}

// What a freshly powered board needs from the page: no records that grow
// for ever (the session collects channel 0's output and reports main).
void WebBoard::attach() {
    board_->keep_no_records();
    stopped_ = false;
    stop_reason_.clear();
}

bool WebBoard::run(double seconds) {
    if (!board_ || stopped_) return false;
    double slice;
    // The end time is fixed once, before the first slice moves the clock.
    for (const double end = board_->seconds() + seconds; session_->next_slice(&slice, end);) session_->run(slice);
    return going_on();
}

bool WebBoard::step() {
    if (!board_ || stopped_) return false;
    // A run of at least one cycle ends after the instruction that crosses it.
    session_->run(0);
    return going_on();
}

uint32_t WebBoard::pc() const { return board_ ? board_->engine().reg(Reg::PC) : 0; }

bool WebBoard::going_on() {
    if (!session_->ended()) return true;
    // Happens once per run, since run() and step() turn back early when stopped_ is set.
    stop_reason_ = verdict_line(session_->finish());
    say(stop_reason_);
    stopped_ = true;
    return false;
}

std::string WebBoard::take_serial() {
    std::string out;
    // The swap empties the session's buffer, so no byte is handed out twice.
    if (session_) out.swap(session_->console());
    return out;
}

std::string WebBoard::take_messages() {
    std::string out;
    out.swap(messages_);
    return out;
}

std::string WebBoard::memory(uint32_t addr, size_t n) {
    if (!board_) return std::string();
    std::string bytes(n, '\0');
    // Cuts the buffer to the count actually read.
    bytes.resize(board_->bus().debug_read(addr, reinterpret_cast<uint8_t*>(&bytes[0]), n));
    return bytes;
}

size_t WebBoard::led_count() const { return board_ ? board_->wiring().leds().size() : 0; }

const char* WebBoard::led_name(size_t i) const {
    // Without a board the count is 0, so this check also guards the null pointer.
    return i < led_count() ? board_->wiring().leds()[i].name() : "";
}

double WebBoard::led_brightness(size_t i) const {
    return i < led_count() ? board_->wiring().leds()[i].brightness() : 0;
}

}  // namespace sim
