// Board bring-up of the Glowtrix board.
#include "board.h"

#include "ledpwm.h"
#include "uart.h"

extern "C" {

void Board_Init(void) {
    // Console channel 0 at 115200 baud; the channel exists, so this cannot fail.
    (void)Uart_Init(0, UART_BAUDRATE(115200u));
    LedPwm_Init();
    LedPwm_SetDuty(2, 0);
}

void Board_UpdateTasks(void) {}

}  // extern "C"
