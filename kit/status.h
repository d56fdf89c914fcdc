#pragma once

#include <cstdint>

// The kit's result word: 0, an answer that is no failure (bit 31 clear), or a failure.
using PLX_status = uint32_t;

constexpr PLX_status PLX_OK = 0;
constexpr PLX_status PLX_MORE_REMAINS = 1;
constexpr PLX_status PLX_STILL_REFERENCED = 4;
constexpr PLX_status PLX_NOTHING_TO_DO = 0x20001;
constexpr PLX_status PLX_ALREADY_HELD = 0x20002;  // The caller must not release.
constexpr PLX_status PLX_SIGNALLED = 0x20003;
constexpr PLX_status PLX_WAITED_ON = 0x20004;
constexpr PLX_status PLX_OK_WITH_OVERFLOW = 0x10000001;

constexpr PLX_status PLX_BAD_ARGUMENT = 0x80000001;
constexpr PLX_status PLX_MISALIGNED = 0x80000002;
constexpr PLX_status PLX_UNSUPPORTED = 0x80000003;
constexpr PLX_status PLX_TOO_SMALL = 0x80000004;
constexpr PLX_status PLX_NO_MEMORY = 0x80000005;
constexpr PLX_status PLX_BUSY = 0x80000006;
constexpr PLX_status PLX_NOT_READY = 0x80000007;
constexpr PLX_status PLX_NO_OBJECT = 0x80000008;
constexpr PLX_status PLX_EXISTS = 0x80000009;
constexpr PLX_status PLX_BAD_STATE = 0x8000000A;
constexpr PLX_status PLX_NOT_APPLICABLE = 0x8000000B;
constexpr PLX_status PLX_NOT_FOUND = 0x8000000C;
constexpr PLX_status PLX_IN_USE = 0x8000000D;
constexpr PLX_status PLX_FULL = 0x8000000E;
constexpr PLX_status PLX_TIMED_OUT = 0x8000000F;
constexpr PLX_status PLX_EMPTY = 0x80000010;
constexpr PLX_status PLX_NOT_ACKNOWLEDGED = 0x80000014;
constexpr PLX_status PLX_WAIT_ABORTED = 0x80020011;

// Time-outs of the mailbox calls, which otherwise are in microseconds.
constexpr int64_t PLX_NO_WAIT = 0;
constexpr int64_t PLX_WAIT_FOREVER = 0xFFFFFFFF;
