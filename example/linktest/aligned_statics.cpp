// Link test of the RAM layout: statics of one alignment, STATIC_ALIGN bytes
// (1, 2, 4 or 8), among the initialised and among the zero-initialised ones,
// next to one-byte statics that push them off their natural place. The host
// suite runs each image to main and checks that every static sits on its
// alignment and holds its value, and that every byte from the end of the
// initialised statics up to the stack top is zero, padding included.
//
// With STATIC_ALIGN 8 the zero-initialised statics start on a multiple of 8:
// where the initialised ones end 4 bytes past one (it depends on the order in
// which the objects are linked), 4 bytes of padding lie between them, and the
// host test checks that the zero-fill covers it.
#include <stdint.h>

#ifndef STATIC_ALIGN
#error "build with -DSTATIC_ALIGN=1, 2, 4 or 8"
#endif

namespace {
struct alignas(STATIC_ALIGN) Aligned {
    uint8_t bytes[STATIC_ALIGN];
};
}  // namespace

extern "C" {

__attribute__((used)) volatile Aligned link_data_aligned = {{
#if STATIC_ALIGN >= 8
    0x81, 0x82, 0x83, 0x84,
#endif
#if STATIC_ALIGN >= 4
    0x41, 0x42,
#endif
#if STATIC_ALIGN >= 2
    0x21,
#endif
    0x11,
}};
__attribute__((used)) volatile uint8_t link_data_byte = 0x5A;
__attribute__((used)) volatile uint32_t link_data_word = 0x600DF00D;

__attribute__((used)) volatile Aligned link_bss_aligned;
__attribute__((used)) volatile uint8_t link_bss_byte;

}  // extern "C"

int main(void) {
    for (;;) {
    }
}
