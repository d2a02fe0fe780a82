// The benchmark's workloads on the S6E1A1 board. The start-up code brings the
// core clock to 40 MHz; the benchmark then calls bench_delay and
// bench_compute from the host, with the amount of work as the argument.
#include "workloads.h"

int main(void) {
    for (;;) {
    }
}
