/* Link of a game image: the code part (code and read-only data) from the preferred base,
 * then, from the next page, the data part (writable data, constructors, zero-filled tail). */
ENTRY(QaMain)
SECTIONS
{
    . = @TOV_IMAGE_BASE@;
    .text : { *(.text.QaMain) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    . = ALIGN(4096);
    .data : {
        *(.data .data.*)
        . = ALIGN(8);
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP(*(.init_array .ctors))
        PROVIDE_HIDDEN(__init_array_end = .);
    }
    .bss : { *(.bss .bss.* COMMON) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) *(.dtors*) }
}
