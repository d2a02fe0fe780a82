@ Waiting loops of the shapes the virtual board's core skips (and two it
@ must not), for the tests that run them with the skip and without and
@ compare every register, flag, RAM byte and bus access. Each is a function
@ called with its arguments in r0-r3; what it returns is in r0.
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .text

    .macro shape name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    .endm

@ r0 outer turns, r1 inner turns (>= 1): a delay inside a delay.
shape delay_nested
1:  movs  r2, r1
2:  subs  r2, #1
    bne   2b
    subs  r0, #1
    bne   1b
    bx    lr

@ Counts r0 up by one until it equals r1, across the wrap from 0xFFFFFFFF
@ to 0 when r0 starts above r1.
shape count_to_wrapping
1:  adds  r0, #1
    cmp   r0, r1
    bne   1b
    bx    lr

@ Counts r0 up until the add carries out of bit 31.
shape count_until_carry
1:  adds  r0, #1
    bcc   1b
    bx    lr

@ Counts down a signed counter in a RAM word at r1 while it stays above r0
@ (a volatile local of a compiled delay, counting down).
shape count_down_in_ram
1:  ldr   r2, [r1]
    cmp   r2, r0
    ble   2f
    subs  r2, #1
    str   r2, [r1]
    b     1b
2:  movs  r0, r2
    bx    lr

@ r0 limit, r1 address of a RAM word: counts r2 from 0 up to the limit,
@ leaving early where it meets the word's value. Returns the count.
shape count_with_early_exit
    movs  r2, #0
1:  ldr   r3, [r1]
    cmp   r2, r3
    beq   2f
    adds  r2, #1
    cmp   r2, r0
    bne   1b
2:  movs  r0, r2
    bx    lr

@ r0 serial channel base, r1 timeout: waits for the transmit data register
@ to be empty, for at most r1 turns. Returns the turns left (0: timed out).
shape wait_tx_empty_with_timeout
1:  ldrb  r2, [r0, #5]
    lsls  r2, r2, #30
    bmi   2f
    subs  r1, #1
    bne   1b
2:  movs  r0, r1
    bx    lr

@ r0 GPIO data register, r1 turns: writes the register on every turn, so it
@ is not a waiting loop and must be run turn by turn.
shape toggle_pin
    movs  r2, #0
1:  str   r2, [r0]
    adds  r2, #1
    cmp   r2, r1
    bne   1b
    bx    lr

@ Waits while r0 is above 10: the branch goes back to the compare, which
@ the core decodes together with it. Returns at once when r0 is not above 10.
shape compare_wait
1:  cmp   r0, #10
    bgt   1b
    bx    lr

@ r0 turns: a counter whose next value is its square plus one; not an
@ add of a constant, so it is not skipped.
shape square_counter
    movs  r1, #0
1:  movs  r2, r1
    muls  r2, r1
    adds  r1, r2, #1
    subs  r0, #1
    bne   1b
    movs  r0, r1
    bx    lr
