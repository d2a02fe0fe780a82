// ARM semihosting calls from the firmware: BKPT 0xAB with the operation in
// r0 and its argument in r1, the result back in r0. A debug probe, QEMU
// with -semihosting or glowtrix-sim --semihosting serves them; on a board
// with nothing attached the BKPT is a HardFault.
#ifndef GLOWTRIX_SEMIHOST_H
#define GLOWTRIX_SEMIHOST_H

#include <stdint.h>

#define SEMIHOST_SYS_WRITEC 0x03u
#define SEMIHOST_SYS_WRITE0 0x04u
#define SEMIHOST_SYS_WRITE 0x05u
#define SEMIHOST_SYS_OPEN 0x01u
#define SEMIHOST_SYS_READC 0x07u
#define SEMIHOST_SYS_CLOCK 0x10u
#define SEMIHOST_SYS_ERRNO 0x13u
#define SEMIHOST_SYS_EXIT 0x18u
#define SEMIHOST_SYS_EXIT_EXTENDED 0x20u
#define SEMIHOST_SYS_ELAPSED 0x30u

#define SEMIHOST_APPLICATION_EXIT 0x20026u      // ADP_Stopped_ApplicationExit
#define SEMIHOST_RUNTIME_ERROR 0x20023u         // ADP_Stopped_RunTimeErrorUnknown

static inline int32_t semihost_call(uint32_t op, const volatile void* arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const volatile void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return (int32_t)r0;
}

static inline void semihost_write0(const char* s) { semihost_call(SEMIHOST_SYS_WRITE0, s); }

static inline void semihost_writec(char c) { semihost_call(SEMIHOST_SYS_WRITEC, &c); }

// Writes n bytes to handle 1 (stdout) or 2 (stderr); returns the count not written.
static inline int32_t semihost_write(uint32_t handle, const char* buf, uint32_t n) {
    const uint32_t block[3] = {handle, (uint32_t)(uintptr_t)buf, n};
    return semihost_call(SEMIHOST_SYS_WRITE, block);
}

// Ends the run; `status` becomes the exit status of the host's run.
static inline void semihost_exit(uint32_t status) {
    const uint32_t block[2] = {SEMIHOST_APPLICATION_EXIT, status};
    semihost_call(SEMIHOST_SYS_EXIT_EXTENDED, block);
}

#endif  // GLOWTRIX_SEMIHOST_H
