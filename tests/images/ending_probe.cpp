// Test image for the ways a run ends badly: after boot it reads command keys
// on serial channel 0, one at a time, and ends as a key names, so that the
// tests reach each ending through the real command line (--send).
//   b  a read of an address where the chip has nothing (a bus error), then
//      the next key
//   f  an undefined instruction: the CPU stuck in HardFault_Handler
//   l  an undefined instruction in HardFault_Handler as well: lockup
//   s  WFI with no interrupt enabled: asleep for good
#include <stdint.h>

#include "board.h"
#include "uart.h"

namespace {

volatile char g_command;

// No peripheral decodes this address.
volatile uint32_t* const kNothingThere = reinterpret_cast<volatile uint32_t*>(0x400F0000u);

}  // namespace

// Replaces the start-up code's handler, which only spins.
extern "C" void HardFault_Handler(void) {
    if (g_command == 'l') __asm volatile("udf #1");
    for (;;) {
    }
}

int main(void) {
    Board_Init();
    puts("probe ready\r\n");
    for (;;) {
        g_command = getch();
        switch (g_command) {
            case 'b':
                (void)*kNothingThere;
                puts("probe: read where nothing is\r\n");
                break;
            case 'f':
            case 'l': __asm volatile("udf #0"); break;
            case 's':
                for (;;) __asm volatile("wfi");
            default: break;
        }
    }
}
