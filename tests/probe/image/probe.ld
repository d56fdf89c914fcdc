/* The probe image: linked where the probe chip has its RAM, run with an identity mapping. */
ENTRY(probe_start)
SECTIONS {
    . = 0x10000000;
    .text : {
        KEEP(*(.text.probe_start))
        *(.text .text.*)
    }
    .rodata : ALIGN(16) { *(.rodata .rodata.*) }
    .data : ALIGN(16) { *(.data .data.*) }
    .init_array : { KEEP(*(.init_array .init_array.*)) }
    INCLUDE thread_locals.ld
    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(4096) {
        . += 0x10000;
        probe_stack_top = .;
    }
    .page_table (NOLOAD) : ALIGN(16384) {
        probe_level1 = .;
        . += 16384;
        probe_level2 = .;
        . += 16384;
    }
    /DISCARD/ : { *(.comment) *(.note*) }
}
