// Waiting loops built from parts and run skipped and stepped: every branch
// condition, steps of 1, 2 and 4 up and down across zero, the unsigned wrap
// and the signed boundary, stores of counters and constants of every width,
// two values moving against each other, flags left from before the turn,
// a loop that moves SP and one that faults on an unaligned access. Then the
// cases where a kept plan would be wrong: a delay called again with another
// limit, and an interrupt that changes the limit in the middle of a skip.
// After every slice both boards must agree on everything (registers, flags,
// cycles, RAM, the bus log); the skip itself must happen where the loop is
// one it models.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/thumb_asm.h"
#include "support/board_compare.h"
#include "support/firmware.h"

namespace {

using sim::Board;
using sim::Reg;
using test::ThumbAsm;

constexpr uint32_t kCode = 0x10000;  // erased flash, clear of the image
constexpr uint32_t kTable = 0x15000;  // a vector table of the tests' own
constexpr uint32_t kData = Board::kRamBase + 0x800;  // clear of the stack and the image's statics
constexpr double kCaseSeconds = 0.004;

enum Cond : unsigned { EQ, NE, CS, CC, MI, PL, VS, VC, HI, LS, GE, LT, GT, LE };
const char* const kCondNames[] = {"EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC", "HI", "LS", "GE", "LT", "GT", "LE"};

// What sets the flags the loop's branch reads.
enum class Flags {
    Cmp,        // CMP r0, r1
    Step,       // the ADDS or SUBS that moves the counter
    TwoMovers,  // CMP r0, r2, with r2 moving the other way
    Movs,       // MOVS r3, r0: N and Z of this turn, C and V from before the loop
    Shift,      // LSLS r3, r0, #1: N, Z and C of this turn, V from before the loop
};

enum class Extra {
    None,
    MovesSp,    // pushes the counter below SP and pops it again
    WritesSp,   // MOV SP, r6 every turn
    Unaligned,  // LDRH at data + counter: odd on every other turn
};

struct Part {
    unsigned cond;
    int step;         // added to r0 every turn
    uint32_t start;   // r0 on entry
    uint32_t limit;   // r1
    bool exit_at_top;  // while (cond) {...} instead of do {...} while (cond)
    unsigned stores;  // 0 none, 1 the counter's word, 2 its halfword and byte, 3 constants
    Flags flags;
    Extra extra;
    bool v_before;    // V on entry
};

std::string name_of(const Part& p, size_t i) {
    static const char* const flags[] = {"cmp", "step", "twomovers", "movs", "shift"};
    static const char* const extras[] = {"", "_MovesSp", "_WritesSp", "_Unaligned"};
    char b[112];
    std::snprintf(b, sizeof b, "%zu_B%s_%s_%s%d_from%08X_to%08X%s_stores%u%s%s", i, kCondNames[p.cond],
                  flags[static_cast<int>(p.flags)], p.step < 0 ? "down" : "up", p.step < 0 ? -p.step : p.step,
                  p.start, p.limit, p.exit_at_top ? "_top" : "", p.stores, extras[static_cast<int>(p.extra)],
                  p.v_before ? "_V" : "");
    return b;
}

void PrintTo(const Part& p, std::ostream* os) { *os << name_of(p, 0); }

// r0 counter, r1 limit, r2 second mover, r3 scratch, r4 data, r5 data for
// the unaligned load, r6 SP's value.
std::vector<uint8_t> assemble(const Part& p) {
    ThumbAsm a(kCode);
    auto compare = [&] {
        switch (p.flags) {
            case Flags::Cmp: a.cmp_r(0, 1); break;
            case Flags::Step: break;
            case Flags::TwoMovers: a.cmp_r(0, 2); break;
            case Flags::Movs: a.movs_r(3, 0); break;
            case Flags::Shift: a.lsls(3, 0, 1); break;
        }
    };
    auto body = [&] {
        switch (p.stores) {
            case 1: a.str(0, 4, 0); break;
            case 2:
                a.strh(0, 4, 4);
                a.strb(0, 4, 6);
                break;
            case 3:
                a.movs(3, 0xA5);
                a.strb(3, 4, 7);
                a.strh(3, 4, 12);
                a.str(1, 4, 8);
                break;
            default: break;
        }
        if (p.extra == Extra::Unaligned) a.ldrh_r(3, 5, 0);
        const unsigned n = static_cast<unsigned>(p.step < 0 ? -p.step : p.step);
        if (p.step < 0) {
            a.subs(0, n);
        } else {
            a.adds(0, n);
        }
        if (p.flags == Flags::TwoMovers) {
            if (p.step < 0) {
                a.adds(2, 1);
            } else {
                a.subs(2, 1);
            }
        }
        if (p.extra == Extra::MovesSp) {
            a.sub_sp(8);
            a.str_sp(0, 4);
            a.ldr_sp(3, 4);
            a.add_sp(8);
        }
        if (p.extra == Extra::WritesSp) a.mov_hi(13, 6);
    };
    a.label("loop");
    if (p.exit_at_top) {
        compare();
        a.b(p.cond ^ 1, "done");
        body();
        a.b("loop");
    } else {
        body();
        compare();
        a.b(p.cond, "loop");
    }
    a.label("done");
    a.bx_lr();
    return a.bytes();
}

std::unique_ptr<Board> board_at_main(bool skip) {
    sim::BoardOptions opt;
    opt.engine = sim::EngineKind::Core;
    opt.loop_skip = skip;
    auto b = std::make_unique<Board>(opt);
    std::string error;
    EXPECT_TRUE(b->load(test::image_path("loop_shapes.elf"), &error)) << error;
    EXPECT_TRUE(b->run_until_symbol("main", 0.1).reached());
    return b;
}

class Boards {
public:
    Boards() : skip(board_at_main(true)), step(board_at_main(false)) {}

    void place(uint32_t addr, const std::vector<uint8_t>& bytes) {
        for (Board* b : both()) {
            ASSERT_TRUE(b->engine().write_memory(addr, bytes.data(), bytes.size()));
            b->engine().flush_code_cache();
        }
    }
    // Both boards about to call `entry` with r0-r7 as given.
    void call(uint32_t entry, const std::vector<uint32_t>& regs, uint32_t flags = 0) {
        for (Board* b : both()) {
            for (size_t i = 0; i < regs.size(); ++i) b->engine().set_reg(static_cast<Reg>(i), regs[i]);
            b->engine().set_reg(Reg::XPSR, (b->engine().reg(Reg::XPSR) & 0x0FFFFFFFu) | flags);
            b->engine().set_reg(Reg::LR, Board::kCallReturn | 1);
            b->engine().set_reg(Reg::PC, entry);
            b->bus().clear_log();
        }
        before_ = skip->engine().skipped_turns();
        start_cycles_ = step->cycles();
    }
    // Runs both in slices, compared after each, until they return or
    // `seconds` have passed.
    void run(double seconds) { test::run_both(*skip, *step, step->seconds() + seconds, "skipped", "stepped", Board::kCallReturn); }
    bool returned() { return step->engine().reg(Reg::PC) == Board::kCallReturn; }
    uint64_t skipped() const { return skip->engine().skipped_turns() - before_; }
    uint64_t cycles() const { return step->cycles() - start_cycles_; }
    std::vector<Board*> both() { return {skip.get(), step.get()}; }

    std::unique_ptr<Board> skip, step;

private:
    uint64_t before_ = 0, start_cycles_ = 0;
};

class GeneratedLoops : public ::testing::TestWithParam<Part> {};

TEST_P(GeneratedLoops, SkippedEqualsStepped) {
    const Part& p = GetParam();
    Boards b;
    b.place(kCode, assemble(p));
    const uint32_t sp = b.step->engine().reg(Reg::SP);
    const uint32_t mover = p.step < 0 ? p.limit - 2000 : p.limit + 2000;
    b.call(kCode, {p.start, p.limit, mover, 0, kData, kData, sp, 0}, p.v_before ? 0x10000000u : 0);
    b.run(kCaseSeconds);
    if (HasFatalFailure()) return;
    // The loops the skipper models: one counter moving by one against a
    // constant, with its flags from this turn, storing whole words (a
    // narrower store of a counter wraps, which is not a step). Those that
    // run on for more than a few turns must have been skipped.
    const bool modelled = (p.step == 1 || p.step == -1) && p.extra == Extra::None && p.stores != 2 &&
                          (p.flags == Flags::Cmp || (p.flags == Flags::Step && !p.exit_at_top));
    if (modelled && b.cycles() > 2000) {
        EXPECT_GT(b.skipped(), 0u) << "ran " << b.cycles() << " cycles without a skip";
    }
    if (p.extra == Extra::Unaligned) {
        EXPECT_FALSE(b.returned()) << "the unaligned load did not fault";
    }
}

std::vector<Part> generated() {
    struct Span {
        uint32_t start, limit;
    };
    // Counting up, then down: plain, across the unsigned wrap, across the
    // signed boundary.
    const Span up[] = {{0, 3000}, {0xFFFFF000u, 0x800}, {0x7FFFF800u, 0x80000800u}};
    const Span down[] = {{3000, 0}, {0x800, 0xFFFFF000u}, {0x80000800u, 0x7FFFF800u}};
    std::vector<Part> parts;
    unsigned n = 0;
    for (Flags f : {Flags::Cmp, Flags::Step})
        for (unsigned cond = EQ; cond <= LE; ++cond)
            for (int step : {1, 2, 4, -1, -2, -4})
                for (const Span& s : step < 0 ? down : up)
                    for (bool top : {false, true}) parts.push_back({cond, step, s.start, s.limit, top, n++ % 4, f, Extra::None, false});
    // Two values moving towards each other, compared with each other.
    for (unsigned cond : {NE, HI, LS, GE, LT, CC})
        for (int step : {1, -1}) parts.push_back({cond, step, 0, 0, false, 0, Flags::TwoMovers, Extra::None, false});
    // Flags of this turn from a move or a shift of the counter, the others
    // (V, and C after the move) from before the loop.
    for (Flags f : {Flags::Movs, Flags::Shift})
        for (unsigned cond : {GE, LT, GT, LE, VS, VC, CS, CC, PL})
            for (bool v : {false, true}) parts.push_back({cond, 1, 0x3FFFF000u, 0, false, 0, f, Extra::None, v});
    for (Extra e : {Extra::MovesSp, Extra::WritesSp})
        for (int step : {1, -1})
            parts.push_back({NE, step, step < 0 ? 3000u : 0u, step < 0 ? 0u : 3000u, false, 1, Flags::Cmp, e, false});
    // Faults on the second turn (the first odd address), or on the first.
    parts.push_back({NE, 1, 0, 3000, false, 0, Flags::Cmp, Extra::Unaligned, false});
    parts.push_back({NE, 2, 1, 3001, false, 0, Flags::Cmp, Extra::Unaligned, false});
    return parts;
}

INSTANTIATE_TEST_SUITE_P(Parts, GeneratedLoops, ::testing::ValuesIn(generated()),
                         [](const ::testing::TestParamInfo<Part>& i) { return name_of(i.param, i.index); });

// A delay whose limit is its argument, called twice with different limits:
// the second call must see its own limit, not the plan of the first. The
// limit comes in a register, or in RAM, or in a register the loop moves to
// itself every turn (not a constant of the plan then: the plan is kept, and
// what it worked out for the first limit must not serve the second).
enum class Limit { InRegister, InRam, MovedToItself };
struct TwoCalls {
    uint32_t first, second;
    Limit limit;
};

class DelayCalledTwice : public ::testing::TestWithParam<TwoCalls> {};

TEST_P(DelayCalledTwice, EachCallCountsToItsOwnLimit) {
    const TwoCalls& t = GetParam();
    ThumbAsm a(kCode);
    a.push_lr();
    for (uint32_t limit : {t.first, t.second}) {
        a.movs(0, 0);
        a.ldr_lit(1, limit);
        if (t.limit == Limit::InRam) a.str(1, 4, 8);
        a.bl("delay");
        a.str(0, 4, limit == t.first ? 0 : 4);
    }
    a.pop_pc();
    a.label("delay");
    a.adds(0, 1);
    if (t.limit == Limit::InRam) {
        a.ldr(3, 4, 8);
        a.cmp_r(0, 3);
    } else {
        if (t.limit == Limit::MovedToItself) a.mov_hi(1, 1);
        a.cmp_r(0, 1);
    }
    a.b(NE, "delay");
    a.bx_lr();

    Boards b;
    b.place(kCode, a.bytes());
    b.call(kCode, {0, 0, 0, 0, kData});
    b.run(1.0);
    ASSERT_TRUE(b.returned());
    for (Board* x : b.both()) {
        EXPECT_EQ(x->read32(kData), t.first);
        EXPECT_EQ(x->read32(kData + 4), t.second);
    }
    EXPECT_GT(b.skipped(), (t.first + t.second) / 2);
}

INSTANTIATE_TEST_SUITE_P(Limits, DelayCalledTwice,
                         ::testing::Values(TwoCalls{3000, 9000, Limit::InRegister},
                                           TwoCalls{9000, 3000, Limit::InRegister}, TwoCalls{3000, 9000, Limit::InRam},
                                           TwoCalls{9000, 3000, Limit::InRam},
                                           TwoCalls{3000, 9000, Limit::MovedToItself},
                                           TwoCalls{9000, 3000, Limit::MovedToItself}));

// SysTick interrupts a long count again and again; the skips before each
// must stop at the interrupt's cycle. The handler leaves the loop alone, or
// raises its limit: in the stacked r1 (so the register differs after the
// return) or in RAM.
enum class Handler { LeavesIt, RaisesStackedR1, RaisesLimitInRam };

class InterruptedSkip : public ::testing::TestWithParam<Handler> {};

TEST_P(InterruptedSkip, StopsAtTheInterruptAndSeesWhatItChanged) {
    const Handler h = GetParam();
    const bool in_ram = h == Handler::RaisesLimitInRam;
    constexpr uint32_t kLimit = 120000;
    ThumbAsm a(kCode);
    a.ldr_lit(5, 0xE000ED08);  // VTOR
    a.ldr_lit(6, kTable);
    a.str(6, 5, 0);
    a.ldr_lit(5, 0xE000E010);  // SysTick CSR, RVR at +4, CVR at +8
    a.ldr_lit(6, 20011);
    a.str(6, 5, 4);
    a.str(6, 5, 8);
    a.movs(6, 7);  // enable, interrupt, core clock
    a.str(6, 5, 0);
    a.movs(0, 0);
    a.ldr_lit(1, kLimit);
    a.str(1, 4, 8);
    a.label("loop");
    a.adds(0, 1);
    if (in_ram) {
        a.ldr(3, 4, 8);
        a.cmp_r(0, 3);
    } else {
        a.cmp_r(0, 1);
    }
    a.b(NE, "loop");
    a.movs(6, 0);
    a.str(6, 5, 0);  // SysTick off
    a.bx_lr();
    a.label("handler");
    a.ldr(3, 4, 12);  // count the interrupts
    a.adds(3, 1);
    a.str(3, 4, 12);
    if (h == Handler::RaisesStackedR1) {
        a.ldr_sp(2, 4);  // r1 in the exception frame
        a.adds(2, 7);
        a.str_sp(2, 4);
    } else if (in_ram) {
        a.ldr(3, 4, 8);
        a.adds(3, 7);
        a.str(3, 4, 8);
    }
    a.bx_lr();

    Boards b;
    b.place(kCode, a.bytes());
    // The image's vector table with SysTick's entry pointing at the handler.
    std::vector<uint8_t> table = b.step->read_bytes(Board::kImageBase, 48 * 4);
    const uint32_t entry = a.address("handler") | 1;
    for (int k = 0; k < 4; ++k) table[15 * 4 + k] = static_cast<uint8_t>(entry >> (8 * k));
    b.place(kTable, table);
    for (Board* x : b.both()) x->write32(kData + 12, 0);
    b.call(kCode, {0, 0, 0, 0, kData});
    b.run(1.0);
    ASSERT_TRUE(b.returned());
    const uint32_t interrupts = b.step->read32(kData + 12);
    EXPECT_GE(interrupts, 10u);
    const uint32_t end = b.step->engine().reg(Reg::R0);
    if (h == Handler::LeavesIt) {
        EXPECT_EQ(end, kLimit);
    } else {
        EXPECT_GT(end, kLimit) << "the raised limit was not seen";
    }
    EXPECT_GT(b.skipped(), kLimit / 2);
}

std::string handler_name(const ::testing::TestParamInfo<Handler>& i) {
    static const char* const names[] = {"LeavesIt", "RaisesStackedR1", "RaisesLimitInRam"};
    return names[static_cast<int>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Handlers, InterruptedSkip,
                         ::testing::Values(Handler::LeavesIt, Handler::RaisesStackedR1, Handler::RaisesLimitInRam),
                         handler_name);

}  // namespace

namespace {

// A skip's last turn leaves the flags of that turn behind. They matter when
// a run stops right after it, on a turn where the compare's operands are
// equal or the step wraps: fresh boards stopped at every cycle around turn
// `turn` of each loop.
struct Sweep {
    Part part;
    uint32_t turn;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << name_of(s.part, 0) << " turn " << s.turn; }

class StopAroundATurn : public ::testing::TestWithParam<Sweep> {};

TEST_P(StopAroundATurn, EveryStopCycleIsTheSame) {
    const Sweep& s = GetParam();
    const std::vector<uint8_t> code = assemble(s.part);
    auto start = [&](Boards& b) {
        b.place(kCode, code);
        b.call(kCode, {s.part.start, s.part.limit, 0, 0, kData, kData, 0, 0});
    };
    // The turn's length, from the stepping board.
    uint64_t turn_cycles = 0, entry = 0;
    {
        Boards b;
        start(b);
        entry = b.step->cycles();
        ASSERT_TRUE(b.step->run_until_pc(kCode, 0.01).reached());
        const uint64_t first = b.step->cycles();
        ASSERT_TRUE(b.step->run_until_pc(kCode, 0.01).reached());
        turn_cycles = b.step->cycles() - first;
    }
    const uint64_t from = (s.turn - 1) * turn_cycles, to = (s.turn + 1) * turn_cycles + 2;
    uint64_t skipped = 0;
    for (uint64_t t = from; t <= to; ++t) {
        Boards b;
        start(b);
        ASSERT_EQ(b.step->cycles(), entry);
        for (Board* x : b.both()) x->run_for(x->timebase().seconds_at(entry + t) - x->seconds());
        ASSERT_TRUE(test::same_state(*b.skip, *b.step, "skipped", "stepped")) << "stopped " << t << " cycles in";
        ASSERT_GT(b.step->cycles(), entry + t / 2);
        skipped = std::max(skipped, b.skipped());
    }
    EXPECT_GT(skipped, s.turn / 2) << "the stops did not end skips";
}

INSTANTIATE_TEST_SUITE_P(
    Turns, StopAroundATurn,
    ::testing::Values(
        // Counting down while r0 >= 100: turn 100 compares 100 with 100.
        Sweep{{CS, -1, 200, 100, false, 0, Flags::Cmp, Extra::None, false}, 100},
        // Counting up while r0 <= 100: turn 100 compares equal.
        Sweep{{LS, 1, 0, 100, false, 0, Flags::Cmp, Extra::None, false}, 100},
        Sweep{{GE, -1, 200, 100, false, 0, Flags::Cmp, Extra::None, false}, 100},
        // ADDS r0, #1 while no overflow: turn 16 wraps to zero.
        Sweep{{VC, 1, 0xFFFFFFF0u, 0, false, 0, Flags::Step, Extra::None, false}, 16},
        // SUBS r0, #1 while no overflow: turn 16 goes below zero.
        Sweep{{VC, -1, 16, 0, false, 0, Flags::Step, Extra::None, false}, 17},
        // CMP with the signed boundary between the operands.
        Sweep{{GT, 1, 0x7FFFFFF0u, 0x80000010u, false, 0, Flags::Cmp, Extra::None, false}, 16}));

}  // namespace
