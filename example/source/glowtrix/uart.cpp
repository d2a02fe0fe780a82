// Polled UART driver of the MFS channels and the console library on the
// default channel. No interrupts, no buffering: every call waits on the
// hardware status flags.
#include "uart.h"

#include "mcu.h"

namespace {

// Register block of a channel, or null for a channel the chip lacks
// (including numbers beyond the table, which are never looked up).
inline volatile stc_uart_mfs_uart_t* uart_block(uint8_t u8Uart) {
    return (u8Uart < UART_CHANNELS) ? UART_BASE[u8Uart] : nullptr;
}

// Extended pin-function field (2 bits at pos) of a serial signal: select pin set 1.
inline void select_pin_set(uint32_t pos) {
    GPIO_EPFR07 &= ~(3UL << pos);
    GPIO_EPFR07 |= (1UL << pos);
}

}  // namespace

extern "C" {

// An integer-to-pointer cast in the initialiser itself is still an address
// constant: the table is in the initialised data, no start-up code builds it.
#define MFS_BLOCK(ch) reinterpret_cast<volatile stc_uart_mfs_uart_t*>(MFS_BLOCK_ADDR(ch))
volatile stc_uart_mfs_uart_t* UART_BASE[UART_CHANNELS] = {
    MFS_BLOCK(0), MFS_BLOCK(1), nullptr, MFS_BLOCK(3), nullptr, nullptr, nullptr, nullptr,
};
#undef MFS_BLOCK

uint8_t u8DefaultUart = 0;

boolean_t Uart_Init(uint8_t u8Uart, uint32_t Baudrate) {
    volatile stc_uart_mfs_uart_t* const uart = uart_block(u8Uart);
    if (uart == nullptr) {
        return FALSE;
    }

    uart->SCR = 0x80;  // UPCL: reset the channel
    uart->SMR = 0x01;  // asynchronous normal mode, serial output enabled
    uart->SSR = 0x00;
    uart->ESCR = 0x00;  // 8 data bits, no parity, one stop bit, no flow control
    uart->BGR = static_cast<uint16_t>(Baudrate);
    uart->SCR = 0x03;  // transmitter and receiver on
    u8DefaultUart = u8Uart;

    // Route the channel's transmit and receive pins.
    switch (u8Uart) {
        case 0:
            BITBAND(GPIO_PFR_ADDR(2), 1) = 1;
            select_pin_set(4);
            GPIO_ADE &= ~(1UL << 7);  // shared analog pin: digital use
            BITBAND(GPIO_PFR_ADDR(2), 2) = 1;
            select_pin_set(6);
            return TRUE;
        case 3:
            BITBAND(GPIO_PFR_ADDR(6), 0) = 1;
            select_pin_set(22);
            BITBAND(GPIO_PFR_ADDR(6), 1) = 1;
            select_pin_set(24);
            return TRUE;
        default:  // registers set up, but this board has no pins for the channel
            return FALSE;
    }
}

void Uart_Putch(uint8_t u8Uart, char_t c) {
    volatile stc_uart_mfs_uart_t* const uart = uart_block(u8Uart);
    if (uart == nullptr) {
        return;
    }
    while ((uart->SSR & UART_SSR_TDRE) == 0) {
    }
    uart->TDR = c;
}

char_t Uart_Getch(uint8_t u8Uart) {
    volatile stc_uart_mfs_uart_t* const uart = uart_block(u8Uart);
    if (uart == nullptr) {
        return 0;
    }
    while ((uart->SSR & UART_SSR_RDRF) == 0) {
    }
    if ((uart->SSR & UART_SSR_ERRORS) != 0) {
        uart->SSR |= UART_SSR_REC;  // clear the error; the character is lost
        return 0;
    }
    return static_cast<char_t>(uart->RDR & 0xFFu);
}

boolean_t Uart_HasData(uint8_t u8Uart) {
    volatile stc_uart_mfs_uart_t* const uart = uart_block(u8Uart);
    if (uart == nullptr) {
        return FALSE;
    }
    if ((uart->SSR & UART_SSR_RDRF) == 0) {
        return FALSE;
    }
    if ((uart->SSR & UART_SSR_ERRORS) != 0) {
        uart->SSR |= UART_SSR_REC;
        return FALSE;
    }
    return TRUE;  // the character stays in RDR for Uart_Getch
}

boolean_t Uart_DefaultHasData(void) { return Uart_HasData(u8DefaultUart); }

void Uart_Puts(uint8_t u8Uart, const char_t* String) {
    while (*String != '\0') {
        Uart_Putch(u8Uart, *String);
        String++;
    }
}

void putch(char_t c) { Uart_Putch(u8DefaultUart, c); }

char_t getch(void) { return Uart_Getch(u8DefaultUart); }

int puts(const char* String) {
    Uart_Puts(u8DefaultUart, reinterpret_cast<const char_t*>(String));
    return 0;
}

}  // extern "C"
