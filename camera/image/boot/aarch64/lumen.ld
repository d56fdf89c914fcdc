/* Lumen: linked for address 0. The boot page holds the vector slots, the banner, the synchronous
 * stub and, at 0x4010, the firmware header; the relocated vectors, code and data follow. */
ENTRY(_boot)
SECTIONS {
    . = 0;
    .boot : {
        KEEP(*(.boot))
        . = 0x4010;
        KEEP(*(.firmware_header))
    }
    .text : ALIGN(16) {
        *(.text._reset)
        *(.text .text.*)
    }
    .relocated_vectors : ALIGN(2048) { KEEP(*(.relocated_vectors)) }
    .rodata : ALIGN(16) {
        __cstring_start = .;
        *(.rodata.str*)
        __cstring_end = .;
        *(.rodata .rodata.*)
    }
    .data : ALIGN(16) {
        *(.data .data.*)
        KEEP(*(.restart_counter))
    }
    .init_array : { KEEP(*(.init_array .init_array.*)) }
    INCLUDE thread_locals.ld
    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.bss .bss.*)
        __common_start = .;
        *(COMMON)
        __common_stop = .;
        . = ALIGN(16);
        __bss_end = .;
    }
    /* What the start-up leaves alone: register save areas and the start-up stacks. */
    .noinit (NOLOAD) : ALIGN(4096) {
        _register_save = .;
        . += 2048;
        _sysreg_save = .;
        . = _register_save + 8192;
        _stack_el0 = .;
        . += 8192;
        _stack_el0_top = .;
        _stack_el1 = .;
        . += 8192;
        _stack_el1_top = .;
        . += 8192;
        _resume_stack_top = .;
    }
    . = ALIGN(64);
    __common_end = .;
    /* The segment and section sizes that the configuration report prints. */
    __size_text_segment = ADDR(.rodata) + SIZEOF(.rodata) - ADDR(.boot);
    __size_text = SIZEOF(.text);
    __size_cstring = __cstring_end - __cstring_start;
    __size_const = SIZEOF(.rodata) - (__cstring_end - __cstring_start);
    __size_data_segment = __common_end - ADDR(.data);
    __size_data = SIZEOF(.data);
    __size_bss = SIZEOF(.bss) - (__common_stop - __common_start);
    __size_common = __common_stop - __common_start;
    __size_noinit = SIZEOF(.noinit);
    /DISCARD/ : { *(.comment) *(.note*) }
}
