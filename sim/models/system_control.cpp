#include "models/system_control.h"

namespace sim {

namespace {
// SYST_CALIB: no reference clock (NOREF), no exact 10 ms value (SKEW, TENMS 0).
constexpr uint32_t kCalib = 0xC0000000;
// CCR: STKALIGN and UNALIGN_TRP.
constexpr uint32_t kCcr = (1u << 9) | (1u << 3);
// AIRCR reads VECTKEYSTAT, the key's complement.
constexpr uint32_t kVectKeyStat = 0xFA05;

// Calls f with the exception number of each interrupt whose bit is set.
template <class F>
void each_irq(uint32_t bits, F f) {
    for (unsigned i = 0; i < ExceptionState::kIrqCount; ++i)
        if ((bits >> i) & 1) f(ExceptionState::kFirstIrq + i);
}

}  // namespace

SystemControl::SystemControl(Timebase& tb, Engine& engine, uint32_t vtor_reset)
    : RegisterBlock("system control space", "SCS", kBase, kSize),
      tb_(tb),
      engine_(engine),
      exc_(engine.exceptions()),
      tick_([this] { tick(); }),
      systick_(true) {
    tb_.add(&tick_);

    // SysTick. ENABLE and TICKINT are also the model's own (enabled_,
    // tickint_): a write first brings the counter up to date with the
    // settings it had. The counter and COUNTFLAG are worked out from the
    // cycles (see the header).
    define("SYST_CSR", 0x010, 4, 1u << 2)
        .bit("ENABLE", 0, Access::ReadWrite, &f_.enable)
        .bit("TICKINT", 1, Access::ReadWrite, &f_.tickint)
        .bit("CLKSOURCE", 2, Access::ReadOnly, &f_.clksource)  // no reference clock: always the core clock
        .bit("COUNTFLAG", 16, Access::ReadOnly, &f_.countflag)  // cleared by the read
        .reads([this](uint32_t) { return read_csr(); })
        .clears_on_read([this] { countflag_ = false; })
        .writes([this](uint32_t v, uint32_t) { write_csr(v); });
    define("SYST_RVR", 0x014, 4)
        .field("RELOAD", 0, 24, Access::ReadWrite, &f_.reload)
        .writes([this](uint32_t v, uint32_t) {
            sync_flag();
            systick_.rebase(tb_.now(), f_.reload.of(v), systick_.tick());
            schedule();
        });
    // A write of any value clears the counter and COUNTFLAG (CURRENT is
    // read/write in that sense); the counter reloads on the next clock.
    define("SYST_CVR", 0x018, 4)
        .field("CURRENT", 0, 24, Access::ReadWrite)
        .reads([this](uint32_t) { return systick_value(); })
        .writes([this](uint32_t, uint32_t) {
            flag_seen_ = tb_.now();
            systick_.load(tb_.now(), 0, systick_.reload(), systick_.tick());
            countflag_ = false;
            schedule();
        });
    define("SYST_CALIB", 0x01C, 4, kCalib, Access::ReadOnly)
        .field("TENMS", 0, 24, Access::ReadOnly)
        .bit("SKEW", 30, Access::ReadOnly)
        .bit("NOREF", 31, Access::ReadOnly);

    // NVIC: one bit per external interrupt, all 32 of them. Each register
    // reads the exception state; a 1 written sets or clears (a 0 does
    // nothing: SETENA and SETPEND are read/write only in that sense).
    define("NVIC_ISER", 0x100, 4)
        .field("SETENA", 0, 32, Access::ReadWrite)
        .reads([this](uint32_t) { return exc_.irq_enabled(); })
        .writes([this](uint32_t v, uint32_t) { exc_.enable_irqs(v); });
    define("NVIC_ICER", 0x180, 4)
        .field("CLRENA", 0, 32, Access::WriteOneToClear)
        .reads([this](uint32_t) { return exc_.irq_enabled(); })
        .writes([this](uint32_t v, uint32_t) { exc_.disable_irqs(v); });
    define("NVIC_ISPR", 0x200, 4)
        .field("SETPEND", 0, 32, Access::ReadWrite)
        .reads([this](uint32_t) { return exc_.irq_pending(); })
        .writes([this](uint32_t v, uint32_t) { each_irq(v, [this](unsigned n) { exc_.set_pending(n); }); });
    define("NVIC_ICPR", 0x280, 4)
        .field("CLRPEND", 0, 32, Access::WriteOneToClear)
        .reads([this](uint32_t) { return exc_.irq_pending(); })
        .writes([this](uint32_t v, uint32_t) { each_irq(v, [this](unsigned n) { exc_.clear_pending(n); }); });

    // System control block.
    define("CPUID", 0xD00, 4, kCpuId, Access::ReadOnly)
        .field("REVISION", 0, 4, Access::ReadOnly)
        .field("PARTNO", 4, 12, Access::ReadOnly)
        .field("ARCHITECTURE", 16, 4, Access::ReadOnly)
        .field("VARIANT", 20, 4, Access::ReadOnly)
        .field("IMPLEMENTER", 24, 8, Access::ReadOnly);
    define("ICSR", 0xD04, 4)
        .field("VECTACTIVE", 0, 9, Access::ReadOnly, &f_.vectactive)
        .field("VECTPENDING", 12, 9, Access::ReadOnly, &f_.vectpending)
        .bit("ISRPENDING", 22, Access::ReadOnly, &f_.isrpending)
        .bit("ISRPREEMPT", 23, Access::ReadOnly)  // reads 0: the CPU never sees a debug halt
        .bit("PENDSTCLR", 25, Access::WriteOnly, &f_.pendstclr)
        .bit("PENDSTSET", 26, Access::ReadWrite, &f_.pendstset)
        .bit("PENDSVCLR", 27, Access::WriteOnly, &f_.pendsvclr)
        .bit("PENDSVSET", 28, Access::ReadWrite, &f_.pendsvset)
        .bit("NMIPENDSET", 31, Access::ReadWrite, &f_.nmipendset)
        .reads([this](uint32_t) { return read_icsr(); })
        .writes([this](uint32_t v, uint32_t) { write_icsr(v); });
    // The architecture's TBLOFF is bits 31:7, but a table must be aligned to
    // its size rounded up to a power of two: 48 words, 256 bytes. Bit 7 is
    // then never set by a correct program; the model has no bit there.
    vtor_ = &define("VTOR", 0xD08, 4)
                 .field("TBLOFF", 8, 24, Access::ReadWrite, &f_.tbloff)
                 .reads([this](uint32_t) { return engine_.vtor(); })
                 .writes([this](uint32_t v, uint32_t) { engine_.set_vtor(v & f_.tbloff.mask()); });
    vtor_->reset = vtor_reset & f_.tbloff.mask();
    // A write counts only with VECTKEY 0x05FA; a read gives VECTKEYSTAT, its
    // complement 0xFA05, and ENDIANNESS 0: little-endian.
    define("AIRCR", 0xD0C, 4, kVectKeyStat << 16)
        .bit("VECTCLRACTIVE", 1, Access::WriteOnly, &f_.vectclractive)
        .bit("SYSRESETREQ", 2, Access::WriteOnly, &f_.sysresetreq)
        .bit("ENDIANNESS", 15, Access::ReadOnly)
        .field("VECTKEY", 16, 16, Access::WriteOnly, &f_.vectkey)
        .reads([](uint32_t) { return kVectKeyStat << 16; })
        .writes([this](uint32_t v, uint32_t) { write_aircr(v); });
    // Stored here and copied into the exception state, which the engines
    // follow. Neither engine has a deep sleep: WFI with SLEEPDEEP sleeps as
    // without it.
    define("SCR", 0xD10, 4)
        .bit("SLEEPONEXIT", 1, Access::ReadWrite, &f_.sleeponexit)
        .bit("SLEEPDEEP", 2, Access::Unimplemented, &f_.sleepdeep)
        .bit("SEVONPEND", 4, Access::ReadWrite, &f_.sevonpend)
        .writes([this](uint32_t v, uint32_t) { write_scr(v); });
    // Fixed on ARMv6-M: 8-byte stack alignment on exception entry, unaligned
    // accesses trap.
    define("CCR", 0xD14, 4, kCcr, Access::ReadOnly)
        .bit("UNALIGN_TRP", 3, Access::ReadOnly)
        .bit("STKALIGN", 9, Access::ReadOnly);
    // A priority field is a whole byte, of which a Cortex-M0+ implements
    // the top two bits: the other six read as zero and ignore writes, as the
    // architecture says for the bits of a priority field a chip leaves out.
    // So the usual "lowest priority" write of 0xFF is no warning and reads
    // back as 0xC0 (the exception state keeps only the top two bits).
    define("SHPR2", 0xD1C, 4)
        .field("PRI_11", 24, 8, Access::ReadWrite)  // SVCall
        .reads([this](uint32_t) { return priority_word(8); })
        .writes([this](uint32_t v, uint32_t) { set_priority_word(8, v); });
    define("SHPR3", 0xD20, 4)
        .field("PRI_14", 16, 8, Access::ReadWrite)  // PendSV
        .field("PRI_15", 24, 8, Access::ReadWrite)  // SysTick
        .reads([this](uint32_t) { return priority_word(12); })
        .writes([this](uint32_t v, uint32_t) { set_priority_word(12, v); });
    define("SHCSR", 0xD24, 4)
        .bit("SVCALLPENDED", 15, Access::ReadWrite, &f_.svcallpended)
        .reads([this](uint32_t) { return f_.svcallpended.put(exc_.pending(ExceptionState::kSvCall)); })
        .writes([this](uint32_t v, uint32_t) {
            if (f_.svcallpended.in(v))
                exc_.set_pending(ExceptionState::kSvCall);
            else
                exc_.clear_pending(ExceptionState::kSvCall);
        });

    static const char* const kIprNames[8] = {"NVIC_IPR0", "NVIC_IPR1", "NVIC_IPR2", "NVIC_IPR3",
                                             "NVIC_IPR4", "NVIC_IPR5", "NVIC_IPR6", "NVIC_IPR7"};
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned first = ExceptionState::kFirstIrq + 4 * i;
        define(kIprNames[i], 0x400 + 4 * i, 4)
            .field("PRI_N0", 0, 8, Access::ReadWrite)
            .field("PRI_N1", 8, 8, Access::ReadWrite)
            .field("PRI_N2", 16, 8, Access::ReadWrite)
            .field("PRI_N3", 24, 8, Access::ReadWrite)
            .reads([this, first](uint32_t) { return priority_word(first); })
            .writes([this, first](uint32_t v, uint32_t) { set_priority_word(first, v); });
    }
    reset();
}

void SystemControl::reset_state() {
    exc_.reset();
    engine_.set_vtor(vtor_->reset);
    tickint_ = countflag_ = false;
    systick_.load(tb_.now(), 0, 0, 0);
    flag_seen_ = tb_.now();
    tb_.disarm(&tick_);
    exc_.set_source(ExceptionState::kSysTick, false);
}

// --- SysTick -------------------------------------------------------------------

// A wrap is the counter's step from 1 to 0 (with a reload value of 0 it then
// stays at 0: no further wraps).
void SystemControl::sync_flag() {
    const uint64_t now = tb_.now();
    if (systick_.next_arrival(0, flag_seen_) <= now) countflag_ = true;
    flag_seen_ = now;
}

void SystemControl::schedule() {
    const uint64_t next = systick_.next_arrival(0, tb_.now());
    tick_cycle_ = next;
    if (tickint_ && next != DownCounter::kNever)
        tb_.arm(&tick_, next);
    else
        tb_.disarm(&tick_);
    exc_.set_source(ExceptionState::kSysTick, tickint_ && next != DownCounter::kNever);
}

void SystemControl::tick() {
    exc_.set_pending(ExceptionState::kSysTick, tick_cycle_);
    schedule();
}

uint32_t SystemControl::read_csr() {
    sync_flag();
    return f_.enable.put(systick_running()) | f_.tickint.put(tickint_) | f_.clksource.mask() |
           f_.countflag.put(countflag_);
}

// The counter carries on from its value with the new settings; it counts
// on the core clock while enabled.
void SystemControl::write_csr(uint32_t v) {
    sync_flag();
    systick_.rebase(tb_.now(), systick_.reload(), f_.enable.in(v) ? 1 : 0);
    tickint_ = f_.tickint.in(v);
    schedule();
}

// --- SCB ------------------------------------------------------------------------

uint32_t SystemControl::read_icsr() {
    return f_.vectactive.put(engine_.reg(Reg::XPSR)) | f_.vectpending.put(exc_.highest_pending()) |
           f_.isrpending.put(exc_.irq_pending() != 0) | f_.nmipendset.put(exc_.pending(ExceptionState::kNmi)) |
           f_.pendsvset.put(exc_.pending(ExceptionState::kPendSv)) |
           f_.pendstset.put(exc_.pending(ExceptionState::kSysTick));
}

void SystemControl::write_icsr(uint32_t v) {
    if (f_.pendsvclr.in(v)) exc_.clear_pending(ExceptionState::kPendSv);
    if (f_.pendstclr.in(v)) exc_.clear_pending(ExceptionState::kSysTick);
    if (f_.pendsvset.in(v)) exc_.set_pending(ExceptionState::kPendSv);
    if (f_.pendstset.in(v)) exc_.set_pending(ExceptionState::kSysTick);
    if (f_.nmipendset.in(v)) exc_.set_pending(ExceptionState::kNmi);
}

void SystemControl::write_aircr(uint32_t v) {
    if (f_.vectkey.of(v) != kVectKey) return;  // without the key the write is ignored
    if (f_.vectclractive.in(v)) exc_.clear_active();
    if (f_.sysresetreq.in(v) && on_reset_request) on_reset_request();
}

void SystemControl::write_scr(uint32_t v) {
    exc_.sleep_on_exit = f_.sleeponexit.in(v);
    exc_.sleep_deep = f_.sleepdeep.in(v);
    exc_.sev_on_pend = f_.sevonpend.in(v);
}

uint32_t SystemControl::priority_word(unsigned first) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const int p = exc_.priority(first + i);
        if (first + i >= 4 && p > 0) v |= uint32_t(p) << (8 * i);
    }
    return v;
}

void SystemControl::set_priority_word(unsigned first, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned n = first + i;
        // SHPR2 holds only SVCall; SHPR3 PendSV and SysTick.
        const bool implemented = n >= ExceptionState::kFirstIrq || n == ExceptionState::kSvCall ||
                                 n == ExceptionState::kPendSv || n == ExceptionState::kSysTick;
        if (implemented) exc_.set_priority(n, static_cast<uint8_t>(v >> (8 * i)));
    }
}

}  // namespace sim
