// A program linked with the C library's semihosting runtime (rdimon specs),
// as firmware unit tests often are: printf and exit() go to the host.
#include <stdio.h>
#include <stdlib.h>

extern "C" void initialise_monitor_handles(void);

int main(void) {
    initialise_monitor_handles();
    printf("rdimon: %d checks\n", 3);
    fprintf(stderr, "rdimon: 1 failed\n");
    exit(3);
}
