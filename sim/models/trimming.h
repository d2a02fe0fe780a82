// Built-in high-speed oscillator trimming (0x4002E000): frequency and
// temperature trimming registers behind a lock register. Writes while locked
// are ignored, as on the chip.
#pragma once

#include "bus/register_block.h"

namespace sim {

class Trimming : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x4002E000;
    static constexpr uint32_t kUnlockKey = 0x1ACCE554;

    Trimming();
    bool unlocked() const { return unlocked_; }
    // Writes that the lock refused since reset.
    unsigned refused_writes() const { return refused_; }

private:
    void reset_state() override {
        unlocked_ = false;
        refused_ = 0;
    }
    void guarded(Register* r, uint32_t old);

    Register* ftrm_ = nullptr;
    Register* ttrm_ = nullptr;
    bool unlocked_ = false;
    unsigned refused_ = 0;
};

// The flash interface block (0x40000000). Of it the board needs only the
// factory trimming word at 0x40000100; its value is a board option, and
// low 10 bits all ones mean "no trimming stored".
class FlashInterface : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x40000000;
    static constexpr uint32_t kNoTrimming = 0xFFFFFFFF;
    explicit FlashInterface(uint32_t trimming_word);
};

}  // namespace sim
