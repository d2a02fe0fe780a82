// Core and special registers: the host's view (reg/set_reg), the mode and
// stack-pointer banking, and MSR/MRS by SYSm number.
#include <utility>

#include "core/core.h"

namespace sim::core {

uint32_t CoreEngine::reg(Reg r) {
    const int i = static_cast<int>(r);
    if (i <= static_cast<int>(Reg::LR)) return r_[i];
    switch (r) {
        case Reg::PC:
            return pc_;
        case Reg::XPSR:
            return xpsr(true);
        case Reg::MSP:
            return psp_active() ? other_sp_ : r_[13];
        case Reg::PSP:
            return psp_active() ? r_[13] : other_sp_;
        case Reg::PRIMASK:
            return primask_;
        case Reg::CONTROL:
            return control_;
        default:
            return 0;
    }
}

void CoreEngine::set_reg(Reg r, uint32_t v) {
    const int i = static_cast<int>(r);
    if (i <= static_cast<int>(Reg::LR)) {
        r_[i] = v;
        return;
    }
    switch (r) {
        case Reg::PC:
            // Bit 0 is the Thumb bit of an interworking address; the core
            // only runs Thumb code, so a host PC write just drops it. A PC
            // write is also how the host restarts a locked-up core.
            pc_ = v & ~1u;
            exceptions_.release();
            exceptions_.forget_entry();
            sleep_ = Sleep::None;
            break;
        case Reg::XPSR:
            set_apsr(v);
            set_mode(v & 0x1FF, control_);
            break;
        case Reg::MSP:
            if (psp_active())
                other_sp_ = v;
            else
                r_[13] = v;
            break;
        case Reg::PSP:
            if (psp_active())
                r_[13] = v;
            else
                other_sp_ = v;
            break;
        case Reg::PRIMASK:
            primask_ = v & 1;
            break;
        case Reg::CONTROL:
            set_mode(ipsr_, v & 3);
            break;
        default:
            break;
    }
}

void CoreEngine::set_mode(uint32_t ipsr, uint32_t control) {
    const bool was_psp = psp_active();
    ipsr_ = ipsr & 0x1FF;
    control_ = control & 3;
    if (was_psp != psp_active()) std::swap(r_[13], other_sp_);
}

void CoreEngine::msr(unsigned sysm, uint32_t v) {
    if (sysm < 8) {
        if (!(sysm & 4)) set_apsr(v);  // IPSR and EPSR ignore writes
        return;
    }
    if (!privileged()) return;
    switch (sysm) {
        case 8:
            if (psp_active())
                other_sp_ = v & ~3u;
            else
                r_[13] = v & ~3u;
            break;
        case 9:
            if (psp_active())
                r_[13] = v & ~3u;
            else
                other_sp_ = v & ~3u;
            break;
        case 16:
            primask_ = v & 1;
            if (!primask_ && exceptions_.any_pending()) request_irq_check();
            break;
        case 20:
            // CONTROL is only writable in thread mode.
            if (ipsr_ == 0) set_mode(ipsr_, v & 3);
            break;
        default:
            break;
    }
}

uint32_t CoreEngine::mrs(unsigned sysm) {
    if (sysm < 8) {
        uint32_t v = 0;
        // SYSm bit 0 selects IPSR, bit 2 clear selects APSR; EPSR
        // (bit 1) reads as zero.
        if (sysm & 1) v |= ipsr_;
        if (!(sysm & 4)) v |= xpsr(false) & 0xF0000000u;
        return v;
    }
    switch (sysm) {
        case 8:
            return psp_active() ? other_sp_ : r_[13];
        case 9:
            return psp_active() ? r_[13] : other_sp_;
        case 16:
            return primask_;
        case 20:
            return control_;
        default:
            return 0;
    }
}

}  // namespace sim::core
