/* An image's metadata without its data part (TOV_TEST_WITHOUT_DATA) or without its code part:
 * the word table, a header for an image of no bytes, an extension block with no split, and an
 * empty relocation area. */
#ifdef TOV_TEST_WITHOUT_DATA
    .section __symbolstub1, "aw", @progbits
    .balign 4096
    .globl g_tov_code
g_tov_code:
    .zero 4096
#else
    .section tov_data, "aw", @progbits
    .balign 4096
    .globl g_tov_data
g_tov_data:
    .zero 4096
#endif
    .section tov_meta, "a", @progbits
    .balign 16
    .globl g_tov_meta
g_tov_meta:
    .long 0x30, 0x70, 0x78, 0, 0x78, 0, 0x78, 0, 0x7C, 0, 0, 0
    .ascii "XTOV"
    .long 0x00042700
    .short 0
    .byte 11, 1
    .long 0x34, 0, 0x38, 0, 0, 0, 0, 0, 0x34, 0, 0x4A000000, 0, 0
    .long 8, 0
    .long 0
    .section .note.GNU-stack, "", @progbits
