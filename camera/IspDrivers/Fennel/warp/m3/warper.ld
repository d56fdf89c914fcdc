/* The warper program: 735 words of program memory from address 0, no initialised data. */
MEMORY
{
    PROGRAM (rx) : ORIGIN = 0x00000000, LENGTH = 2940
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
ASSERT(SIZEOF(.data) == 0, "the warper program keeps no data outside its stack")
