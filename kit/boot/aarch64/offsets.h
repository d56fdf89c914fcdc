#pragma once

// Offsets that the assembly code shares with C++, which checks them in aarch64/arch.cpp.

// PLX_register_frame. A frame on a stack takes 832 bytes, which keeps SP 16-byte aligned; the
// crash log holds its first 828.
#define FRAME_X0 0
#define FRAME_SP 248
#define FRAME_PC 256
#define FRAME_PSR 264
#define FRAME_CPACR 272
#define FRAME_FPSR 280
#define FRAME_FPCR 288
#define FRAME_Q 296
#define FRAME_STACK_SIZE 832

// arm_hb_context.
#define HB_FRAME_POINTER 0
#define HB_SPSR 8
#define HB_X8 16
#define HB_X28 176
#define HB_X29 184
#define HB_X30 192
#define HB_SP_EL0 200
#define HB_SP_EL1 208
#define HB_TPIDRRO 216
#define HB_SCTLR 224
#define HB_ACTLR 228
#define HB_CPACR 232
#define HB_TCR 240
#define HB_MAIR 248
#define HB_TTBR0 256
#define HB_TTBR1 264
#define HB_VBAR 272

// arm_fp_context.
#define FP_FPCR 0
#define FP_FPSR 4
#define FP_Q 8

// The values of PLX_patchbay's records, from the start of _plx_patchbay_kit. They are not
// aligned: the entry code reads them byte by byte.
#define PATCHBAY_PTPB 173
#define PATCHBAY_PTPS 189
#define PATCHBAY_PTVB 223

// The image header.
#define HEADER_DATA_ADDRESS 0x234

// The power area's flags.
#define RESUME_PENDING 0xCAFE4B0B
#define RESUME_CONSUMED 0xBAADF1AC
#define ARCH_CORES 4
