// memcpy and memset for the benchmark's workloads: the compiler calls them
// for a struct assignment or an array initialiser too large to do inline.
// The image for QEMU has no C library, and the board's image takes these
// too (an object's definition comes before the library's), so both run the
// same code: by words when the ends are word-aligned, else by bytes.
#include <stddef.h>
#include <stdint.h>

// Words read and written as the bytes they are (no aliasing assumed).
typedef uint32_t __attribute__((may_alias)) Word;

namespace {
bool aligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3) == 0;
}
}  // namespace

extern "C" void* memcpy(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (aligned(d) && aligned(s))
        for (; n >= 4; n -= 4, d += 4, s += 4) *reinterpret_cast<Word*>(d) = *reinterpret_cast<const Word*>(s);
    while (n--) *d++ = *s++;
    return to;
}

extern "C" void* memset(void* to, int value, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t byte = static_cast<uint8_t>(value);
    if (aligned(d))
        for (const Word w = byte * 0x01010101u; n >= 4; n -= 4, d += 4) *reinterpret_cast<Word*>(d) = w;
    while (n--) *d++ = byte;
    return to;
}
