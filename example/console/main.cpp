// Glowtrix console: a small command line on serial channel 0.
#include <stdio.h>

#include "board.h"
#include "commands.h"
#include "line_editor.h"
#include "newlib_syscalls.h"
#include "uart.h"

namespace {

// stdout gets a static line buffer: newlib would ask the 16-byte heap for
// 1 KiB, fail, and fall back to unbuffered output, which formats every
// printf through a 1 KiB buffer on the stack.
char stdout_buffer[80];

}  // namespace

int main(void) {
    Board_Init();  // console on channel 0, LEDs off
    Syscalls_InitStdio();
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);

    printf("\nGlowtrix console. Type help and Enter.\n");
    for (;;) {
        printf("> ");
        fflush(stdout);
        edit_line();
        printf("\n");  // the reader echoes Enter as a bare CR
        Commands_Run();
    }
}
