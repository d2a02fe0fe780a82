// Test rig for the console library on the real images: a board with serial
// channel 0 open, a typist that puts scripted keys on the receive line one
// at a time, calls of firmware routines that record what was sent and how
// deep the stack went, and RAM snapshots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "models/mfs_uart.h"

namespace test::console {

// The board's model of serial channel n.
sim::MfsUart& uart(sim::Board& board, unsigned channel = 0);

// The glowtrix image (or `image`) run from reset to main, then channel 0
// opened as the board does it, Uart_Init(0, 347); sent frames, bus log and
// faults cleared.
std::unique_ptr<sim::Board> console_board(const std::string& image = "glowtrix.elf");
// The console application image, console.elf, run from reset until its
// first prompt; `banner` gets everything it sent up to there. The stack is
// painted at main for record_stack_since_paint.
std::unique_ptr<sim::Board> console_app(std::string* banner);
// The same board again, without building a new one (after a routine was
// left waiting for input, or to start over between fuzz rounds).
void restart(sim::Board& board);

// One key on the receive line.
struct Key {
    uint8_t byte = 0;
    bool framing_error = false;
    bool parity_error = false;
    // Goes on the line right behind the previous key instead of waiting
    // until the receiver has been read: two such keys make an overrun.
    bool burst = false;
};
std::vector<Key> typed(const std::string& text);
Key framing(uint8_t byte);
Key parity(uint8_t byte);
Key burst(uint8_t byte);
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b);

// Puts `keys` on the line and lets them all arrive while the CPU reads
// nothing: the receiver then holds the first, and each further one has set
// the overrun flag and is lost.
void preload(sim::Board& board, const std::vector<Key>& keys);

struct CallResult {
    uint32_t r0 = 0;
    // The routine came back to its caller.
    bool returned = false;
    // It did not come back, but sat with every key taken, nothing to read
    // and nothing being sent: it waits for input.
    bool waiting = false;
    sim::RunOutcome outcome;
    // Keys put on the line, and how many of them went in before the last one
    // the routine read (reads of RDR).
    size_t keys_fed = 0;
    size_t rdr_reads = 0;
    // Bytes sent on channel 0 during the call (up to the last stop bit).
    std::string sent;
    // Lowest stack word the call wrote, counted down from the caller's SP.
    uint32_t stack_bytes = 0;
};

struct CallOptions {
    // Give up (outcome TimeUp) after this much simulated time.
    double max_seconds = 1.0;
    // With every key typed and taken and the transmitter idle, a routine
    // that has not returned after this much simulated time is waiting.
    double idle_seconds = 0.005;
};

// Calls the extern "C" routine `name` with up to four integer arguments as
// the firmware's own code would (AAPCS), typing `keys`. The CPU registers
// are restored afterwards; memory is left as the routine left it. The stack
// below the caller's SP is painted before the call to measure its depth.
CallResult call(sim::Board& board, const std::string& name, const std::vector<uint32_t>& args,
                const std::vector<Key>& keys = {}, CallOptions options = {});

struct Conversation {
    // Reached: every key typed and taken, the transmitter idle and the
    // output ending with what was waited for.
    sim::RunOutcome outcome;
    std::string sent;  // everything sent on channel 0 meanwhile
    bool done() const { return outcome.reached(); }
};
// Lets the firmware run on by itself (its own main loop) while `keys` are
// typed, until the output ends with `until` (the application's prompt).
Conversation converse(sim::Board& board, const std::vector<Key>& keys, const std::string& until,
                      double max_seconds = 2.0);

// Reads the routine's C string result or a NUL-terminated string in RAM.
std::string c_string(sim::Board& board, uint32_t addr, size_t max = 4096);
// The n bytes at addr.
std::string bytes_at(sim::Board& board, uint32_t addr, size_t n);
// Places bytes (and a NUL when asked) in the RAM that the image does not
// use, at `addr`; returns addr.
uint32_t place(sim::Board& board, uint32_t addr, const std::string& bytes, bool nul = true);

// Unused RAM of the glowtrix image, above its stack, for arguments.
inline constexpr uint32_t kScratch = 0x20000800;

// The whole RAM, 6 KiB from 0x20000000.
std::vector<uint8_t> ram(sim::Board& board);
struct Range {
    uint32_t lo, hi;  // [lo, hi)
};
// The first byte that differs between two RAM snapshots outside `allowed`,
// as a message; empty when none.
std::string ram_changes_outside(const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& after,
                                const std::vector<Range>& allowed, const sim::Board& board);

// A console board and the addresses the line routines work on: the line
// buffer, its cursor and the stack region.
class LineBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        board = console_board();
        line = board->symbol("line_buffer");
        cursor = board->symbol("line_buffer_ptr");
        stack = {board->symbol("__stack_limit"), board->symbol("__initial_sp")};
    }
    std::unique_ptr<sim::Board> board;
    uint32_t line = 0, cursor = 0;
    Range stack{};
};

// Printable form of bytes for failure messages.
std::string show(const std::string& bytes);

// Deepest stack use recorded by call() in this process, per image.
struct StackRecord {
    std::string image;
    std::string routine;
    uint32_t bytes = 0;
    uint32_t stack_size = 0;
};
std::vector<StackRecord> deepest_stack_use();
// For whole runs rather than calls: paint the free stack below the current
// SP, and later record how deep the run went since (as `what`).
void paint_stack(sim::Board& board);
uint32_t record_stack_since_paint(sim::Board& board, const std::string& what);

}  // namespace test::console
