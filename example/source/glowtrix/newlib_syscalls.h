// Binding of the C library (newlib-nano) to the console hooks of the uart
// module: printf, scanf and malloc on the default serial channel and the
// 16-byte heap.
#ifndef GLOWTRIX_NEWLIB_SYSCALLS_H
#define GLOWTRIX_NEWLIB_SYSCALLS_H

#ifdef __cplusplus
extern "C" {
#endif

// Sets up stdin, stdout and stderr in static memory. Call once, before the
// first use of stdio: nothing runs constructors before main, and newlib's
// own set-up would ask the heap for more than its 16 bytes.
void Syscalls_InitStdio(void);

#ifdef __cplusplus
}
#endif

#endif  // GLOWTRIX_NEWLIB_SYSCALLS_H
