// Board bring-up: console on serial channel 0, both LEDs off.
#ifndef GLOWTRIX_BOARD_H
#define GLOWTRIX_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

void Board_Init(void);
// Hook for periodic board work; nothing to do on this board.
void Board_UpdateTasks(void);

#ifdef __cplusplus
}
#endif

#endif  // GLOWTRIX_BOARD_H
