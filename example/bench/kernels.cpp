// Compute-bound kernels: what firmware does when it really computes.
// Integer arithmetic with multiplications, copying memory by words and by
// bytes, a bitwise CRC (a data-dependent branch per bit) and an insertion
// sort (compare-and-branch over memory). All state is in RAM statics so the
// loads and stores really happen.
#include "workloads.h"
#include "xorshift.h"

namespace {

constexpr unsigned kWords = 128;
uint32_t g_src[kWords];
uint32_t g_dst[kWords];
uint8_t g_bytes[kWords * 4];

uint32_t arithmetic(uint32_t seed) {
    uint32_t a = seed, b = 0x9E3779B9u, acc = 0;
    for (unsigned i = 0; i < 512; ++i) {
        a = a * 1664525u + 1013904223u;
        b ^= a >> 3;
        acc += (a ^ b) * 2654435761u;
        acc = (acc << 5) | (acc >> 27);
    }
    return acc;
}

uint32_t copy(uint32_t seed) {
    for (unsigned i = 0; i < kWords; ++i) g_src[i] = xorshift(&seed);
    for (unsigned i = 0; i < kWords; ++i) g_dst[i] = g_src[i];
    const uint8_t* from = reinterpret_cast<const uint8_t*>(g_dst);
    for (unsigned i = 0; i < sizeof g_bytes; ++i) g_bytes[i] = from[(i * 7) & (sizeof g_bytes - 1)];
    uint32_t sum = 0;
    for (unsigned i = 0; i < sizeof g_bytes; i += 4) sum += g_bytes[i] | (g_bytes[i + 3] << 8);
    return sum;
}

uint32_t crc32(const uint8_t* p, unsigned n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t sort(uint32_t seed) {
    constexpr unsigned n = 64;
    for (unsigned i = 0; i < n; ++i) g_src[i] = xorshift(&seed) & 0xFFFF;
    for (unsigned i = 1; i < n; ++i) {
        const uint32_t v = g_src[i];
        unsigned j = i;
        while (j > 0 && g_src[j - 1] > v) {
            g_src[j] = g_src[j - 1];
            --j;
        }
        g_src[j] = v;
    }
    return g_src[0] + g_src[n / 2] * 3 + g_src[n - 1] * 7;
}

}  // namespace

uint32_t bench_compute(uint32_t rounds) {
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint32_t seed = 0x12345678u + r * 0x9E3779B9u;
        sum += arithmetic(seed);
        sum ^= copy(seed);
        sum += crc32(g_bytes, sizeof g_bytes);
        sum ^= sort(seed ^ sum);
    }
    return sum;
}
