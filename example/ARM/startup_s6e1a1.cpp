// Start-up of the S6E1A1 image: exception vector table, reset path and the
// run-time entry __main that initialises RAM before main.
//
// The image is entered through its own vector table at 0x4000 (the linker
// script places it there): the core takes the stack pointer from word 0 and
// the entry address from word 1. Whatever occupies flash below 0x4000 starts
// the image and points the vector-table base at it; this code never writes it.
#include <stdint.h>

#include "system_s6e1a1.h"

using IsrHandler = void (*)(void);

extern "C" {

// Provided by the linker script (s6e1a1.ld).
extern uint32_t __initial_sp[];  // top of the 512-byte stack
extern uint32_t __data_load[];   // flash image of the initialised statics
extern uint32_t __data_start[];  // their place in RAM (0x20000000)
extern uint32_t __data_end[];    // end of them = start of the zero-filled area

int main(void);

void Reset_Handler(void) __attribute__((weak));
void NMI_Handler(void) __attribute__((weak));
void HardFault_Handler(void) __attribute__((weak));
void SVC_Handler(void) __attribute__((weak));
void PendSV_Handler(void) __attribute__((weak));
void SysTick_Handler(void) __attribute__((weak));
void __main(void) __attribute__((noreturn));

// One trap loop for every external interrupt; nothing enables one, so landing
// here means a stray interrupt.
__attribute__((naked)) static void Default_Handler(void) {
    __asm volatile("b .");
}
static void DummyIRQHandler(void) noexcept __attribute__((alias("Default_Handler"), used));

// Interrupt names an application may define to replace the trap loop.
#define WEAK_IRQ(name) void name(void) noexcept __attribute__((weak, alias("Default_Handler")))
WEAK_IRQ(ADC0_IRQHandler);
WEAK_IRQ(BT0_3_FLASH_IRQHandler);
WEAK_IRQ(CSV_IRQHandler);
WEAK_IRQ(DMAC0_IRQHandler);
WEAK_IRQ(DMAC1_IRQHandler);
WEAK_IRQ(DT_QDU_IRQHandler);
WEAK_IRQ(EXINT0_7_IRQHandler);
WEAK_IRQ(LVD_IRQHandler);
WEAK_IRQ(MFS0_RX_IRQHandler);
WEAK_IRQ(MFS0_TX_IRQHandler);
WEAK_IRQ(MFS1_RX_IRQHandler);
WEAK_IRQ(MFS1_TX_IRQHandler);
WEAK_IRQ(MFS3_RX_IRQHandler);
WEAK_IRQ(MFS3_TX_IRQHandler);
WEAK_IRQ(MFT_FRT_IRQHandler);
WEAK_IRQ(MFT_IPC_IRQHandler);
WEAK_IRQ(MFT_OPC_IRQHandler);
WEAK_IRQ(MFT_WFG_DTIF_IRQHandler);
WEAK_IRQ(PPG_IRQHandler);
WEAK_IRQ(SWDT_IRQHandler);
WEAK_IRQ(TIM_IRQHandler);
#undef WEAK_IRQ

// Exception vectors: words 0-15 are the Cortex-M0+ system exceptions, 16-47 the
// 32 external interrupt slots. The linker sets the Thumb bit of each handler.
extern const IsrHandler __Vectors[48];
// clang-format off
__attribute__((section(".vectors"), used)) const IsrHandler __Vectors[48] = {
    reinterpret_cast<IsrHandler>(__initial_sp),  // 0: initial stack pointer
    Reset_Handler,                               // 1
    NMI_Handler,                                 // 2
    HardFault_Handler,                           // 3
    nullptr, nullptr, nullptr, nullptr,          // 4-7: reserved on the M0+
    nullptr, nullptr, nullptr,                   // 8-10
    SVC_Handler,                                 // 11
    nullptr, nullptr,                            // 12-13
    PendSV_Handler,                              // 14
    SysTick_Handler,                             // 15
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 16-19
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 20-23
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 24-27
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 28-31
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 32-35
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 36-39
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 40-43
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 44-47
};
// clang-format on

// Reset entry. SystemInit runs on the stack the core loaded from word 0 but
// before RAM is initialised; then a plain branch (no link) to __main: nothing
// ever returns here. The branch goes through a register since __main may lie
// beyond the reach of a Thumb-1 unconditional branch.
__attribute__((naked)) void Reset_Handler(void) {
    __asm volatile(
        "bl   SystemInit      \n"
        "ldr  r0, =__main     \n"
        "bx   r0              \n"
        ".ltorg               \n");
}

__attribute__((naked)) void NMI_Handler(void) {
    __asm volatile("b .");
}
__attribute__((naked)) void HardFault_Handler(void) {
    __asm volatile("b .");
}
__attribute__((naked)) void SVC_Handler(void) {
    __asm volatile("b .");
}
__attribute__((naked)) void PendSV_Handler(void) {
    __asm volatile("b .");
}
__attribute__((naked)) void SysTick_Handler(void) {
    __asm volatile("b .");
}

// Run-time start: reload SP, copy the initialised statics word by word from
// flash to RAM, zero every word from their end up to the stack top (the stack
// itself included, so main starts on a zeroed stack) and jump to main. It
// works in registers only: the stack being filled is never used. The linker
// script guarantees that all four bounds are word aligned.
__attribute__((naked, noreturn)) void __main(void) {
    __asm volatile(
        ".syntax unified          \n"
        "ldr  r0, =__initial_sp   \n"
        "mov  sp, r0              \n"
        "ldr  r0, =__data_load    \n"
        "ldr  r1, =__data_start   \n"
        "ldr  r2, =__data_end     \n"
        "1:                       \n"
        "cmp  r1, r2              \n"
        "bhs  2f                  \n"
        "ldr  r3, [r0]            \n"
        "str  r3, [r1]            \n"
        "adds r0, #4              \n"
        "adds r1, #4              \n"
        "b    1b                  \n"
        "2:                       \n"
        "ldr  r2, =__initial_sp   \n"
        "movs r3, #0              \n"
        "3:                       \n"
        "cmp  r1, r2              \n"
        "bhs  4f                  \n"
        "str  r3, [r1]            \n"
        "adds r1, #4              \n"
        "b    3b                  \n"
        "4:                       \n"
        "ldr  r0, =main           \n"
        "bx   r0                  \n"
        ".ltorg                   \n");
}

}  // extern "C"
