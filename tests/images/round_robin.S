@ Two tasks switched round-robin on the process stack: SysTick pends PendSV
@ on every tick, PendSV (the least urgent) saves r4-r11 of the running task
@ on its process stack, stores its PSP, and resumes the other one. Each task
@ counts in its own word; the handlers count ticks and switches.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .equ STACK_A, 0x20001000
    .equ STACK_B, 0x20000C00
    .equ SYST_CSR, 0xE000E010
    .equ SHPR3, 0xE000ED20
    .equ ICSR, 0xE000ED04

    .section .vectors, "a"
    .word __stack_top
    .word reset
    .rept 12
    .word fault
    .endr
    .word pendsv          @ 14
    .word systick         @ 15
    .rept 32
    .word fault
    .endr

    .text
    .thumb_func
fault:
    b    fault

    .global reset
    .thumb_func
reset:
    @ zero the statics (RAM starts with a pattern)
    ldr  r0, =count_a
    ldr  r1, =bss_end
    movs r2, #0
1:  str  r2, [r0]
    adds r0, #4
    cmp  r0, r1
    blo  1b
    @ task B's first frame: r4-r11 (zero), then the exception frame
    ldr  r0, =(STACK_B - 64)
    ldr  r1, =saved_psp
    str  r0, [r1, #4]
    movs r2, #0
    movs r3, #14
2:  str  r2, [r0]
    adds r0, #4
    subs r3, #1
    bne  2b
    ldr  r2, =task_b
    str  r2, [r0]           @ stacked PC
    ldr  r2, =0x01000000
    str  r2, [r0, #4]       @ stacked xPSR: Thumb
    @ PendSV least urgent, SysTick most
    ldr  r0, =SHPR3
    ldr  r1, =0x00C00000
    str  r1, [r0]
    @ thread mode on the process stack, task A first
    ldr  r0, =STACK_A
    msr  psp, r0
    movs r0, #2
    msr  control, r0
    isb
    @ SysTick every 1000 cycles
    ldr  r0, =SYST_CSR
    ldr  r1, =999
    str  r1, [r0, #4]
    movs r1, #0
    str  r1, [r0, #8]
    movs r1, #7
    str  r1, [r0]
    .global task_a
    .thumb_func
task_a:
    ldr  r0, =count_a
3:  ldr  r1, [r0]
    adds r1, #1
    str  r1, [r0]
    b    3b

    .global task_b
    .thumb_func
task_b:
    ldr  r0, =count_b
4:  ldr  r1, [r0]
    adds r1, #1
    str  r1, [r0]
    b    4b

    .global systick
    .thumb_func
systick:
    ldr  r0, =ticks
    ldr  r1, [r0]
    adds r1, #1
    str  r1, [r0]
    ldr  r0, =ICSR
    ldr  r1, =(1 << 28)
    str  r1, [r0]
    bx   lr

    .global pendsv
    .thumb_func
pendsv:
    mrs  r0, psp
    subs r0, #32
    mov  r1, r0
    stmia r1!, {r4-r7}
    mov  r4, r8
    mov  r5, r9
    mov  r6, r10
    mov  r7, r11
    stmia r1!, {r4-r7}
    ldr  r2, =current
    ldr  r3, [r2]
    ldr  r1, =saved_psp
    lsls r3, r3, #2
    str  r0, [r1, r3]
    movs r0, #4
    eors r3, r0             @ the other task
    ldr  r0, [r1, r3]
    lsrs r3, r3, #2
    str  r3, [r2]
    adds r0, #16
    ldmia r0!, {r4-r7}
    mov  r8, r4
    mov  r9, r5
    mov  r10, r6
    mov  r11, r7
    subs r0, #32
    ldmia r0!, {r4-r7}
    adds r0, #16
    msr  psp, r0
    ldr  r0, =switches
    ldr  r1, [r0]
    adds r1, #1
    str  r1, [r0]
    bx   lr

    .ltorg

    .bss
    .align 2
    .global count_a, count_b, ticks, switches, current, saved_psp, bss_end
count_a:   .space 4
count_b:   .space 4
ticks:     .space 4
switches:  .space 4
current:   .space 4
saved_psp: .space 8
bss_end:
