// Polled driver of the UART function of the multi-function serial (MFS)
// channels, and the console library built on its default channel.
#ifndef GLOWTRIX_UART_H
#define GLOWTRIX_UART_H

#include <stddef.h>

#include "base_types.h"
#include "system_s6e1a1.h"

// ---------------------------------------------------------------------------
// Register block of one MFS channel in UART mode (14 bytes). Every register
// is a whole value plus a bit-field view named with the suffix _f.

typedef struct {
    uint8_t SOE : 1;  // serial data output enable
    uint8_t RESERVED1 : 1;
    uint8_t BDS : 1;   // bit direction (0: LSB first)
    uint8_t SBL : 1;   // stop bit length
    uint8_t WUCR : 1;  // wake-up control
    uint8_t MD : 3;    // operation mode (0: asynchronous normal)
} stc_mfs_uart_smr_field_t;

typedef struct {
    uint8_t TXE : 1;   // transmit enable
    uint8_t RXE : 1;   // receive enable
    uint8_t TBIE : 1;  // transmit bus idle interrupt enable
    uint8_t TIE : 1;   // transmit interrupt enable
    uint8_t RIE : 1;   // receive interrupt enable
    uint8_t RESERVED1 : 2;
    uint8_t UPCL : 1;  // programmable clear
} stc_mfs_uart_scr_field_t;

typedef struct {
    uint8_t L0 : 1;  // data length
    uint8_t L1 : 1;
    uint8_t L2 : 1;
    uint8_t P : 1;      // parity (0 even, 1 odd)
    uint8_t PEN : 1;    // parity enable
    uint8_t INV : 1;    // inverted serial data
    uint8_t ESBL : 1;   // extended stop bit length
    uint8_t FLWEN : 1;  // hardware flow control enable
} stc_mfs_uart_escr_field_t;

typedef struct {
    uint8_t TBI : 1;   // transmit bus idle
    uint8_t TDRE : 1;  // transmit data register empty
    uint8_t RDRF : 1;  // receive data register full
    uint8_t ORE : 1;   // overrun error
    uint8_t FRE : 1;   // framing error
    uint8_t PE : 1;    // parity error
    uint8_t RESERVED1 : 1;
    uint8_t REC : 1;  // write 1: clear the error flags
} stc_mfs_uart_ssr_field_t;

typedef struct {
    uint16_t RESERVED1 : 8;  // the data byte
    uint16_t AD : 1;         // address/data bit (multiprocessor mode)
    uint16_t : 7;
} stc_mfs_uart_rdr_field_t;
typedef stc_mfs_uart_rdr_field_t stc_mfs_uart_tdr_field_t;

typedef struct {
    uint16_t RESERVED1 : 15;  // reload value
    uint16_t EXT : 1;         // external clock
} stc_mfs_uart_bgr_field_t;

typedef struct {
    uint8_t RESERVED1 : 7;
    uint8_t EXT : 1;
} stc_mfs_uart_bgr1_field_t;

typedef struct stc_uart_mfs_uart {
    union {
        uint8_t SMR;
        stc_mfs_uart_smr_field_t SMR_f;
    };
    union {
        uint8_t SCR;
        stc_mfs_uart_scr_field_t SCR_f;
    };
    uint8_t RESERVED1[2];
    union {
        uint8_t ESCR;
        stc_mfs_uart_escr_field_t ESCR_f;
    };
    union {
        uint8_t SSR;
        stc_mfs_uart_ssr_field_t SSR_f;
    };
    uint8_t RESERVED3[2];
    union {  // one location: RDR when read, TDR when written
        uint16_t RDR;
        uint16_t TDR;
        stc_mfs_uart_rdr_field_t RDR_f;
        stc_mfs_uart_tdr_field_t TDR_f;
    };
    uint8_t RESERVED5[2];
    union {
        uint16_t BGR;
        stc_mfs_uart_bgr_field_t BGR_f;
        struct {
            uint8_t BGR0;
            union {
                uint8_t BGR1;
                stc_mfs_uart_bgr1_field_t BGR1_f;
            };
        };
    };
} stc_uart_mfs_uart_t;

#ifdef __cplusplus
#define UART_STATIC_ASSERT static_assert
#else
#define UART_STATIC_ASSERT _Static_assert
#endif
UART_STATIC_ASSERT(sizeof(stc_uart_mfs_uart_t) == 14, "MFS UART block is 14 bytes");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, SMR) == 0x00, "SMR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, SCR) == 0x01, "SCR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, ESCR) == 0x04, "ESCR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, SSR) == 0x05, "SSR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, RDR) == 0x08, "RDR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, TDR) == 0x08, "TDR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, BGR) == 0x0C, "BGR offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, BGR0) == 0x0C, "BGR0 offset");
UART_STATIC_ASSERT(offsetof(stc_uart_mfs_uart_t, BGR1) == 0x0D, "BGR1 offset");
UART_STATIC_ASSERT(sizeof(stc_mfs_uart_ssr_field_t) == 1, "SSR bit fields are one byte");
UART_STATIC_ASSERT(sizeof(stc_mfs_uart_bgr_field_t) == 2, "BGR bit fields are two bytes");

// SSR bits.
#define UART_SSR_TDRE 0x02u
#define UART_SSR_RDRF 0x04u
#define UART_SSR_ORE 0x08u
#define UART_SSR_FRE 0x10u
#define UART_SSR_PE 0x20u
#define UART_SSR_REC 0x80u
#define UART_SSR_ERRORS (UART_SSR_ORE | UART_SSR_FRE | UART_SSR_PE)

// ---------------------------------------------------------------------------
// Configuration.
#define UART_CHANNELS 8u  // size of the channel table
#define HEAP_SIZE 16      // bytes of the console heap behind sbrk
#define USE_PRINTF 1
#define UART_USE_L3 0
#define UART_USEWITH_EVABOARD 1

// BGR reload value for x baud: APB1 bus clock / (x - 1).
#define UART_BAUDRATE(x) ((uint16_t)((__HCLK / ((APBC1_PSR_Val & 3u) + 1u)) / ((x)-1u)))
UART_STATIC_ASSERT(UART_BAUDRATE(115200u) == 347u, "115200 baud at 40 MHz needs reload value 347");

// Byte y of channel x's register block.
#define UARTREG(x, y) (*((volatile uint8_t*)UART_BASE[(x)] + (y)))

#ifdef __cplusplus
extern "C" {
#endif

// Register block of each channel 0..7; null where the chip has no channel.
extern volatile stc_uart_mfs_uart_t* UART_BASE[UART_CHANNELS];
// Console channel: the last channel with a register block passed to Uart_Init.
extern uint8_t u8DefaultUart;

// Channel numbers of 8 and more are treated like channels without a block.
boolean_t Uart_Init(uint8_t u8Uart, uint32_t Baudrate);
void Uart_Putch(uint8_t u8Uart, char_t c);
char_t Uart_Getch(uint8_t u8Uart);
boolean_t Uart_HasData(uint8_t u8Uart);
boolean_t Uart_DefaultHasData(void);
void Uart_Puts(uint8_t u8Uart, const char_t* String);

void putch(char_t c);
char_t getch(void);
// Sends String unchanged: unlike the C library's puts it adds no newline.
int puts(const char* String);

// ---------------------------------------------------------------------------
// Console number output and key input (default channel).

#define KEY_ESC 0x1Bu
#define KEY_CR 0x0Du
#define KEY_LF 0x0Au
#define KEY_BS 0x08u
#define KEY_NONE 0xFFu  // no value / cancelled

// Digit alphabet of the number output: "0123456789ABCDEF" and a NUL.
extern const char_t ASCII[17];

// "0x" and exactly `digits` hex digits of n, most significant first
// (fewer digits than n needs: only the low ones; more: leading zeros).
void puthex(uint32_t n, uint8_t digits);
// Exactly 8 characters: the low 8 decimal digits of x, leading zeros blanked.
void putdec(uint32_t x);
// Hex digit value 0..15 of k, or 255.
uint32_t ASCIItobin(char_t k);
// Digits and A-F as they are, a-z in upper case, ESC as ESC; all else KEY_NONE.
char_t upcase(char_t k);
// Waits for a key between LKey and HKey (both included, after upcase) and
// echoes it; KEY_NONE when ESC is typed.
char_t getkey(char_t LKey, char_t HKey);
// Reads exactly `digits` hex digits with echo; 255 when ESC is typed.
uint32_t Inputhex(uint8_t digits);

// ---------------------------------------------------------------------------
// Console line input and keyword matching (default channel).

#define LINE_BUFFER_SIZE 255u
// Longest line kept: one byte stays for the terminating NUL.
#define LINE_MAX_CHARS (LINE_BUFFER_SIZE - 1u)

// The console's one line buffer and its cursor (see scan_line).
extern char_t line_buffer[LINE_BUFFER_SIZE];
extern char_t* line_buffer_ptr;

// Reads a line ended by CR or LF without echo. The buffer is not cleared
// first. At most LINE_MAX_CHARS characters are stored; the rest of a longer
// line is read and dropped, so line_buffer is never overrun.
void receive_line(void);
// Clears the buffer, then reads a line ended by CR or ESC, echoing every
// character typed (the terminating one too). At most LINE_MAX_CHARS are
// stored; the rest of a longer line is still echoed but dropped. Stores the
// number of characters kept in *cnt (if cnt is not null) and returns the
// address of line_buffer (as an int).
int receive_line_echo(int* cnt);
// Compares the line with str: 0 equal (cursor at the line's NUL), 1 str is
// a prefix of the line (cursor at the rest), 2 no match (cursor at the first
// differing character).
int scan_line(const char* str);

// ---------------------------------------------------------------------------
// C library stream and heap hooks: standard input/output on the default
// channel, standard error not connected, a HEAP_SIZE-byte heap.

typedef int32_t _heap_t;
#define ROUNDUP(x) ((((x) + sizeof(_heap_t) - 1u) / sizeof(_heap_t)) * sizeof(_heap_t))
#define _heap_size ROUNDUP(HEAP_SIZE)

// Result of __read when the receiver reports an overrun or parity error:
// negative and distinct from -1 (unsupported stream), so that it is never
// taken for a count. Characters stored before the error are not counted.
#define UART_READ_ERROR (-2)

extern char_t tbuf;  // byte being sent by __write; then the last byte sent
extern _heap_t _heap[_heap_size / sizeof(_heap_t)];
extern int32_t brk_siz;  // heap bytes handed out, 0.._heap_size

// Streams 0 and 1: sends the bytes, each LF as CR LF; returns size. Else -1.
int __write(int fileno, char* buf, unsigned int size);
// Stream 0: stores up to size received bytes without echo; a CR is stored
// as LF and ends the read. Returns the count, or UART_READ_ERROR. Stream 1:
// 0. Else -1.
int __read(int fileno, char* buf, unsigned int size);
// 0 for streams 0, 1 and 2; -1 otherwise.
int __close(int fileno);
// Moves the heap break by size bytes (negative gives memory back); returns
// the old break, or the all-ones pointer when the heap would leave
// 0.._heap_size.
char* sbrk(int size);

#ifdef __cplusplus
}

// For C++ callers: a string literal is an array of const char, which does
// not convert to the unsigned char_t the routine takes.
inline void Uart_Puts(uint8_t u8Uart, const char* String) {
    Uart_Puts(u8Uart, reinterpret_cast<const char_t*>(String));
}
#endif

#endif  // GLOWTRIX_UART_H
