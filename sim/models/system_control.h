// The Cortex-M0+ system control space (0xE000E000-0xE000EFFF): SysTick, the
// NVIC and the system control block, as ARMv6-M defines them. Every
// register is word-accessible only, as on ARMv6-M.
//
//   SysTick  0x010 CSR, 0x014 RVR, 0x018 CVR, 0x01C CALIB
//   NVIC     0x100 ISER, 0x180 ICER, 0x200 ISPR, 0x280 ICPR, 0x400-0x41C IPR0-7
//   SCB      0xD00 CPUID, 0xD04 ICSR, 0xD08 VTOR, 0xD0C AIRCR, 0xD10 SCR,
//            0xD14 CCR, 0xD1C SHPR2, 0xD20 SHPR3, 0xD24 SHCSR
//
// The registers are views of the engine's ExceptionState (pending, active,
// enables, priorities, SCR bits) and of its vector-table base; this model
// adds SysTick and the register encodings. Each register's fields are
// declared with their architectural names and access, as in the other
// models; for the views a read handler reads the state and a write handler
// changes it, so what the table stores for them is not the state. Bits the
// architecture reserves are reserved in the table: a write that sets one is
// reported as a bus warning and has no effect. The six low bits of each
// priority byte are not reserved but unimplemented by this core: they read
// as zero and ignore writes, silently. SCR.SLEEPDEEP is a field the model does
// not have (there is no deep sleep).
//
// SysTick counts down on the core clock (CLKSOURCE reads as 1: the board has
// no reference clock, and CALIB says so with NOREF). From a value V it
// reaches 0 after V clocks, then reloads RVR on the next clock, so with the
// usual start (CVR written, then ENABLE) it wraps every RVR + 1 clocks and
// the first wrap comes RVR + 1 clocks after the enable. Each step from 1 to
// 0 sets COUNTFLAG (cleared by reading CSR or writing CVR) and, with
// TICKINT, pends the SysTick exception. A reload value of 0 stops it at its
// next wrap. Enabling continues from the current CVR. Nothing is counted per
// cycle: the counter is worked out from the cycle at which it was last
// written, and one event is armed for the next wrap when TICKINT asks for it.
#pragma once

#include <cstdint>
#include <functional>

#include "bus/register_block.h"
#include "engine/engine.h"
#include "time/down_counter.h"
#include "time/timebase.h"

namespace sim {

class SystemControl : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kCpuId = 0x410CC601;  // Arm Cortex-M0+ r0p1
    static constexpr uint32_t kVectKey = 0x05FA;

    // `vtor_reset`: where the vector-table base points after a reset. The
    // architecture resets it to 0; on a board whose boot code hands over to
    // an image elsewhere, the address it leaves there.
    SystemControl(Timebase& tb, Engine& engine, uint32_t vtor_reset = 0);

    // AIRCR.SYSRESETREQ was written with the key: the chip must reset. The
    // board resets it once the current instruction is done.
    std::function<void()> on_reset_request;

    // Host view of SysTick.
    uint32_t systick_value() const { return systick_.value(tb_.now()); }
    bool systick_running() const { return systick_.tick() != 0; }

private:
    void reset_state() override;

    // Folds the wraps up to now into COUNTFLAG.
    void sync_flag();
    void schedule();
    void tick();

    uint32_t read_csr();
    void write_csr(uint32_t v);
    uint32_t read_icsr();
    void write_icsr(uint32_t v);
    void write_aircr(uint32_t v);
    void write_scr(uint32_t v);
    uint32_t priority_word(unsigned first) const;
    void set_priority_word(unsigned first, uint32_t v);

    Register* vtor_ = nullptr;
    Timebase& tb_;
    Engine& engine_;
    ExceptionState& exc_;
    Event tick_;
    uint64_t tick_cycle_ = 0;  // the wrap tick_ is armed for

    // SysTick: the counter on the core clock (tick 1) while enabled.
    DownCounter systick_;
    bool tickint_ = false;
    bool countflag_ = false;
    uint64_t flag_seen_ = 0;  // wraps up to this cycle are in countflag_

    // The fields the model works with, bound to the register table.
    struct {
        FieldRef enable, tickint, clksource, countflag, reload;                         // SysTick
        FieldRef vectactive, vectpending, isrpending, pendstclr, pendstset, pendsvclr;  // ICSR
        FieldRef pendsvset, nmipendset;
        FieldRef tbloff;                                 // VTOR
        FieldRef vectclractive, sysresetreq, vectkey;    // AIRCR
        FieldRef sleeponexit, sleepdeep, sevonpend;      // SCR
        FieldRef svcallpended;                           // SHCSR
    } f_;
};

}  // namespace sim
