/* The key block: a marker by which signing tools find it in the executable, the modulus
 * length and field, the exponent length and field, and the active byte (255: no key). Kept in
 * assembly so that its bytes appear once in the executable and the compiler never folds
 * them: tools rewrite them after the link. */
    .section .rodata.tov_loader_key, "a", @progbits
    .balign 8
    .globl g_tovLoaderKey
    .type g_tovLoaderKey, @object
g_tovLoaderKey:
    .ascii "__QA_KEY_SEARCH_STRING__"
    .byte 0
    .zero 128
    .byte 0
    .zero 13
    .byte 255
    .size g_tovLoaderKey, . - g_tovLoaderKey
    .section .note.GNU-stack, "", @progbits
