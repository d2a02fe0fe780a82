// Sorting records as a C library's sort does: a heap sort over elements of
// any size, compared through the caller's function and swapped byte by byte,
// run twice over the same records with two orders (by key, and by group and
// then key: a comparison with a tie-break).
#include <stddef.h>
#include <stdint.h>

#include "workloads.h"
#include "xorshift.h"

namespace {

struct Entry {
    uint16_t key;
    uint8_t group;
    int8_t bias;
    uint32_t payload;
};
constexpr unsigned kEntries = 32;
Entry g_entries[kEntries];

using Order = int (*)(const void*, const void*);

void swap_bytes(uint8_t* a, uint8_t* b, size_t size) {
    while (size--) {
        const uint8_t t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

// Moves the element at `root` down until it is no smaller than its children.
void sift(uint8_t* base, size_t root, size_t count, size_t size, Order order) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && order(base + child * size, base + (child + 1) * size) < 0) ++child;
        if (order(base + root * size, base + child * size) >= 0) return;
        swap_bytes(base + root * size, base + child * size, size);
        root = child;
    }
}

// Not inlined into its callers, so that the comparison stays a call through
// a pointer, as in a library.
__attribute__((noipa)) void heap_sort(void* items, size_t count, size_t size, Order order) {
    uint8_t* base = static_cast<uint8_t*>(items);
    for (size_t i = count / 2; i-- > 0;) sift(base, i, count, size, order);
    for (size_t end = count; end-- > 1;) {
        swap_bytes(base, base + end * size, size);
        sift(base, 0, end, size, order);
    }
}

int by_key(const void* a, const void* b) {
    const Entry* x = static_cast<const Entry*>(a);
    const Entry* y = static_cast<const Entry*>(b);
    return static_cast<int>(x->key) - static_cast<int>(y->key);
}

int by_group_then_bias(const void* a, const void* b) {
    const Entry* x = static_cast<const Entry*>(a);
    const Entry* y = static_cast<const Entry*>(b);
    if (x->group != y->group) return x->group < y->group ? -1 : 1;
    return x->bias - y->bias;
}

}  // namespace

uint32_t bench_heap_sort(uint32_t rounds) {
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        uint32_t seed = 0xFACE0FFu + r * 0x9E3779B9u;
        for (unsigned i = 0; i < kEntries; ++i) {
            const uint32_t v = xorshift(&seed);
            g_entries[i] = {static_cast<uint16_t>(v), static_cast<uint8_t>((v >> 16) & 7),
                            static_cast<int8_t>(v >> 24), i};
        }
        heap_sort(g_entries, kEntries, sizeof(Entry), by_key);
        sum += g_entries[0].key + g_entries[kEntries - 1].payload * 3;
        heap_sort(g_entries, kEntries, sizeof(Entry), by_group_then_bias);
        for (unsigned i = 0; i < kEntries; i += 5) sum = sum * 17 + g_entries[i].payload + g_entries[i].bias;
    }
    return sum;
}
