/* An address relative to the global offset table: an image has none. */
    .text
    .globl refusedCase
refusedCase:
    xor %eax, %eax
    ret
    .quad refusedCase@GOTOFF
    .section .note.GNU-stack, "", @progbits
