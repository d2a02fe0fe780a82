// Link tests that must fail: each build of this file breaks one rule of the
// linker script, which has to refuse the image with its message. The build
// defines one of the macros below; the stack rules are broken by the layout
// values the image is linked with instead.
#include <stdint.h>

extern "C" uint32_t SystemCoreClock;

#if defined(BAD_LINK_CONSTRUCTOR)
// Initialised at run time, by a constructor __main would never call.
uint32_t clock_copy = SystemCoreClock;
#elif defined(BAD_LINK_DESTRUCTOR)
// A routine for the image's exit, which never comes.
__attribute__((destructor)) void at_exit(void) {
    SystemCoreClock = 0;
}
#elif defined(BAD_LINK_BIG_STATICS)
// More zero-initialised statics than fit below the demo's stack.
__attribute__((used)) volatile uint8_t big_table[512];
#endif

int main(void) {
    for (;;) {
    }
}
