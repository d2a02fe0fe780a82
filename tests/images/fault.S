@ An image that fails at once: its first instruction is undefined, and so
@ is its HardFault handler's, so the core locks up. What a front end shows
@ for a run that ends badly is checked on it.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .vectors, "a"
    .word __stack_top
    .word reset
    .rept 46
    .word hardfault
    .endr

    .text
    .thumb_func
hardfault:
    udf  #1

    .global reset
    .thumb_func
reset:
    movs r0, #1
    udf  #0
