// Self-test of the console library's conversions, run on the board: each
// check's result goes to the host through semihosting, and the number of
// failed checks becomes the exit status of the run, so a CI job sees it.
//   glowtrix-sim --semihosting --fast --timeout 5 build/firmware/selftest.elf
#include <stdint.h>
#include <string.h>

#include "board.h"
#include "semihost.h"
#include "uart.h"

namespace {

uint32_t g_checks;
uint32_t g_failed;

void check(bool ok, const char* what) {
    ++g_checks;
    if (!ok) ++g_failed;
    semihost_write0(ok ? "PASS " : "FAIL ");
    semihost_write0(what);
    semihost_write0("\n");
}

// The decimal digits of n into b (at least 12 bytes).
const char* decimal(uint32_t n, char* b) {
    char* p = b + 11;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    return p;
}

bool hex_digits_convert() {
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < 16; ++i)
        if (ASCIItobin(kDigits[i]) != i) return false;
    return ASCIItobin('a') == 10 && ASCIItobin('f') == 15;
}

bool non_digits_are_255() {
    static const char kOthers[] = "Gg /:@\r";
    for (const char* c = kOthers; *c; ++c)
        if (ASCIItobin(static_cast<char_t>(*c)) != 255) return false;
    return true;
}

bool upcase_maps_letters_and_keeps_digits() {
    return upcase('a') == 'A' && upcase('z') == 'Z' && upcase('C') == 'C' && upcase('7') == '7' &&
           upcase(static_cast<char_t>(KEY_ESC)) == static_cast<char_t>(KEY_ESC) &&
           upcase('Q') == static_cast<char_t>(KEY_NONE) && upcase('!') == static_cast<char_t>(KEY_NONE);
}

bool digit_alphabet() { return memcmp(ASCII, "0123456789ABCDEF", 17) == 0; }

bool keyword_matching() {
    strcpy(reinterpret_cast<char*>(line_buffer), "led 2 50");
    const int prefix = scan_line("led");
    const bool rest = strcmp(reinterpret_cast<const char*>(line_buffer_ptr), " 2 50") == 0;
    const int equal = scan_line("led 2 50");
    const int other = scan_line("help");
    return prefix == 1 && rest && equal == 0 && other == 2;
}

}  // namespace

int main(void) {
    Board_Init();

    check(hex_digits_convert(), "ASCIItobin turns 0-9, A-F and a-f into 0..15");
    check(non_digits_are_255(), "ASCIItobin gives 255 for anything else");
    check(upcase_maps_letters_and_keeps_digits(), "upcase: a-z upper, digits, A-F and ESC kept, the rest KEY_NONE");
    check(digit_alphabet(), "ASCII holds the 16 hex digits and a NUL");
    check(keyword_matching(), "scan_line tells equal, prefix and no match apart");

    char b[12];
    semihost_write0(decimal(g_checks - g_failed, b));
    semihost_write0(" of ");
    semihost_write0(decimal(g_checks, b));
    semihost_write0(" checks passed\n");
    semihost_exit(g_failed);
    for (;;) {
    }
}
