#include "models/trimming.h"

namespace sim {

Trimming::Trimming() : RegisterBlock("oscillator trimming", kBase, 0x1000) {
    regs_ = {
        {"MCR_PSR", 0x000, 1, 0, Access::Unimplemented},
        {"MCR_FTRM", 0x004, 2, 0x0000, Access::ReadWrite, nullptr,
         [this](uint32_t, uint32_t old) { guarded("MCR_FTRM", old); }},
        {"MCR_TTRM", 0x008, 1, 0x00, Access::ReadWrite, nullptr,
         [this](uint32_t, uint32_t old) { guarded("MCR_TTRM", old); }},
        {"MCR_RLR", 0x00C, 4, 1, Access::ReadWrite, [this](uint32_t) { return unlocked_ ? 0u : 1u; },
         [this](uint32_t v, uint32_t) { unlocked_ = v == kUnlockKey; }},
    };
    reset();
}

void Trimming::guarded(const char* name, uint32_t old) {
    if (unlocked_) return;
    reg(name)->value = old;
    ++refused_;
}

FlashInterface::FlashInterface(uint32_t trimming_word) : RegisterBlock("flash interface", kBase, 0x1000) {
    regs_ = {
        {"FASZR", 0x000, 4, 0, Access::Unimplemented},
        {"FRWTR", 0x004, 4, 0, Access::Unimplemented},
        {"FSTR", 0x008, 4, 0, Access::Unimplemented},
        {"FSYNDN", 0x010, 4, 0, Access::Unimplemented},
        {"CRTRMM", 0x100, 4, trimming_word, Access::ReadOnly},
    };
    reset();
}

}  // namespace sim
