/* The sensor program: 446 words of program memory from address 0, no initialised data. */
MEMORY
{
    PROGRAM (rx) : ORIGIN = 0x00000000, LENGTH = 1784
}
ENTRY(ResetHandler)
SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
    } > PROGRAM
    .data : { *(.data*) *(.bss*) } > PROGRAM
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
ASSERT(SIZEOF(.data) == 0, "the sensor program keeps its variables at fixed addresses")
