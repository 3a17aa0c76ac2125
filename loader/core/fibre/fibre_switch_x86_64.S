/* The fibre switch for x86-64 System V: saves the callee-saved registers, the return address,
 * MXCSR and the x87 control word on the current stack, and resumes the target fibre from the
 * same eight-word context on its stack (its control-word slot holds MXCSR in the low four bytes,
 * the x87 control word in the next two). Both sides of the switch have the same frame shape,
 * so one set of CFI rules describes the whole function. */

        .text
        .p2align 4
        .globl  tovFibreSwitch_asm
        .type   tovFibreSwitch_asm, @function
/* void tovFibreSwitch_asm(tovFibre *target) */
tovFibreSwitch_asm:
        .cfi_startproc
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r12, 0
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r13, 0
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r14, 0
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r15, 0
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        /* This side's control words, read back at the widths they were stored at. */
        movl    (%rsp), %edx
        movzwl  4(%rsp), %esi

        /* block = tovFibreTLSBlock; block->current->savedStackPointer = rsp */
        movq    tovFibreTLSBlock@gottpoff(%rip), %rax
        movq    %fs:(%rax), %rax
        movq    (%rax), %rcx
        movq    %rsp, (%rcx)
        /* rsp = target->savedStackPointer; block->current = target */
        movq    (%rdi), %rsp
        movq    %rdi, (%rax)

        /* Loading the control words is slow; most switches find them unchanged. */
        cmpl    (%rsp), %edx
        jne     .Lload_control_words
        cmpw    4(%rsp), %si
        jne     .Lload_control_words
.Lrestore:
        .cfi_remember_state
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        popq    %r15
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r15
        popq    %r14
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r14
        popq    %r13
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r13
        popq    %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r12
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        ret
        .cfi_restore_state
.Lload_control_words:
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        jmp     .Lrestore
        .cfi_endproc
        .size   tovFibreSwitch_asm, .-tovFibreSwitch_asm

        .section .note.GNU-stack,"",@progbits
