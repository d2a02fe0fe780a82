#include "core/loop_skip.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "engine/armv6m.h"

namespace sim::core {

namespace loop_detail {

bool is_cond_branch(const Insn& d) {
    return d.op == OP_BCOND;
}

bool allowed(const Insn& d) {
    switch (d.op) {
        case OP_MOVS_I: case OP_MOVS_R: case OP_ADDS_I: case OP_SUBS_I: case OP_ADDS_R: case OP_SUBS_R:
        case OP_CMP_I: case OP_CMP_R: case OP_CMN: case OP_TST: case OP_AND: case OP_ORR: case OP_EOR:
        case OP_BIC: case OP_MVN: case OP_LSL_I: case OP_LSR_I: case OP_ASR_I: case OP_UXTB: case OP_UXTH:
        case OP_SXTB: case OP_SXTH: case OP_MUL: case OP_LDR_I: case OP_LDRB_I: case OP_LDRH_I:
        case OP_LDR_SP: case OP_LDR_R: case OP_LDRB_R: case OP_LDRH_R: case OP_STR_I: case OP_STRB_I:
        case OP_STRH_I: case OP_STR_SP: case OP_STR_R: case OP_STRB_R: case OP_STRH_R: case OP_LDR_LIT:
        case OP_ADR:
            return true;
        case OP_NOP:
            return d.imm == 1;  // the 16-bit hints; barriers are 32-bit
        case OP_MOV_HI:
            return d.rd != 13 && d.rd != 15 && d.rm != 15;
        case OP_CMP_HI:
            return d.rn != 15 && d.rm != 15;
        default:
            return false;
    }
}

}  // namespace loop_detail

namespace {

using loop_detail::allowed;

// Locations: r0-r14 are 0-14, memory cells from kFirstCell on.
constexpr unsigned kRegs = 15;
constexpr unsigned kFirstCell = 16;
constexpr unsigned kMaxCells = 8;
constexpr unsigned kLocs = kFirstCell + kMaxCells;

// A value during the turn: a constant for the whole skip, or the value of
// location `loc` at the start of the turn plus `c`; Bad is anything else.
// (Plain data without initialisers: a turn holds many of them.)
struct Val {
    enum Kind : uint8_t { Const, Lin, Bad } k;
    uint16_t loc;
    uint32_t c;
    static Val konst(uint32_t v) { return {Const, 0, v}; }
    static Val lin(unsigned loc, uint32_t c) { return {Lin, static_cast<uint16_t>(loc), c}; }
    static Val bad() { return {Bad, 0, 0}; }
    bool operator==(const Val& o) const { return k == o.k && (k == Bad || (loc == o.loc && c == o.c)); }
};

Val add(Val a, Val b) {
    if (a.k == Val::Const && b.k == Val::Const) return Val::konst(a.c + b.c);
    if (a.k == Val::Lin && b.k == Val::Const) return Val::lin(a.loc, a.c + b.c);
    if (a.k == Val::Const && b.k == Val::Lin) return Val::lin(b.loc, a.c + b.c);
    return Val::bad();
}
Val sub(Val a, Val b) {
    if (a.k == Val::Const && b.k == Val::Const) return Val::konst(a.c - b.c);
    if (a.k == Val::Lin && b.k == Val::Const) return Val::lin(a.loc, a.c - b.c);
    if (a.k == Val::Lin && b.k == Val::Lin && a.loc == b.loc) return Val::konst(a.c - b.c);
    return Val::bad();
}

// Who set a flag last in the turn. None: nobody yet (the value comes from
// before the turn).
struct Setter {
    enum Kind : uint8_t { None, Add, Sub, Result, Fixed } k;
    Val x, y;  // Add, Sub: the operands; Result: the result (N, Z); Fixed: the flag's value
};
constexpr Setter kNoSetter = {Setter::None, {Val::Bad, 0, 0}, {Val::Bad, 0, 0}};

// A RAM (or flash) location the loop loads or stores.
struct Cell {
    uint32_t addr;
    uint8_t size;
};

class Turn {
public:
    Turn(const LoopShape& loop, LoopHost& host) : loop_(loop), host_(host) {
        const uint32_t* regs = host.loop_regs();
        for (unsigned r = 0; r < kRegs; ++r) start_[r] = regs[r];
    }

    // One symbolic turn. `stored` says which cells the loop stores to (a
    // cell it does not store to reads as a constant).
    bool run(const bool* stored, unsigned n_stored);

    // The values of a counter at which first_exit tests the condition.
    static constexpr unsigned kCandidates = 18;
    struct Exit {
        size_t step;
        unsigned cond;
        bool exit_when;  // the exit is taken when the condition is this
        Setter nz, c, v;
        // Which of first_exit's candidate values of the counter take the
        // exit, for the constant operand `hits_for`: they depend on nothing
        // else, and each skip of the loop mostly compares with the same one.
        bool has_hits = false;
        uint32_t hits_for = 0;
        unsigned n_hits = 0;
        uint32_t hits[kCandidates] = {};
    };

    const LoopShape& loop_;
    LoopHost& host_;
    // Values at the start of the turn, by location: the registers', then
    // the cells' (one array, which the skip's motion reads as it is).
    uint32_t start_[kLocs] = {};
    Cell cells_[kMaxCells];
    unsigned n_cells_ = 0;
    // Symbolic state: per location its current value and whether it was
    // written in this turn; per location whether its start value was read.
    Val cur_[kLocs];
    bool written_[kLocs], read_start_[kLocs];
    Setter nz_, c_, v_;
    Exit exits_[kMaxLoopLength];
    unsigned n_exits_ = 0;
    SkippedRead reads_[kMaxLoopLength];
    unsigned n_reads_ = 0;
    bool regs_written_[kRegs] = {};
    // The locations the turn writes (of the second turn of make_plan), in
    // order: what a skip sets, without looking at every location (each turn
    // round a loop costs a check of its own in WebAssembly).
    uint8_t written_locs_[kLocs] = {};
    unsigned n_written_ = 0;
    // The constants the turn was evaluated on: registers it does not write,
    // cells it does not store to (and the stable reads in reads_).
    uint16_t const_regs_ = 0;
    uint8_t const_cells_ = 0;

    // Whether the constants are still what they were; if so, takes the
    // current start values of the counters.
    bool holds() {
        const uint32_t* regs = host_.loop_regs();
        for (uint32_t m = const_regs_; m; m &= m - 1) {
            const unsigned r = static_cast<unsigned>(__builtin_ctz(m));
            if (regs[r] != start_[r]) return false;
        }
        for (unsigned i = 0; i < n_cells_; ++i) {
            uint32_t v = 0;
            if (((const_cells_ >> i) & 1) && (!host_.loop_read(cells_[i].addr, cells_[i].size, &v) || v != start_[kFirstCell + i]))
                return false;
        }
        for (unsigned i = 0; i < n_reads_; ++i) {
            uint32_t v = 0;
            if (!host_.loop_peek_io(reads_[i].addr, reads_[i].size, &v) || v != reads_[i].value) return false;
        }
        for (unsigned r = 0; r < kRegs; ++r) start_[r] = regs[r];
        for (unsigned i = 0; i < n_cells_; ++i)
            if (!((const_cells_ >> i) & 1)) host_.loop_read(cells_[i].addr, cells_[i].size, &start_[kFirstCell + i]);
        return true;
    }

private:
    Val reg(unsigned r) {
        if (r == 15) return Val::bad();
        if (!written_[r]) {
            read_start_[r] = true;
            if (regs_written_[r]) return Val::lin(r, 0);
            const_regs_ |= 1u << r;
            return Val::konst(start_[r]);
        }
        return cur_[r];
    }
    void set_reg(unsigned r, Val v) {
        cur_[r] = v;
        written_[r] = true;
    }
    int cell(uint32_t addr, unsigned size);
    bool load(const LoopStep& s, Val addr, unsigned size, unsigned rt);
    bool store(Val addr, unsigned size, Val v);
    void logic_flags(Val r) { nz_ = {Setter::Result, r, Val::bad()}; }
    // Loads and stores: Rn plus the immediate, or plus Rm for the register forms.
    Val address(const Insn& d) {
        const bool reg_offset = d.op == OP_LDR_R || d.op == OP_LDRB_R || d.op == OP_LDRH_R || d.op == OP_STR_R ||
                                d.op == OP_STRB_R || d.op == OP_STRH_R;
        return add(reg(d.rn), reg_offset ? reg(d.rm) : Val::konst(d.imm));
    }
    static unsigned access_size(unsigned op) {
        if (op == OP_LDRB_I || op == OP_LDRB_R || op == OP_STRB_I || op == OP_STRB_R) return 1;
        if (op == OP_LDRH_I || op == OP_LDRH_R || op == OP_STRH_I || op == OP_STRH_R) return 2;
        return 4;
    }
    bool in_region_of_loop(uint32_t addr) const {
        for (const LoopStep& s : loop_.steps)
            if (addr < s.pc + 2 && s.pc < addr + 4) return true;
        return false;
    }

    const bool* stored_ = nullptr;  // per cell of the first turn
    unsigned n_stored_ = 0;
};

int Turn::cell(uint32_t addr, unsigned size) {
    for (unsigned i = 0; i < n_cells_; ++i) {
        const Cell& c = cells_[i];
        if (c.addr == addr && c.size == size) return static_cast<int>(kFirstCell + i);
        if (addr < c.addr + c.size && c.addr < addr + size) return -1;  // overlaps another cell
    }
    uint32_t v = 0;
    if (n_cells_ == kMaxCells || !host_.loop_read(addr, size, &v)) return -1;
    cells_[n_cells_] = {addr, static_cast<uint8_t>(size)};
    start_[kFirstCell + n_cells_] = v;
    return static_cast<int>(kFirstCell + n_cells_++);
}

bool Turn::load(const LoopStep& s, Val addr, unsigned size, unsigned rt) {
    if (addr.k != Val::Const) return false;
    const uint32_t a = addr.c;
    if (a & (size - 1)) return false;  // the fault is stepped
    uint32_t v = 0;
    if (host_.loop_read(a, size, &v)) {
        const int id = cell(a, size);
        if (id < 0) return false;
        const unsigned i = static_cast<unsigned>(id);
        if (written_[i]) {
            const Val w = cur_[i];
            if (w.k == Val::Const) set_reg(rt, Val::konst(w.c));
            else if (size == 4) set_reg(rt, w);
            else return false;
        } else if (stored_ && (i - kFirstCell >= n_stored_ || stored_[i - kFirstCell])) {
            read_start_[i] = true;
            if (size != 4) return false;
            set_reg(rt, Val::lin(i, 0));
        } else {
            const_cells_ |= 1u << (i - kFirstCell);
            set_reg(rt, Val::konst(start_[i]));
        }
        return true;
    }
    if (!host_.loop_peek_io(a, size, &v)) return false;
    reads_[n_reads_++] = {s.pc, a, static_cast<uint8_t>(size), s.offset, v};
    set_reg(rt, Val::konst(v));
    return true;
}

bool Turn::store(Val addr, unsigned size, Val v) {
    if (addr.k != Val::Const || (addr.c & (size - 1)) || in_region_of_loop(addr.c) ||
        !host_.loop_can_write(addr.c, size))
        return false;
    const int id = cell(addr.c, size);
    if (id < 0) return false;
    const unsigned i = static_cast<unsigned>(id);
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    if (v.k == Val::Const) v.c &= mask;
    else if (size != 4) v = Val::bad();
    cur_[i] = v;
    written_[i] = true;
    return v.k != Val::Bad;
}

bool Turn::run(const bool* stored, unsigned n_stored) {
    stored_ = stored;
    n_stored_ = n_stored;
    for (unsigned i = 0; i < kLocs; ++i) {
        cur_[i] = Val::bad();
        written_[i] = read_start_[i] = false;
    }
    nz_ = c_ = v_ = kNoSetter;
    n_exits_ = n_reads_ = 0;
    const_regs_ = 0;
    const_cells_ = 0;
    for (const LoopStep& s : loop_.steps) {
        const Insn& d = s.insn;
        switch (d.op) {
            case OP_MOVS_I:
                set_reg(d.rd, Val::konst(d.imm));
                logic_flags(cur_[d.rd]);
                break;
            case OP_MOVS_R:
                set_reg(d.rd, reg(d.rm));
                logic_flags(cur_[d.rd]);
                break;
            case OP_MOV_HI:
                set_reg(d.rd, reg(d.rm));
                break;
            case OP_ADDS_I:
            case OP_ADDS_R:
            case OP_CMN:
            case OP_SUBS_I:
            case OP_SUBS_R:
            case OP_CMP_I:
            case OP_CMP_R:
            case OP_CMP_HI: {
                const bool is_add = d.op == OP_ADDS_I || d.op == OP_ADDS_R || d.op == OP_CMN;
                const bool compare_only = d.op == OP_CMN || d.op == OP_CMP_I || d.op == OP_CMP_R || d.op == OP_CMP_HI;
                const Val x = reg(d.rn);
                const bool imm = d.op == OP_ADDS_I || d.op == OP_SUBS_I || d.op == OP_CMP_I;
                const Val y = imm ? Val::konst(d.imm) : reg(d.rm);
                if (!compare_only) set_reg(d.rd, is_add ? add(x, y) : sub(x, y));
                nz_ = c_ = v_ = {is_add ? Setter::Add : Setter::Sub, x, y};
                break;
            }
            case OP_TST:
            case OP_AND:
            case OP_ORR:
            case OP_EOR:
            case OP_BIC:
            case OP_MVN:
            case OP_MUL: {
                const Val x = reg(d.rn), y = reg(d.rm);
                Val r = Val::bad();
                if (x.k == Val::Const && y.k == Val::Const) {
                    switch (d.op) {
                        case OP_TST:
                        case OP_AND: r = Val::konst(x.c & y.c); break;
                        case OP_ORR: r = Val::konst(x.c | y.c); break;
                        case OP_EOR: r = Val::konst(x.c ^ y.c); break;
                        case OP_BIC: r = Val::konst(x.c & ~y.c); break;
                        case OP_MVN: r = Val::konst(~y.c); break;
                        default: r = Val::konst(x.c * y.c); break;
                    }
                } else if (d.op == OP_MVN && y.k == Val::Const) {
                    r = Val::konst(~y.c);
                }
                if (d.op != OP_TST) set_reg(d.rd, r);
                logic_flags(r);
                break;
            }
            case OP_LSL_I:
            case OP_LSR_I:
            case OP_ASR_I: {
                const Val x = reg(d.rm);
                Val r = Val::bad(), c = Val::bad();
                if (x.k == Val::Const) {
                    const uint32_t v = x.c, n = d.imm;
                    if (d.op == OP_LSL_I) {
                        r = Val::konst(v << n);
                        c = Val::konst((v >> (32 - n)) & 1);
                    } else if (d.op == OP_LSR_I) {
                        r = Val::konst(n == 32 ? 0 : v >> n);
                        c = Val::konst((v >> (n - 1)) & 1);
                    } else {
                        const int32_t sv = static_cast<int32_t>(v);
                        r = Val::konst(static_cast<uint32_t>(n == 32 ? (sv >> 31) : (sv >> n)));
                        c = Val::konst((v >> (n - 1)) & 1);
                    }
                }
                set_reg(d.rd, r);
                logic_flags(r);
                c_ = {Setter::Fixed, c, Val::bad()};
                break;
            }
            case OP_UXTB:
            case OP_UXTH:
            case OP_SXTB:
            case OP_SXTH: {
                const Val x = reg(d.rm);
                Val r = Val::bad();
                if (x.k == Val::Const) {
                    const uint32_t v = x.c;
                    r = Val::konst(d.op == OP_UXTB   ? (v & 0xFF)
                                   : d.op == OP_UXTH ? (v & 0xFFFF)
                                   : d.op == OP_SXTB ? static_cast<uint32_t>(static_cast<int8_t>(v))
                                                     : static_cast<uint32_t>(static_cast<int16_t>(v)));
                }
                set_reg(d.rd, r);
                break;
            }
            case OP_LDR_LIT:
            case OP_ADR: {
                uint32_t v = d.imm;
                if (d.op == OP_LDR_LIT && !host_.loop_read(d.imm, 4, &v)) return false;
                set_reg(d.rd, Val::konst(v));
                break;
            }
            case OP_LDR_I:
            case OP_LDRB_I:
            case OP_LDRH_I:
            case OP_LDR_SP:
            case OP_LDR_R:
            case OP_LDRB_R:
            case OP_LDRH_R:
                if (!load(s, address(d), access_size(d.op), d.rt())) return false;
                break;
            case OP_STR_I:
            case OP_STRB_I:
            case OP_STRH_I:
            case OP_STR_SP:
            case OP_STR_R:
            case OP_STRB_R:
            case OP_STRH_R:
                if (!store(address(d), access_size(d.op), reg(d.rt()))) return false;
                break;
            case OP_NOP:
            case OP_B:
                break;
            case OP_BCOND:
                exits_[n_exits_++] = {static_cast<size_t>(&s - loop_.steps.data()), d.cond(), !s.taken, nz_, c_, v_};
                break;
            default:
                return false;
        }
    }
    return true;
}

// --- flags of a counter against a constant --------------------------------

// Where each location stands at turn k: start + step * k.
struct Motion {
    const uint32_t* start;  // the turn's start_
    const uint32_t* step;   // the plan's
};

uint32_t at(const Val& v, const Motion& m, uint64_t k) {
    if (v.k == Val::Const) return v.c;
    return m.start[v.loc] + m.step[v.loc] * static_cast<uint32_t>(k) + v.c;
}

// A flag as `s` sets it from operands x and y (`before`: not set by it).
bool flag_of(const Setter& s, char which, uint32_t x, uint32_t y, bool before) {
    switch (s.k) {
        case Setter::None:
            return before;
        case Setter::Fixed:
            return x != 0;
        case Setter::Result:
            return which == 'n' ? (x >> 31) != 0 : x == 0;
        case Setter::Add: {
            const uint32_t r = x + y;
            if (which == 'n') return (r >> 31) != 0;
            if (which == 'z') return r == 0;
            if (which == 'c') return armv6m::add_carry(x, y);
            return armv6m::add_overflow(x, y);
        }
        case Setter::Sub: {
            const uint32_t r = x - y;
            if (which == 'n') return (r >> 31) != 0;
            if (which == 'z') return r == 0;
            if (which == 'c') return armv6m::sub_carry(x, y);
            return armv6m::sub_overflow(x, y);
        }
    }
    return false;
}

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// The first turn k >= 0 in which `e` leaves the loop, kNever if none.
// False when its condition is not one the skip can solve.
bool first_exit(Turn::Exit& e, const Motion& m, uint64_t* k_out) {
    // The setters the condition reads: all must be one add/sub on the same
    // operands, or all constant.
    const Setter* used[3];
    unsigned n_used = 0;
    if (armv6m::condition_reads_nz(e.cond)) used[n_used++] = &e.nz;
    if (armv6m::condition_reads_c(e.cond)) used[n_used++] = &e.c;
    if (armv6m::condition_reads_v(e.cond)) used[n_used++] = &e.v;
    bool varying = false;
    for (unsigned u = 0; u < n_used; ++u) {
        const Setter* s = used[u];
        if (s->k == Setter::None) return false;  // flags from the turn before
        for (const Val* v : {&s->x, &s->y}) {
            if (s->k == Setter::Result || s->k == Setter::Fixed) {
                if (v == &s->y) continue;
            }
            if (v->k == Val::Bad) return false;
            if (v->k == Val::Lin && m.step[v->loc] != 0) varying = true;
        }
    }
    auto exits_at = [&](uint64_t k) {
        auto fl = [&](const Setter& s, char w) { return flag_of(s, w, at(s.x, m, k), at(s.y, m, k), false); };
        const bool n = fl(e.nz, 'n'), z = fl(e.nz, 'z'), c = fl(e.c, 'c'), v = fl(e.v, 'v');
        return armv6m::condition_passed(e.cond, n, z, c, v) == e.exit_when;
    };
    if (exits_at(0)) {
        *k_out = 0;
        return true;
    }
    if (!varying) {
        *k_out = kNever;
        return true;
    }
    // One add/sub of a moving operand and a constant one.
    const Setter& s = *used[0];
    for (unsigned u = 1; u < n_used; ++u)
        if (used[u]->k != s.k || !(used[u]->x == s.x) || !(used[u]->y == s.y)) return false;
    if (s.k != Setter::Add && s.k != Setter::Sub) return false;
    const bool x_moves = s.x.k == Val::Lin && m.step[s.x.loc] != 0;
    const bool y_moves = s.y.k == Val::Lin && m.step[s.y.loc] != 0;
    if (x_moves == y_moves) return false;
    const Val& mv = x_moves ? s.x : s.y;
    const uint32_t step = m.step[mv.loc];
    if (step != 1 && step != 0xFFFFFFFFu) return false;
    const uint32_t v0 = at(mv, m, 0);
    const uint32_t o = at(x_moves ? s.y : s.x, m, 0);
    // The flags change only where the moving operand, or the result, crosses
    // zero or the signed boundary: test the turns at those values (and
    // around them); the first one where the exit holds is the answer.
    // Counting up, the condition starts to hold at such a value or one past
    // it; counting down, at one before it.
    if (!e.has_hits || e.hits_for != o) {
        const uint32_t bases[] = {0u, 0x80000000u, o, 0u - o, o + 0x80000000u, 0x80000000u - o};
        static_assert(std::size(bases) * 3 == Turn::kCandidates, "each base and one either side");
        const bool sub = s.k == Setter::Sub;
        e.n_hits = 0;
        for (uint32_t b : bases)
            for (int delta = -1; delta <= 1; ++delta) {
                const uint32_t p = b + static_cast<uint32_t>(delta);
                const uint32_t x = x_moves ? p : o, y = x_moves ? o : p;
                const uint32_t r = sub ? x - y : x + y;
                const bool n = (r >> 31) != 0, z = r == 0;
                const bool c = sub ? x >= y : r < x;
                const bool v = ((sub ? (x ^ y) & (x ^ r) : ~(x ^ y) & (x ^ r)) >> 31) != 0;
                if (armv6m::condition_passed(e.cond, n, z, c, v) == e.exit_when) e.hits[e.n_hits++] = p;
            }
        e.has_hits = true;
        e.hits_for = o;
    }
    uint64_t best = kNever;
    for (unsigned i = 0; i < e.n_hits; ++i)
        best = std::min<uint64_t>(best, step == 1 ? e.hits[i] - v0 : v0 - e.hits[i]);
    *k_out = best;
    return true;
}

}  // namespace

struct LoopPlan {
    std::optional<Turn> turn;
    uint32_t step[kLocs];  // per location: its step per turn (0: not a counter)
};

namespace {

// Evaluates a turn of `loop` into `plan`; false when the loop is not one
// the skip models.
bool make_plan(const LoopShape& loop, LoopHost& host, LoopPlan* plan) {
    Turn& t = plan->turn.emplace(loop, host);
    for (const LoopStep& s : loop.steps) {
        const Insn& d = s.insn;
        const bool writes_rd = !(d.op == OP_CMP_I || d.op == OP_CMP_R || d.op == OP_CMP_HI || d.op == OP_CMN ||
                                 d.op == OP_TST || d.op == OP_B || d.op == OP_BCOND || d.op == OP_NOP ||
                                 d.op == OP_STR_I || d.op == OP_STRB_I || d.op == OP_STRH_I ||
                                 d.op == OP_STR_SP || d.op == OP_STR_R || d.op == OP_STRB_R || d.op == OP_STRH_R);
        if (writes_rd) t.regs_written_[d.rd] = true;
    }
    // First turn: find the cells the loop stores to; second: with those known.
    if (!t.run(nullptr, 0)) return false;
    bool stored[kMaxCells];
    const unsigned n_stored = t.n_cells_;
    for (unsigned i = 0; i < n_stored; ++i) stored[i] = t.written_[kFirstCell + i];
    if (!t.run(stored, n_stored)) return false;
    if (t.n_cells_ != n_stored) return false;  // addresses moved between the turns

    // Steps: every location read at the start of a turn and written in it
    // must end the turn as itself plus a step.
    const size_t n = kFirstCell + t.n_cells_;
    for (size_t loc = 0; loc < kLocs; ++loc) plan->step[loc] = 0;
    for (size_t loc = 0; loc < n; ++loc) {
        if (!t.written_[loc]) continue;
        const Val& out = t.cur_[loc];
        if (out.k == Val::Bad) return false;
        if (t.read_start_[loc]) {
            if (out.k != Val::Lin || out.loc != loc) return false;
            plan->step[loc] = out.c;
        }
    }
    for (size_t loc = 0; loc < n; ++loc) {
        const Val& out = t.cur_[loc];
        if (t.written_[loc] && out.k == Val::Lin && !t.read_start_[out.loc]) return false;
    }
    for (const Setter* s : {&t.nz_, &t.c_, &t.v_}) {
        if (s->k == Setter::None) continue;
        if (s->x.k == Val::Bad || ((s->k == Setter::Add || s->k == Setter::Sub) && s->y.k == Val::Bad))
            return false;
    }
    for (size_t loc = 0; loc < n; ++loc)
        if (t.written_[loc]) t.written_locs_[t.n_written_++] = static_cast<uint8_t>(loc);
    return true;
}

}  // namespace

SkipResult skip_loop(LoopShape& loop, LoopHost& host, uint64_t now, uint64_t limit, uint32_t* flags,
                     uint64_t* turns) {
    if (turns) *turns = 0;
    if (loop.turn_cycles == 0) return SkipResult::Never;
    // Nothing to gain when not even two turns fit.
    if (limit <= now || (limit - now) / loop.turn_cycles < 2) return SkipResult::NotNow;

    if (!loop.plan) loop.plan = std::make_shared<LoopPlan>();
    LoopPlan& plan = *loop.plan;
    if ((!plan.turn || !plan.turn->holds()) && !make_plan(loop, host, &plan)) {
        loop.plan.reset();
        return SkipResult::Never;
    }
    Turn& t = *plan.turn;
    const Motion m{t.start_, plan.step};

    // The first exit: the earliest turn, and within it the earliest branch.
    uint64_t exit_turn = kNever;
    for (unsigned i = 0; i < t.n_exits_; ++i) {
        Turn::Exit& e = t.exits_[i];
        uint64_t k = 0;
        if (!first_exit(e, m, &k)) return SkipResult::Never;
        exit_turn = std::min(exit_turn, k);
    }
    const uint64_t fit = (limit - now) / loop.turn_cycles;
    const uint64_t skip = std::min(exit_turn, fit);
    if (skip == 0) return SkipResult::NotNow;

    // Values after `skip` turns: those at the end of turn skip - 1.
    const uint64_t last = skip - 1;
    uint32_t final_vals[kLocs];
    for (unsigned i = 0; i < t.n_written_; ++i) {
        const unsigned loc = t.written_locs_[i];
        final_vals[loc] = at(t.cur_[loc], m, last);
    }
    const uint32_t before = *flags;
    auto fl = [&](const Setter& s, char w, unsigned bit) {
        return flag_of(s, w, at(s.x, m, last), s.k == Setter::Add || s.k == Setter::Sub ? at(s.y, m, last) : 0,
                       (before >> bit) & 1);
    };
    const uint32_t nzcv = (fl(t.nz_, 'n', 31) ? 1u << 31 : 0) | (fl(t.nz_, 'z', 30) ? 1u << 30 : 0) |
                          (fl(t.c_, 'c', 29) ? 1u << 29 : 0) | (fl(t.v_, 'v', 28) ? 1u << 28 : 0);
    // Registers first, then the cells (the order of written_locs_).
    uint32_t* regs = host.loop_regs();
    for (unsigned i = 0; i < t.n_written_; ++i) {
        const unsigned loc = t.written_locs_[i];
        if (loc < kRegs) {
            regs[loc] = final_vals[loc];
        } else if (loc >= kFirstCell) {
            const Cell& c = t.cells_[loc - kFirstCell];
            host.loop_write(c.addr, c.size, final_vals[loc]);
        }
    }
    *flags = nzcv;
    if (t.n_reads_) host.loop_skipped_reads(t.reads_, t.n_reads_, now, loop.turn_cycles, skip);
    if (turns) *turns = skip;
    return SkipResult::Skipped;
}

}  // namespace sim::core
