/* A loader without a game: the code part starts with the empty-image word. */
    .section .text.QaMain, "ax", @progbits
    .globl placeholderWord
placeholderWord:
    .long 0x01234567
    .section .note.GNU-stack, "", @progbits
