// Chip-level clock set-up of the S6E1A1: watchdog off, 40 MHz from the PLL
// fed by the 4 MHz main oscillator, factory trimming of the built-in
// high-speed oscillator.
#ifndef SYSTEM_S6E1A1_H
#define SYSTEM_S6E1A1_H

#include "base_types.h"

// Oscillator frequencies of the board, in Hz.
#define __CLKMO 4000000UL  // main (crystal) oscillator
#define __CLKHC 4000000UL  // built-in high-speed oscillator
#define __CLKLC 100000UL   // built-in low-speed oscillator
#define __CLKSO 32768UL    // sub oscillator

// Register values loaded by SystemInit.
#define BSC_PSR_Val 0x00u    // base clock undivided
#define APBC0_PSR_Val 0x00u  // APB0 undivided
#define APBC1_PSR_Val 0x80u  // APB1 enabled, undivided
#define SWC_PSR_Val 0x83u    // software watchdog clock divider
#define CSW_TMR_Val 0x5Cu    // oscillator stabilisation wait times
#define PSW_TMR_Val 0x00u    // PLL stabilisation wait time
#define PLL_CTL1_Val 0x01u   // K = 0, M = 1
#define PLL_CTL2_Val 0x09u   // N = 9

// Resulting clocks: PLL = main oscillator * (N + 1) / (K + 1).
#define __PLLK ((PLL_CTL1_Val >> 4) + 1UL)
#define __PLLM ((PLL_CTL1_Val & 0x0Fu) + 1UL)
#define __PLLN ((PLL_CTL2_Val & 0x1Fu) + 1UL)
#define __PLLCLK ((__CLKMO * __PLLN) / __PLLK)
#define __HCLK __PLLCLK  // BSC_PSR_Val 0: core clock = master clock
#define CLOCK_FREQ __PLLCLK

#ifdef __cplusplus
static_assert(__HCLK == 40000000UL, "the clock set-up must give a 40 MHz core clock");
extern "C" {
#endif

// Core clock in Hz; 40 MHz from RAM initialisation on.
extern uint32_t SystemCoreClock;

// Scratch byte of the clock-switch wait in SystemInit.
extern volatile uint8_t u8IoRegisterRead;

// Runs once from Reset_Handler, before RAM is initialised: it relies on the
// initial value of no static.
void SystemInit(void);

// Recomputes SystemCoreClock from the clock registers.
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif

#endif  // SYSTEM_S6E1A1_H
