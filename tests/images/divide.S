@ A loop that divides through libgcc's division routines (linked from the
@ toolchain's library), the way gcc calls them: __aeabi_uidiv,
@ __aeabi_uidivmod, __aeabi_idiv and __aeabi_idivmod, the dividend in r0,
@ the divisor in r1, and __aeabi_uldivmod (64 bits: r1:r0 by r3:r2). The operands come from a xorshift generator, each
@ shifted right by a random amount, so that quotients of every length
@ occur, and so do both signs, divisors of 1 and of -1, and now and then a
@ divisor of 0 (which goes to __aeabi_idiv0). After each call everything the
@ routine may leave (r0 to r3, r12 and the flags) goes into a ring in RAM.
@ SysTick interrupts every 2503 cycles, so that exceptions land
@ anywhere, inside the routines too; its handler divides as well. After
@ TURNS turns a store of the last quotient to an address where nothing is
@ mapped faults, and HardFault ends the run in a branch to itself.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .equ SYST_CSR, 0xE000E010
    .equ TURNS, 4000
    .equ RING, 64             @ records of 8 words

    .section .vectors, "a"
    .word __stack_top, reset
    .rept 13                  @ NMI, HardFault ... PendSV
    .word fault
    .endr
    .word systick             @ 15
    .rept 32                  @ the interrupts: none enabled
    .word fault
    .endr

    .text
    .global reset
    .thumb_func
reset:
    ldr  r0, =state
    movs r1, #0
    str  r1, [r0]
    str  r1, [r0, #4]
    @ SysTick: reload 2503, from the processor clock, with its interrupt.
    ldr  r0, =SYST_CSR
    ldr  r1, =2503
    str  r1, [r0, #4]
    movs r1, #0
    str  r1, [r0, #8]
    movs r1, #7
    str  r1, [r0]
    movs r5, #0               @ turns
    ldr  r6, =ring            @ the next record

turn:
    @ the dividend: a random word shifted right by 0 to 31
    bl   next
    lsrs r4, r0               @ (r0: the generator's low 5 bits)
    mov  r7, r4
    @ the divisor, likewise (0 now and then)
    bl   next
    lsrs r4, r0
    mov  r1, r4
    mov  r0, r7
    @ both signs: bits 5 and 6 of the generator negate them (words of 2^31
    @ and more to the unsigned routines)
    ldr  r2, =state
    ldr  r2, [r2]
    lsrs r3, r2, #6
    bcc  5f
    negs r0, r0
5:  lsrs r3, r2, #7
    bcc  6f
    negs r1, r1
6:
    @ one of the four routines, by the turn's low bits
    movs r2, #3
    ands r2, r5
    cmp  r2, #1
    blo  1f
    beq  2f
    cmp  r2, #2
    beq  3f
    bl   __aeabi_idivmod
    b    4f
1:  bl   __aeabi_uidiv
    b    4f
2:  bl   __aeabi_uidivmod
    b    4f
3:  bl   __aeabi_idiv
4:  bl   record
    @ a 64-bit division: the dividend a word and a shifted one, the divisor
    @ a shifted word and, half the time, another
    bl   next
    lsrs r4, r0
    push {r4}                 @ the divisor's low word
    bl   next
    lsrs r4, r0
    push {r4}                 @ the dividend's high word
    bl   next
    push {r4}                 @ its low word
    bl   next
    lsrs r4, r0
    movs r3, r4
    lsrs r1, r4, #7
    bcs  7f
    movs r3, #0
7:  pop  {r0, r1, r2}
    bl   __aeabi_uldivmod
    bl   record
    adds r5, #1
    ldr  r1, =TURNS
    cmp  r5, r1
    bne  turn
    @ A store where nothing is mapped: a fault right after a division.
    ldr  r7, =0x30000000
    ldr  r0, =0x87654321
    movs r1, #13
    bl   __aeabi_idivmod
    str  r0, [r7]
    b    .
    .ltorg

@ xorshift: r4 the state after the step, r0 its low 5 bits (a shift), r1
@ scratch.
    .thumb_func
next:
    ldr  r1, =state
    ldr  r4, [r1]
    cmp  r4, #0
    bne  1f
    ldr  r4, =0x2545F491
1:  lsls r0, r4, #13
    eors r4, r0
    lsrs r0, r4, #17
    eors r4, r0
    lsls r0, r4, #5
    eors r4, r0
    str  r4, [r1]
    movs r0, #31
    ands r0, r4
    bx   lr

@ Stores r0 to r3, r12 and the flags into the ring's next record.
    .thumb_func
record:
    push {r4, r5}
    mrs  r4, apsr
    mov  r5, ip
    stm  r6!, {r0, r1, r2, r3, r4, r5}
    adds r6, #8
    ldr  r4, =ring_end
    cmp  r6, r4
    bne  1f
    ldr  r6, =ring
1:  pop  {r4, r5}
    bx   lr
    .ltorg

    .thumb_func
systick:
    @ counts, and divides the count by 7 (signed) into `ticks`+4
    push {r4, lr}
    ldr  r4, =ticks
    ldr  r0, [r4]
    adds r0, #1
    str  r0, [r4]
    movs r1, #7
    negs r1, r1
    bl   __aeabi_idivmod
    str  r0, [r4, #4]
    str  r1, [r4, #8]
    pop  {r4, pc}
    .ltorg

    .thumb_func
fault:
    b    fault

    .bss
    .p2align 2
state:
    .word 0
ticks:
    .word 0, 0, 0
ring:
    .space RING * 32
ring_end:
