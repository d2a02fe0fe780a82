/*
 * Drives firmware on a simulated board by setting CPU registers, running under a step function
 * that also feeds keys to channel 0, and reading back what was sent. call() runs one routine to a
 * planted self-loop and restores the registers, while converse() lets the program run on from
 * where it stands. The loop must be planted before call() or preload() is used; open_console and
 * console_app see to that. Measured stack depths meet in one table per process, keyed by image
 * name.
 */
#include "support/console_rig.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/firmware.h"
#include "support/serial_status.h"

namespace test::console {

namespace {

// A routine called by call() returns to a `b .` in the erased flash below
// the image: the CPU parks there while the transmitter finishes.
constexpr uint32_t kReturn = sim::Board::kCallReturn;
constexpr uint16_t kSelfLoop = 0xE7FE;
// Painted into the free stack before each call.
constexpr uint32_t kPaint = 0xC5A3F00D;

// The halfword goes in low byte first, FE then E7, as Thumb code is stored. The flush keeps the
// engine from running code it cached earlier for this address.
void plant_return_loop(sim::Board& board) {
    board.write_bytes(kReturn, {kSelfLoop & 0xFF, kSelfLoop >> 8});
    board.engine().flush_code_cache();
}

// The console image is the only one bound to the C library.
std::string image_name(const sim::Board& board) {
    return board.find_symbol("Syscalls_InitStdio") ? "console.elf" : "glowtrix.elf";
}

std::map<std::string, StackRecord>& stack_records() {
    static std::map<std::string, StackRecord> records;
    return records;
}

// Fills the free stack from its limit up to `sp` with the paint.
void paint_below(sim::Board& board, uint32_t sp) {
    const uint32_t limit = board.symbol("__stack_limit");
    // Without this, an SP below the limit would make the unsigned difference wrap to a huge size.
    if (sp <= limit) return;
    std::vector<uint8_t> paint(sp - limit);
    // Low byte first: 0D F0 A3 C5 reads back as the word 0xC5A3F00D that depth_below looks for.
    for (size_t i = 0; i < paint.size(); ++i)
        paint[i] = static_cast<uint8_t>(kPaint >> (8 * (i % 4)));
    board.write_bytes(limit, paint);
}

// Bytes below `sp` down to the lowest word no longer holding the paint.
uint32_t depth_below(sim::Board& board, uint32_t sp) {
    const uint32_t limit = board.symbol("__stack_limit");
    if (sp <= limit) return 0;
    const std::vector<uint8_t> words = board.read_bytes(limit, sp - limit);
    // Going up from the limit, the first word without paint is the deepest one written. With 0x100
    // bytes painted and the first change at offset 0xC0, the depth is 0x40, 64 bytes. Stack that
    // was reserved but never written does not count.
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        const uint32_t w =
            words[i] | words[i + 1] << 8 | words[i + 2] << 16 | uint32_t(words[i + 3]) << 24;
        if (w != kPaint) return sp - limit - static_cast<uint32_t>(i);
    }
    return 0;
}

// Keeps the largest depth per image. On a tie the earlier routine stays, and while every depth is
// 0 the routine name stays empty.
void note_stack(sim::Board& board, const std::string& what, uint32_t bytes) {
    StackRecord& rec = stack_records()[image_name(board)];
    if (rec.image.empty()) {
        rec.image = image_name(board);
        rec.stack_size = board.symbol("__initial_sp") - board.symbol("__stack_limit");
    }
    if (bytes > rec.bytes) {
        rec.bytes = bytes;
        rec.routine = what;
    }
}

// The SP that paint_stack painted below, per board.
std::map<const sim::Board*, uint32_t>& painted_sp() {
    static std::map<const sim::Board*, uint32_t> sps;
    return sps;
}

// Uart_Init itself goes through call(), so the return loop has to be planted first. The clearing
// comes last, so that a test starts without the traffic of the initialisation.
void open_console(sim::Board& board) {
    plant_return_loop(board);
    const CallResult r = call(board, "Uart_Init", {0, 347});
    EXPECT_TRUE(r.returned) << sim::describe(r.outcome);
    EXPECT_EQ(r.r0, 1u) << "Uart_Init(0, 347)";
    EXPECT_TRUE(board.bus().errors().empty()) << bus_errors(board.bus());
    board.uart(0).clear_sent();
    board.bus().clear_log();
    board.engine().clear_faults();
}

}  // namespace

sim::MfsUart& uart(sim::Board& board, unsigned channel) {
    return board.uart(channel);
}

std::unique_ptr<sim::Board> console_board(const std::string& image) {
    auto board = board_at_main({}, image);
    open_console(*board);
    return board;
}

std::unique_ptr<sim::Board> console_app(std::string* banner) {
    auto board = board_at_main({}, "console.elf");
    plant_return_loop(*board);
    paint_stack(*board);
    // open_console is not used here: the program does its own start, and a missing prompt is a
    // non-fatal failure, so the board is still returned. The stack must be painted before this
    // run, or its depth could not be measured.
    const Conversation c = converse(*board, {}, "> ");
    EXPECT_TRUE(c.done()) << "no prompt: " << sim::describe(c.outcome) << ", sent " << show(c.sent);
    if (banner) *banner = c.sent;
    return board;
}

void restart(sim::Board& board) {
    board.power_on();
    const sim::RunOutcome o = board.run_until_symbol("main", 0.1);
    EXPECT_TRUE(o.reached()) << sim::describe(o);
    // open_console expects an empty error list, so whatever was recorded on the way to main has to
    // go first.
    board.bus().clear_errors();
    open_console(board);
}

std::vector<Key> typed(const std::string& text) {
    std::vector<Key> keys;
    for (char c : text) keys.push_back(Key{static_cast<uint8_t>(c)});
    return keys;
}
Key framing(uint8_t byte) {
    return Key{byte, true, false, false};
}
Key parity(uint8_t byte) {
    return Key{byte, false, true, false};
}
Key burst(uint8_t byte) {
    return Key{byte, false, false, true};
}
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void preload(sim::Board& board, const std::vector<Key>& keys) {
    sim::Engine& cpu = board.engine();
    sim::MfsUart& u = board.uart(0);
    const uint32_t pc = cpu.reg(sim::Reg::PC);
    // The self-loop reads no data and changes no other register, so putting PC back is enough to
    // resume.
    cpu.set_reg(sim::Reg::PC, kReturn);  // park the CPU meanwhile
    // The burst flag plays no part here, since all keys go on the line at once.
    for (const Key& k : keys)
        u.receive(sim::MfsUart::RxFrame{k.byte, k.framing_error, k.parity_error});
    const sim::RunOutcome o = board.run_until([&] { return u.line_pending() == 0; }, 0.1);
    EXPECT_TRUE(o.reached()) << sim::describe(o);
    cpu.set_reg(sim::Reg::PC, pc);
}

CallResult call(sim::Board& board, const std::string& name, const std::vector<uint32_t>& args,
                const std::vector<Key>& keys, CallOptions options) {
    using sim::Reg;
    // The order matters when restoring: CONTROL comes before the stack pointers, so the stack
    // selection is back before SP is written, and PC comes last.
    static const Reg saved_regs[] = {
        Reg::R0,   Reg::R1,      Reg::R2,      Reg::R3,  Reg::R4,  Reg::R5,  Reg::R6,
        Reg::R7,   Reg::R8,      Reg::R9,      Reg::R10, Reg::R11, Reg::R12, Reg::LR,
        Reg::XPSR, Reg::CONTROL, Reg::PRIMASK, Reg::MSP, Reg::PSP, Reg::SP,  Reg::PC};
    if (args.size() > 4) throw std::invalid_argument("call: at most four arguments");
    sim::Engine& cpu = board.engine();
    sim::MfsUart& u = board.uart(0);
    std::vector<uint32_t> saved;
    for (Reg r : saved_regs) saved.push_back(cpu.reg(r));

    // AAPCS wants SP on an 8-byte boundary at a call: 0x2000070C becomes 0x20000708. Painting and
    // measuring both use the rounded value.
    const uint32_t sp = cpu.reg(Reg::SP) & ~7u;
    paint_below(board, sp);

    for (size_t i = 0; i < args.size(); ++i) cpu.set_reg(static_cast<Reg>(i), args[i]);
    cpu.set_reg(Reg::SP, sp);
    // Bit 0 of the return address selects Thumb state for the branch back. PC is set and compared
    // without that bit.
    cpu.set_reg(Reg::LR, kReturn | 1u);
    cpu.set_reg(Reg::PC, board.symbol(name) & ~1u);

    u.clear_sent();
    // The log is not cleared, so the RDR reads of this call are counted from here on.
    const size_t log_start = board.bus().log().size();
    CallResult res;
    size_t next = 0;
    bool idle = false;
    double idle_since = 0;
    auto receiver_empty = [&] {
        return u.line_pending() == 0 && (u.status() & test::ssr::kRdrf) == 0;
    };
    auto push = [&](const Key& k) {
        u.receive(sim::MfsUart::RxFrame{k.byte, k.framing_error, k.parity_error});
    };
    const std::function<bool()> step = [&] {
        // Checked before typing, so once the routine is back the remaining keys stay untyped and
        // keys_fed shows how many went in. The run goes on until the transmitter is idle, so that
        // `sent` has the last byte.
        if (cpu.reg(Reg::PC) == kReturn) {
            res.returned = true;
            return !u.transmitter_busy();
        }
        // Type the next key once the previous one has been taken.
        if (next < keys.size() && receiver_empty()) {
            // For keys a, b (burst) and c, a and b are pushed together, and c waits until the
            // receiver is empty again.
            push(keys[next++]);
            while (next < keys.size() && keys[next].burst) push(keys[next++]);
        }
        // Nothing left to type, nothing to read and nothing being sent.
        if (next == keys.size() && receiver_empty() && !u.transmitter_busy()) {
            // The first idle moment starts the clock and any activity stops it. With the default
            // 0.005 s, a routine idle since 0.012 s counts as waiting at 0.017 s. One that
            // computes longer than that without sending needs a larger idle_seconds.
            if (!idle) {
                idle = true;
                idle_since = board.seconds();
            } else if (board.seconds() - idle_since >= options.idle_seconds) {
                res.waiting = true;
                return true;
            }
        } else {
            idle = false;
        }
        return false;
    };
    res.outcome = board.run_until(step, options.max_seconds);
    // `returned` may already be set while the last bytes are still going out. If the run then ends
    // in another way, the outcome counts and both flags are dropped.
    if (res.outcome.what != sim::Outcome::Reached) res.returned = res.waiting = false;
    // Must be read before the registers are restored below, which overwrites R0.
    res.r0 = cpu.reg(Reg::R0);
    res.keys_fed = next;
    res.sent = u.sent_text();
    const auto& log = board.bus().log();
    const uint32_t rdr = sim::MfsUart::base_of(0) + 8;
    for (size_t i = log_start; i < log.size(); ++i)
        if (!log[i].write && log[i].addr == rdr) ++res.rdr_reads;

    res.stack_bytes = depth_below(board, sp);
    note_stack(board, name, res.stack_bytes);

    for (size_t i = 0; i < saved.size(); ++i) cpu.set_reg(saved_regs[i], saved[i]);
    return res;
}

Conversation converse(sim::Board& board, const std::vector<Key>& keys, const std::string& until,
                      double max_seconds) {
    sim::MfsUart& u = board.uart(0);
    u.clear_sent();
    size_t next = 0;
    auto receiver_empty = [&] {
        return u.line_pending() == 0 && (u.status() & test::ssr::kRdrf) == 0;
    };
    auto push = [&](const Key& k) {
        u.receive(sim::MfsUart::RxFrame{k.byte, k.framing_error, k.parity_error});
    };
    const std::function<bool()> step = [&] {
        if (next < keys.size() && receiver_empty()) {
            push(keys[next++]);
            while (next < keys.size() && keys[next].burst) push(keys[next++]);
        }
        // Without this, a prompt sent before the last key was taken would end the run too early.
        if (next < keys.size() || !receiver_empty() || u.transmitter_busy()) return false;
        const std::string text = u.sent_text();
        // The size test keeps the offset from wrapping when little was sent. For "ok\r\n> " and ">
        // ", the comparison starts at 6 - 2 = 4. An empty `until` matches as soon as everything is
        // idle.
        return text.size() >= until.size() &&
               text.compare(text.size() - until.size(), until.size(), until) == 0;
    };
    Conversation c;
    c.outcome = board.run_until(step, max_seconds);
    c.sent = u.sent_text();
    return c;
}

std::string c_string(sim::Board& board, uint32_t addr, size_t max) {
    std::string s;
    // A string with no NUL in its first `max` bytes is cut there without any sign of it.
    for (size_t i = 0; i < max; ++i) {
        const uint8_t c = board.read8(addr + static_cast<uint32_t>(i));
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

std::string bytes_at(sim::Board& board, uint32_t addr, size_t n) {
    const auto b = board.read_bytes(addr, n);
    return std::string(b.begin(), b.end());
}

uint32_t place(sim::Board& board, uint32_t addr, const std::string& bytes, bool nul) {
    std::vector<uint8_t> v(bytes.begin(), bytes.end());
    if (nul) v.push_back(0);
    board.write_bytes(addr, v);
    return addr;
}

std::vector<uint8_t> ram(sim::Board& board) {
    return board.read_bytes(sim::Board::kRamBase, sim::Board::kRamSize);
}

std::string ram_changes_outside(const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& after,
                                const std::vector<Range>& allowed, const sim::Board& board) {
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        const uint32_t addr = sim::Board::kRamBase + static_cast<uint32_t>(i);
        bool ok = false;
        for (const Range& r : allowed) ok = ok || (addr >= r.lo && addr < r.hi);
        if (ok) continue;
        char b[128];
        // A long symbol description is cut to fit the buffer.
        std::snprintf(b, sizeof b, "RAM byte 0x%08X (%s) changed from 0x%02X to 0x%02X", addr,
                      board.image().describe(addr).c_str(), before[i], after[i]);
        return b;
    }
    return {};
}

std::string show(const std::string& bytes) {
    std::ostringstream s;
    // Taken as unsigned, so that a byte such as 0x80 prints as \x80 and not sign-extended.
    // Backslashes are doubled to keep them apart from these escapes.
    for (unsigned char c : bytes) {
        if (c == '\r')
            s << "\\r";
        else if (c == '\n')
            s << "\\n";
        else if (c == '\\')
            s << "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            s << c;
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s << b;
        }
    }
    return s.str();
}

void paint_stack(sim::Board& board) {
    const uint32_t sp = board.engine().reg(sim::Reg::SP);
    paint_below(board, sp);
    painted_sp()[&board] = sp;
}

uint32_t record_stack_since_paint(sim::Board& board, const std::string& what) {
    // at() throws if paint_stack was not called for this board. The paint is not renewed here, so
    // a second record still covers the whole run since painting. A call() in between repaints
    // below its own SP and wipes the earlier traces there.
    const uint32_t bytes = depth_below(board, painted_sp().at(&board));
    note_stack(board, what, bytes);
    return bytes;
}

std::vector<StackRecord> deepest_stack_use() {
    std::vector<StackRecord> out;
    for (auto& [image, rec] : stack_records()) out.push_back(rec);
    return out;
}

}  // namespace test::console
