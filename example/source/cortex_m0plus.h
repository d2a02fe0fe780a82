// The Cortex-M0+ core's own registers in the system control space, as the
// ARMv6-M architecture defines them: SysTick, the NVIC and the system control
// block. All of them are 32 bits wide and word-accessible only.
#ifndef CORTEX_M0PLUS_H
#define CORTEX_M0PLUS_H

#include "mcu.h"

// clang-format off
// SysTick: a 24-bit down counter on the core clock.
#define SYST_CSR   MCU_REG32(0xE000E010UL)  // control and status
#define SYST_RVR   MCU_REG32(0xE000E014UL)  // reload value
#define SYST_CVR   MCU_REG32(0xE000E018UL)  // current value (any write clears it)
#define SYST_CALIB MCU_REG32(0xE000E01CUL)
#define SYST_CSR_ENABLE    (1UL << 0)
#define SYST_CSR_TICKINT   (1UL << 1)
#define SYST_CSR_CLKSOURCE (1UL << 2)  // 1: the core clock
#define SYST_CSR_COUNTFLAG (1UL << 16)

// NVIC: 32 external interrupts, two priority bits each (the top two of a byte).
#define NVIC_ISER MCU_REG32(0xE000E100UL)
#define NVIC_ICER MCU_REG32(0xE000E180UL)
#define NVIC_ISPR MCU_REG32(0xE000E200UL)
#define NVIC_ICPR MCU_REG32(0xE000E280UL)
#define NVIC_IPR(n) MCU_REG32(0xE000E400UL + 4UL * (n))  // interrupts 4n .. 4n+3

// System control block.
#define SCB_CPUID MCU_REG32(0xE000ED00UL)
#define SCB_ICSR  MCU_REG32(0xE000ED04UL)
#define SCB_VTOR  MCU_REG32(0xE000ED08UL)
#define SCB_AIRCR MCU_REG32(0xE000ED0CUL)
#define SCB_SCR   MCU_REG32(0xE000ED10UL)
#define SCB_CCR   MCU_REG32(0xE000ED14UL)
#define SCB_SHPR2 MCU_REG32(0xE000ED1CUL)  // bits 31:30 SVCall
#define SCB_SHPR3 MCU_REG32(0xE000ED20UL)  // bits 31:30 SysTick, 23:22 PendSV
#define SCB_ICSR_PENDSVSET (1UL << 28)
#define SCB_ICSR_PENDSTCLR (1UL << 25)
#define SCB_SCR_SLEEPONEXIT (1UL << 1)
// clang-format on

// Priority bytes: 0 is the most urgent of the four levels.
#define PRIORITY_LEVEL(n) ((uint32_t)(n) << 6)

#endif  // CORTEX_M0PLUS_H
