// Records and strings in the manner of the classic integer benchmark:
// records linked by pointers and copied whole (a struct assignment, which
// the compiler makes a call of memcpy), strings copied and compared by
// small functions, enumerations passed by pointer, arrays indexed by
// computed subscripts, and many short procedure calls with a few arguments
// each. Every procedure is a real call (none inlined), as in a program made
// of several compilation units.
#include <stdint.h>

#include "workloads.h"

namespace {

#define NOINLINE __attribute__((noipa))

enum Colour : int { Red, Green, Blue, Amber, Violet };

struct Record {
    Record* link;
    Colour tint;
    Colour shade;
    int amount;
    char label[32];
};

Record g_first, g_second;
Record* g_current;
int g_counter;
char g_flag;
char g_mark_a, g_mark_b;
int g_row[26];
int g_grid[11][11];
char g_text_a[32], g_text_b[32];

// The string routines a C library gives: copy with its terminator, and
// compare (negative, zero or positive).
NOINLINE void text_copy(char* to, const char* from) {
    while ((*to++ = *from++) != 0) {
    }
}
NOINLINE int text_compare(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

NOINLINE bool colour_ok(Colour c) {
    return c == Blue;
}

NOINLINE Colour mix(char a, char b) {
    if (a != b) return Red;
    g_flag = a;
    return Green;
}

NOINLINE void adjust(Colour c, Colour* out) {
    *out = c;
    if (!colour_ok(c)) *out = Amber;
    switch (c) {
        case Red: *out = Red; break;
        case Green: *out = g_counter > 100 ? Red : Amber; break;
        case Blue: *out = Green; break;
        case Amber: break;
        case Violet: *out = Blue; break;
    }
}

NOINLINE void add_scaled(int a, int b, int* out) {
    *out = a + b + 2;
}

NOINLINE void fill(int* row, int (*grid)[11], int a, int b) {
    const int at = a + 2;
    row[at] = b;
    row[at + 1] = row[at];
    row[at + 20] = at;
    for (int i = at; i <= at + 1; ++i) grid[at][i] = at;
    grid[at][at - 1] += 1;
    grid[at + 5][at] = row[at];
    g_counter = 5;
}

NOINLINE bool texts_differ(const char* a, const char* b) {
    int i = 2;
    char c = 0;
    for (int k = 2; k <= 3; ++k)
        if (mix(a[k], b[k + 1]) == Red) {
            c = 'A';
            ++i;
        }
    if (c >= 'W' && c < 'Z') i = 7;
    if (c == 'R') return true;
    if (text_compare(a, b) > 0) {
        i += 7;
        g_counter = i;
        return true;
    }
    return false;
}

NOINLINE void step_value(int* v) {
    if (g_mark_a == 'A') {
        *v = *v + 9 - g_counter;
    }
}

NOINLINE void update(Record* r) {
    Record* next = r->link;
    *next = *g_current;  // the whole record: memcpy
    r->amount = 5;
    next->amount = r->amount;
    next->link = r->link;
    if (next->tint == Red) {
        next->amount = 6;
        adjust(r->shade, &next->shade);
        next->link = g_current->link;
        add_scaled(next->amount, 10, &next->amount);
    } else {
        *r = *next;
    }
}

NOINLINE void marks() {
    g_mark_a = 'A';
    g_mark_b = 'B';
}

}  // namespace

// Labels are written here, not kept as constants, so that each round copies
// them as a program copies strings it reads.
uint32_t bench_records(uint32_t rounds) {
    g_current = &g_first;
    g_first.link = &g_second;
    g_first.tint = Red;
    g_first.shade = Amber;
    g_first.amount = 40;
    text_copy(g_first.label, "A RECORD OF THE PROBE: A LABEL");
    text_copy(g_text_a, "THE PROBE'S FIRST TEXT, 1 OF 2");
    g_grid[5][4] = 10;
    uint32_t sum = 0;
    for (uint32_t r = 1; r <= rounds; ++r) {
        marks();
        int a = 2, b = 3, c = 0;
        text_copy(g_text_b, (r & 1) ? "THE PROBE'S SECOND TEXT, 2/2" : "THE PROBE'S FIRST TEXT, 1 OF 2");
        Colour shade = Blue;
        const bool differ = texts_differ(g_text_a, g_text_b);
        while (a < b) {
            c = 5 * a - b;
            add_scaled(a, b, &c);
            ++a;
        }
        fill(g_row, g_grid, a, c);
        update(g_current);
        for (char ch = 'A'; ch <= g_mark_b; ++ch)
            if (shade == mix(ch, 'C')) {
                adjust(Red, &shade);
                text_copy(g_text_b, "THE PROBE'S THIRD TEXT, NO. 3");
                b = static_cast<int>(r);
                g_counter = static_cast<int>(r);
            }
        b = b * a;
        a = b / (c | 1);  // a division by a value known only at run time
        b = 7 * (b - c) - a;
        step_value(&a);
        sum = sum * 31 + static_cast<uint32_t>(a + b + c) + static_cast<uint32_t>(shade) + differ +
              static_cast<uint32_t>(g_second.amount) + static_cast<uint32_t>(g_row[7] + g_grid[5][4]) +
              static_cast<uint8_t>(g_text_b[5]);
    }
    return sum ^ static_cast<uint32_t>(text_compare(g_first.label, g_second.label));
}
