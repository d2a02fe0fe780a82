// Test image for the host's semihosting: after boot it reads one command
// key on serial channel 0 and makes the semihosting calls it names, so that
// the tests drive every call through the real command line (--send).
//   w  write to stdout with SYS_WRITE0, SYS_WRITEC and SYS_WRITE, and to stderr
//   0..9  exit with that status (SYS_EXIT_EXTENDED, application exit)
//   x  SYS_EXIT with the application-exit reason (status 0)
//   r  SYS_EXIT with a run-time error reason (status 1)
//   s  SYS_EXIT_EXTENDED with a run-time error reason and subcode 7 (status 1)
//   u  an operation the host does not offer, twice, then exit 0
//   o  SYS_OPEN of a host file, then exit 0
//   t  SYS_CLOCK and SYS_ELAPSED after about 0.05 s, then exit 0
//   k  SYS_READC: a key from the host's standard input, echoed; exit 0 if it was Z
#include <stdint.h>

#include "board.h"
#include "semihost.h"
#include "uart.h"

namespace {

void put_hex(uint32_t v) {
    char b[11] = "0x";
    for (int i = 0; i < 8; ++i) b[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    b[10] = '\0';
    semihost_write0(b);
}

void busy_wait(volatile uint32_t n) {
    while (n) --n;
}

}  // namespace

int main(void) {
    Board_Init();
    puts("probe ready\r\n");
    const char cmd = getch();
    if (cmd >= '0' && cmd <= '9') semihost_exit(static_cast<uint32_t>(cmd - '0'));
    switch (cmd) {
        case 'w':
            semihost_write0("write0 to stdout\n");
            semihost_writec('c');
            semihost_writec('\n');
            semihost_write(1, "write to stdout\n", 16);
            semihost_write(2, "write to stderr\n", 16);
            semihost_exit(0);
            break;
        case 'x': semihost_call(SEMIHOST_SYS_EXIT, reinterpret_cast<const void*>(SEMIHOST_APPLICATION_EXIT)); break;
        case 'r': semihost_call(SEMIHOST_SYS_EXIT, reinterpret_cast<const void*>(SEMIHOST_RUNTIME_ERROR)); break;
        case 's': {
            const uint32_t block[2] = {SEMIHOST_RUNTIME_ERROR, 7};
            semihost_call(SEMIHOST_SYS_EXIT_EXTENDED, block);
            break;
        }
        case 'u':
            for (int i = 0; i < 2; ++i) {
                semihost_write0("unsupported call returned ");
                put_hex(static_cast<uint32_t>(semihost_call(0x99, nullptr)));
                semihost_write0("\n");
            }
            semihost_exit(0);
            break;
        case 'o': {
            static const char kName[] = "/etc/passwd";
            const uint32_t block[3] = {reinterpret_cast<uintptr_t>(kName), 0, sizeof kName - 1};
            semihost_write0("open returned ");
            put_hex(static_cast<uint32_t>(semihost_call(SEMIHOST_SYS_OPEN, block)));
            semihost_write0(" errno ");
            put_hex(static_cast<uint32_t>(semihost_call(SEMIHOST_SYS_ERRNO, nullptr)));
            semihost_write0("\n");
            semihost_exit(0);
            break;
        }
        case 't': {
            busy_wait(400000);
            uint32_t ticks[2] = {0, 0};
            semihost_write0("clock ");
            put_hex(static_cast<uint32_t>(semihost_call(SEMIHOST_SYS_CLOCK, nullptr)));
            semihost_call(SEMIHOST_SYS_ELAPSED, ticks);
            semihost_write0(" elapsed ");
            put_hex(ticks[1]);
            semihost_write0(" ");
            put_hex(ticks[0]);
            semihost_write0("\n");
            semihost_exit(0);
            break;
        }
        case 'k': {
            const int32_t key = semihost_call(SEMIHOST_SYS_READC, nullptr);
            semihost_write0("key ");
            semihost_writec(static_cast<char>(key));
            semihost_write0("\n");
            semihost_exit(key == 'Z' ? 0 : 3);
            break;
        }
        default: break;
    }
    puts("probe: the run went on after the call\r\n");
    for (;;) {
    }
}
