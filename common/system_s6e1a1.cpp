// Clock system set-up of the S6E1A1.
#include "system_s6e1a1.h"

#include "mcu.h"

extern "C" {

uint32_t SystemCoreClock = __HCLK;

// Written before it is read in SystemInit, which runs before RAM
// initialisation; __main sets it back to 0 before main.
volatile uint8_t u8IoRegisterRead = 0;

void SystemInit(void) {
    // The hardware watchdog runs from reset: unlock it and switch it off.
    HWWDT_LOCK = HWWDT_UNLOCK_KEY;
    HWWDT_LOCK = ~HWWDT_UNLOCK_KEY;
    HWWDT_CTRL = 0x00;

    // Bus dividers.
    CLK_BASE_PSR = BSC_PSR_Val;
    CLK_APB0_PSR = APBC0_PSR_Val;
    CLK_APB1_PSR = APBC1_PSR_Val;

    CLK_SWDT_PSR = SWC_PSR_Val;
    CLK_OSC_WAIT = CSW_TMR_Val;

    // Main oscillator on; wait until it is stable.
    CLK_SRC_CTRL |= CLK_SRC_MOSC;
    while ((CLK_SRC_STATUS & CLK_SRC_MOSC) == 0) {
    }

    // PLL: 4 MHz * (9 + 1) / (0 + 1) = 40 MHz; start it and wait for lock.
    CLK_PLL_WAIT = PSW_TMR_Val;
    CLK_PLL_CTL1 = PLL_CTL1_Val;
    CLK_PLL_CTL2 = PLL_CTL2_Val;
    CLK_SRC_CTRL |= CLK_SRC_PLL;
    while ((CLK_SRC_STATUS & CLK_SRC_PLL) == 0) {
    }

    // Request the PLL as master clock and wait until the unit reports it in use.
    CLK_SRC_CTRL |= CLK_SRC_MCLK_PLL;
    do {
        u8IoRegisterRead = static_cast<uint8_t>(CLK_SRC_CTRL & CLK_SRC_MCLK_MASK);
    } while ((CLK_SRC_STATUS & CLK_SRC_MCLK_MASK) != u8IoRegisterRead);

    // Factory trimming of the built-in high-speed oscillator, if the chip has one.
    if ((TRIM_FACTORY_WORD & TRIM_NOT_PROGRAMMED) != TRIM_NOT_PROGRAMMED) {
        TRIM_LOCK = TRIM_UNLOCK_KEY;
        TRIM_FREQ = static_cast<uint16_t>(TRIM_FACTORY_WORD & 0xFFFFu);
        TRIM_TEMP = static_cast<uint8_t>((TRIM_FACTORY_WORD >> 16) & 0xFFu);
        TRIM_LOCK = 0;
    }
}

void SystemCoreClockUpdate(void) {
    uint32_t masterClk;

    switch ((CLK_SRC_CTRL & CLK_SRC_MCLK_MASK) >> CLK_SRC_MCLK_POS) {
        case CLK_MCLK_HSRC:
            masterClk = __CLKHC;
            break;
        case CLK_MCLK_MOSC:
            masterClk = __CLKMO;
            break;
        case CLK_MCLK_PLL: {
            // Multiplier register first, then the divider register.
            const uint32_t n = (CLK_PLL_CTL2 & 0x1Fu) + 1u;
            const uint32_t k = (static_cast<uint32_t>(CLK_PLL_CTL1) >> 4) + 1u;
            masterClk = (n * __CLKMO) / k;
            break;
        }
        case CLK_MCLK_LSRC:
            masterClk = __CLKLC;
            break;
        case CLK_MCLK_SOSC:
            masterClk = __CLKSO;
            break;
        default:  // 3, 6, 7: no clock source
            masterClk = 0;
            break;
    }

    switch (CLK_BASE_PSR & 0x07u) {
        case 0:
            SystemCoreClock = masterClk;
            break;
        case 1:
            SystemCoreClock = masterClk / 2u;
            break;
        case 2:
            SystemCoreClock = masterClk / 3u;
            break;
        case 3:
            SystemCoreClock = masterClk / 4u;
            break;
        case 4:
            SystemCoreClock = masterClk / 6u;
            break;
        case 5:
            SystemCoreClock = masterClk / 8u;
            break;
        case 6:
            SystemCoreClock = masterClk / 16u;
            break;
        default:
            SystemCoreClock = 0;
            break;
    }
}

}  // extern "C"
