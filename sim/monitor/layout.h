#pragma once

// The monitor's region of the chip's memory, shared by the monitor (assembly) and the emulated
// core that fills it in. Offsets from the monitor's first byte, in bytes.

#define MONITOR_REGION_SIZE 0x10000
#define MONITOR_CODE_LIMIT 0x2000  // the code and its vectors fit below this
// The image's last eight bytes: the offset of the instruction that reads the reply.
#define MONITOR_FOOTER_SIZE 8

// Written by the simulator before QEMU starts.
#define MONITOR_PARAMETERS 0x2000
#define PARAM_VTTBR 0
#define PARAM_VTCR 8
#define PARAM_VPIDR 16
#define PARAM_VMPIDR 24
#define PARAM_COUNTER_FREQUENCY 32
#define PARAM_SCTLR_EL1 40
#define PARAM_HCR 48
// Filled in by the monitor itself.
#define PARAM_REQUEST_FD 56
#define PARAM_REPLY_FD 64

// The monitor's stack pointer points at the request; its own few words lie below.
#define MONITOR_REQUEST 0x3000
#define REQUEST_KIND 0
#define REQUEST_ESR 8
#define REQUEST_FAR 16
#define REQUEST_HPFAR 24
#define REQUEST_ELR 32
#define REQUEST_SPSR 40
#define REQUEST_INSTRUCTIONS 48
#define REQUEST_X 64  // x0 to x30
#define REQUEST_SIZE 312

#define REPLY 0x180
#define REPLY_VALUE (REPLY + 0)
#define REPLY_REGISTER (REPLY + 8)  // 31: none
#define REPLY_PC_ADVANCE (REPLY + 16)
#define REPLY_INTERRUPT (REPLY + 24)
#define REPLY_SLICE_TICKS (REPLY + 32)
#define REPLY_SET_PC (REPLY + 40)  // 0: keep
#define REPLY_SIZE 64

#define SEMIHOST_BLOCK 0x140

// The stage 2 tables, built by the simulator.
#define MONITOR_TABLES 0x4000
#define MONITOR_TABLES_SIZE 0xC000

#define MONITOR_KIND_START 1
#define MONITOR_KIND_TRAP 2
#define MONITOR_KIND_SLICE 3
