// The benchmark's guest workloads. The same object code is linked into an
// image for the virtual board and into one for QEMU's micro:bit, so both
// engines do exactly the same guest work.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `delays` times the demo's busy-wait after a fade step: 7000 counts of a
// volatile stack word, instruction for instruction the demo's code.
void bench_delay(uint32_t delays);

// `rounds` rounds of compute kernels (integer arithmetic, memory copying,
// branching); returns a checksum of everything they computed.
uint32_t bench_compute(uint32_t rounds);

// Kernels in the shapes of ordinary compiled C (shapes.cpp), each `rounds`
// times over its own input, returning a checksum: a table-driven CRC-32, a
// hash with its round constants in flash, a function called in a loop, a
// state machine on a switch, a byte-wise parser.
uint32_t bench_crc_table(uint32_t rounds);
uint32_t bench_hash(uint32_t rounds);
uint32_t bench_calls(uint32_t rounds);
uint32_t bench_switch(uint32_t rounds);
uint32_t bench_parse(uint32_t rounds);

// Programs in the manner of well-known compute benchmarks, each `rounds`
// times, returning a checksum: a list, matrix, scanner and CRC-16 mix
// (lists.cpp), records and strings (records.cpp), a heap sort through a
// comparison function (heap_sort.cpp), and the arithmetic libgcc does for
// this core: division, 64-bit, soft float (arithmetic.cpp).
uint32_t bench_list_mix(uint32_t rounds);
uint32_t bench_records(uint32_t rounds);
uint32_t bench_heap_sort(uint32_t rounds);
uint32_t bench_divide(uint32_t rounds);
uint32_t bench_wide(uint32_t rounds);
uint32_t bench_float(uint32_t rounds);

#ifdef __cplusplus
}
#endif
