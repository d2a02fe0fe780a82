// Command table and handlers of the serial console.
#include "commands.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "ledpwm.h"
#include "uart.h"

namespace {

enum class CommandId : uint8_t { Help, Hex, Dec, Menu, Mem, Led, Sum };

struct Command {
    const char* name;
    const char* args;  // nullptr: the command takes no argument
    const char* help;
    CommandId id;
};

constexpr Command kCommands[] = {
    {"help", nullptr, "this list", CommandId::Help},
    {"hex", nullptr, "type 8 hex digits, see them in hex and decimal", CommandId::Hex},
    {"dec", "<number>", "show a decimal number in hex", CommandId::Dec},
    {"menu", nullptr, "pick an LED setting with one key", CommandId::Menu},
    {"mem", nullptr, "allocate from the 16-byte heap", CommandId::Mem},
    {"led", "<0-255>", "set the duty of both LEDs", CommandId::Led},
    {"sum", nullptr, "add two numbers read through scanf", CommandId::Sum},
};

// Parses an unsigned decimal number, surrounded by blanks at most, of at most
// `max`. False for no digits, other characters or a value above max.
bool parse_number(const char_t* text, uint32_t max, uint32_t* value) {
    while (*text == ' ') {
        text++;
    }
    if (*text < '0' || *text > '9') {
        return false;
    }
    uint32_t n = 0;
    while (*text >= '0' && *text <= '9') {
        const uint32_t digit = *text - '0';
        if (n > (max - digit) / 10u) {
            return false;
        }
        n = n * 10u + digit;
        text++;
    }
    while (*text == ' ') {
        text++;
    }
    if (*text != '\0') {
        return false;
    }
    *value = n;
    return true;
}

// The number and key routines write to the serial channel directly, past
// stdout's line buffer: empty the buffer first so the output keeps its order.
void flush_stdout(void) {
    fflush(stdout);
}

// Drops what is left of the current input line in stdin (scanf stops early).
void skip_input_line(void) {
    int c;
    do {
        c = getchar();
    } while (c != '\n' && c != EOF);
    clearerr(stdin);
}

void show_number(uint32_t n) {
    flush_stdout();
    puts("hex ");
    puthex(n, 8);
    puts("  dec ");
    putdec(n);
    printf("  printf %lu\n", static_cast<unsigned long>(n));
}

void help(void) {
    printf("Commands:\n");
    for (const Command& c : kCommands) {
        printf("  %-5s %-9s %s\n", c.name, c.args != nullptr ? c.args : "", c.help);
    }
    printf("ESC ends a line like Enter; in hex and menu it cancels (hex then reads 0xFF).\n");
}

void hex(void) {
    printf("8 hex digits: ");
    flush_stdout();
    const uint32_t n = Inputhex(8);
    printf("\n");
    show_number(n);
}

void dec(const char_t* args) {
    uint32_t n;
    if (!parse_number(args, 0xFFFFFFFFu, &n)) {
        printf("dec wants a number 0..4294967295\n");
        return;
    }
    show_number(n);
}

void led(const char_t* args) {
    uint32_t duty;
    if (!parse_number(args, 255u, &duty)) {
        printf("led wants a duty 0..255\n");
        return;
    }
    LedPwm_SetDuty(2, static_cast<uint8_t>(duty));
    LedPwm_SetDuty(3, static_cast<uint8_t>(duty));
    printf("both LEDs at duty %lu of 255\n", static_cast<unsigned long>(duty));
}

void menu(void) {
    printf("1 LED 2 on   2 LED 3 on   3 both on   4 both off   (ESC: back)\n");
    flush_stdout();
    const char_t key = getkey('1', '4');
    printf("\n");
    switch (key) {
        case '1':
            LedPwm_SetDuty(2, 255);
            LedPwm_SetDuty(3, 0);
            break;
        case '2':
            LedPwm_SetDuty(2, 0);
            LedPwm_SetDuty(3, 255);
            break;
        case '3':
            LedPwm_SetDuty(2, 255);
            LedPwm_SetDuty(3, 255);
            break;
        case '4':
            LedPwm_SetDuty(2, 0);
            LedPwm_SetDuty(3, 0);
            break;
        default:
            break;  // cancelled
    }
}

void mem(void) {
    printf("heap %p, %u bytes, %ld in use\n", static_cast<void*>(_heap),
           static_cast<unsigned>(_heap_size), static_cast<long>(brk_siz));
    char* const first = static_cast<char*>(malloc(4));
    char* const second = static_cast<char*>(malloc(4));
    printf("malloc(4) -> %p, again -> %p%s\n", static_cast<void*>(first),
           static_cast<void*>(second), second == nullptr ? " (heap full)" : "");
    if (first != nullptr) {
        snprintf(first, 4, "ok!");
        printf("first block holds \"%s\"\n", first);
    }
    free(second);
    free(first);
    char* const again = static_cast<char*>(malloc(4));
    printf("after free: malloc(4) -> %p, %ld bytes taken from sbrk\n", static_cast<void*>(again),
           static_cast<long>(brk_siz));
    free(again);
}

// Writes n in decimal with a leading minus when negative: the C library's
// small printf has no 64-bit conversions.
void print_int64(int64_t n) {
    char digits[21];
    unsigned used = 0;
    uint64_t magnitude = n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    do {
        digits[used++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    if (n < 0) {
        putchar('-');
    }
    while (used > 0) {
        putchar(digits[--used]);
    }
}

// Reads one number with scanf into *n. scanf's conversion clamps a value
// beyond long to its limit and says so only in errno: that is refused here.
enum class Scanned : uint8_t { Number, NotANumber, OutOfRange };
Scanned scan_long(long* n) {
    errno = 0;
    if (scanf("%ld", n) != 1) {
        return Scanned::NotANumber;
    }
    return errno == ERANGE ? Scanned::OutOfRange : Scanned::Number;
}

void sum(void) {
    long a = 0;
    long b = 0;
    printf("two numbers, Enter after each (not echoed): ");
    flush_stdout();
    // Both numbers are read before any is judged, so that a refused first
    // one does not leave the second to be taken for a command.
    Scanned got = scan_long(&a);
    if (got != Scanned::NotANumber) {
        const Scanned second = scan_long(&b);
        if (got == Scanned::Number) {
            got = second;
        }
    }
    skip_input_line();
    if (got == Scanned::NotANumber) {
        printf("\nthat was not two numbers\n");
        return;
    }
    if (got == Scanned::OutOfRange) {
        printf("\nsum takes numbers -2147483648..2147483647\n");
        return;
    }
    // In 64 bits: the sum of two longs can lie beyond either limit.
    printf("\n%ld + %ld = ", a, b);
    print_int64(static_cast<int64_t>(a) + static_cast<int64_t>(b));
    printf("\n");
}

}  // namespace

void Commands_Run(void) {
    if (line_buffer[0] == '\0') {
        return;
    }
    for (const Command& c : kCommands) {
        const int match = scan_line(c.name);
        const bool with_args = (match == 1 && *line_buffer_ptr == ' ');
        if (match != 0 && !with_args) {
            continue;
        }
        const char_t* const args = line_buffer_ptr;
        switch (c.id) {
            case CommandId::Help:
                help();
                break;
            case CommandId::Hex:
                hex();
                break;
            case CommandId::Dec:
                dec(args);
                break;
            case CommandId::Menu:
                menu();
                break;
            case CommandId::Mem:
                mem();
                break;
            case CommandId::Led:
                led(args);
                break;
            case CommandId::Sum:
                sum();
                break;
        }
        return;
    }
    printf("unknown command \"%s\", try help\n", reinterpret_cast<const char*>(line_buffer));
}
