// Glowtrix ticker: an interrupt-driven application. SysTick ticks every
// millisecond and steps both LEDs through a breathing curve; once a second
// the tick pends PendSV, whose handler prints the uptime on the console; the
// core sleeps in WFI between interrupts. At start an SVC call prints the
// number it was made with.
//
// Priorities: SysTick is the most urgent, so the tick keeps its pace while
// PendSV (the least urgent) spends about a millisecond and a half polling
// the serial channel for its line.
#include <stdint.h>

#include "board.h"
#include "cortex_m0plus.h"
#include "ledpwm.h"
#include "system_s6e1a1.h"
#include "uart.h"

namespace {

constexpr uint32_t kTicksPerSecond = 1000;
// One breath: 1024 ticks up, 1024 down.
constexpr uint32_t kHalfBreath = 1024;

constexpr uint8_t kSvcHello = 42;

volatile uint32_t ticks;
volatile uint32_t seconds;
uint8_t duty2, duty3;

}  // namespace

extern "C" {

// The breathing curve: brightness follows the square of a triangle wave,
// which the eye sees as an even swell and fade. Duty 1..247 of cycle 255.
uint8_t Ticker_BreathDuty(uint32_t tick) {
    const uint32_t phase = tick % (2 * kHalfBreath);
    const uint32_t tri = phase < kHalfBreath ? phase : 2 * kHalfBreath - 1 - phase;  // 0..1023
    return static_cast<uint8_t>(1 + ((tri * tri * 253u) >> 20));
}

void SysTick_Handler(void) {
    const uint32_t t = ticks + 1;
    ticks = t;
    // LED 2 breathes in, LED 3 out, half a breath apart.
    const uint8_t d2 = Ticker_BreathDuty(t);
    const uint8_t d3 = Ticker_BreathDuty(t + kHalfBreath);
    if (d2 != duty2) {
        duty2 = d2;
        LedPwm_SetDuty(2, d2);
    }
    if (d3 != duty3) {
        duty3 = d3;
        LedPwm_SetDuty(3, d3);
    }
    if (t % kTicksPerSecond == 0) {
        seconds = seconds + 1;
        SCB_ICSR = SCB_ICSR_PENDSVSET;
    }
}

void PendSV_Handler(void) {
    puts("uptime ");
    putdec(seconds);
    puts(" s\r\n");
}

// The SVC number is the low byte of the SVC instruction, found through the
// return address in the frame the exception entry stacked (on the process
// or the main stack, as bit 2 of EXC_RETURN says).
void Ticker_Svc(const uint32_t* frame) {
    const uint16_t* after = reinterpret_cast<const uint16_t*>(frame[6]);
    puts("SVC ");
    putdec(after[-1] & 0xFFu);
    puts("\r\n");
}

__attribute__((naked)) void SVC_Handler(void) {
    __asm volatile(
        ".syntax unified   \n"
        "movs r0, #4       \n"
        "mov  r1, lr       \n"
        "tst  r0, r1       \n"
        "beq  1f           \n"
        "mrs  r0, psp      \n"
        "b    Ticker_Svc   \n"
        "1:                \n"
        "mrs  r0, msp      \n"
        "b    Ticker_Svc   \n");
}

}  // extern "C"

int main(void) {
    Board_Init();
    puts("\r\nGlowtrix ticker\r\n");

    SCB_SHPR2 = PRIORITY_LEVEL(2) << 24;                               // SVCall
    SCB_SHPR3 = (PRIORITY_LEVEL(1) << 24) | (PRIORITY_LEVEL(3) << 16);  // SysTick, PendSV
    __asm volatile("svc %0" : : "i"(kSvcHello));

    SYST_RVR = SystemCoreClock / kTicksPerSecond - 1;
    SYST_CVR = 0;
    SYST_CSR = SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE;

    for (;;) {
        __asm volatile("wfi");
    }
}
