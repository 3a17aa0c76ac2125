/* The pool of 1024 call veneers. Veneer k loads the target of pool entry k into r11 and jumps
 * to the entry's trampoline, leaving the caller's arguments and stack untouched. Each veneer is
 * 16 bytes; the pool lies in the executable's text, below 2 GB. Entries are written once,
 * before the veneer's address is handed out, and never change afterwards. */

#define VENEER_COUNT 1024

        .altmacro

.macro VENEER k
        .globl  tovIPhoneVeneer\k
        .type   tovIPhoneVeneer\k, @function
tovIPhoneVeneer\k:
        movq    g_iPhoneGlue2+16*\k(%rip), %r11
        jmp     *g_iPhoneGlue2+16*\k+8(%rip)
        .p2align 4, 0xcc
        .size   tovIPhoneVeneer\k, 16
.endm

.macro VENEER_ADDRESS k
        .quad   tovIPhoneVeneer\k
.endm

        .text
        .p2align 4
        .globl  tovVeneerPoolStart
tovVeneerPoolStart:
        .cfi_startproc
        .set    k, 0
        .rept   VENEER_COUNT
        VENEER  %k
        .set    k, k + 1
        .endr
        .cfi_endproc
        .globl  tovVeneerPoolEnd
tovVeneerPoolEnd:

        .section .rodata
        .p2align 3
        .globl  g_iPhoneVeneers
        .type   g_iPhoneVeneers, @object
g_iPhoneVeneers:
        .set    k, 0
        .rept   VENEER_COUNT
        VENEER_ADDRESS %k
        .set    k, k + 1
        .endr
        .size   g_iPhoneVeneers, . - g_iPhoneVeneers

        .section .note.GNU-stack,"",@progbits
