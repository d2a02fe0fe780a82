#include "irq.h"

#include "cortex_m0plus.h"

namespace {

constexpr unsigned kVectorCount = 16u + IRQ_COUNT;  // system exceptions, then the external interrupts

// VTOR keeps bits 31:7; a table must start on a multiple of the power of two
// its size rounds up to: 48 words = 192 bytes, so 256. A zero-initialised
// static, filled from the table in force by the first Irq_Attach.
__attribute__((aligned(256))) irq_handler_t ram_vectors[kVectorCount];

// PRIMASK set for the length of a read-modify-write of a register that
// handlers may change too.
uint32_t mask_interrupts() {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask) : : "memory");
    return primask;
}
void restore_interrupts(uint32_t primask) {
    __asm volatile("msr primask, %0" : : "r"(primask) : "memory");
}

void barrier() {
    __asm volatile("dsb\n isb" : : : "memory");
}

}  // namespace

extern "C" {

void Irq_Attach(uint8_t u8Irq, irq_handler_t pfnHandler) {
    if (u8Irq >= IRQ_COUNT) return;
    const uint32_t ram_table = reinterpret_cast<uint32_t>(ram_vectors);
    const uint32_t primask = mask_interrupts();
    if (SCB_VTOR != ram_table) {
        const irq_handler_t* in_force = reinterpret_cast<const irq_handler_t*>(SCB_VTOR);
        for (unsigned i = 0; i < kVectorCount; ++i) ram_vectors[i] = in_force[i];
        barrier();
        SCB_VTOR = ram_table;
    }
    ram_vectors[16u + u8Irq] = pfnHandler;
    barrier();
    restore_interrupts(primask);
}

void Irq_Enable(uint8_t u8Irq) {
    if (u8Irq < IRQ_COUNT) NVIC_ISER = 1UL << u8Irq;
}

void Irq_Disable(uint8_t u8Irq) {
    if (u8Irq >= IRQ_COUNT) return;
    NVIC_ICER = 1UL << u8Irq;
    barrier();  // no handler of it runs after this returns
}

void Irq_Pend(uint8_t u8Irq) {
    if (u8Irq < IRQ_COUNT) NVIC_ISPR = 1UL << u8Irq;
}

void Irq_Clear(uint8_t u8Irq) {
    if (u8Irq < IRQ_COUNT) NVIC_ICPR = 1UL << u8Irq;
}

void Irq_SetPriority(uint8_t u8Irq, uint8_t u8Level) {
    if (u8Irq >= IRQ_COUNT) return;
    // Four priority bytes per word-only register.
    const uint32_t shift = 8u * (u8Irq % 4u);
    const uint32_t primask = mask_interrupts();
    NVIC_IPR(u8Irq / 4u) = (NVIC_IPR(u8Irq / 4u) & ~(0xFFUL << shift)) | (PRIORITY_LEVEL(u8Level & 3u) << shift);
    restore_interrupts(primask);
}

}  // extern "C"
