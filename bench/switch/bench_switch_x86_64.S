/* The hand-written switch: saves the callee-saved registers on the current stack, stores the
 * stack pointer through rdi, and resumes the context whose stack pointer is in rsi. Nothing
 * else: no floating-point control words, no signal mask, no sanitizer bookkeeping. */
    .text
    .globl tovBenchSwitch
    .type tovBenchSwitch, @function
tovBenchSwitch:
    .cfi_startproc
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size tovBenchSwitch, .-tovBenchSwitch

/* A new context's first code: its function in r13 is called with the argument in r12. The
 * function never returns. */
    .globl tovBenchStart
    .type tovBenchStart, @function
tovBenchStart:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size tovBenchStart, .-tovBenchStart

    .section .note.GNU-stack, "", @progbits
