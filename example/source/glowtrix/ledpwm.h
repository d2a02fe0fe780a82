// The board's two LEDs, each driven in PWM mode by the base-timer channel of
// the same number (LED channels 2 and 3; other numbers are ignored).
#ifndef GLOWTRIX_LEDPWM_H
#define GLOWTRIX_LEDPWM_H

#include "base_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Starts both timers (cycle 255) and leaves both LEDs at duty 0. Call once first.
void LedPwm_Init(void);
// Duty 0 takes the pin from the timer: a plain output at its idle level 1.
void LedPwm_SetDuty(uint8_t u8Channel, uint8_t u8Duty);
void LedPwm_SetCycle(uint8_t u8Channel, uint8_t u8Cycle);

#ifdef __cplusplus
}
#endif

#endif  // GLOWTRIX_LEDPWM_H
