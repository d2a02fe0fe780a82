// Glowtrix demo: greets the console and fades the two LEDs for ever.
#include <stdint.h>

#include "board.h"
#include "ledpwm.h"
#include "uart.h"

namespace {

// One fade ramp: 254 steps on one LED, or on two (first, then second, same duty).
struct Ramp {
    uint8_t first;
    uint8_t second;  // 0: single LED
    bool up;         // up: duty 1..254, down: 254..1
};

constexpr Ramp kShow[] = {
    {3, 0, true},  {3, 0, false}, {2, 0, true},  {2, 0, false}, {3, 2, true},
    {3, 2, false}, {3, 2, true},  {3, 2, false}, {3, 2, true},  {3, 2, false},
};

constexpr int32_t kStepDelay = 7000;  // busy-wait counts after every step

}  // namespace

int main(void) {
    // Volatile so that every step and every count of the delay really happens.
    volatile int32_t i;
    volatile int32_t i2;

    Board_Init();
    LedPwm_SetDuty(3, 0);
    LedPwm_SetDuty(2, 0);

    for (;;) {
        puts("\r\nWelcome to Glowtrix!\r\n");
        for (const Ramp& ramp : kShow) {
            for (i = 1; i < 255; i++) {
                const uint8_t duty = static_cast<uint8_t>(ramp.up ? i : 255 - i);
                LedPwm_SetDuty(ramp.first, duty);
                if (ramp.second != 0) {
                    LedPwm_SetDuty(ramp.second, duty);
                }
                for (i2 = 0; i2 < kStepDelay; i2++) {
                }
            }
        }
    }
}
