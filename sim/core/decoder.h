// The decoder of our ARMv6-M core: what each Thumb encoding means, as a
// handler (an Op) with its register fields, immediate and cycle count.
//
// Decode cache: each plain region that code is fetched from gets a flat
// array of decode slots, one per half-word. A slot holds the address of
// its handler, pre-extracted register fields, a pre-computed
// immediate/target and the cycle count from thumb_timing. Any write to the
// region (CPU store or host write_memory) resets the slots it touches, and
// the slot just before (a 32-bit instruction may start there), to "decode".
//
// Op names follow the instruction names of the ARMv6-M Architecture
// Reference Manual (_I: immediate form, _R: register form, _HI: the form on
// high registers; UNDEF stands for UDF and every undefined encoding); the
// rest are the dispatch loop's own: DECODE (slot not decoded yet), REFETCH
// (ran off the region), BPSTOP (breakpoint), SELFLOOP (a branch to itself),
// LOOP (the first instruction of a waiting loop that may be skipped,
// core/loop_skip.h), JIT (the first instruction of a compiled block,
// core/jit.h), the fused CMP + B<cond> pairs and the _LOCAL forms.
#pragma once

#include <cstdint>

#include "engine/armv6m.h"

namespace sim::core {

// Every handler of the dispatch loop; the enum and the label table are both
// generated from this list so they cannot drift apart.
// clang-format off
#define CORE_OPS(X)                                                                         \
    /* the dispatch loop's own, and what raises an exception */                             \
    X(DECODE) X(REFETCH) X(UNDEF) X(BKPT) X(SVC) X(BPSTOP) X(LOOP) X(JIT)                   \
    /* hints (WFI, WFE, SEV; NOP for the rest) and barriers; a branch to itself */          \
    X(WFI) X(WFE) X(SEV) X(NOP) X(SELFLOOP) X(SELFLOOP_COND)                                \
    /* shift (immediate), add, subtract, move, compare */                                   \
    X(LSL_I) X(LSR_I) X(ASR_I) X(MOVS_R) X(ADDS_R) X(SUBS_R) X(ADDS_I) X(SUBS_I)            \
    X(MOVS_I) X(CMP_I)                                                                      \
    /* data processing (register) */                                                        \
    X(AND) X(EOR) X(LSL_R) X(LSR_R) X(ASR_R) X(ADC) X(SBC) X(ROR) X(TST) X(RSB) X(CMP_R)    \
    X(CMN) X(ORR) X(MUL) X(BIC) X(MVN)                                                      \
    /* special data on high registers (_PC: to the PC), branch and exchange */              \
    X(ADD_HI) X(ADD_PC) X(CMP_HI) X(MOV_HI) X(MOV_PC) X(BX) X(BLX)                          \
    /* load/store single (_LOCAL: a literal in the code's own region) */                    \
    X(LDR_LIT) X(LDR_LIT_LOCAL) X(STR_R) X(STRH_R) X(STRB_R) X(LDRSB_R) X(LDR_R) X(LDRH_R)  \
    X(LDRB_R) X(LDRSH_R) X(STR_I) X(LDR_I) X(STRB_I) X(LDRB_I) X(STRH_I) X(LDRH_I)          \
    X(LDR_SP) X(STR_SP)                                                                     \
    /* ADR, ADD Rd, SP, #imm, ADD/SUB SP, SP, #imm; extend, reverse */                      \
    X(ADR) X(ADD_SP_I) X(ADD_SUB_SP) X(SXTH) X(SXTB) X(UXTH) X(UXTB) X(REV) X(REV16)        \
    X(REVSH)                                                                                \
    /* load/store multiple */                                                               \
    X(PUSH) X(POP) X(STM) X(LDM)                                                            \
    /* branches (the _BCOND ones: CMP fused with the B<cond> after it) */                   \
    X(BCOND) X(CMP_I_BCOND) X(CMP_R_BCOND) X(B) X(BL)                                       \
    /* system */                                                                            \
    X(CPS) X(MSR) X(MRS)                                                                    \
    /* branches within the current code region */                                           \
    X(B_LOCAL) X(BL_LOCAL)
// clang-format on

// The conditions of B<cond>, in encoding order. Conditional branches get
// one handler per condition (and so do the compare-and-branch pairs), with
// the test inline instead of a switch on the condition.
#define CORE_CONDS(X) \
    X(EQ) X(NE) X(CS) X(CC) X(MI) X(PL) X(VS) X(VC) X(HI) X(LS) X(GE) X(LT) X(GT) X(LE)

enum Op : uint16_t {
#define CORE_ENUM(name) OP_##name,
#define CORE_ENUM_B(c) OP_B##c,
#define CORE_ENUM_CI(c) OP_CMPI_B##c,
#define CORE_ENUM_CR(c) OP_CMPR_B##c,
#define CORE_ENUM_LB(c) OP_LB##c,
#define CORE_ENUM_LCI(c) OP_LCMPI_B##c,
#define CORE_ENUM_LCR(c) OP_LCMPR_B##c,
    CORE_OPS(CORE_ENUM) CORE_CONDS(CORE_ENUM_B) CORE_CONDS(CORE_ENUM_CI) CORE_CONDS(CORE_ENUM_CR)
        CORE_CONDS(CORE_ENUM_LB) CORE_CONDS(CORE_ENUM_LCI) CORE_CONDS(CORE_ENUM_LCR)
#undef CORE_ENUM
#undef CORE_ENUM_B
#undef CORE_ENUM_CI
#undef CORE_ENUM_CR
#undef CORE_ENUM_LB
#undef CORE_ENUM_LCI
#undef CORE_ENUM_LCR
            OP_COUNT
};

// The operands of a decoded instruction, named as the Architecture
// Reference Manual names them in the instruction's assembler syntax. Three
// register fields and an immediate hold every Thumb instruction's
// operands; the accessors below name what the same bytes mean for the
// instructions that have no such register.
struct Operands {
    uint32_t imm;  // immediate, absolute address or branch target
    uint8_t rd;    // Rd: the register written; Rt of a load or store
    uint8_t rn;    // Rn: the first operand, the base of a load or store
    uint8_t rm;    // Rm: the second operand, a register offset, what a move, shift or extend reads
    uint8_t cyc;   // cycles from thumb_timing

    // Rt: the register a load writes or a store stores.
    uint8_t rt() const { return rd; }
    // Rdn: the operand that is also the result (ANDS Rdn, Rm and the other
    // two-register data-processing forms, ADD Rdn, Rm on high registers);
    // rn names it too.
    uint8_t rdn() const { return rd; }
    // The condition of B<cond> and of a compare fused with it.
    uint8_t cond() const { return rd; }
    // The special register of MSR and MRS.
    uint8_t sysm() const { return static_cast<uint8_t>(imm); }
    // The register list of PUSH and POP (bit 8: LR, PC), STM and LDM.
    uint32_t reglist() const { return imm; }
    // The absolute target of a branch (B, BL, B<cond>, a fused compare).
    uint32_t target() const { return imm; }
    // The immediate of CMP #imm fused with a B<cond> (imm is the target).
    uint8_t cmp_imm() const { return rm; }
};

// What decode() makes of an instruction: its operands and its handler.
struct Insn : Operands {
    uint16_t op;
};

// A decode-cache slot: the same operands, with the handler as the address
// the dispatch jumps to.
struct Slot : Operands {
    const void* label;
};
// 16 bytes with 64-bit code addresses, 12 in WebAssembly (wasm32).
static_assert(sizeof(Slot) == 8 + sizeof(void*), "decode slots are the label and 8 bytes");
static_assert(sizeof(Insn) == 12, "a decoded instruction is its operands and the handler");

using armv6m::is_32bit;

// Decodes one instruction at `addr`. For a 32-bit encoding `hw2` is its
// second half-word (ignored otherwise).
void decode(uint32_t addr, uint16_t hw, uint16_t hw2, Insn* out);

}  // namespace sim::core
