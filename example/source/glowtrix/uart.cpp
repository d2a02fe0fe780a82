// Polled UART driver of the MFS channels and the console library on the
// default channel. No interrupts, no buffering: every call waits on the
// hardware status flags.
#include "uart.h"

#include <string.h>

#include "mcu.h"

namespace {

// Serial control register (SCR).
constexpr uint8_t kScrUpcl = 0x80;  // programmable clear: stop and empty both data paths, reset the flags
constexpr uint8_t kScrRxe = 0x02;   // receiver on
constexpr uint8_t kScrTxe = 0x01;   // transmitter on
// Serial mode register (SMR).
constexpr uint8_t kSmrModeAsyncNormal = 0x00;  // MD, bits 7:5: asynchronous normal mode
constexpr uint8_t kSmrSoe = 0x01;              // serial data output enabled

// Register block of a channel, or null for a channel the chip lacks
// (including numbers beyond the table, which are never looked up).
inline volatile stc_uart_mfs_uart_t* uart_block(uint8_t u8Uart) {
    return (u8Uart < UART_CHANNELS) ? UART_BASE[u8Uart] : nullptr;
}

// v shifted by s bits; 0 for a shift of 32 or more (the hardware shift of
// the core would use only part of s, and C leaves such shifts undefined).
inline uint32_t shift_right(uint32_t v, uint32_t s) {
    return (s < 32u) ? (v >> s) : 0u;
}
inline uint32_t shift_left(uint32_t v, uint32_t s) {
    return (s < 32u) ? (v << s) : 0u;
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

    uart->SCR = kScrUpcl;
    uart->SMR = kSmrModeAsyncNormal | kSmrSoe;  // one stop bit, least significant bit first
    uart->SSR = 0x00;
    uart->ESCR = 0x00;  // 8 data bits, no parity, no flow control
    uart->BGR = static_cast<uint16_t>(Baudrate);
    uart->SCR = kScrTxe | kScrRxe;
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
        // REC clears the error flags only. RDR is not read, so the byte that
        // came with the error stays there with RDRF set: the next call
        // returns it.
        uart->SSR |= UART_SSR_REC;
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

boolean_t Uart_DefaultHasData(void) {
    return Uart_HasData(u8DefaultUart);
}

void Uart_Puts(uint8_t u8Uart, const char_t* String) {
    while (*String != '\0') {
        Uart_Putch(u8Uart, *String);
        String++;
    }
}

void putch(char_t c) {
    Uart_Putch(u8DefaultUart, c);
}

char_t getch(void) {
    return Uart_Getch(u8DefaultUart);
}

int puts(const char* String) {
    Uart_Puts(u8DefaultUart, reinterpret_cast<const char_t*>(String));
    return 0;
}

// ---------------------------------------------------------------------------
// Number output and key input.

const char_t ASCII[17] = "0123456789ABCDEF";

void puthex(uint32_t n, uint8_t digits) {
    puts("0x");
    // The shift is kept in 8 bits: with 65 digits and more it wraps around
    // and the digit sequence starts over, as the count says.
    uint8_t div = static_cast<uint8_t>((digits - 1u) * 4u);
    for (uint8_t k = 0; k < digits; k++) {
        putch(ASCII[shift_right(n, div) & 0xFu]);
        div = static_cast<uint8_t>(div - 4u);
    }
}

void putdec(uint32_t x) {
    char_t text[9];
    text[8] = '\0';
    for (int pos = 7; pos >= 0; pos--) {
        text[pos] = ASCII[x % 10u];
        x /= 10u;
    }
    // Blank the leading zeros; the NUL stops the scan, so 0 prints 8 spaces.
    for (int pos = 0; text[pos] == '0'; pos++) {
        text[pos] = ' ';
    }
    puts(reinterpret_cast<const char*>(text));
}

uint32_t ASCIItobin(char_t k) {
    if (k >= '0' && k <= '9') {
        return k - '0';
    }
    if (k >= 'A' && k <= 'F') {
        return k - 'A' + 10u;
    }
    if (k >= 'a' && k <= 'f') {
        return k - 'a' + 10u;
    }
    return 255u;
}

char_t upcase(char_t k) {
    if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || k == KEY_ESC) {
        return k;
    }
    if (k >= 'a' && k <= 'z') {
        return static_cast<char_t>(k - 0x20u);
    }
    return KEY_NONE;
}

char_t getkey(char_t LKey, char_t HKey) {
    for (;;) {
        const char_t key = upcase(getch());
        if (key == KEY_ESC) {
            puts("\r>>> cancel input \n");
            return KEY_NONE;
        }
        if (key < LKey || key > HKey) {
            puts("\r>>> key not defined \r");
            continue;
        }
        puts("\r>                   \r");  // as long as the message above: blanks it
        putch(key);
        return key;
    }
}

uint32_t Inputhex(uint8_t digits) {
    uint32_t number = 0;
    uint8_t cancelled = 0;
    uint8_t mlt = static_cast<uint8_t>((digits - 1u) * 4u);

    for (uint8_t pos = 0; pos < digits; pos++) {
        uint32_t digit = 255u;
        while (digit == 255u && cancelled == 0) {
            const char_t key = getch();
            putch(key);
            if (key == KEY_ESC) {
                cancelled = 1;
            }
            digit = ASCIItobin(key);
            if (digit == 255u) {
                putch(KEY_BS);  // step back over the refused key
            }
        }
        number += shift_left(digit, mlt);
        mlt = static_cast<uint8_t>(mlt - 4u);
    }

    if (cancelled == 0) {
        return number;
    }
    puts("\n\n input cancled \n");
    return 255u;
}

// ---------------------------------------------------------------------------
// Line input and keyword matching. The buffer and the heap get sections of
// their own so that the linker script can place them last before the stack.

__attribute__((section(".bss_tail.line_buffer"))) char_t line_buffer[LINE_BUFFER_SIZE];
char_t* line_buffer_ptr = nullptr;

void receive_line(void) {
    uint16_t i = 0;
    for (;;) {
        const char_t ch = getch();
        if (ch == KEY_CR || ch == KEY_LF) {
            break;
        }
        if (i < LINE_MAX_CHARS) {  // a longer line is read to its end but cut here
            line_buffer[i] = ch;
            i++;
        }
    }
    line_buffer[i] = '\0';
    line_buffer_ptr = &line_buffer[i];
}

int receive_line_echo(int* cnt) {
    memset(line_buffer, 0, sizeof line_buffer);
    uint16_t i = 0;
    for (;;) {
        const char_t ch = getch();
        // Echo exactly what was typed, dropped characters of an overlong line
        // included: the reader sends nothing else.
        putch(ch);
        if (ch == KEY_CR || ch == KEY_ESC) {
            break;
        }
        if (i < LINE_MAX_CHARS) {
            line_buffer[i] = ch;
            i++;
        }
    }
    line_buffer[i] = '\0';
    line_buffer_ptr = &line_buffer[i];
    if (cnt != nullptr) {
        *cnt = i;
    }
    return static_cast<int>(reinterpret_cast<uintptr_t>(line_buffer));
}

int scan_line(const char* str) {
    const char_t* key = reinterpret_cast<const char_t*>(str);
    char_t* const end = line_buffer + LINE_BUFFER_SIZE;
    line_buffer_ptr = line_buffer;
    // The readers always leave a NUL in the buffer; the bound only matters if
    // an application has filled all of it itself.
    while (line_buffer_ptr < end && *line_buffer_ptr == *key) {
        if (*key == '\0') {
            return 0;
        }
        line_buffer_ptr++;
        key++;
    }
    return (*key == '\0') ? 1 : 2;
}

// ---------------------------------------------------------------------------
// Stream and heap hooks. They use the default channel's registers directly:
// u8DefaultUart only ever names a channel with a register block.

char_t tbuf = 0;
__attribute__((section(".bss_tail.heap"))) _heap_t _heap[_heap_size / sizeof(_heap_t)];
int32_t brk_siz = 0;

int __write(int fileno, char* buf, unsigned int size) {
    if (fileno != 0 && fileno != 1) {
        return -1;  // standard error is not connected
    }
    volatile stc_uart_mfs_uart_t* const uart = UART_BASE[u8DefaultUart];
    for (unsigned int k = 0; k < size; k++) {
        tbuf = static_cast<char_t>(buf[k]);
        if (tbuf == KEY_LF) {
            while ((uart->SSR & UART_SSR_TDRE) == 0) {
            }
            uart->TDR = KEY_CR;
        }
        while ((uart->SSR & UART_SSR_TDRE) == 0) {
        }
        uart->TDR = tbuf;
    }
    return static_cast<int>(size);
}

int __read(int fileno, char* buf, unsigned int size) {
    if (fileno == 1) {
        return 0;
    }
    if (fileno != 0) {
        return -1;
    }
    volatile stc_uart_mfs_uart_t* const uart = UART_BASE[u8DefaultUart];
    unsigned int count = 0;
    while (count < size) {
        while ((uart->SSR & UART_SSR_RDRF) == 0) {
        }
        // Overrun or parity error ends the read; the flags stay set and the
        // character stays in RDR. A framing error does not stop it here.
        if ((uart->SSR & (UART_SSR_ORE | UART_SSR_PE)) != 0) {
            return UART_READ_ERROR;
        }
        const char ch = static_cast<char>(uart->RDR & 0xFFu);
        if (ch == KEY_CR) {
            *buf = KEY_LF;  // a line ends the read
            return static_cast<int>(count + 1u);
        }
        *buf = ch;
        buf++;
        count++;
    }
    return static_cast<int>(count);
}

int __close(int fileno) {
    return (fileno >= 0 && fileno <= 2) ? 0 : -1;
}

char* sbrk(int size) {
    // 64-bit sum: no overflow, whatever size and brk_siz hold.
    const int64_t next = static_cast<int64_t>(brk_siz) + size;
    if (next < 0 || next > static_cast<int64_t>(_heap_size)) {
        return reinterpret_cast<char*>(~static_cast<uintptr_t>(0));
    }
    char* const block = reinterpret_cast<char*>(_heap) + brk_siz;
    brk_siz = static_cast<int32_t>(next);
    return block;
}

}  // extern "C"
