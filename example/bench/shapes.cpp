// Compute kernels in the shapes ordinary compiled C has: constant tables in
// flash read in the same loop as data in RAM, bytes and half-words (signed
// and unsigned) read through registers, a small function called in a loop,
// a switch compiled into the compiler's case helpers, a byte-wise parser.
// Each kernel fills its own input from a seed and returns a checksum.
#include <stdint.h>

#include "workloads.h"
#include "xorshift.h"

namespace {

// --- table-driven CRC-32: the table in flash, the data in RAM --------------

struct CrcTable {
    uint32_t v[256];
};
constexpr CrcTable make_crc_table() {
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t.v[i] = c;
    }
    return t;
}
constexpr CrcTable kCrcTable = make_crc_table();

uint8_t g_message[512];

void fill_message(uint32_t seed) {
    for (unsigned i = 0; i < sizeof g_message; i += 4) {
        const uint32_t w = xorshift(&seed);
        g_message[i] = static_cast<uint8_t>(w);
        g_message[i + 1] = static_cast<uint8_t>(w >> 8);
        g_message[i + 2] = static_cast<uint8_t>(w >> 16);
        g_message[i + 3] = static_cast<uint8_t>(w >> 24);
    }
}

uint32_t crc32_table(const uint8_t* p, unsigned n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < n; ++i) crc = kCrcTable.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// --- a hash with its round constants in flash (SHA-256's compression) -----

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

uint32_t g_state[8];

void compress(const uint8_t* block) {
    uint32_t w[64];
    for (unsigned i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (unsigned i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = g_state[0], b = g_state[1], c = g_state[2], d = g_state[3];
    uint32_t e = g_state[4], f = g_state[5], g = g_state[6], h = g_state[7];
    for (unsigned i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    g_state[0] += a;
    g_state[1] += b;
    g_state[2] += c;
    g_state[3] += d;
    g_state[4] += e;
    g_state[5] += f;
    g_state[6] += g;
    g_state[7] += h;
}

// --- a small function called in a loop ------------------------------------

// A leaf (returns with BX LR) and a function that calls it (returns with
// POP {..., pc}); neither may be inlined or specialised.
__attribute__((noipa)) uint32_t fnv_step(uint32_t h, uint32_t byte) {
    return (h ^ byte) * 0x01000193u;
}
__attribute__((noipa)) uint32_t fnv_word(uint32_t h, uint32_t w) {
    h = fnv_step(h, w & 0xFF);
    h = fnv_step(h, (w >> 8) & 0xFF);
    h = fnv_step(h, (w >> 16) & 0xFF);
    return fnv_step(h, w >> 24);
}

// --- a state machine on a switch ------------------------------------------

// A little stack machine: each byte of the program is an operation. gcc
// compiles the dense switch into a table of addresses and a MOV into the PC
// when it optimises for speed, and into a call to one of its Thumb-1 case
// helpers (a table of offsets after the call) when it optimises for size,
// as most firmware is built: the kernel runs both.
uint32_t g_stack[16];

#define MACHINE_BODY                                              \
    uint32_t acc = seed, sp = 0, x = seed;                        \
    for (unsigned pc = 0; pc < n; ++pc) {                         \
        switch (code[pc] & 15) {                                  \
            case 0: acc += x; break;                              \
            case 1: acc ^= acc >> 7; break;                       \
            case 2: g_stack[sp++ & 15] = acc; break;              \
            case 3: acc += g_stack[--sp & 15]; break;             \
            case 4: acc *= 0x2545F491u; break;                    \
            case 5: x = xorshift(&x); break;                      \
            case 6: acc = ~acc + x; break;                        \
            case 7: if (acc & 1) acc >>= 1; else acc = acc * 3 + 1; break; \
            case 8: acc -= x >> 3; break;                         \
            case 9: acc = (acc << 3) | (acc >> 29); break;        \
            case 10: x += acc; break;                             \
            case 11: acc ^= 0xA5A5A5A5u; break;                   \
            case 12: acc += g_stack[x & 15]; break;               \
            case 13: x ^= x << 9; break;                          \
            case 14: acc -= acc << 4; break;                      \
            default: sp += acc & 3; break;                        \
        }                                                         \
    }                                                             \
    return acc ^ x ^ sp;

uint32_t machine_table(const uint8_t* code, unsigned n, uint32_t seed) {
    MACHINE_BODY
}
__attribute__((optimize("Os"))) uint32_t machine_helper(const uint8_t* code, unsigned n, uint32_t seed) {
    MACHINE_BODY
}
#undef MACHINE_BODY

// --- a byte-wise parser ---------------------------------------------------

// Character classes, a table in flash: digits, letters, separators, signs.
enum : uint8_t { kOther, kDigit, kAlpha, kSpace, kMinus };
struct Classes {
    uint8_t v[128];
};
constexpr Classes make_classes() {
    Classes c{};
    for (int i = '0'; i <= '9'; ++i) c.v[i] = kDigit;
    for (int i = 'a'; i <= 'z'; ++i) c.v[i] = kAlpha;
    for (int i = 'A'; i <= 'Z'; ++i) c.v[i] = kAlpha;
    c.v[' '] = c.v[','] = c.v['\n'] = kSpace;
    c.v['-'] = kMinus;
    return c;
}
constexpr Classes kClasses = make_classes();

char g_text[384];
int16_t g_numbers[64];

// Writes a text of numbers (some negative) and words into g_text.
unsigned make_text(uint32_t seed) {
    unsigned n = 0;
    while (n < sizeof g_text - 16) {
        const uint32_t r = xorshift(&seed);
        if (r & 0x100) {
            if (r & 0x200) g_text[n++] = '-';
            // 1 to 4 digits, each from a nibble (no division on this core)
            for (unsigned k = 0, len = 1 + ((r >> 12) & 3); k < len; ++k) {
                unsigned digit = (r >> (4 * k + 16)) & 15;
                if (digit > 9) digit -= 6;
                g_text[n++] = static_cast<char>('0' + digit);
            }
        } else {
            const unsigned len = 1 + (r & 7);
            for (unsigned k = 0; k < len; ++k) g_text[n++] = static_cast<char>('a' + ((r >> (3 * k + 10)) & 15));
        }
        g_text[n++] = (r & 0x400) ? ',' : ' ';
    }
    g_text[n] = 0;
    return n;
}

// Parses the text: numbers into g_numbers (signed half-words), words hashed.
uint32_t parse(const char* text) {
    uint32_t words = 0, count = 0;
    int32_t value = 0;
    bool negative = false, in_number = false;
    for (const signed char* p = reinterpret_cast<const signed char*>(text); *p; ++p) {
        const int ch = *p;
        const uint8_t cls = ch >= 0 ? kClasses.v[ch] : uint8_t(kOther);
        if (cls == kDigit) {
            value = value * 10 + (ch - '0');
            in_number = true;
            continue;
        }
        if (in_number) {
            g_numbers[count++ % 64] = static_cast<int16_t>(negative ? -value : value);
            value = 0;
            in_number = false;
        }
        negative = cls == kMinus;
        if (cls == kAlpha) words = words * 31 + static_cast<uint32_t>(ch);
    }
    int32_t sum = 0;
    const unsigned n = count < 64 ? count : 64;
    for (unsigned i = 0; i < n; ++i) sum += g_numbers[i] * static_cast<int32_t>(i + 1);
    return words ^ static_cast<uint32_t>(sum) ^ count;
}

}  // namespace

uint32_t bench_crc_table(uint32_t rounds) {
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        fill_message(0x2468ACE1u + r * 0x9E3779B9u);
        sum += crc32_table(g_message, sizeof g_message);
    }
    return sum;
}

uint32_t bench_hash(uint32_t rounds) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (unsigned i = 0; i < 8; ++i) g_state[i] = kInit[i];
    fill_message(0x13579BDFu);
    for (uint32_t r = 0; r < rounds; ++r) {
        compress(g_message + (r & 7) * 64);
        g_message[r & 511] ^= static_cast<uint8_t>(g_state[0]);
    }
    return g_state[0] ^ g_state[3] ^ g_state[7];
}

uint32_t bench_calls(uint32_t rounds) {
    uint32_t h = 0x811C9DC5u, seed = 0xC0FFEE11u;
    for (uint32_t r = 0; r < rounds; ++r) {
        for (unsigned i = 0; i < 32; ++i) h = fnv_word(h, xorshift(&seed));
        h = fnv_step(h, r);
    }
    return h;
}

uint32_t bench_switch(uint32_t rounds) {
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        fill_message(0xBADC0DEu ^ (r * 0x10001u));
        sum += machine_table(g_message, sizeof g_message, sum + r);
        sum ^= machine_helper(g_message, sizeof g_message, sum);
    }
    return sum;
}

uint32_t bench_parse(uint32_t rounds) {
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        make_text(0x600DF00Du + r * 0x01000193u);
        sum = sum * 33 + parse(g_text);
    }
    return sum;
}
