/* A relative call to an absolute address: it would break when the image moves. */
    .set fixedRoutine, 0x1000
    .text
    .globl refusedCase
refusedCase:
    call fixedRoutine
    ret
    .section .note.GNU-stack, "", @progbits
