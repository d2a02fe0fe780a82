// A mix in the manner of the embedded benchmark suites: a linked list
// searched, sorted through a comparison function and reversed, a small
// matrix of half-words multiplied, a scanner that sorts the words of a text
// into kinds of number through a state machine, and a bitwise CRC-16 over
// every result. The list and matrices live in RAM, the comparison is called
// through a pointer, so the loops mix calls, loads of every width, and
// data-dependent branches.
#include <stdint.h>

#include "workloads.h"
#include "xorshift.h"

namespace {

// --- the CRC-16 (CCITT, reflected) every result is folded into ------------

uint16_t crc16_byte(uint8_t data, uint16_t crc) {
    for (int k = 0; k < 8; ++k) {
        const bool out = (data ^ crc) & 1;
        data >>= 1;
        crc >>= 1;
        if (out) crc ^= 0x8408;
    }
    return crc;
}
uint16_t crc16_half(uint16_t v, uint16_t crc) {
    return crc16_byte(static_cast<uint8_t>(v >> 8), crc16_byte(static_cast<uint8_t>(v), crc));
}
uint16_t crc16_word(uint32_t v, uint16_t crc) {
    return crc16_half(static_cast<uint16_t>(v >> 16), crc16_half(static_cast<uint16_t>(v), crc));
}

// --- a linked list ---------------------------------------------------------

struct Item {
    int16_t value;
    uint16_t order;  // the place it was made in
};
struct Node {
    Node* next;
    Item* item;
};
constexpr unsigned kNodes = 24;
Node g_nodes[kNodes];
Item g_items[kNodes];

using Compare = int (*)(const Item*, const Item*);
// Neither is inlined: the sort calls one through a pointer, as a library's
// sort calls its caller's comparison.
__attribute__((noipa)) int by_value(const Item* a, const Item* b) {
    return a->value - b->value;
}
__attribute__((noipa)) int by_order(const Item* a, const Item* b) {
    return static_cast<int>(a->order) - static_cast<int>(b->order);
}

Node* make_list(uint32_t seed) {
    for (unsigned i = 0; i < kNodes; ++i) {
        g_items[i].value = static_cast<int16_t>(xorshift(&seed) & 0x3FF) - 0x200;
        g_items[i].order = static_cast<uint16_t>(i);
        g_nodes[i].item = &g_items[i];
        g_nodes[i].next = i + 1 < kNodes ? &g_nodes[i + 1] : nullptr;
    }
    return &g_nodes[0];
}

const Node* find_value(const Node* list, int16_t value) {
    while (list && list->item->value != value) list = list->next;
    return list;
}

Node* reverse(Node* list) {
    Node* done = nullptr;
    while (list) {
        Node* next = list->next;
        list->next = done;
        done = list;
        list = next;
    }
    return done;
}

// A merge sort of the list by runs of doubling length (no recursion, no
// room beyond the list's own links).
Node* sort(Node* list, Compare cmp) {
    for (unsigned run = 1;; run *= 2) {
        Node* p = list;
        Node* head = nullptr;
        Node* tail = nullptr;
        unsigned merges = 0;
        while (p) {
            ++merges;
            Node* q = p;
            unsigned psize = 0;
            for (unsigned i = 0; i < run && q; ++i, q = q->next) ++psize;
            unsigned qsize = run;
            while (psize > 0 || (qsize > 0 && q)) {
                Node* e;
                if (psize == 0) {
                    e = q;
                    q = q->next;
                    --qsize;
                } else if (qsize == 0 || !q || cmp(p->item, q->item) <= 0) {
                    e = p;
                    p = p->next;
                    --psize;
                } else {
                    e = q;
                    q = q->next;
                    --qsize;
                }
                if (tail)
                    tail->next = e;
                else
                    head = e;
                tail = e;
            }
            p = q;
        }
        tail->next = nullptr;
        list = head;
        if (merges <= 1) return list;
    }
}

uint16_t list_work(uint32_t seed, uint16_t crc) {
    Node* list = make_list(seed);
    // Look for a few values, most of them not there.
    for (unsigned i = 0; i < 6; ++i) {
        const Node* hit = find_value(list, static_cast<int16_t>(g_items[(i * 7) % kNodes].value + (i & 1)));
        crc = crc16_half(hit ? hit->item->order : 0xFFFF, crc);
    }
    list = sort(list, by_value);
    for (const Node* n = list; n; n = n->next) crc = crc16_half(static_cast<uint16_t>(n->item->value), crc);
    list = reverse(list);
    list = sort(list, by_order);
    list = reverse(list);
    return crc16_half(list->item->order, crc);
}

// --- a small matrix --------------------------------------------------------

constexpr unsigned kN = 6;
int16_t g_a[kN][kN], g_b[kN][kN];
int32_t g_c[kN][kN];

uint16_t matrix_work(uint32_t seed, uint16_t crc) {
    for (unsigned i = 0; i < kN; ++i)
        for (unsigned j = 0; j < kN; ++j) {
            const uint32_t r = xorshift(&seed);
            g_a[i][j] = static_cast<int16_t>(r) >> 4;
            g_b[i][j] = static_cast<int16_t>(r >> 16) >> 4;
        }
    // A plus a constant, times a constant, then the product with B.
    for (unsigned i = 0; i < kN; ++i)
        for (unsigned j = 0; j < kN; ++j) g_a[i][j] = static_cast<int16_t>((g_a[i][j] + 7) * 3);
    for (unsigned i = 0; i < kN; ++i)
        for (unsigned j = 0; j < kN; ++j) {
            int32_t sum = 0;
            for (unsigned k = 0; k < kN; ++k) sum += g_a[i][k] * g_b[k][j];
            g_c[i][j] = sum;
        }
    // Fold it: the sum of the entries, counting those above the running mean.
    int32_t total = 0;
    uint16_t above = 0;
    for (unsigned i = 0; i < kN; ++i)
        for (unsigned j = 0; j < kN; ++j) {
            total += g_c[i][j];
            if (g_c[i][j] > (total >> 3)) ++above;
        }
    return crc16_half(above, crc16_word(static_cast<uint32_t>(total), crc));
}

// --- a number scanner on a state machine ----------------------------------

enum class Kind : uint8_t { Start, Integer, Signed, Point, Fraction, Exponent, ExpSign, Scientific, Invalid, Count };

char g_words[160];

// A text of comma-separated words: integers, signed ones, decimals,
// scientific ones and now and then one that is none of them.
void make_words(uint32_t seed) {
    unsigned n = 0;
    while (n < sizeof g_words - 12) {
        const uint32_t r = xorshift(&seed);
        if (r & 1) g_words[n++] = (r & 2) ? '-' : '+';
        for (unsigned k = 0, len = 1 + ((r >> 2) & 3); k < len; ++k) g_words[n++] = static_cast<char>('0' + ((r >> (4 + k)) & 7));
        if (r & 0x100) {
            g_words[n++] = '.';
            g_words[n++] = static_cast<char>('0' + ((r >> 9) & 7));
        }
        if (r & 0x1000) {
            g_words[n++] = (r & 0x2000) ? 'e' : 'E';
            if (r & 0x4000) g_words[n++] = '-';
            g_words[n++] = static_cast<char>('1' + ((r >> 15) & 7));
        }
        if ((r & 0x70000) == 0) g_words[n++] = static_cast<char>('a' + ((r >> 19) & 7));
        g_words[n++] = ',';
    }
    g_words[n] = 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The kind of the word at *p (moved past it and its comma).
Kind scan_word(const char** p, unsigned* transitions) {
    Kind state = Kind::Start;
    const char* s = *p;
    for (; *s && *s != ','; ++s) {
        const char c = *s;
        const Kind before = state;
        switch (state) {
            case Kind::Start:
                state = is_digit(c) ? Kind::Integer : (c == '+' || c == '-') ? Kind::Signed : Kind::Invalid;
                break;
            case Kind::Signed:
                state = is_digit(c) ? Kind::Integer : c == '.' ? Kind::Point : Kind::Invalid;
                break;
            case Kind::Integer:
                if (c == '.')
                    state = Kind::Point;
                else if (c == 'e' || c == 'E')
                    state = Kind::Exponent;
                else if (!is_digit(c))
                    state = Kind::Invalid;
                break;
            case Kind::Point:
                state = is_digit(c) ? Kind::Fraction : Kind::Invalid;
                break;
            case Kind::Fraction:
                if (c == 'e' || c == 'E')
                    state = Kind::Exponent;
                else if (!is_digit(c))
                    state = Kind::Invalid;
                break;
            case Kind::Exponent:
                state = (c == '+' || c == '-') ? Kind::ExpSign : is_digit(c) ? Kind::Scientific : Kind::Invalid;
                break;
            case Kind::ExpSign:
                state = is_digit(c) ? Kind::Scientific : Kind::Invalid;
                break;
            case Kind::Scientific:
                if (!is_digit(c)) state = Kind::Invalid;
                break;
            default:
                break;
        }
        if (state != before) ++*transitions;
    }
    *p = *s ? s + 1 : s;
    return state;
}

uint16_t scan_work(uint32_t seed, uint16_t crc) {
    make_words(seed);
    unsigned counts[static_cast<unsigned>(Kind::Count)] = {};
    unsigned transitions = 0;
    for (const char* p = g_words; *p;) ++counts[static_cast<unsigned>(scan_word(&p, &transitions))];
    for (unsigned k = 0; k < static_cast<unsigned>(Kind::Count); ++k) crc = crc16_half(static_cast<uint16_t>(counts[k]), crc);
    return crc16_half(static_cast<uint16_t>(transitions), crc);
}

}  // namespace

uint32_t bench_list_mix(uint32_t rounds) {
    uint16_t crc = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        const uint32_t seed = 0x5EED1234u ^ (r * 0x2545F491u);
        crc = list_work(seed, crc);
        crc = matrix_work(seed + 1, crc);
        crc = scan_work(seed + 2, crc);
    }
    return crc;
}
