#pragma once

#include <cstddef>
#include <cstdint>

// The registers of a thread that is not running, or of the code that took an exception.
struct PLX_register_frame {
    uint64_t x[31];
    uint64_t sp;
    uint64_t pc;
    uint64_t psr;
    uint64_t cpacr;
    uint64_t fpsr;
    uint64_t fpcr;
    uint64_t q[32][2];
    // Filled for exceptions only.
    uint64_t fault_address;
    uint64_t fault_physical;  // All ones when the fault address is not mapped.
    uint32_t syndrome;
};

// What a crash log holds of a frame. On a stack it takes 832 bytes, which keeps SP aligned.
constexpr uint32_t PLX_REGISTER_FRAME_LENGTH = 828;
static_assert(offsetof(PLX_register_frame, sp) == 248 && offsetof(PLX_register_frame, q) == 296);
static_assert(offsetof(PLX_register_frame, syndrome) + 4 == PLX_REGISTER_FRAME_LENGTH);
static_assert(sizeof(PLX_register_frame) == 832);

constexpr unsigned PLX_FRAME_POINTER_REGISTER = 29;
constexpr unsigned PLX_LINK_REGISTER = 30;

// The frame pointer that every thread starts with; backtraces stop at it.
constexpr uint64_t PLX_FRAME_CHAIN_END = 0x7777777777777700;

// A backtrace that does not reach the start of its thread ends with one of these words.
constexpr uint64_t PLX_BACKTRACE_TRUNCATED = 0xFFFFFF01;
constexpr uint64_t PLX_BACKTRACE_NULL_FRAME = 0xFFFFFF02;
constexpr uint64_t PLX_BACKTRACE_UNREADABLE_FRAME = 0xFFFFFF03;
constexpr uint64_t PLX_BACKTRACE_NOT_CODE = 0xFFFFFF04;
