@ A loop that switches through each of the compiler's Thumb-1 case helpers
@ (libgcc's __gnu_thumb1_case_uqi, _sqi, _uhi, _shi and _si, linked from the
@ toolchain's library), the way gcc calls them for a switch built for size:
@ the index in r0, the table of the cases right after the BL. Each index
@ comes from a xorshift generator, each case changes an accumulator its own
@ way; the signed tables reach cases placed before them, the half-word
@ ones cases far away. SysTick interrupts every few dozen cycles, so that
@ exceptions land anywhere, inside the helpers too. After 3000 turns the
@ loop calls the byte helper with an index far outside its table: the
@ table read faults, and HardFault ends the run in a branch to itself.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .equ SYST_CSR, 0xE000E010
    .equ TURNS, 3000

    .section .vectors, "a"
    .word __stack_top, reset
    .rept 13              @ NMI, HardFault ... PendSV
    .word fault
    .endr
    .word systick         @ 15
    .rept 32              @ the interrupts: none enabled
    .word fault
    .endr

    .text
    .global reset
    .thumb_func
reset:
    ldr  r0, =ticks
    movs r1, #0
    str  r1, [r0]
    str  r1, [r0, #4]
    str  r1, [r0, #8]
    @ SysTick: reload 97, from the processor clock, with its interrupt.
    ldr  r0, =SYST_CSR
    movs r1, #97
    str  r1, [r0, #4]
    movs r1, #0
    str  r1, [r0, #8]
    movs r1, #7
    str  r1, [r0]
    movs r4, #1           @ the accumulator
    ldr  r5, =0x2545F491  @ the generator
    movs r6, #0           @ turns

turn:
    lsls r0, r5, #13
    eors r5, r0
    lsrs r0, r5, #17
    eors r5, r0
    lsls r0, r5, #5
    eors r5, r0

    @ bytes, unsigned
    movs r0, #3
    ands r0, r5
    bl   __gnu_thumb1_case_uqi
1:  .byte (u0 - 1b) / 2, (u1 - 1b) / 2, (u2 - 1b) / 2, (u3 - 1b) / 2
    .p2align 1
u0: adds r4, #1
    b    u_joined
u1: lsls r4, r4, #1
    b    u_joined
u2: eors r4, r5
    b    u_joined
u3: subs r4, #3
u_joined:                 @ where the cases' branches join (a block goes on through them)

    @ bytes, signed: two cases lie before the table
    b    3f
s_back0:
    adds r4, #7
    b    4f
s_back1:
    rors r4, r5
    b    4f
3:  lsrs r0, r5, #4
    movs r1, #3
    ands r0, r1
    bl   __gnu_thumb1_case_sqi
1:  .byte (s_back0 - 1b) / 2, (s0 - 1b) / 2, (s_back1 - 1b) / 2, (s1 - 1b) / 2
    .p2align 1
s0: muls r4, r5
    b    4f
s1: adds r4, r4, r5
4:

    @ half-words, unsigned: one case beyond a byte's reach
    lsrs r0, r5, #8
    movs r1, #3
    ands r0, r1
    bl   __gnu_thumb1_case_uhi
1:  .2byte (h0 - 1b) / 2, (h1 - 1b) / 2, (h_far - 1b) / 2, (h0 - 1b) / 2
h0: subs r4, r4, r5
    b    5f
h1: mvns r4, r4
    b    5f
    .space 600
h_far:
    lsrs r4, r4, #3
5:

    @ half-words, signed: one case before the table
    b    6f
sh_back:
    adds r4, #100
    b    7f
6:  lsrs r0, r5, #12
    movs r1, #3
    ands r0, r1
    bl   __gnu_thumb1_case_shi
1:  .2byte (sh_back - 1b) / 2, (sh0 - 1b) / 2, (sh1 - 1b) / 2, (sh_back - 1b) / 2
sh0: eors r4, r6
    b    7f
sh1: subs r4, #9
7:

    @ words, from the table's (word-aligned) start; one entry is odd,
    @ which the helper's MOV PC, LR drops
    lsrs r0, r5, #16
    movs r1, #3
    ands r0, r1
    bl   __gnu_thumb1_case_si
    .p2align 2
1:  .word w0 - 1b, w1 - 1b + 1, w2 - 1b, w0 - 1b
w0: adds r4, #5
    b    8f
w1: lsls r4, r4, #3
    b    8f
w2: asrs r4, r4, #1
8:

    ldr  r0, =result
    str  r4, [r0]
    adds r6, #1
    ldr  r1, =TURNS
    cmp  r6, r1
    beq  far_index
    b    turn
    .ltorg

    @ An index far outside the table: the read faults.
far_index:
    ldr  r0, =0x70000000
    bl   __gnu_thumb1_case_uqi
    .byte 0, 0
    b    far_index

    .thumb_func
systick:
    @ counts, and keeps the counter's value it ran at (a read on the bus)
    ldr  r2, =ticks
    ldr  r0, [r2]
    adds r0, #1
    ldr  r1, =SYST_CSR
    ldr  r1, [r1, #8]
    str  r0, [r2]
    str  r1, [r2, #8]
    bx   lr

    .thumb_func
fault:
    b    fault

    .bss
ticks:
    .word 0
result:
    .word 0
at_tick:
    .word 0
