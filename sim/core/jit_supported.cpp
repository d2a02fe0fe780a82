// Which instructions a block can hold, which of them may leave it before
// they run (the loads and stores), which end it, and the exit reasons'
// texts (jit.h).
#include "core/jit.h"

namespace sim::core {

bool Jit::supported(const Insn& d) {
    switch (d.op) {
        case OP_LSL_I:
        case OP_LSR_I:
        case OP_ASR_I:
        case OP_MOVS_R:
        case OP_ADDS_R:
        case OP_SUBS_R:
        case OP_ADDS_I:
        case OP_SUBS_I:
        case OP_MOVS_I:
        case OP_CMP_I:
        case OP_AND:
        case OP_EOR:
        case OP_ORR:
        case OP_BIC:
        case OP_MVN:
        case OP_TST:
        case OP_MUL:
        case OP_ADC:
        case OP_SBC:
        case OP_ROR:
        case OP_RSB:
        case OP_CMP_R:
        case OP_CMN:
        case OP_ADD_HI:
        case OP_MOV_HI:
        case OP_CMP_HI:
        case OP_LDR_LIT:
        case OP_ADR:
        case OP_ADD_SP_I:
        case OP_ADD_SUB_SP:
        case OP_SXTH:
        case OP_SXTB:
        case OP_UXTH:
        case OP_UXTB:
        case OP_REV:
        case OP_REV16:
        case OP_REVSH:
        case OP_LSL_R:
        case OP_LSR_R:
        case OP_ASR_R:
        case OP_MOV_PC:
        case OP_ADD_PC:
        case OP_BCOND:
        case OP_B:
        case OP_BL:
        case OP_BX:
        case OP_BLX:
            return true;
        case OP_NOP:
            return d.imm == 1;  // the 16-bit hints (the barriers are 32-bit)
        default:
            return memory(d);
    }
}

bool Jit::memory(const Insn& d) {
    switch (d.op) {
        case OP_LDR_I:
        case OP_LDR_R:
        case OP_LDR_SP:
        case OP_LDRB_I:
        case OP_LDRB_R:
        case OP_LDRH_I:
        case OP_LDRH_R:
        case OP_LDRSB_R:
        case OP_LDRSH_R:
        case OP_STR_I:
        case OP_STR_R:
        case OP_STR_SP:
        case OP_STRB_I:
        case OP_STRB_R:
        case OP_STRH_I:
        case OP_STRH_R:
        case OP_PUSH:
        case OP_POP:
        case OP_STM:
        case OP_LDM:
            return true;
        default:
            return false;
    }
}

// A branch that ends a block: B, BL, BX, BLX, POP, MOV or ADD into the PC.
bool Jit::ends(const Insn& d) {
    return d.op == OP_B || d.op == OP_BL || d.op == OP_BX || d.op == OP_BLX || d.op == OP_MOV_PC ||
           d.op == OP_ADD_PC ||
           (d.op == OP_POP && (d.reglist() & 0x100));
}

const char* jit_exit_text(JitExit why) {
    switch (why) {
        case JitExit::Uncompiled: return "on to code not compiled (yet)";
        case JitExit::Stop: return "before an instruction blocks cannot do";
        case JitExit::Memory: return "before a load or store outside the data windows (I/O, fault, watched, code)";
        case JitExit::Return: return "into the PC, to an address with no block";
        case JitExit::Special: return "into the PC, to an exception return or out of Thumb";
        case JitExit::Limit: return "the block does not fit before the run's limit";
        default: return "?";
    }
}

}  // namespace sim::core
