// Glowtrix serial_irq: serial input received by interrupt. The receive
// interrupt of serial channel 0 puts every byte into a ring buffer; the main
// loop sleeps until there is something in it, collects a line and sends it
// back (polled) when CR or LF ends it, while the handler goes on receiving
// the next one. Bytes the ring could not hold, and receive errors, are
// counted and reported.
//
// Which NVIC input the channel's receive request reaches is the board's
// wiring: on the virtual board, run this image with --irq uart0.rx=5 (its
// scenario says irq: {uart0.rx: 5}).
#include <stdint.h>

#include "board.h"
#include "irq.h"
#include "uart.h"

namespace {

constexpr uint8_t kConsole = 0;
constexpr uint8_t kRxIrq = 5;  // the NVIC input wired to uart0.rx

constexpr uint8_t kScrRie = 0x10;  // SCR.RIE: receive interrupt enable

// Written by the handler (head) and the main loop (tail) only: one index
// each, so neither needs the other masked. One slot stays free to tell a
// full ring from an empty one.
constexpr uint32_t kRingSize = 256;
volatile uint8_t ring[kRingSize];
volatile uint32_t ring_head;
volatile uint32_t ring_tail;
volatile uint32_t dropped;     // bytes that came while the ring was full
volatile uint32_t rx_errors;   // overrun, framing or parity errors

constexpr uint32_t kLineMax = 128;
char_t line[kLineMax + 1];

}  // namespace

extern "C" {

// Takes every byte the channel holds. An error flag keeps the request high
// until REC clears it.
void SerialIrq_Receive(void) {
    volatile stc_uart_mfs_uart_t* uart = UART_BASE[kConsole];
    if (uart->SSR & UART_SSR_ERRORS) {
        uart->SSR |= UART_SSR_REC;
        rx_errors = rx_errors + 1;
    }
    while (uart->SSR & UART_SSR_RDRF) {
        const uint8_t c = static_cast<uint8_t>(uart->RDR & 0xFFu);
        const uint32_t head = ring_head;
        const uint32_t next = (head + 1u) % kRingSize;
        if (next == ring_tail) {
            dropped = dropped + 1;
        } else {
            ring[head] = c;
            ring_head = next;
        }
    }
}

// The next received byte; sleeps while there is none. The check and the
// WFI run with PRIMASK set, so an interrupt between them still ends the
// WFI (a pending interrupt wakes the core even masked) and is taken at the
// CPSIE.
uint8_t SerialIrq_Take(void) {
    for (;;) {
        __asm volatile("cpsid i" : : : "memory");
        if (ring_tail != ring_head) {
            __asm volatile("cpsie i" : : : "memory");
            break;
        }
        __asm volatile("wfi\n cpsie i" : : : "memory");
    }
    const uint32_t tail = ring_tail;
    const uint8_t c = ring[tail];
    ring_tail = (tail + 1u) % kRingSize;
    return c;
}

}  // extern "C"

int main(void) {
    Board_Init();
    puts("\r\nGlowtrix serial_irq: lines typed come back\r\n");

    Irq_Attach(kRxIrq, SerialIrq_Receive);
    Irq_SetPriority(kRxIrq, 1);
    Irq_Enable(kRxIrq);
    UART_BASE[kConsole]->SCR |= kScrRie;

    uint32_t length = 0;
    uint32_t lost_told = 0;
    bool after_cr = false;
    for (;;) {
        const uint8_t c = SerialIrq_Take();
        // CR LF (a pasted text file) ends one line, not two.
        const bool lf_after_cr = c == '\n' && after_cr;
        after_cr = c == '\r';
        if (lf_after_cr) continue;
        const bool end = c == '\r' || c == '\n';
        if (!end) line[length++] = c;
        if (end || length == kLineMax) {
            line[length] = 0;
            Uart_Puts(kConsole, line);
            if (end) Uart_Puts(kConsole, "\r\n");
            length = 0;
        }
        const uint32_t lost = dropped + rx_errors;
        if (lost != lost_told) {
            lost_told = lost;
            puts("\r\nlost ");
            putdec(dropped);
            puts(" bytes, receive errors ");
            putdec(rx_errors);
            puts("\r\n");
        }
    }
}
