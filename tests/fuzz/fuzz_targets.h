// The parsers a hostile peer reaches, each as one function from the bytes of
// an input: the AFL++ targets of `make fuzz-host` (fuzz/) call them, and the
// suite runs them on every input kept in tests/fuzz/inputs/ (the seeds, and
// each input that once crashed one of them). A finding is a crash, a
// sanitizer report or an exception out of the function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// GDB's remote protocol, fed straight to the server's packet table (no
// socket): an input starting with a 0 byte is a byte stream for the
// framing decoder, whose packets and interrupts go to the server;
// otherwise each line is a packet's payload.
void gdb_packets(const uint8_t* data, size_t n);
// A scenario file.
void scenario_file(const uint8_t* data, size_t n);
// An image file, read by the self-contained ELF reader (libelf's is the
// system's own), and the names it gives to addresses.
void elf_file(const uint8_t* data, size_t n);
// One semihosting call: r0 from byte 0, r1 from bytes 1-4 (or the
// parameter block when byte 0's top bit is set), the rest in RAM at the
// block and on the console's input.
void semihosting_call(const uint8_t* data, size_t n);

}  // namespace fuzz
