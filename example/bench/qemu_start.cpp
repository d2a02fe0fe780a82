// The benchmark's workloads on QEMU's micro:bit (a Cortex-M0 with flash at 0
// and 16 KiB of RAM at 0x20000000). The host writes the workload and the
// amount of work into the two words at kJob (QEMU's generic loader device),
// the image runs it, prints the checksum in hex and ends QEMU, all through
// Arm semihosting (BKPT 0xAB).
#include <stdint.h>

#include "workloads.h"

extern "C" {
extern uint32_t __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[], __stack_top[];
void qemu_reset(void) __attribute__((noreturn));
}

namespace {

// Above the stack: [0] workload (1 delay, 2 compute, 3.. the other kernels
// in the order of workloads.h), [1] its argument.
volatile uint32_t* const kJob = reinterpret_cast<volatile uint32_t*>(0x20003FF8);

constexpr uint32_t kSysWrite0 = 0x04, kSysExit = 0x18;
constexpr uint32_t kApplicationExit = 0x20026, kRunTimeError = 0x20023;

uint32_t semihost(uint32_t op, const void* arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

__attribute__((noreturn)) void quit(uint32_t reason) {
    semihost(kSysExit, reinterpret_cast<const void*>(reason));
    for (;;) {
    }
}

}  // namespace

__attribute__((section(".vectors"), used)) void (*const g_vectors[4])(void) = {
    reinterpret_cast<void (*)(void)>(__stack_top), qemu_reset, nullptr, nullptr};

void qemu_reset(void) {
    for (uint32_t *s = __data_load, *d = __data_start; d < __data_end;) *d++ = *s++;
    for (uint32_t* d = __bss_start; d < __bss_end;) *d++ = 0;
    uint32_t sum = 0;
    const uint32_t arg = kJob[1];
    switch (kJob[0]) {
        case 1: bench_delay(arg); break;
        case 2: sum = bench_compute(arg); break;
        case 3: sum = bench_crc_table(arg); break;
        case 4: sum = bench_hash(arg); break;
        case 5: sum = bench_calls(arg); break;
        case 6: sum = bench_switch(arg); break;
        case 7: sum = bench_parse(arg); break;
        case 8: sum = bench_list_mix(arg); break;
        case 9: sum = bench_records(arg); break;
        case 10: sum = bench_heap_sort(arg); break;
        case 11: sum = bench_divide(arg); break;
        case 12: sum = bench_wide(arg); break;
        case 13: sum = bench_float(arg); break;
        default: quit(kRunTimeError);
    }
    char text[10];
    for (int i = 7; i >= 0; --i, sum >>= 4) text[i] = "0123456789abcdef"[sum & 15];
    text[8] = '\n';
    text[9] = 0;
    semihost(kSysWrite0, text);
    quit(kApplicationExit);
}
