#include "web/web_board.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

std::string format(const char* fmt, double a, unsigned long long b = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

bool WebBoard::load(const std::string& path, std::string* error) {
    BoardOptions opt;
    opt.record_bus = false;  // a long run keeps only errors
    opt.irq_wiring = irq_;
    auto fresh = std::make_unique<Board>(opt);
    if (!fresh->load(path, error)) return false;
    board_ = std::move(fresh);
    capture_ = std::make_unique<Capture>();
    waves_ = std::make_unique<Waveforms>(*capture_, *board_);
    waves_->attach();
    attach();
    return true;
}

bool WebBoard::set_irq(const std::string& text, std::string* error) {
    std::vector<IrqWiring> table;
    std::string entry;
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
    irq_ = table;
    return true;
}

void WebBoard::reset() {
    if (!board_) return;
    board_->power_on();
    capture_->clear();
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
// for ever, channel 0's output collected, a stop at main to report it.
void WebBoard::attach() {
    for (unsigned ch : {0u, 1u, 3u}) board_->uart(ch).set_recording(false);
    board_->base_timers().set_recording(false);
    for (Led& l : board_->wiring().leds()) l.set_recording(false);
    board_->uart(0).on_transmit = [this](const MfsUart::TxFrame& f) {
        if (f.on_pin) serial_.push_back(static_cast<char>(f.data));
        waves_->transmitted(f);
    };
    keys_.clear();
    stopped_ = false;
    verdict_ = Verdict{};
    stop_reason_.clear();
    main_reported_ = false;
    resets_seen_ = board_->watchdog_resets();
    if (auto m = board_->find_symbol("main")) board_->engine().add_breakpoint(m->value);
}

bool WebBoard::run(double seconds) {
    if (!board_ || stopped_) return false;
    const double end = board_->seconds() + seconds;
    // The end as a cycle is worked out afresh each slice: the clock may switch.
    while (board_->cycles() < board_->timebase().cycle_at_seconds(end)) {
        if (!take(board_->run_for(std::min(kFrontEndSliceSeconds, end - board_->seconds())))) return false;
    }
    return true;
}

bool WebBoard::step() {
    if (!board_ || stopped_) return false;
    // A run of at least one cycle ends after the instruction that crosses it.
    return take(board_->run_for(0));
}

uint32_t WebBoard::pc() const { return board_ ? board_->engine().reg(Reg::PC) : 0; }

bool WebBoard::take(const RunOutcome& last) {
    keys_.feed(board_->uart(0));
    if (last.what == Outcome::Reached) {
        if (!main_reported_) {
            say(format("main entered after %.0f cycles", double(board_->cycles())) +
                format(" (%.6f s)", board_->seconds()));
            main_reported_ = true;
            board_->engine().remove_breakpoint(board_->symbol("main"));
        }
        return true;
    }
    if (board_->watchdog_resets() != resets_seen_) {
        resets_seen_ = board_->watchdog_resets();
        say(format("the hardware watchdog reset the board at %.6f s", board_->seconds()));
        main_reported_ = false;
        if (auto m = board_->find_symbol("main")) board_->engine().add_breakpoint(m->value);
    }
    if (ended_badly(last)) {
        verdict_.fail(Ending::Stuck, kExitTrap, board_->seconds(), describe(last));
        stop_reason_ = verdict_line(verdict_);
        say(stop_reason_);
        stopped_ = true;
        return false;
    }
    return true;
}

std::string WebBoard::take_serial() {
    std::string out;
    out.swap(serial_);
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
    bytes.resize(board_->bus().debug_read(addr, reinterpret_cast<uint8_t*>(&bytes[0]), n));
    return bytes;
}

size_t WebBoard::led_count() const { return board_ ? board_->wiring().leds().size() : 0; }

const char* WebBoard::led_name(size_t i) const {
    return i < led_count() ? board_->wiring().leds()[i].name() : "";
}

double WebBoard::led_brightness(size_t i) const {
    return i < led_count() ? board_->wiring().leds()[i].brightness() : 0;
}

}  // namespace sim
