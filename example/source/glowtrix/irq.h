// Interrupt layer: handlers for the 32 external interrupts, attached while
// the application runs.
//
// The image's vector table in flash holds the default trap in every external
// slot, and which slot a peripheral's request reaches is decided by the
// board's wiring, not by this code. Irq_Attach puts a handler into a copy of
// the vector table in RAM; the first call copies the table in force and
// moves the vector-table base (SCB.VTOR) to the copy. Only applications that
// attach handlers link this layer (firmware_image(... INTERRUPTS)); the
// others keep running from the flash table and use no RAM for it.
#ifndef GLOWTRIX_IRQ_H
#define GLOWTRIX_IRQ_H

#include "base_types.h"

#define IRQ_COUNT 32u  // external interrupts 0..31 (exceptions 16..47)

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*irq_handler_t)(void);

// Puts `pfnHandler` into the slot of external interrupt u8Irq (0..31; others
// are ignored). Attach before enabling: a slot left alone holds the default
// trap, which reports the interrupt as stray.
void Irq_Attach(uint8_t u8Irq, irq_handler_t pfnHandler);
// NVIC enable, disable, set pending, clear pending of external interrupt u8Irq.
void Irq_Enable(uint8_t u8Irq);
void Irq_Disable(uint8_t u8Irq);
void Irq_Pend(uint8_t u8Irq);
void Irq_Clear(uint8_t u8Irq);
// Priority level 0 (most urgent) .. 3 (least; the reset value is 0).
void Irq_SetPriority(uint8_t u8Irq, uint8_t u8Level);

#ifdef __cplusplus
}
#endif

#endif  // GLOWTRIX_IRQ_H
