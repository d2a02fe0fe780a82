// Register map of the S6E1A1 peripherals this firmware touches.
//
// Every register is a volatile location of its hardware width at a fixed
// address; the macros expand to lvalues, so `REG = v` is one store and
// `REG |= v` is exactly one load followed by one store of that width.
#ifndef MCU_H
#define MCU_H

#include <stdint.h>

#define MCU_REG8(addr) (*(volatile uint8_t*)(uintptr_t)(addr))
#define MCU_REG16(addr) (*(volatile uint16_t*)(uintptr_t)(addr))
#define MCU_REG32(addr) (*(volatile uint32_t*)(uintptr_t)(addr))

// ---------------------------------------------------------------------------
// Bit alias region: every bit of the peripheral space 0x40000000.. has its own
// word in 0x42000000..; storing 1 or 0 there sets or clears just that bit, so
// a single pin can change without a read-modify-write of the whole register.
// For bit n of the 32-bit register at A the word is
// 0x42000000 + (A - 0x40000000) * 32 + n * 4 (bit n lies in byte A + n / 8).
#define PERIPH_BASE 0x40000000UL
#define BITBAND_BASE 0x42000000UL
#define BITBAND_ADDR(reg, bit) \
    (BITBAND_BASE + ((uint32_t)(reg)-PERIPH_BASE) * 32UL + (uint32_t)(bit)*4UL)
#define BITBAND(reg, bit) MCU_REG32(BITBAND_ADDR(reg, bit))

// ---------------------------------------------------------------------------
// Clock and reset unit (byte registers on a 4-byte stride).
#define CLK_BASE 0x40010000UL
#define CLK_SRC_CTRL MCU_REG8(CLK_BASE + 0x00)    // source enables, master clock select
#define CLK_SRC_STATUS MCU_REG8(CLK_BASE + 0x04)  // ready flags, master clock in use
#define CLK_BASE_PSR MCU_REG8(CLK_BASE + 0x10)    // base (core) clock divider, bits 2:0
#define CLK_APB0_PSR MCU_REG8(CLK_BASE + 0x14)    // APB0 bus divider
#define CLK_APB1_PSR MCU_REG8(CLK_BASE + 0x18)    // APB1 bus divider and enable
#define CLK_SWDT_PSR MCU_REG8(CLK_BASE + 0x20)    // software watchdog clock divider
#define CLK_OSC_WAIT MCU_REG8(CLK_BASE + 0x30)    // oscillator stabilisation wait times
#define CLK_PLL_WAIT MCU_REG8(CLK_BASE + 0x34)    // PLL stabilisation wait time
#define CLK_PLL_CTL1 MCU_REG8(CLK_BASE + 0x38)    // bits 7:4 K divider, bits 3:0 M divider
#define CLK_PLL_CTL2 MCU_REG8(CLK_BASE + 0x3C)    // bits 4:0 N multiplier

// Bits shared by CLK_SRC_CTRL (request/enable) and CLK_SRC_STATUS (ready/in use).
#define CLK_SRC_MOSC (1u << 1)  // main oscillator
#define CLK_SRC_PLL (1u << 4)   // PLL
#define CLK_SRC_MCLK_POS 5u     // master clock select, bits 7:5
#define CLK_SRC_MCLK_MASK 0xE0u
#define CLK_SRC_MCLK_PLL (2u << CLK_SRC_MCLK_POS)

// Master clock selector values (bits 7:5).
#define CLK_MCLK_HSRC 0u  // built-in high-speed oscillator
#define CLK_MCLK_MOSC 1u  // main oscillator
#define CLK_MCLK_PLL 2u   // PLL
#define CLK_MCLK_LSRC 4u  // built-in low-speed oscillator
#define CLK_MCLK_SOSC 5u  // sub oscillator

// ---------------------------------------------------------------------------
// Hardware watchdog: writing the key and then its complement to the lock
// register unlocks the control register.
#define HWWDT_CTRL MCU_REG8(0x40011008UL)
#define HWWDT_LOCK MCU_REG32(0x40011C00UL)
#define HWWDT_UNLOCK_KEY 0x1ACCE551UL

// ---------------------------------------------------------------------------
// Built-in high-speed oscillator trimming.
#define TRIM_FACTORY_WORD MCU_REG32(0x40000100UL)  // bits 15:0 frequency, 23:16 temperature
#define TRIM_FREQ MCU_REG16(0x4002E004UL)
#define TRIM_TEMP MCU_REG8(0x4002E008UL)
#define TRIM_LOCK MCU_REG32(0x4002E00CUL)
#define TRIM_UNLOCK_KEY 0x1ACCE554UL
#define TRIM_NOT_PROGRAMMED 0x3FFu  // low 10 bits all ones: no trimming stored

// ---------------------------------------------------------------------------
// GPIO: 32-bit registers, one per port, in banks.
#define GPIO_BASE 0x40033000UL
#define GPIO_PFR_ADDR(port) (GPIO_BASE + 0x000UL + 4UL * (port))   // pin function select
#define GPIO_DDR_ADDR(port) (GPIO_BASE + 0x200UL + 4UL * (port))   // direction (1 = output)
#define GPIO_PDOR_ADDR(port) (GPIO_BASE + 0x400UL + 4UL * (port))  // output data
#define GPIO_ADE_ADDR (GPIO_BASE + 0x500UL)                        // analog input enable
#define GPIO_EPFR_ADDR(n) (GPIO_BASE + 0x600UL + 4UL * (n))        // extended pin function
#define GPIO_ADE MCU_REG32(GPIO_ADE_ADDR)
#define GPIO_EPFR04 MCU_REG32(GPIO_EPFR_ADDR(4))  // base-timer output pin sets
#define GPIO_EPFR07 MCU_REG32(GPIO_EPFR_ADDR(7))  // serial channel pin sets

// ---------------------------------------------------------------------------
// Base timers: one 0x40-byte block per channel.
#define BT_BLOCK_ADDR(ch) (0x40025000UL + 0x40UL * (ch))
#define BT_CYCLE(ch) MCU_REG16(BT_BLOCK_ADDR(ch) + 0x00)    // PWM cycle
#define BT_DUTY(ch) MCU_REG16(BT_BLOCK_ADDR(ch) + 0x04)     // PWM duty
#define BT_CTRL(ch) MCU_REG16(BT_BLOCK_ADDR(ch) + 0x0C)     // timer control
#define BT_IRQ_CTRL(ch) MCU_REG8(BT_BLOCK_ADDR(ch) + 0x10)  // interrupt control
#define BT_CTRL2(ch) MCU_REG8(BT_BLOCK_ADDR(ch) + 0x11)     // timer control 2

// ---------------------------------------------------------------------------
// Multi-function serial channels: one 0x100-byte block per channel (the
// register layout of the UART mode is in glowtrix/uart.h).
#define MFS_BLOCK_ADDR(ch) (0x40038000UL + 0x100UL * (ch))

#endif  // MCU_H
