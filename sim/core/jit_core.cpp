// The block compiler (jit.h) inside our core: which runs of instructions
// become blocks, and when they are dropped.
//
// A block may start where the interpreter decodes an instruction in
// read-only code (L_DECODE in dispatch.cpp): its slot becomes a JIT slot,
// which counts its runs and compiles the block once it is hot
// (JitBlock::kHot), so code that runs only a few times is not compiled. A
// block never covers what the interpreter must see instruction by
// instruction: a breakpoint, the first instruction of a waiting loop, or a
// backward branch whose loop has not been looked at yet (the interpreter
// decodes it, which is where waiting loops are found). A loop found, or
// found not to be a waiting loop, drops no block: only its first slot and
// the one before decode again (a block that stopped before the branch still
// does what the interpreter would). Anything that changes what a block
// assumes drops them all: the code or its literals written by the host,
// breakpoints, watchpoints, the loops forgotten when the host writes code,
// the loop skip turned on or off, the memory map.
#include "core/core.h"
#include "core/jit_divide.h"

namespace sim::core {

namespace {
// Long enough for the hot loops of compute code, short enough to compile
// fast.
constexpr size_t kMaxBlockSteps = 96;

// Whether a block goes on through a B to `target` (the case of a switch
// into the code after the switch, a loop's entry into its test): not back
// to an instruction it has already (a loop, which a branch back to the
// start keeps inside the block anyway).
bool through(const std::vector<JitStep>& steps, uint32_t target) {
    for (const JitStep& s : steps)
        if (s.pc == target) return false;
    return true;
}
}  // namespace

void CoreEngine::set_jit(bool on) {
    jit_drop_all();
    jit_on_ = on && Jit::available();
}

void CoreEngine::set_jit_capacity(size_t bytes) {
    jit_drop_all();
    jit_.reset();
    jit_capacity_ = bytes;
}

std::vector<CoreEngine::JitExitCount> CoreEngine::jit_exits() const {
    std::vector<JitExitCount> all;
    for (const auto& [key, n] : jit_exits_)
        all.push_back({static_cast<JitExit>(key >> 32), static_cast<uint32_t>(key), n});
    std::sort(all.begin(), all.end(), [](const JitExitCount& a, const JitExitCount& b) {
        return a.count != b.count ? a.count > b.count : a.pc < b.pc;
    });
    return all;
}

void CoreEngine::jit_drop_all() {
    if (jit_blocks_.empty()) return;
    bool built = false;
    for (size_t i = 0; i < jit_blocks_.size(); ++i) {
        built = built || jit_blocks_[i].code;
        Region* r = jit_regions_[i];
        if (!r->code) continue;
        Slot& s = r->code_slots()[(jit_blocks_[i].head - r->base) / 2];
        if (s.label == labels_[OP_JIT]) s.label = labels_[OP_DECODE];
    }
    jit_blocks_.clear();
    jit_regions_.clear();
    // (Blocks noted but not compiled yet left no code to forget.)
    if (jit_ && built) jit_->reset();
}

int CoreEngine::jit_note(uint32_t head, const Slot& real) {
    JitBlock b;
    b.head = head;
    b.real = real;
    jit_blocks_.push_back(b);
    jit_regions_.push_back(cregion_);
    return static_cast<int>(jit_blocks_.size() - 1);
}

void CoreEngine::jit_case_call(const Region* rg, JitStep* s) {
    // The helper in the block's own region, with no breakpoint in it, and
    // the call below the system space (the helper's return can then never
    // look like an exception return, see Emitter::case_jump).
    const uint32_t at = s->d.target();
    if (!rg->contains(at, 2) || s->pc >= 0xE0000000u) return;
    const uint8_t* code = rg->mem.get() + (at - rg->base);
    const JitCase* helper = jit_case_helper(code, (rg->base + rg->size - at) / 2);
    if (!helper) return;
    uint32_t cycles = 0;
    for (unsigned i = 0; i < helper->length; ++i) {
        if (breakpoints_.count(at + 2 * i)) return;
        Insn d;
        decode(at + 2 * i, ld16(code + 2 * i), 0, &d);
        cycles += d.cyc;
    }
    s->jcase = helper;
    s->case_cycles = cycles;
    ++jit_case_calls_;
}

bool CoreEngine::jit_divide_call(const Region* rg, uint32_t at, std::vector<JitStep>* steps) {
    // The routine in the block's region, no breakpoint or waiting loop in
    // it (the interpreter must see those instruction by instruction).
    const uint8_t* code = rg->mem.get() + (at - rg->base);
    const JitDivide* routine = jit_divide_routine(code, (rg->base + rg->size - at) / 2);
    JitLongDivide wide;
    std::vector<std::pair<uint32_t, unsigned>> runs;  // the code a call runs
    if (routine) {
        runs.emplace_back(at, routine->length);
    } else if (jit_long_divide_routine(rg->mem.get(), rg->base, rg->size, at, &wide)) {
        routine = &kJitLongDivide;
        runs = jit_long_divide_code(wide);
    } else {
        return false;
    }
    for (const auto& [from, halfwords] : runs)
        for (unsigned i = 0; i < halfwords; ++i)
            if (breakpoints_.count(from + 2 * i) || loops_.count(from + 2 * i)) return false;
    JitStep s{at, {}};
    s.d.op = OP_NOP;
    s.d.cyc = 0;
    s.jdiv = routine;
    s.long_at = wide.at;
    s.long_clzdi2 = wide.clzdi2;
    s.case_cycles = routine->wide ? jit_long_divide_worst() : jit_divide_worst(*routine);
    steps->push_back(s);
    ++jit_divide_calls_;
    return true;
}

CoreEngine::JitBuild CoreEngine::jit_build(size_t index) {
    const uint32_t head = jit_blocks_[index].head;
    Region* rg = jit_regions_[index];
    std::vector<JitStep> steps;
    uint32_t pc = head;
    bool stopped = false;  // before an instruction a block cannot do
    // LR as a BL of the block set it, while nothing else wrote it.
    uint32_t lr = 0;
    bool lr_known = false;
    while (steps.size() < kMaxBlockSteps) {
        if (pc != head && (breakpoints_.count(pc) || loops_.count(pc))) break;
        if (!rg->contains(pc, 2)) break;
        if (lr_known && jit_divide_call(rg, pc, &steps)) {
            // On at the return address, as the routine's BX LR goes, or
            // there by a link when the block holds it already.
            pc = lr & ~1u;
            lr_known = false;
            if (through(steps, pc)) continue;
            stopped = false;
            break;
        }
        const uint8_t* p = rg->mem.get() + (pc - rg->base);
        const uint16_t hw1 = ld16(p);
        uint16_t hw2 = 0;
        const bool wide = is_32bit(hw1);
        if (wide) {
            if (!rg->contains(pc, 4)) break;
            hw2 = ld16(p + 2);
        }
        JitStep s{pc, {}};
        decode(pc, hw1, hw2, &s.d);
        stopped = true;
        if (!Jit::supported(s.d)) break;
        if (s.d.op == OP_LDR_LIT) {
            // A literal of this region, as the interpreter reads it
            // (LDR_LIT_LOCAL); watched memory is read through the bus.
            if (!rg->alone || !rg->contains(s.d.imm, 4) || !watches_.empty()) break;
            s.d.imm = ld32(rg->mem.get() + (s.d.imm - rg->base));
        }
        const bool branch = s.d.op == OP_B || s.d.op == OP_BCOND;
        const uint32_t to = s.d.target();
        if (branch && loop_skip_ && to <= pc && to - rg->base < rg->size && !loops_.count(to) && !no_skip_.count(to))
            break;  // may close a waiting loop: the interpreter looks at it first
        if (s.d.op == OP_BL) jit_case_call(rg, &s);
        stopped = false;
        steps.push_back(s);
        if (s.d.op == OP_B && through(steps, s.d.target())) {
            steps.back().through = true;
            pc = s.d.target();
            continue;
        }
        // A call goes on into the function called (again and again for a
        // function called several times: the block's length bounds it), and
        // its BX LR back to the caller while LR still holds the return
        // address the block's own BL put there.
        if (s.d.op == OP_BL && !s.jcase) {
            steps.back().through = true;
            lr = (pc + 4) | 1;
            lr_known = true;
            pc = s.d.target();
            continue;
        }
        if (s.d.op == OP_BX && s.d.rm == 14 && lr_known && through(steps, lr & ~1u)) {
            steps.back().through = true;
            pc = lr & ~1u;
            lr_known = false;
            continue;
        }
        if ((s.d.op == OP_MOV_HI || s.d.op == OP_ADD_HI) && s.d.rd == 14) lr_known = false;
        if (Jit::ends(s.d)) break;
        pc += wide ? 4 : 2;
    }
    // A lone instruction is not worth a block, unless it is a branch that
    // links blocks together.
    if (steps.empty() || (steps.size() == 1 && !Jit::ends(steps[0].d) && steps[0].d.op != OP_BCOND))
        return JitBuild::NotWorth;
    if (!jit_) {
        auto at = [this](const void* p) {
            return static_cast<int32_t>(static_cast<const char*>(p) - reinterpret_cast<const char*>(r_));
        };
        jit_ = std::make_unique<Jit>(JitLayout{at(&nz_), at(&cf_), at(&vf_), at(&jit_why_), at(&jit_wmem_[0])},
                                     jit_capacity_);
    }
    // The data windows: every plain region that nothing overlaps and no
    // watchpoint covers (Region::alone), the writable ones first (the stack
    // and data: tried first when nothing tells where an access goes). A
    // store may not write a region holding decoded code (its slots would
    // need resetting); decoding a region's code the first time drops the
    // blocks (rebuild_pages), so this holds while a block lives.
    std::vector<JitWindow> windows;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& r : regions_)
            if (r->alone && r->writable == (pass == 0) && windows.size() < kMaxJitWindows)
                windows.push_back({r->base, r->size, r->mem.get(), r->writable && !r->code});
    // Compiled code reads each window's host bytes from here.
    for (size_t i = 0; i < windows.size(); ++i) jit_wmem_[i] = windows[i].mem;
    JitBlock& b = jit_blocks_[index];
    b.code = jit_->compile(steps, pc, stopped, windows, r_, &b.worst);
    if (b.code) return JitBuild::Built;
    // The code buffer is full: start again.
    ++jit_refills_;
    jit_drop_all();
    return JitBuild::Dropped;
}

}  // namespace sim::core
