@ The demo's delay loop as the compiler made it (main, after each fade step):
@ the counter lives in a stack word and is loaded, compared, loaded,
@ incremented and stored on every turn, 12 cycles per count on the M0+.
@ Written out here so that QEMU and the virtual board run the very same
@ instructions.
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .text
    .global bench_delay
    .type bench_delay, %function
    .thumb_func
bench_delay:
    push  {r0, r1, r4, lr}      @ sp+4 is the volatile counter
    movs  r4, r0
    beq   3f
1:  movs  r3, #0
    ldr   r2, =6999
    str   r3, [sp, #4]
2:  ldr   r3, [sp, #4]
    cmp   r3, r2
    ble   4f
    subs  r4, #1
    bne   1b
3:  pop   {r0, r1, r4, pc}
4:  ldr   r3, [sp, #4]
    adds  r3, #1
    str   r3, [sp, #4]
    b     2b
    .size bench_delay, . - bench_delay
    .ltorg
