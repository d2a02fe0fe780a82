// Commands of the serial console.
#ifndef CONSOLE_COMMANDS_H
#define CONSOLE_COMMANDS_H

// Runs the command in line_buffer (as read by edit_line); reports an
// unknown command or a bad argument on the console.
void Commands_Run(void);

#endif  // CONSOLE_COMMANDS_H
