/*
 * Collects keys into the shared line_buffer until CR or ESC, leaving the text for Commands_Run to
 * match.
 */
#include "line_editor.h"

#include <stdint.h>
#include <string.h>

#include "uart.h"

namespace {

constexpr char_t kDel = 0x7Fu;
constexpr char_t kBell = 0x07u;

}  // namespace

void edit_line(void) {
    memset(line_buffer, 0, sizeof line_buffer);
    uint16_t kept = 0;
    for (;;) {
        const char_t ch = getch();
        if (ch == KEY_CR || ch == KEY_ESC) {
            putch(ch);
            break;
        }
        if (ch == KEY_BS || ch == kDel) {
            // Without this test kept, being unsigned, would wrap from 0 to 65535 and then be used
            // as an index.
            if (kept > 0) {
                kept--;
                line_buffer[kept] = '\0';
                putch(KEY_BS);
                putch(' ');
                putch(KEY_BS);
            }
            continue;
        }
        if (kept < LINE_MAX_CHARS) {
            line_buffer[kept] = ch;
            kept++;
            putch(ch);
        } else {
            putch(kBell);
        }
    }
    // kept can equal LINE_MAX_CHARS here, so line_buffer needs one element beyond that for the
    // NUL.
    line_buffer[kept] = '\0';
    line_buffer_ptr = &line_buffer[kept];
}
