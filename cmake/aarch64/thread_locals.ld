/* Thread-local storage of an image, for INCLUDE in its linker script. The C library keeps errno
 * there; platform/runtime points TPIDR_EL0 at one block laid out from these sections. */
.tdata : ALIGN(16) {
    *(.tdata .tdata.*)
}
.tbss (NOLOAD) : ALIGN(16) {
    *(.tbss .tbss.*)
}
PROVIDE(__tdata_source = LOADADDR(.tdata));
PROVIDE(__tdata_size = SIZEOF(.tdata));
PROVIDE(__tbss_offset = ADDR(.tbss) - ADDR(.tdata));
PROVIDE(__tbss_size = SIZEOF(.tbss));
PROVIDE(__tls_size = ADDR(.tbss) + SIZEOF(.tbss) - ADDR(.tdata));
PROVIDE(__tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss)));
PROVIDE(__arm64_tls_tcb_offset = MAX(16, __tls_align));
