#pragma once

// The status words of Vigil's services. They reach the host in every command response and in
// the replies of the camera and board-management links.

#include <cstdint>

using SNXStatus = uint32_t;

enum : SNXStatus {
    kSNXSuccess = 0,
    kSNXErrorGeneral = 0xe00002bc,
    kSNXErrorNoMemory = 0xe00002bd,  // A reply or packet does not fit.
    kSNXErrorNoResources = 0xe00002be,
    kSNXErrorPreempted = 0xe00002bf,
    kSNXErrorAbsent = 0xe00002c0,  // Absent or refused.
    kSNXErrorNotPermitted = 0xe00002c1,
    kSNXErrorBadArgument = 0xe00002c2,
    kSNXErrorExclusive = 0xe00002c5,
    kSNXErrorUnsupported = 0xe00002c7,  // Also: the next handler of a chain should answer.
    kSNXErrorLocked = 0xe00002c4,       // Not allowed in the current mode.
    kSNXErrorInternal = 0xe00002c9,
    kSNXErrorIO = 0xe00002ca,
    kSNXErrorNotWritable = 0xe00002cf,
    kSNXErrorNoDevice = 0xe00002d0,
    kSNXErrorBusy = 0xe00002d5,
    kSNXErrorTimeout = 0xe00002d6,
    kSNXErrorOffline = 0xe00002d7,
    kSNXErrorNotReady = 0xe00002d8,
    kSNXErrorNoSlot = 0xe00002da,
    kSNXErrorTooLarge = 0xe00002db,
    kSNXErrorTooShort = 0xe00002e7,  // A buffer too small for a descriptor.
    kSNXErrorOverrun = 0xe00002e8,
    kSNXErrorDevice = 0xe00002e9,
    kSNXErrorAborted = 0xe00002eb,
    kSNXErrorNoService = 0xe00002f0,
};
