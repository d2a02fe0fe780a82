// Arithmetic the Cortex-M0+ has no instruction for, as ordinary C writes it:
// division and remainder (the compiler calls libgcc's __aeabi_uidiv,
// __aeabi_uidivmod, __aeabi_idiv and __aeabi_idivmod), 64-bit products and
// quotients (__aeabi_lmul, __aeabi_uldivmod) and single-precision floating
// point (libgcc's soft-float: __aeabi_fadd, __aeabi_fmul, __aeabi_fdiv and
// the conversions). Each kernel fills its input from a seed and returns a
// checksum.
#include <stdint.h>

#include "workloads.h"
#include "xorshift.h"

namespace {

// --- division and remainder ------------------------------------------------

// Decimal digits of `v` into `out` (most significant first), their number.
unsigned to_decimal(uint32_t v, char* out) {
    char tmp[10];
    unsigned n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (unsigned i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

uint32_t gcd(uint32_t a, uint32_t b) {
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Signed quotients and remainders of numbers of both signs, by divisors of
// both signs (rounded toward zero, as C does).
int32_t signed_mix(uint32_t* seed) {
    int32_t acc = 0;
    for (unsigned i = 0; i < 16; ++i) {
        const int32_t n = static_cast<int32_t>(xorshift(seed)) >> (i & 7);
        int32_t d = static_cast<int32_t>(xorshift(seed) & 0x3FF) - 0x200;
        if (d == 0) d = 7;
        acc += n / d + n % (d | 1);
    }
    return acc;
}

}  // namespace

uint32_t bench_divide(uint32_t rounds) {
    uint32_t sum = 0, seed = 0xD1D1D1D1u;
    char digits[12];
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint32_t v = xorshift(&seed);
        const unsigned n = to_decimal(v >> (r & 15), digits);
        sum += n + static_cast<uint8_t>(digits[0]) * 3 + static_cast<uint8_t>(digits[n - 1]);
        sum ^= gcd(v | 1, (xorshift(&seed) >> 8) | 1);
        sum += static_cast<uint32_t>(signed_mix(&seed));
        // Buckets of a hash table with a prime size.
        sum += (v ^ sum) % 61 + (sum / 37u);
    }
    return sum;
}

// --- 64-bit arithmetic -----------------------------------------------------

namespace {

// a * b mod m for m below 2^32 (the product is 64 bits wide).
uint32_t mul_mod(uint32_t a, uint32_t b, uint32_t m) {
    return static_cast<uint32_t>(static_cast<uint64_t>(a) * b % m);
}

uint32_t pow_mod(uint32_t base, uint32_t exp, uint32_t m) {
    uint32_t result = 1 % m;
    base %= m;
    while (exp) {
        if (exp & 1) result = mul_mod(result, base, m);
        base = mul_mod(base, base, m);
        exp >>= 1;
    }
    return result;
}

// A 64-bit linear congruential generator and a mixer of its words.
uint64_t mix64(uint64_t x) {
    x ^= x >> 31;
    x *= 0x7FB5D329728EA185ull;
    x ^= x >> 27;
    x *= 0x81DADEF4BC2DD44Dull;
    return x ^ (x >> 33);
}

}  // namespace

uint32_t bench_wide(uint32_t rounds) {
    uint64_t state = 0x0123456789ABCDEFull, acc = 0;
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        acc += mix64(state);
        const uint32_t m = static_cast<uint32_t>(state >> 33) | 0x80000001u;
        sum += pow_mod(static_cast<uint32_t>(state), 0x10001u + (r & 0xFF), m);
        sum ^= static_cast<uint32_t>(acc / (static_cast<uint64_t>(r) + 3));
    }
    return sum ^ static_cast<uint32_t>(acc >> 32);
}

// --- single-precision floating point --------------------------------------

namespace {

// A second-order low-pass filter (a biquad) over a sampled signal, and the
// square root of its energy by Newton's method.
struct Biquad {
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
    float step(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

float root(float v) {
    if (v <= 0.0f) return 0.0f;
    float x = v > 1.0f ? v * 0.5f : 1.0f;
    for (int i = 0; i < 8; ++i) x = 0.5f * (x + v / x);
    return x;
}

}  // namespace

uint32_t bench_float(uint32_t rounds) {
    Biquad f{0.0675f, 0.1349f, 0.0675f, -1.1430f, 0.4128f, 0, 0, 0, 0};
    uint32_t seed = 0xF10A7000u, sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        float energy = 0.0f;
        for (int i = 0; i < 16; ++i) {
            const int32_t sample = static_cast<int32_t>(xorshift(&seed) & 0xFFF) - 0x800;
            const float y = f.step(static_cast<float>(sample) * (1.0f / 2048.0f));
            energy += y * y;
        }
        sum = sum * 3 + static_cast<uint32_t>(static_cast<int32_t>(root(energy) * 10000.0f));
    }
    return sum;
}
