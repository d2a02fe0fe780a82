#include "models/trimming.h"

namespace sim {

Trimming::Trimming() : RegisterBlock("oscillator trimming", "TRIM", kBase, 0x1000) {
    unimplemented("MCR_PSR", 0x000, 1);
    // The trimming values are stored and read back; the built-in oscillator's
    // frequency does not follow them (nothing on the board runs from it once
    // the PLL is up).
    ftrm_ = &define("MCR_FTRM", 0x004, 2)
                 .field("TRD", 0, 16, Access::ReadWrite)
                 .writes([this](uint32_t, uint32_t old) { guarded(ftrm_, old); });
    ttrm_ = &define("MCR_TTRM", 0x008, 1)
                 .field("TRT", 0, 8, Access::ReadWrite)
                 .writes([this](uint32_t, uint32_t old) { guarded(ttrm_, old); });
    define("MCR_RLR", 0x00C, 4, 1)
        .field("TRIMLCK", 0, 32, Access::WriteOnly)  // reads 1 while locked, 0 once open
        .reads([this](uint32_t) { return unlocked_ ? 0u : 1u; })
        .writes([this](uint32_t v, uint32_t) { unlocked_ = v == kUnlockKey; })
        .stable_until_event();  // the lock moves with writes only
    reset();
}

void Trimming::guarded(Register* r, uint32_t old) {
    if (unlocked_) return;
    r->value = old;
    ++refused_;
}

FlashInterface::FlashInterface(uint32_t trimming_word) : RegisterBlock("flash interface", "FLASH_IF", kBase, 0x1000) {
    unimplemented("FASZR", 0x000, 4);
    unimplemented("FRWTR", 0x004, 4);
    unimplemented("FSTR", 0x008, 4);
    unimplemented("FSYNDN", 0x010, 4);
    define("CRTRMM", 0x100, 4, trimming_word, Access::ReadOnly).field("TRIM", 0, 32, Access::ReadOnly);
    reset();
}

}  // namespace sim
