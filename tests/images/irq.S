@ Interrupt test image. Every exception enters one handler that appends its
@ exception number to `log` (count in `log_count`, the last 64 kept), then
@ calls actions[number](number) if the test set one, and returns. The test
@ sets up the system control space from the host, picks an action per
@ exception and starts the CPU at one of the thread entries below.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .vectors, "a"
    .word __stack_top
    .word thread_spin
    .rept 46
    .word handler
    .endr

    .text
    .global handler
    .type handler, %function
    .thumb_func
handler:
    push {r4, lr}
    mrs  r0, ipsr
    ldr  r1, =log_count
    ldr  r2, [r1]
    adds r3, r2, #1
    str  r3, [r1]
    lsls r2, r2, #26
    lsrs r2, r2, #24
    ldr  r3, =log
    str  r0, [r3, r2]
    ldr  r1, =actions
    lsls r2, r0, #2
    ldr  r1, [r1, r2]
    cmp  r1, #0
    beq  handler_return
    blx  r1
    .global handler_return
handler_return:
    pop  {r4, pc}

@ --- actions: called with the exception number in r0 ------------------------
@ Store args[number] to the address in targets[number].
    .global act_store
    .thumb_func
act_store:
    lsls r0, r0, #2
    ldr  r1, =args
    ldr  r1, [r1, r0]
    ldr  r2, =targets
    ldr  r2, [r2, r0]
    str  r1, [r2]
    .global act_store_done
act_store_done:
    bx   lr

@ The same store with PRIMASK set around it: what it pends is taken right
@ after the CPSIE.
    .global act_store_masked
    .thumb_func
act_store_masked:
    lsls r0, r0, #2
    ldr  r1, =args
    ldr  r1, [r1, r0]
    ldr  r2, =targets
    ldr  r2, [r2, r0]
    cpsid i
    str  r1, [r2]
    .global act_store_masked_cpsie
act_store_masked_cpsie:
    cpsie i
    .global act_store_masked_done
act_store_masked_done:
    bx   lr

@ Load the halfword at targets[number] into args[number]: a handler that
@ reads a peripheral's data register (and so clears its request).
    .global act_load_half
    .thumb_func
act_load_half:
    lsls r0, r0, #2
    ldr  r2, =targets
    ldr  r2, [r2, r0]
    ldrh r1, [r2]
    ldr  r2, =args
    str  r1, [r2, r0]
    bx   lr

@ SVC #7 from the handler.
    .global act_svc
    .thumb_func
act_svc:
    svc  #7
    .global act_svc_done
act_svc_done:
    bx   lr

@ The handler stays here.
    .global act_spin
    .thumb_func
act_spin:
    b    act_spin

@ An undefined instruction in the handler.
    .global act_udf
    .thumb_func
act_udf:
    udf  #0

@ A second handler, for a vector table moved to RAM: counts in alt_hits.
    .global alt_handler
    .type alt_handler, %function
    .thumb_func
alt_handler:
    ldr  r0, =alt_hits
    ldr  r1, [r0]
    adds r1, r1, #1
    str  r1, [r0]
    bx   lr

@ --- thread entries ------------------------------------------------------------
    .global thread_spin
    .thumb_func
thread_spin:
    b    thread_spin

@ Store r1 to [r0] with PRIMASK set, then clear PRIMASK.
    .global thread_masked_store
    .thumb_func
thread_masked_store:
    cpsid i
    str  r1, [r0]
    cpsie i
    .global thread_after_cpsie
thread_after_cpsie:
    b    thread_after_cpsie

@ WFI once, then spin.
    .global thread_wfi
    .thumb_func
thread_wfi:
    wfi
    .global thread_after_wfi
thread_after_wfi:
    b    thread_after_wfi

@ SEV then WFE: the event is already there, no sleep.
    .global thread_sev_wfe
    .thumb_func
thread_sev_wfe:
    sev
    wfe
    .global thread_after_wfe
thread_after_wfe:
    wfe
    .global thread_after_second_wfe
thread_after_second_wfe:
    b    thread_after_second_wfe

@ SVC #5 from thread mode, then spin.
    .global thread_svc
    .thumb_func
thread_svc:
    svc  #5
    .global thread_after_svc
thread_after_svc:
    b    thread_after_svc

@ Count in r5 for ever (a thread that shows where it was interrupted).
    .global thread_count
    .thumb_func
thread_count:
    adds r5, r5, #1
    b    thread_count

    .ltorg

    .bss
    .align 3
    .global log, log_count, actions, args, targets, alt_hits, bss_end
log:        .space 4 * 64
log_count:  .space 4
actions:    .space 4 * 48
args:       .space 4 * 48
targets:    .space 4 * 48
alt_hits:   .space 4
bss_end:
