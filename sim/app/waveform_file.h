// glowtrix-sim --vcd: the board's waveforms (observe/waveforms.h) written to
// a VCD file while the board runs, each change once it can no longer move.
#pragma once

#include <memory>
#include <string>

#include "board/board.h"
#include "observe/vcd.h"
#include "observe/waveforms.h"
#include "session/run_session.h"

namespace sim {

class WaveformFile {
public:
    // Opens `path` and attaches to the board's pins and sleep; false with a
    // message.
    bool open(const std::string& path, Board& board, std::string* error);
    bool is_open() const { return waves_ != nullptr; }
    // Channel 0's transmit line, which reaches the waveforms through the session.
    void follow(RunSession& session);
    // After a slice: writes what is final. False once a write failed (error()).
    bool flush();
    // At the end of the run: writes the rest and closes the file. False when
    // that failed; a failure flush() has told already is not told again.
    bool close();
    const std::string& error() const { return vcd_.error(); }

private:
    Board* board_ = nullptr;
    VcdWriter vcd_;
    std::unique_ptr<Waveforms> waves_;
};

}  // namespace sim
