#include "app/waveform_file.h"

#include <algorithm>

namespace sim {

namespace {

// Changes older than this (simulated) are final and can go into the VCD file:
// longer than any serial frame at the slowest bit rate.
constexpr double kVcdHorizonSeconds = 0.05;

}  // namespace

bool WaveformFile::open(const std::string& path, Board& board, std::string* error) {
    if (!vcd_.open(path, error)) return false;
    board_ = &board;
    waves_ = std::make_unique<Waveforms>(vcd_, board);
    waves_->attach();
    return true;
}

void WaveformFile::follow(RunSession& session) {
    if (waves_) session.on_transmit.push_back([this](const MfsUart::TxFrame& f) { waves_->transmitted(f); });
}

bool WaveformFile::flush() {
    if (!waves_) return true;
    vcd_.flush_until(
        waves_->ns(board_->timebase().cycle_at_seconds(std::max(0.0, board_->seconds() - kVcdHorizonSeconds))));
    return vcd_.ok();
}

bool WaveformFile::close() {
    return !waves_ || !vcd_.ok() || vcd_.close(waves_->ns(board_->cycles()));
}

}  // namespace sim
