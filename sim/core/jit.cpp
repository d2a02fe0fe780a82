// The block compiler's entry points (jit.h): the code buffer made on the
// first compile, running a block, forgetting them all; and none of it on a
// host without a block compiler.
#include "core/jit.h"

#include "core/jit_buffer.h"

namespace sim::core {

#ifdef GLOWTRIX_JIT

bool Jit::available() {
    return true;
}

Jit::Jit(JitLayout layout, size_t capacity) : layout_(layout), capacity_(capacity) {}
Jit::~Jit() = default;

void Jit::reset() {
    if (!buf_) return;
    buf_->gen.reset();
    buf_->entries.clear();
    buf_->pending.clear();
    buf_->start();
}

uint64_t Jit::run(Code code, uint32_t* regs, int64_t left) const {
    using Enter = uint64_t (*)(uint32_t*, int64_t, Code);
    return reinterpret_cast<Enter>(const_cast<uint8_t*>(buf_->enter))(regs, left, code);
}

#else  // no block compiler on this host

class JitBuffer {};

bool Jit::available() {
    return false;
}

Jit::Jit(JitLayout layout, size_t capacity) : layout_(layout), capacity_(capacity) {}
Jit::~Jit() = default;

void Jit::reset() {}

Jit::Code Jit::compile(const std::vector<JitStep>&, uint32_t, bool, const std::vector<JitWindow>&, const uint32_t*,
                       uint32_t*) {
    return nullptr;
}

uint64_t Jit::run(Code, uint32_t*, int64_t) const {
    return 0;
}

#endif

}  // namespace sim::core
