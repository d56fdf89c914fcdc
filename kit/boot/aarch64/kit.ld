/* A firmware on the kit, linked at _plx_link_address (kit/image.cmake gives it) and loaded by the
 * host at any physical address. The first 2 KB are the early vector table with the image header
 * at 0x200; a page of spinning vectors follows at 0x4000. Text and read-only data come first, then
 * the data segment from a 16 KB boundary: initialised data, thread-locals, the stacks and the page
 * tables (never zeroed), the zero-fill and the heap section. The guarded mode's code and data
 * (__qxf_code, __qxf_data) follow the text and the initialised data. */
ENTRY(plx_start_anywhere)

SECTIONS {
    . = _plx_link_address;
    .plx_boot : {
        _plx_image_start = .;
        KEEP(*(.plx_boot.head))
        . = _plx_image_start + 0x200;
        LONG(0x14000011)                /* b over the header, to 0x244 */
        LONG(0x64697575)                /* "uuid" */
        LONG(4)
        LONG(PLX_kit_version_string - _plx_image_start)
        LONG(PLX_client_version_string - _plx_image_start)
        KEEP(*(.plx_uuid))
        . = _plx_image_start + 0x224;
        LONG(_plx_patchbay_start - _plx_image_start)
        LONG(_plx_patchbay_end - _plx_patchbay_start)
        QUAD(0)
        QUAD(0)                         /* the data segment follows the text */
        QUAD(0)
        KEEP(*(.plx_boot.tail))
        KEEP(*(.plx_boot.entry))
        . = ALIGN(64);
        _plx_boot_trampoline_start = .;
        KEEP(*(.plx_boot.trampoline))
        _plx_boot_trampoline_end = .;
        . = _plx_image_start + 0x4000;
        _plx_boot_exception_spin = .;
        KEEP(*(.plx_boot.spin))
    }
    .text : ALIGN(2048) {
        KEEP(*(.text.plx_arch_vectors))
        *(.text .text.*)
    }
    /* The guarded mode's code: its vectors first (2 KB aligned, where linked), then its dispatcher. */
    __qxf_code : {
        KEEP(*(__qxf_code.vectors))
        *(__qxf_code __qxf_code.*)
    }
    .rodata : ALIGN(16) {
        *(.rodata .rodata.*)
        . = ALIGN(8);
        __start__plx_mtab = .;
        KEEP(*(_plx_mtab))
        __stop__plx_mtab = .;
    }
    _plx_patchbay : ALIGN(8) {
        _plx_patchbay_start = .;
        KEEP(*(_plx_patchbay))
        _plx_patchbay_end = .;
    }
    .init_array : ALIGN(8) {
        __text_env_start = .;
        KEEP(*(text_env))
        __text_env_end = .;
        __init_array_start = .;
        KEEP(*(.init_array .init_array.*))
        __init_array_end = .;
    }
    _plx_text_end = ALIGN(0x4000);

    . = ALIGN(0x4000);
    _plx_data_start = .;
    .data : {
        *(.data .data.*)
    }
    /* The guarded mode's data, initialised with the rest. */
    __qxf_data : ALIGN(16) {
        *(__qxf_data __qxf_data.*)
    }
    INCLUDE thread_locals.ld
    _plx_initialised_end = .;
    .plx_stacks (NOLOAD) : ALIGN(16) {
        _plx_init_stack_base = .;
        KEEP(*(.bss._plx_init_stack))
        _plx_init_stack_top = .;
        . = ALIGN(16);
        _plx_irq_stack_base = .;
        KEEP(*(.bss._plx_irq_stack))
        _plx_irq_stack_top = .;
        . = ALIGN(16);
        KEEP(*(.bss._plx_qxf_stack))
        . = ALIGN(8);
        KEEP(*(.bss._plx_qxf_registers))
    }
    .plx_page_tables (NOLOAD) : ALIGN(0x4000) {
        _plx_page_tables_start = .;
        KEEP(*(.bss._plx_page_tables))
        _plx_page_tables_end = .;
    }
    .bss (NOLOAD) : ALIGN(16) {
        _plx_zerofill_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        _plx_zerofill_end = .;
    }
    .plx_heap (NOLOAD) : ALIGN(16) {
        _plx_heap_start = .;
        KEEP(*(.bss._plx_heap))
        _plx_heap_end = .;
    }
    . = ALIGN(0x4000);
    _plx_data_end = .;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(_plx_boot_trampoline_end <= _plx_image_start + 0x4000, "the entry code outgrew its page")
