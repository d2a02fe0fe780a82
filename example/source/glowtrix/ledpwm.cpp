// LED PWM driver: base timers 2 and 3 in PWM mode, one LED pin each.
#include "ledpwm.h"

#include "mcu.h"

namespace {

// Pins: LED 2 is port 2 bit 3 (shared with an analog input), LED 3 is port 3 bit 13.
constexpr uint32_t kLed2Port = 2, kLed2Bit = 3, kLed2AnalogBit = 6, kLed2PinSetBit = 18;
constexpr uint32_t kLed3Port = 3, kLed3Bit = 13, kLed3PinSetBit = 27;

constexpr uint16_t kTimerPwmMode = 0x0810;  // timer control: PWM function set-up
constexpr uint16_t kTimerCountEnable = 0x0002;
constexpr uint16_t kTimerSoftwareStart = 0x0001;
constexpr uint8_t kTimerIrqSetup = 0x20;  // never reaches the core: the NVIC is not enabled
constexpr uint16_t kCycle = 0x00FF;

// Alias word of the LED pin's function-select bit, or null for a channel without an LED.
volatile uint32_t* pin_function(uint8_t u8Channel) {
    switch (u8Channel) {
        case 2:
            return &BITBAND(GPIO_PFR_ADDR(kLed2Port), kLed2Bit);
        case 3:
            return &BITBAND(GPIO_PFR_ADDR(kLed3Port), kLed3Bit);
        default:
            return nullptr;
    }
}

void start_timer(uint32_t ch) {
    BT_CTRL(ch) = kTimerPwmMode;
    BT_CTRL2(ch) = 0x00;
    BT_IRQ_CTRL(ch) = kTimerIrqSetup;
    BT_CYCLE(ch) = kCycle;
    BT_DUTY(ch) = 0x0000;
    BT_CTRL(ch) |= kTimerCountEnable;
    BT_CTRL(ch) |= kTimerSoftwareStart;
}

}  // namespace

extern "C" {

void LedPwm_Init(void) {
    // Output at level 1 first, then hand the pin to the timer's output pin set.
    BITBAND(GPIO_DDR_ADDR(kLed3Port), kLed3Bit) = 1;
    BITBAND(GPIO_PDOR_ADDR(kLed3Port), kLed3Bit) = 1;
    BITBAND(GPIO_PFR_ADDR(kLed3Port), kLed3Bit) = 1;
    GPIO_EPFR04 |= 1UL << kLed3PinSetBit;

    BITBAND(GPIO_DDR_ADDR(kLed2Port), kLed2Bit) = 1;
    BITBAND(GPIO_PDOR_ADDR(kLed2Port), kLed2Bit) = 1;
    BITBAND(GPIO_ADE_ADDR, kLed2AnalogBit) = 0;
    BITBAND(GPIO_PFR_ADDR(kLed2Port), kLed2Bit) = 1;
    GPIO_EPFR04 |= 1UL << kLed2PinSetBit;

    start_timer(2);
    start_timer(3);

    LedPwm_SetDuty(2, 0);
    LedPwm_SetDuty(3, 0);
}

void LedPwm_SetDuty(uint8_t u8Channel, uint8_t u8Duty) {
    volatile uint32_t* const pfr = pin_function(u8Channel);
    if (pfr == nullptr) {
        return;
    }
    BT_DUTY(u8Channel) = u8Duty;
    // A timer never drives a steady level at duty 0: take the pin back instead.
    *pfr = (u8Duty != 0) ? 1u : 0u;
}

void LedPwm_SetCycle(uint8_t u8Channel, uint8_t u8Cycle) {
    if (pin_function(u8Channel) == nullptr) {
        return;
    }
    BT_CYCLE(u8Channel) = u8Cycle;
}

}  // extern "C"
