// Texts given on the command line and texts shown in messages.
//
// Every text that comes from a file (a scenario, an image's symbol names,
// a path), from the firmware or from a debugger client and goes into a
// message passes escape_c, so that control bytes, terminal escape sequences
// and newlines show as escapes and a message stays one line.
//
// Command-line texts use C escapes so that control characters can be typed
// in a shell: \r \n \t \a \b \f \v \e \\ \" \' \?, \xHH (one or two hex
// digits) and \NNN (one to three octal digits).
#pragma once

#include <string>

namespace sim {

// The value of the hex digit `c` (either case), -1 when it is none.
int hex_digit(char c);

// Resolves the escapes of `in`. False with a message for a bad escape.
bool unescape_c(const std::string& in, std::string* out, std::string* error);

// The bytes written back with escapes where they are not printable ASCII,
// so that a message on one line shows exactly what was there.
std::string escape_c(const std::string& bytes);

// escape_c(text) in double quotes.
std::string quoted(const std::string& text);

// Appends c as it is when it is printable ASCII, else as \xHH.
void append_printable(std::string* to, unsigned char c);

// The last `max` bytes of `text` (all of it when shorter), escaped, with
// "..." in front when something was cut.
std::string escaped_tail(const std::string& text, size_t max = 60);

}  // namespace sim
