// Keys a person types, on their way to a serial channel of the board. Every
// front end (the command line, the web page) feeds them the same way between
// slices of a run, so the same keys give the same run everywhere.
#pragma once

#include <string>

#include "models/mfs_uart.h"

namespace sim {

// Simulated time a front end runs between looks at its keys, its output and
// the wall clock.
inline constexpr double kFrontEndSliceSeconds = 0.005;

// True when `channel` can take the next typed key now. One key at a time, as
// a typist would: the next goes on the line once the receiver is on and the
// firmware has taken the previous one. Keys typed ahead (or from a pipe) then
// neither vanish before the channel is opened nor overrun the receiver.
bool takes_typed_key(MfsUart& channel);

// Keys typed ahead, fed to a channel as it takes them.
class TypedKeys {
public:
    void type(const std::string& keys) { keys_ += keys; }
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    void clear() { keys_.clear(); }
    // The next key onto the line if the channel takes it now.
    void feed(MfsUart& channel);

private:
    std::string keys_;
};

}  // namespace sim
