// Test image for serial channels 1 and 3: after boot it greets on each of
// them and then echoes what each receives, in upper case, on the same
// channel, so that the tests can tell the echo from the typed keys. Channel
// 0 (the console) only says that the probe is ready.
#include <stdint.h>

#include "board.h"
#include "uart.h"

namespace {

const uint8_t kChannels[] = {1, 3};

char_t upper(char_t c) { return (c >= 'a' && c <= 'z') ? static_cast<char_t>(c - 'a' + 'A') : c; }

}  // namespace

int main(void) {
    // Channel 1 has no pins on this board (Uart_Init says FALSE) but its
    // registers are set up all the same. Channel 0 last: it stays the
    // default channel of the console routines.
    (void)Uart_Init(1, UART_BAUDRATE(115200u));
    (void)Uart_Init(3, UART_BAUDRATE(115200u));
    Board_Init();
    Uart_Puts(1, "channel 1 here\r\n");
    Uart_Puts(3, "channel 3 here\r\n");
    puts("probe ready\r\n");
    for (;;) {
        for (uint8_t ch : kChannels) {
            if (Uart_HasData(ch)) Uart_Putch(ch, upper(Uart_Getch(ch)));
        }
    }
}
