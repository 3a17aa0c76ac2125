/* A zero-filled tail that runs past 2 GB. */
    .text
    .globl refusedCase
refusedCase:
    xor %eax, %eax
    ret
    .long bigTail
    .section .high_tail, "aw", @nobits
    .globl bigTail
bigTail:
    .zero 0x20000
    .section .note.GNU-stack, "", @progbits
