// The board's serial console on glowtrix-sim's own standard streams: text
// written out with every failure told apart from a reader that went away, and
// keys read only as fast as the board takes them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace sim {

enum class WriteResult {
    Ok,
    Closed,  // the reader went away (EPIPE: `| head`)
    Failed,  // any other failure; errno says why
};
// Writes all of `n` bytes to a blocking `fd`.
WriteResult write_all(int fd, const char* data, size_t n);
bool is_pipe(int fd);
// For a pipe: true once its reader has gone, known before the next write.
bool reader_gone(int fd);

// Keys on their way to the board. A file or a pipe is read only while the
// queue has room, so it is read as the board consumes it and nothing is
// lost. A terminal is read to the end of what it has ready, whatever the
// room: what a paste brings beyond the queue is dropped (and counted), so
// the terminal's input never fills and what is typed after it (Ctrl-C
// among it) still comes through at once.
class KeyQueue {
public:
    static constexpr size_t kCapacity = 4096;

    // Takes what `fd` has ready (without blocking), up to the room left.
    void read_from(int fd);
    // Keys from a terminal dropped because the queue was full.
    unsigned long long dropped() const { return dropped_; }
    void push(const std::string& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
    size_t room() const { return keys_.size() < kCapacity ? kCapacity - keys_.size() : 0; }
    bool at_eof() const { return eof_; }

    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    char front() const { return keys_.front(); }
    void pop() { keys_.pop_front(); }

private:
    std::deque<char> keys_;
    bool eof_ = false;
    int terminal_ = -1;  // whether the fd read is a terminal; -1: not looked at yet
    unsigned long long dropped_ = 0;
};

}  // namespace sim
