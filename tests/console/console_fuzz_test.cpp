// Random input for every input routine of the console library on the real
// image. Each round calls one routine with a random stream of keys on serial
// channel 0: NUL, 0xFF, ESC, CR, LF and backspace among digits, letters and
// any other byte, long lines, keys with framing or parity errors and bursts
// that overrun the receiver; scan_line follows on the line a reader left.
// Whatever comes in, a routine may write only its own buffers and state: the
// whole RAM is compared before and after (the stack below the caller
// excepted), no fault may occur, no bus error, and no register outside the
// channel it works on may be touched.
//
// Seeded and reproducible: GLOWTRIX_FUZZ_ITERATIONS rounds (a short run by
// default) from GLOWTRIX_FUZZ_SEED; a failure names the seed and round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_rig.h"
#include "support/firmware.h"
#include "support/fuzz_run.h"

namespace {

using namespace test::console;

constexpr uint32_t kLineSize = 255;
constexpr uint32_t kCount = kScratch;          // receive_line_echo's count
constexpr uint32_t kBuffer = kScratch + 0x10;  // __read's buffer
constexpr uint32_t kKeyword = kScratch + 0x200;
constexpr uint8_t kEsc = 0x1B, kCr = 0x0D, kLf = 0x0A;

class Fuzzer {
public:
    explicit Fuzzer(uint32_t seed) : rng_(seed) {}

    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

    // One byte of the kinds a console sees, control keys well represented.
    uint8_t byte(bool allow_terminators, const std::vector<uint8_t>& terminators) {
        for (;;) {
            uint8_t b;
            switch (below(10)) {
                case 0:
                    b = 0x00;
                    break;
                case 1:
                    b = 0xFF;
                    break;
                case 2:
                    b = kEsc;
                    break;
                case 3:
                    b = chance(50) ? kCr : kLf;
                    break;
                case 4:
                    b = 0x08;
                    break;
                case 5:
                case 6:
                    b = static_cast<uint8_t>("0123456789abcdefABCDEF"[below(22)]);
                    break;
                case 7:
                    b = static_cast<uint8_t>('A' + below(58));
                    break;  // letters and [\]^_`
                default:
                    b = static_cast<uint8_t>(below(256));
                    break;
            }
            bool terminator = false;
            for (uint8_t t : terminators) terminator = terminator || b == t;
            if (allow_terminators || !terminator) return b;
        }
    }

    // A random stream for a routine that ends on `terminators`, closed with
    // a clean `end` key (0: none).
    std::vector<Key> stream(const std::vector<uint8_t>& terminators, uint8_t end) {
        const bool long_line = chance(20);
        const unsigned length = long_line ? 240 + below(360) : below(24);
        // Long lines mostly keep their terminators for the end.
        const bool inner_ends = long_line ? chance(20) : chance(60);
        const unsigned error_rate = chance(50) ? 0 : 1 + below(10);
        std::vector<Key> keys;
        for (unsigned i = 0; i < length; ++i) {
            Key k{byte(inner_ends, terminators)};
            if (chance(error_rate)) k.framing_error = true;
            if (chance(error_rate)) k.parity_error = true;
            if (chance(error_rate)) k.burst = true;
            keys.push_back(k);
        }
        if (end != 0) keys.push_back(Key{end});
        return keys;
    }

    std::string bytes(unsigned n) {
        std::string s;
        for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>(byte(true, {})));
        return s;
    }

private:
    std::mt19937 rng_;
};

std::string show_keys(const std::vector<Key>& keys) {
    std::ostringstream s;
    for (const Key& k : keys) {
        if (k.burst) s << "[burst]";
        if (k.framing_error) s << "[FE]";
        if (k.parity_error) s << "[PE]";
        s << show(std::string(1, static_cast<char>(k.byte)));
    }
    return s.str();
}

// One call of one routine with its arguments and the memory it may change.
struct Round {
    std::string routine;
    std::vector<uint32_t> args;
    std::vector<Key> keys;
    std::vector<Range> own;  // what the routine may write, besides the stack
    unsigned channel = 0;    // the serial channel whose registers it may touch
    bool touches_registers = true;
};

class ConsoleFuzz : public LineBufferTest {
protected:

    Round pick(Fuzzer& f) {
        const Range line_state[] = {{line, line + kLineSize}, {cursor, cursor + 4}};
        Round r;
        switch (f.below(9)) {
            case 0:
                r.routine = "getch";
                r.keys = f.stream({}, 'k');
                break;
            case 1: {
                // Channel 0, a channel the chip lacks, or one beyond the table.
                static const unsigned channels[] = {0, 0, 2, 4, 7, 8, 200, 255};
                r.channel = channels[f.below(8)];
                r.routine = "Uart_Getch";
                r.args = {r.channel};
                r.keys = f.stream({}, 'k');
                r.touches_registers = r.channel == 0;
                break;
            }
            case 2: {
                static const unsigned channels[] = {0, 0, 1, 2, 3, 5, 8, 255};
                r.channel = channels[f.below(8)];
                r.routine = f.chance(80) || r.channel != 0 ? "Uart_HasData" : "Uart_DefaultHasData";
                r.args = {r.channel};
                r.keys = f.stream({}, 0);
                r.touches_registers = r.channel < 8 && r.channel != 2 && r.channel != 5;
                break;
            }
            case 3: {
                r.routine = "getkey";
                const unsigned a = f.below(256), b = f.below(256);
                r.args = {f.chance(80) ? std::min(a, b) : a, f.chance(80) ? std::max(a, b) : b};
                if (f.chance(20)) r.args[1] = 0xFF;
                r.keys = f.stream({}, kEsc);
                break;
            }
            case 4:
                r.routine = "Inputhex";
                r.args = {f.chance(80) ? f.below(11) : f.below(256)};
                r.keys = f.stream({kEsc}, kEsc);
                break;
            case 5:
                r.routine = "receive_line";
                r.keys = f.stream({kCr, kLf}, kCr);
                r.own.assign(std::begin(line_state), std::end(line_state));
                break;
            case 6:
                r.routine = "receive_line_echo";
                r.args = {f.chance(70) ? kCount : 0u};
                r.keys = f.stream({kCr, kEsc}, f.chance(50) ? kCr : kEsc);
                r.own.assign(std::begin(line_state), std::end(line_state));
                r.own.push_back({kCount, kCount + 4});
                break;
            case 7: {
                r.routine = "__read";
                const unsigned size = f.chance(80) ? f.below(40) : f.below(400);
                r.args = {f.chance(90) ? 0u : f.below(4), kBuffer, size};
                r.keys = f.stream({kCr}, kCr);
                r.own.push_back({kBuffer, kBuffer + size});
                break;
            }
            default: {
                // scan_line on the line the last reader left, on a buffer of
                // random bytes, or on a buffer full to its last byte without
                // a NUL; the keyword mostly shares a beginning with the line.
                const unsigned mode = f.below(4);
                std::string content;
                if (mode == 0) {
                    content = bytes_at(*board, line, kLineSize);
                } else {
                    content = f.bytes(kLineSize);
                    if (mode == 3)
                        std::replace(content.begin(), content.end(), '\0', 'x');
                    else if (f.chance(70))
                        content[f.below(kLineSize)] = '\0';
                    place(*board, line, content, false);
                }
                std::string keyword =
                    content.substr(0, f.chance(30) ? kLineSize : f.below(kLineSize + 1));
                if (f.chance(60)) keyword += f.bytes(f.below(4));
                if (f.chance(20)) keyword = f.bytes(f.below(8));
                keyword = keyword.substr(0, keyword.find('\0'));
                // What follows the buffer in RAM must never take part, even
                // where it would go on matching the keyword.
                if (f.chance(50)) {
                    const std::string after =
                        keyword.size() > kLineSize ? keyword.substr(kLineSize) : "";
                    place(*board, line + kLineSize, f.chance(50) ? after : f.bytes(17), false);
                }
                r.routine = "scan_line";
                r.args = {place(*board, kKeyword, keyword)};
                r.own.push_back({cursor, cursor + 4});
                r.touches_registers = false;
                break;
            }
        }
        return r;
    }

    // Runs one round; returns a description of the first fault found.
    std::string play(const Round& r) {
        board->bus().clear_log();
        const auto before = ram(*board);
        CallOptions opt;
        opt.max_seconds = 2.0;
        const CallResult res = call(*board, r.routine, r.args, r.keys, opt);
        std::vector<Range> allowed = r.own;
        allowed.push_back(stack);
        std::string fault = ram_changes_outside(before, ram(*board), allowed, *board);
        if (!res.returned && !res.waiting)
            fault += " neither returned nor waits for input: " + sim::describe(res.outcome);
        if (!board->engine().faults().empty()) fault += " CPU fault";
        if (!board->bus().errors().empty())
            fault += " bus error: " + test::bus_errors(board->bus());
        const uint32_t block = sim::MfsUart::base_of(r.channel);
        for (const sim::BusAccess& a : board->bus().log()) {
            if (!r.touches_registers || a.addr < block || a.addr >= block + 0x10) {
                fault += " stray register access: " + sim::format_access(a);
                break;
            }
        }
        if (res.returned) fault += check_result(r, res);
        if (res.waiting || !fault.empty()) {
            restart(*board);  // start over from a known board
        } else if (res.returned && round_ % 2 == 0) {
            // Every other round starts with a clean receiver; the others
            // inherit what the last one left (a waiting byte, error flags).
            settle_and_reopen();
        }
        return fault;
    }

    std::string check_result(const Round& r, const CallResult& res) {
        std::ostringstream bad;
        const uint32_t ptr = board->read32(cursor);
        if (r.routine == "getkey") {
            const uint32_t k = res.r0 & 0xFF;
            if (k != 0xFF && (k < r.args[0] || k > r.args[1]))
                bad << " key " << k << " out of range";
        } else if (r.routine == "receive_line" || r.routine == "receive_line_echo") {
            if (ptr < line || ptr > line + kLineSize - 1 || board->read8(ptr) != 0)
                bad << " line_buffer_ptr not at a NUL in the buffer";
            if (r.routine == "receive_line_echo") {
                if (res.r0 != line) bad << " returned something else than line_buffer";
                if (r.args[0] != 0 && board->read32(kCount) != ptr - line)
                    bad << " count differs from the cursor";
            }
        } else if (r.routine == "__read") {
            const int32_t n = static_cast<int32_t>(res.r0);
            const bool stream0 = r.args[0] == 0;
            const bool ok = stream0 ? (n == -2 || (n >= 0 && static_cast<uint32_t>(n) <= r.args[2]))
                                    : (n == (r.args[0] == 1 ? 0 : -1));
            if (!ok) bad << " __read returned " << n;
        } else if (r.routine == "scan_line") {
            if (res.r0 > 2) bad << " scan_line returned " << res.r0;
            if (ptr < line || ptr > line + kLineSize) bad << " cursor left the buffer";
        }
        return bad.str();
    }

    // Lets what is still on the line arrive, then opens the channel afresh
    // (which empties the receiver and clears its flags).
    void settle_and_reopen() {
        preload(*board, {});
        const CallResult r = call(*board, "Uart_Init", {0, 347});
        EXPECT_TRUE(r.returned);
    }

    unsigned round_ = 0;
};

TEST_F(ConsoleFuzz, InputRoutinesWriteOnlyTheirOwnState) {
    uint64_t rounds = 0, seed = 0;
    ASSERT_TRUE(test::env_number("GLOWTRIX_FUZZ_ITERATIONS", 400, &rounds));
    ASSERT_TRUE(test::env_number("GLOWTRIX_FUZZ_SEED", 0x6C0E5EED, &seed));
    ASSERT_LE(seed, 0xFFFFFFFFu) << "GLOWTRIX_FUZZ_SEED is a 32-bit number";
    Fuzzer f(static_cast<uint32_t>(seed));
    test::FuzzProgress progress("ConsoleFuzz", rounds, "rounds", seed, std::getenv("GLOWTRIX_FUZZ_ITERATIONS"));
    auto cycles = [&] { return std::to_string(board->cycles()) + " cycles"; };
    unsigned failures = 0;
    for (round_ = 0; round_ < rounds && failures < 5; ++round_) {
        progress.update(round_, cycles());
        const Round r = pick(f);
        const std::string fault = play(r);
        if (fault.empty()) continue;
        ++failures;
        std::ostringstream what;
        what << "seed 0x" << std::hex << seed << std::dec << " round " << round_ << ": "
             << r.routine << "(";
        for (size_t i = 0; i < r.args.size(); ++i) what << (i ? ", " : "") << r.args[i];
        what << ") with keys " << show_keys(r.keys) << "\n" << fault;
        ADD_FAILURE() << what.str();
    }
    progress.finish(round_, cycles());
}

}  // namespace
