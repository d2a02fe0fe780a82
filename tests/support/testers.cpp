/*
 * Drives a board and judges what its serial channels and LEDs did meanwhile. UartTester keeps a
 * cursor into the channel's list of sent frames; each wait starts at the cursor and moves it past
 * what it consumed, so successive waits follow the stream in order. duty_holds instead notes the
 * lengths of the histories before a run and looks at what was added. Failure messages pass serial
 * bytes through printable.
 */
#include "support/testers.h"

#include <cstdio>

namespace test {

std::string printable(const std::string& bytes) {
    std::string s;
    // The unsigned type keeps bytes from 0x80 up positive, so 0xE9 prints as \xE9.
    for (unsigned char c : bytes) {
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
        }
    }
    return s;
}

void park_cpu(sim::Board& board) {
    constexpr uint32_t kPark = 0x00000F00;
    // The halfword 0xE7FE, low byte first.
    board.write_bytes(kPark, {0xFE, 0xE7});  // b .
    board.engine().flush_code_cache();
    board.engine().set_reg(sim::Reg::PC, kPark);
}

// The cursor starts behind the frames already sent, so earlier output cannot satisfy a wait.
UartTester::UartTester(sim::Board& board, unsigned channel)
    : board_(board), uart_(board.uart(channel)), cursor_(uart_.sent().size()) {}

std::string UartTester::unread() const {
    std::string s;
    for (size_t i = cursor_; i < uart_.sent().size(); ++i) s.push_back(static_cast<char>(uart_.sent()[i].data));
    return s;
}

::testing::AssertionResult UartTester::wait_for_line(const std::string& line, double max_seconds) {
    // Lines are checked as they complete, so each is looked at once.
    size_t line_start = cursor_;
    bool found = false;
    // Moves cursor_ only past complete lines; a partial one is scanned again at the next call.
    // With "a\\r\\nok\\r\\nxy" sent and "ok" wanted, the LF at index 2 ends "a" and moves both
    // positions to 3. The LF at 6 then completes the match: match_start_ comes from frame 3, the
    // cursor becomes 7 and "xy" stays unread.
    auto scan = [&] {
        const auto& sent = uart_.sent();
        for (size_t i = cursor_; i < sent.size(); ++i) {
            if (sent[i].data != '\n') continue;
            std::string text;
            for (size_t k = line_start; k < i; ++k) text.push_back(static_cast<char>(sent[k].data));
            if (!text.empty() && text.back() == '\r') text.pop_back();
            cursor_ = i + 1;
            if (text == line) {
                match_start_ = sent[line_start].start;
                found = true;
                return true;
            }
            line_start = cursor_;
        }
        return false;
    };
    const sim::RunOutcome o = board_.run_until(scan, max_seconds, 1e-3);
    if (found) return ::testing::AssertionSuccess();
    // Complete lines that did not match are consumed by now, so the unread text is just the
    // unfinished last line.
    return ::testing::AssertionFailure() << "no line \"" << printable(line) << "\" within " << max_seconds
                                         << " s (" << sim::describe(o) << "); unread: \"" << printable(unread())
                                         << "\"";
}

::testing::AssertionResult UartTester::wait_for_bytes(const std::string& bytes, double max_seconds) {
    // Fixed before the run: with the cursor at 10 and three bytes wanted, the wait ends at 13
    // frames in all.
    const size_t from = cursor_;
    auto enough = [&] { return uart_.sent().size() >= from + bytes.size(); };
    const sim::RunOutcome o = board_.run_until(enough, max_seconds, 1e-3);
    if (!enough())
        return ::testing::AssertionFailure() << "only \"" << printable(unread()) << "\" sent within " << max_seconds
                                             << " s, waiting for \"" << printable(bytes) << "\" ("
                                             << sim::describe(o) << ")";
    std::string got;
    for (size_t i = from; i < from + bytes.size(); ++i) got.push_back(static_cast<char>(uart_.sent()[i].data));
    match_start_ = uart_.sent()[from].start;
    // The bytes are consumed even when they differ, so the next wait begins after them.
    cursor_ = from + bytes.size();
    if (got == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sent \"" << printable(got) << "\", want \"" << printable(bytes) << "\"";
}

::testing::AssertionResult duty_holds(sim::Board& board, unsigned channel, uint16_t duty, double seconds) {
    sim::BaseTimers& t = board.base_timers();
    const sim::Led& led = board.led(channel);
    if (t.duty(channel) != duty)
        return ::testing::AssertionFailure() << "LED " << channel << " duty is " << t.duty(channel) << ", want "
                                             << duty;
    // Entries before these counts belong to the time before the window and are not judged.
    const size_t writes = t.duty_writes(channel).size();
    const size_t changes = led.history().size();
    const sim::Led::State before = led.state();
    const sim::RunOutcome o = board.run_for(seconds);
    // A run that stops for another reason has not covered the whole window, so it fails.
    if (o.what != sim::Outcome::TimeUp) return ::testing::AssertionFailure() << sim::describe(o);
    const auto& w = t.duty_writes(channel);
    // Writing the same duty again is accepted; one different value fails even if it was put back
    // later.
    for (size_t i = writes; i < w.size(); ++i)
        if (w[i].duty != duty)
            return ::testing::AssertionFailure()
                   << "LED " << channel << " duty written " << w[i].duty << " at " << board.timebase().seconds_at(w[i].cycle)
                   << " s, within the window of " << seconds << " s where it should stay " << duty;
    // The history length catches an LED that changed and returned to its first state, which
    // comparing the two states would miss.
    if (led.history().size() != changes || led.state() != before)
        return ::testing::AssertionFailure() << "LED " << channel << " changed state within the window ("
                                             << sim::pin_drive_name(before.drive) << " -> "
                                             << sim::pin_drive_name(led.state().drive) << ", brightness "
                                             << before.brightness << " -> " << led.state().brightness << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace test
