// The OpenGL ES forwarders: each is one jump through its slot of g_tovGlProcs, so every
// argument register (integer and vector) and the stack reach the system function untouched.
// A slot holds tovGLUnavailable until the system function is found.

    .data
    .p2align 3
    .globl g_tovGlProcs
    .type g_tovGlProcs, @object
g_tovGlProcs:
#define TOV_GL_FUNCTION(result, name, parameters) .quad tovGLUnavailable;
#include "tov/tov_gl_functions.h"
#undef TOV_GL_FUNCTION
    .size g_tovGlProcs, . - g_tovGlProcs

    .text
    .set tov_gl_slot, 0
#define TOV_GL_FUNCTION(result, name, parameters)                                                  \
    .globl tovGl##name;                                                                            \
    .type tovGl##name, @function;                                                                  \
    .p2align 4;                                                                                    \
    tovGl##name:;                                                                                  \
    .cfi_startproc;                                                                                \
    jmp *(g_tovGlProcs + 8 * tov_gl_slot)(%rip);                                                   \
    .cfi_endproc;                                                                                  \
    .size tovGl##name, . - tovGl##name;                                                            \
    .set tov_gl_slot, tov_gl_slot + 1;
#include "tov/tov_gl_functions.h"
#undef TOV_GL_FUNCTION

    .section .note.GNU-stack, "", @progbits
