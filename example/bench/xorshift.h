// The kernels' input generator: Marsaglia's 32-bit xorshift (13, 17, 5).
// Each kernel fills its input from a seed with it, so the board and QEMU
// compute on the same data without a table of it in the image.
#pragma once

#include <stdint.h>

static inline uint32_t xorshift(uint32_t* s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *s = x;
    return x;
}
