// Compiling a run of Thumb instructions into a block (jit.h): the longest
// path, the exits and their links, the guesses of each access's window, and
// the flags each instruction stores.
#include <algorithm>
#include <deque>
#include <iterator>

#include "core/jit_buffer.h"
#include "core/jit_joins.h"

#ifdef GLOWTRIX_JIT

namespace sim::core {

using compiled::Emitter;
using compiled::kAll;
using compiled::kMaxInsnCode;
using compiled::LiveFlags;
using compiled::FlagSource;
using compiled::XFlags;

namespace {
// What x86's flags say after the operation of `f`.
XFlags xf_of(const FlagSource& f) {
    return f.op == FlagSource::Op::Sub ? XFlags::Sub : XFlags::Add;
}
}  // namespace

Jit::Code Jit::compile(const std::vector<JitStep>& steps, uint32_t end_pc, bool stopped,
                       const std::vector<JitWindow>& windows, const uint32_t* regs, uint32_t* worst) {
    if (!buf_) {
        buf_ = std::make_unique<JitBuffer>(capacity_);
        buf_->gen.lay = layout_;
        buf_->start();
    }
    JitBuffer& jb = *buf_;
    Emitter& g = jb.gen;
    const size_t per_insn = kMaxInsnCode + 32 * windows.size();
    const size_t cases = static_cast<size_t>(
        std::count_if(steps.begin(), steps.end(), [](const JitStep& s) { return s.jcase || s.jdiv; }));
    if (g.getSize() + (steps.size() + 2 * cases + 4) * per_insn + 64 * 16 > g.capacity) return nullptr;
    const uint32_t head = steps.front().pc;
    g.windows = windows;

    // The branches that stay inside the block, and the longest path: the
    // budget a block needs to be entered.
    const compiled::Joins joins = compiled::joins_of(steps);
    const uint32_t most = joins.most;
    std::deque<Xbyak::Label> landing(steps.size());

    // Every exit is placed after the straight path. An exit back to the
    // block's start runs it again when that fits what is left (as entering
    // it again would), keeping the registers in the host's.
    enum class Kind { Static, Before, Dynamic, Join };
    struct Exit {
        Xbyak::Label at;
        uint32_t pc, cycles;
        Kind kind;
        JitExit why;
        // The flags not stored yet, worked out on this way out: for N and
        // Z, C and V the instruction that set them (an index into
        // `sources`, -1: stored); `x86` is the one whose flags x86's own
        // still are there (a branch right after it), with its result in
        // `result`.
        int flags[3];
        int x86;
        const Xbyak::Reg32* result;
    };
    std::deque<Exit> exits;
    // The flags not stored yet as the code emitted so far leaves them (see
    // stored_flags), by group: kNZ, kC, kV.
    std::vector<FlagSource> sources;
    int pending[3] = {-1, -1, -1};
    int x86_now = -1;  // the source whose flags x86's own still are
    auto leave = [&](uint32_t pc, uint32_t cycles, Kind kind, JitExit why) -> Xbyak::Label& {
        exits.push_back({Xbyak::Label(), pc, cycles, kind, why, {pending[0], pending[1], pending[2]}, -1, nullptr});
        return exits.back().at;
    };
    auto note = [&](JitExit why) { g.mov(g.dword[g.rdi + g.lay.why], static_cast<uint32_t>(why)); };

    // What each register likely holds when an access reads it (its value
    // when the block is compiled, or a constant the block put there), to
    // test the data window the address is likely in first.
    uint32_t value[16];
    bool known[16];
    for (unsigned i = 0; i < 16; ++i) {
        value[i] = regs[i];
        known[i] = i < 15;
    }
    auto guess = [&](const Insn& d) -> int {
        switch (d.op) {
            case OP_LDR_R: case OP_LDRB_R: case OP_LDRH_R: case OP_LDRSB_R: case OP_LDRSH_R:
            case OP_STR_R: case OP_STRB_R: case OP_STRH_R:
                if (known[d.rn] && known[d.rm]) {
                    const int w = g.window_of(value[d.rn] + value[d.rm]);
                    if (w >= 0) return w;
                }
                if (known[d.rm] && !known[d.rn]) return g.window_of(value[d.rm]);
                break;
            default:
                break;
        }
        const unsigned base = d.op == OP_PUSH || d.op == OP_POP ? 13 : d.rn;
        return known[base] ? g.window_of(value[base] + (Jit::memory(d) && d.op < OP_PUSH ? d.imm : 0)) : -1;
    };
    // What the block itself put into a register, known for certain (a
    // shift by a register set by a MOVS before it is a shift by a constant).
    uint32_t fixed[16] = {};
    bool certain[16] = {};
    auto track = [&](const Insn& d) {
        switch (d.op) {
            case OP_LDR_LIT: case OP_ADR: case OP_MOVS_I:
                fixed[d.rd] = d.imm;
                break;
            case OP_MOV_HI: case OP_MOVS_R: {
                const unsigned from = d.rm;
                fixed[d.rd] = fixed[from];
                certain[d.rd] = certain[from] && from != 15;
                break;
            }
            case OP_ADDS_I: case OP_SUBS_I:
                fixed[d.rd] = d.op == OP_ADDS_I ? fixed[d.rn] + d.imm : fixed[d.rn] - d.imm;
                certain[d.rd] = certain[d.rn];
                break;
            default:
                break;
        }
        if (d.op == OP_LDR_LIT || d.op == OP_ADR || d.op == OP_MOVS_I) certain[d.rd] = true;
        switch (d.op) {
            case OP_LDR_LIT: case OP_ADR: case OP_MOVS_I:
                value[d.rd] = d.imm;
                known[d.rd] = true;
                return;
            case OP_MOV_HI: case OP_MOVS_R: {
                const unsigned from = d.rm;
                value[d.rd] = value[from];
                known[d.rd] = known[from] && from != 15;
                return;
            }
            case OP_ADD_SUB_SP:
                value[13] += d.imm;
                return;
            case OP_PUSH:
                value[13] -= 4 * static_cast<uint32_t>(__builtin_popcount(d.reglist() & 0x1FF));
                return;
            case OP_POP: case OP_LDM:
                for (unsigned i = 0; i < 8; ++i)
                    if (d.reglist() & (1u << i)) known[i] = certain[i] = false;
                certain[d.rn] = false;
                if (d.op == OP_POP) value[13] += 4 * static_cast<uint32_t>(__builtin_popcount(d.reglist() & 0x1FF));
                else known[d.rn] = false;
                return;
            case OP_STM:
                known[d.rn] = certain[d.rn] = false;
                return;
            case OP_CMP_I: case OP_CMP_R: case OP_CMN: case OP_TST: case OP_CMP_HI: case OP_BCOND: case OP_B: case OP_NOP:
            case OP_STR_I: case OP_STR_R: case OP_STR_SP: case OP_STRB_I: case OP_STRB_R: case OP_STRH_I:
            case OP_STRH_R:
                return;
            case OP_ADDS_I: case OP_SUBS_I:
                value[d.rd] = d.op == OP_ADDS_I ? value[d.rn] + d.imm : value[d.rn] - d.imm;
                known[d.rd] = known[d.rn];
                return;
            case OP_BL: case OP_BLX:
                known[14] = certain[14] = false;
                return;
            default:
                known[d.rd] = certain[d.rd] = false;
                return;
        }
    };

    g.align(16);
    const uint8_t* entry = g.getCurr();
    {
        Xbyak::Label fits;
        g.cmp(g.rsi, static_cast<uint32_t>(most));
        g.jge(fits, Xbyak::CodeGenerator::T_NEAR);
        note(JitExit::Limit);
        g.mov(g.ecx, head);
        g.jmp(jb.ret, Xbyak::CodeGenerator::T_NEAR);
        g.L(fits);
    }
    Xbyak::Label start;
    g.L(start);
    g.sp_aligned = false;
    const LiveFlags live = compiled::live_flags(steps, joins.to);
    const std::vector<unsigned> store = compiled::stored_flags(steps, live, joins.target);
    const unsigned groups[3] = {compiled::kNZ, compiled::kC, compiled::kV};
    // After a step that sets `set`, of which `live` may be seen and
    // `stored` is stored, the rest of what is live worked out from source
    // `src` (-1: none).
    auto flags_now = [&](unsigned set, unsigned live_set, unsigned stored, int src) {
        for (int k = 0; k < 3; ++k)
            if (set & groups[k])
                pending[k] = (live_set & ~stored & groups[k]) && src >= 0 ? src : -1;
    };
    // A branch's way out tells which flags x86's own still hold.
    auto on_x86 = [&](Exit& x) {
        x.x86 = x86_now;
        x.result = g.result;
    };
    // Stores the flags not stored yet (`flags`, by group: the source that
    // set each, -1: stored), first those x86's own flags still hold (those
    // of source `x86`, whose result is in `result`), then the others
    // worked out again.
    auto store_pending = [&](int* flags, int x86, const Xbyak::Reg32* result) {
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 0; k < 3; ++k) {
                const int src = flags[k];
                if (src < 0 || (pass == 0) != (src == x86)) continue;
                unsigned mask = 0;
                for (int m = k; m < 3; ++m)
                    if (flags[m] == src) {
                        mask |= groups[m];
                        flags[m] = -1;
                    }
                if (pass == 0)
                    g.store_flags(mask, xf_of(sources[static_cast<size_t>(src)]), *result);
                else
                    g.redo_flags(sources[static_cast<size_t>(src)], mask);
            }
    };
    uint32_t cycles = 0;
    bool ended = false;
    XFlags xf = XFlags::None;  // what x86's flags hold now
    // An if's or if-else's condition, kept in cl while plain instructions
    // run (they leave ecx alone).
    const Xbyak::Reg8& taken_byte = g.cl;
    for (size_t i = 0; i < steps.size() && !ended; ++i) {
        const JitStep& s = steps[i];
        const Insn& d = s.d;
        if (joins.target[i]) {
            // Where branches of the block land: the path falling through
            // takes its extra cycles off the budget here, as each branch's
            // way does, so that both count the same from here on. Neither
            // x86's flags nor what the block put into registers is known.
            if (cycles > joins.at[i]) g.lea(g.rsi, g.ptr[g.rsi - static_cast<int32_t>(cycles - joins.at[i])]);
            cycles = joins.at[i];
            g.L(landing[i]);
            xf = XFlags::None;
            std::fill(std::begin(certain), std::end(certain), false);
            // (Every flag live here is stored: see stored_flags.)
            x86_now = -1;
            g.sp_aligned = false;
            std::fill(std::begin(pending), std::end(pending), -1);
        }
        if (d.op == OP_BCOND && joins.to[i] && compiled::converts(steps, joins, i) &&
            g.set_if(xf, d.cond(), taken_byte)) {
            // An if over a few plain instructions (jit_joins.h): they run
            // either way, and when the branch is taken what they wrote goes
            // back as it was before them, with conditional moves. The flags
            // the taken way sees are stored first, as its way there would.
            const size_t j = joins.to[i];
            store_pending(pending, x86_now, g.result);
            unsigned regs = 0, flags = 0;
            uint32_t skipped = 0;
            for (size_t k = i + 1; k < j; ++k) {
                regs |= compiled::regs_written(steps[k]);
                flags |= store[k];
                skipped += steps[k].d.cyc;
            }
            // What they overwrite, kept aside.
            const std::vector<Emitter::Kept> kept = Emitter::kept_of(regs, flags);
            g.keep(kept, 16);
            for (size_t k = i + 1; k < j; ++k) {
                g.need = store[k];
                g.amount = -1;
                g.insn(steps[k]);
                track(steps[k].d);
            }
            // Taken: back as before; either way, the path's cycles off the
            // budget down to what the landing step counts.
            g.test(taken_byte, taken_byte);
            g.put_back(kept, 16, true);
            const uint32_t fell = cycles + d.cyc + skipped - joins.at[j], jumped = cycles + d.cyc + 1 - joins.at[j];
            if (fell == jumped) {
                if (fell) g.lea(g.rsi, g.ptr[g.rsi - static_cast<int32_t>(fell)]);
            } else {
                g.lea(g.rax, g.ptr[g.rsi - static_cast<int32_t>(fell)]);
                g.lea(g.rdx, g.ptr[g.rsi - static_cast<int32_t>(jumped)]);
                g.cmovne(g.rax, g.rdx);
                g.mov(g.rsi, g.rax);
            }
            cycles = joins.at[j];
            xf = XFlags::None;
            x86_now = -1;
            i = j - 1;
            continue;
        }
        if (d.op == OP_BCOND && joins.to[i]) {
            // A branch forward inside the block: straight there when it has
            // no cycles to take off and no flags to store on its way.
            const size_t j = joins.to[i];
            const uint32_t over = cycles + d.cyc + 1 - joins.at[j];
            const Xbyak::Label* to = &landing[j];
            Exit* way = nullptr;
            if (over || std::any_of(std::begin(pending), std::end(pending), [](int p) { return p >= 0; })) {
                way = &exits.emplace_back(Exit{Xbyak::Label(), static_cast<uint32_t>(j), over, Kind::Join,
                                               JitExit::Uncompiled, {pending[0], pending[1], pending[2]}, -1,
                                               nullptr});
                to = &way->at;
            }
            if (g.jump_x86(xf, d.cond(), *to)) {
                if (way) on_x86(*way);
            } else {
                g.jump_if(d.cond(), *to);
                xf = XFlags::None;
                x86_now = -1;
            }
            cycles += d.cyc;
            continue;
        }
        if (d.op == OP_BCOND) {
            // Taken: one cycle more than falling through. A jump on x86's
            // flags keeps them for the next branch.
            Xbyak::Label& to = leave(d.target(), cycles + d.cyc + 1, Kind::Static, JitExit::Uncompiled);
            if (g.jump_x86(xf, d.cond(), to)) {
                on_x86(exits.back());
            } else {
                g.jump_if(d.cond(), to);
                xf = XFlags::None;  // its compares change x86's flags
                x86_now = -1;
            }
            cycles += d.cyc;
            continue;
        }
        if (s.through) {
            // A B, BL or BX LR to the next step: its cycles, and LR for a
            // BL (x86's flags stay).
            if (d.op == OP_BL) {
                g.mov(g.reg(14), (s.pc + 4) | 1);
                value[14] = (s.pc + 4) | 1;
                known[14] = true;
            }
            cycles += d.cyc;
            continue;
        }
        const XFlags x86_before = xf;
        xf = XFlags::None;
        x86_now = -1;
        if (s.jdiv) {
            // A call of a division routine, as one host division; a zero
            // divisor leaves before it, for the routine's own way to
            // __aeabi_idiv0.
            Xbyak::Label& out = leave(s.pc, cycles, Kind::Before, JitExit::Stop);
            if (s.jdiv->wide) {
                JitLongDivide routine;
                routine.at = s.long_at;
                routine.clzdi2 = s.long_clzdi2;
                const int stack_guess = known[13] ? g.window_of(value[13] - kLongDivideFrame) : -1;
                g.long_divide(routine, s.case_cycles, stack_guess, out);
            } else {
                g.test(g.host(1), g.host(1));
                g.jz(out, Xbyak::CodeGenerator::T_NEAR);
                g.divide(*s.jdiv, s.case_cycles);
            }
            flags_now(kAll, kAll, kAll, -1);
            cycles += s.case_cycles;
            for (const unsigned r : {0u, 1u, 2u, 3u, 12u, 14u}) known[r] = certain[r] = false;
            continue;
        }
        if (s.jcase) {
            // A call of a case helper, as one indexed jump.
            const JitCase& c = *s.jcase;
            const uint32_t lr = (s.pc + 4) | 1;
            const uint32_t table = c.size == 4 ? (lr + 2) & ~3u : lr & ~1u;
            const int table_guess = g.window_of(known[0] ? table + value[0] * c.size : table);
            const int stack_guess = known[13] ? g.window_of(value[13] - 4 * c.pushed) : -1;
            g.need = kAll;
            g.case_jump(c, lr, table_guess, stack_guess, leave(s.pc, cycles, Kind::Before, JitExit::Memory));
            flags_now(kAll, kAll, kAll, -1);
            cycles += d.cyc + s.case_cycles;
            g.jmp(leave(0, cycles, Kind::Dynamic, JitExit::Return), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_B || d.op == OP_BL) {
            if (d.op == OP_BL) g.mov(g.reg(14), (s.pc + 4) | 1);
            cycles += d.cyc;
            g.jmp(leave(d.target(), cycles, Kind::Static, JitExit::Uncompiled), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_BX || d.op == OP_BLX) {
            // To Thumb code only: with bit 0 clear, a BX switches to ARM
            // state and a BLX faults, both the interpreter's. A BX may also
            // be an exception return (the interpreter's too); a call through
            // a register (BLX, a function pointer) never is. A BLX writes LR
            // once the target is read, so that BLX LR calls the old LR.
            Xbyak::Label& out = leave(s.pc, cycles, Kind::Before, JitExit::Special);
            g.load(g.ecx, d.rm, s.pc);
            g.test(g.cl, 1);
            g.jz(out, Xbyak::CodeGenerator::T_NEAR);
            if (d.op == OP_BX) {
                g.mov(g.eax, g.ecx);
                g.shr(g.eax, 28);
                g.cmp(g.eax, 0xF);
                g.je(out, Xbyak::CodeGenerator::T_NEAR);
            } else {
                g.mov(g.reg(14), (s.pc + 2) | 1);
            }
            g.and_(g.ecx, ~1u);
            cycles += d.cyc;
            g.jmp(leave(0, cycles, Kind::Dynamic, JitExit::Return), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_MOV_PC || d.op == OP_ADD_PC) {
            // A plain branch (bit 0 dropped, no interworking, no exception
            // return): a jump table's MOV PC, Rm.
            g.load(g.ecx, d.rm, s.pc);
            if (d.op == OP_ADD_PC) g.add(g.ecx, s.pc + 4);
            g.and_(g.ecx, ~1u);
            cycles += d.cyc;
            g.jmp(leave(0, cycles, Kind::Dynamic, JitExit::Return), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_PUSH || d.op == OP_POP || d.op == OP_STM || d.op == OP_LDM) {
            Xbyak::Label& out = leave(s.pc, cycles, Kind::Before, JitExit::Memory);
            const bool to_pc = d.op == OP_POP && (d.reglist() & 0x100);
            const int w = guess(d);
            cycles += d.cyc;
            if (to_pc) {
                Xbyak::Label& special = leave(s.pc, cycles - d.cyc, Kind::Before, JitExit::Special);
                g.multiple(d, w, out, special, leave(0, cycles, Kind::Dynamic, JitExit::Return));
                ended = true;
            } else {
                g.multiple(d, w, out, out, out);
            }
        } else if (Jit::memory(d)) {
            g.access(d, guess(d), leave(s.pc, cycles, Kind::Before, JitExit::Memory));
            cycles += d.cyc;
        } else {
            // The flags stored now; the others live are worked out on the
            // ways out that may see them.
            g.need = store[i];
            const bool by_reg = d.op == OP_LSL_R || d.op == OP_LSR_R || d.op == OP_ASR_R || d.op == OP_ROR;
            g.amount = by_reg && certain[d.rm] ? static_cast<int>(fixed[d.rm] & 0xFF) : -1;
            // (An ADCS or SBCS takes C from x86's carry when the instruction
            // before it left it there.)
            g.carry_in = x86_before;
            g.insn(s);
            if ((d.op == OP_MOV_HI || d.op == OP_ADD_HI) && d.rd == 13) g.sp_aligned = false;
            xf = compiled::x86_flags(d);
            FlagSource f;
            int src = -1;
            if (compiled::flag_source(d, &f)) {
                sources.push_back(f);
                src = static_cast<int>(sources.size() - 1);
                if (xf != XFlags::None) x86_now = src;
            }
            flags_now(compiled::flags_set(d.op) | (by_reg ? compiled::kC : 0), live.need[i], store[i], src);
            cycles += d.cyc;
        }
        track(d);
    }
    if (!ended)
        g.jmp(leave(end_pc, cycles, Kind::Static, stopped ? JitExit::Stop : JitExit::Uncompiled),
              Xbyak::CodeGenerator::T_NEAR);
    for (Exit& x : exits) {
        g.L(x.at);
        store_pending(x.flags, x.x86, x.result);
        if (x.kind == Kind::Join) {
            // A branch's way to the step it lands on (x.pc).
            if (x.cycles) g.lea(g.rsi, g.ptr[g.rsi - static_cast<int32_t>(x.cycles)]);
            g.jmp(landing[x.pc], Xbyak::CodeGenerator::T_NEAR);
            continue;
        }
        if (x.cycles) g.sub(g.rsi, static_cast<uint32_t>(x.cycles));
        if (x.pc == head && x.kind == Kind::Static) {
            g.cmp(g.rsi, static_cast<uint32_t>(most));
            g.jge(start, Xbyak::CodeGenerator::T_NEAR);
        }
        if (x.kind == Kind::Dynamic) {
            // ecx = the target: into its block when the table has it.
            static_assert(sizeof(JitBuffer::Entry) == 16, "table slots are 16 bytes");
            Xbyak::Label miss;
            // (The slot's byte offset, slot_of(pc) * 16, is the address's
            // bits 1 to 12 times 8.)
            g.mov(g.eax, g.ecx);
            g.and_(g.eax, (JitBuffer::kTableSize - 1) << 1);
            g.mov(g.rdx, reinterpret_cast<uintptr_t>(jb.table.get()));
            g.cmp(g.dword[g.rdx + g.rax * 8], g.ecx);
            g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
            g.jmp(g.qword[g.rdx + g.rax * 8 + 8]);
            g.L(miss);
            note(x.why);
            g.jmp(jb.ret, Xbyak::CodeGenerator::T_NEAR);
            continue;
        }
        if (x.kind == Kind::Static) {
            // A link to the block at the target: straight there when it is
            // compiled, else (rel32 = 0) on to the return below until it is.
            const auto it = jb.entries.find(x.pc);
            g.db(0xE9);
            const size_t site = g.getSize();
            g.dd(0);
            if (it != jb.entries.end())
                jb.patch(site, it->second);
            else
                jb.pending[x.pc].push_back(site);
        }
        note(x.pc == head && x.kind == Kind::Static ? JitExit::Limit : x.why);
        g.mov(g.ecx, x.pc);
        g.jmp(jb.ret, Xbyak::CodeGenerator::T_NEAR);
    }
    g.emit_others();
    // Links that waited for this block.
    jb.entries[head] = entry;
    jb.table[JitBuffer::slot_of(head)] = {head, entry};
    const auto waiting = jb.pending.find(head);
    if (waiting != jb.pending.end()) {
        for (const size_t site : waiting->second) jb.patch(site, entry);
        jb.pending.erase(waiting);
    }
    *worst = most;
    return entry;
}


}  // namespace sim::core

#endif
