// The console's command-line reader: the library's echoing line reader, with
// the line editing a person at a terminal expects.
#ifndef CONSOLE_LINE_EDITOR_H
#define CONSOLE_LINE_EDITOR_H

// Clears line_buffer and reads a line ended by CR or ESC into it, echoing
// what is typed (the terminating key too). Backspace (BS, 0x08) and DEL
// (0x7F, what most terminals send for the Backspace key) take back the last
// character kept and erase it on the screen with back-space, space,
// back-space; on an empty line they do nothing. Characters past
// LINE_MAX_CHARS are not kept; each rings the bell instead of being echoed,
// so the screen always shows exactly the line kept. Leaves line_buffer_ptr
// at the line's NUL, as receive_line_echo does.
void edit_line(void);

#endif  // CONSOLE_LINE_EDITOR_H
