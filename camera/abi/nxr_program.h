#pragma once

// The neural accelerator's program messages as the camera sends and reads them on service access
// point 0 of media-bus endpoint 0, the call record that carries one call with its buffers, and
// the records that the accelerator writes into a program's shared block: the description, then
// the program context. Little-endian.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

// Requests and their replies (the reply type is the request's minus 4).
enum eNxrProgramMessage : uint16_t {
    kNxrReplyDescription = 4,
    kNxrReplyLoaded = 5,
    kNxrReplyUnloaded = 6,
    kNxrReplyCallDone = 7,
    kNxrGetDescription = 8,
    kNxrLoadProgram = 9,
    kNxrUnloadProgram = 10,
    kNxrCallProcedure = 11,
};

struct sNxrProgramMessage {
    uint16_t reserved0;
    uint16_t type;  // eNxrProgramMessage
    uint32_t userId;
    uint32_t length;  // 48 for requests 8 to 10, 64 for calls
    uint8_t reserved12[28];
    uint32_t builtinProgramId;
    uint32_t cookie;  // calls: returned unchanged in the reply
    uint32_t result;  // replies: 0 done
    uint8_t reserved52[4];
    uint8_t procedureId;
    uint8_t reserved57[7];
};
static_assert(sizeof(sNxrProgramMessage) == 64);
ASSERT_OFFSET(sNxrProgramMessage, type, 2);
ASSERT_OFFSET(sNxrProgramMessage, userId, 4);
ASSERT_OFFSET(sNxrProgramMessage, length, 8);
ASSERT_OFFSET(sNxrProgramMessage, builtinProgramId, 40);
ASSERT_OFFSET(sNxrProgramMessage, cookie, 44);
ASSERT_OFFSET(sNxrProgramMessage, result, 48);
ASSERT_OFFSET(sNxrProgramMessage, procedureId, 56);
inline constexpr uint32_t kNxrRequestBytes = 48;
inline constexpr uint32_t kNxrCallBytes = 64;

inline constexpr uint32_t kNxrCallBuffers = 8;

// One call and, as handed to a data call-back, its reply. Entry 0 is the program's own block.
struct sNxrIpcProgramCallParam {
    uint32_t bufferCount;
    uint32_t reserved4;
    uint64_t addresses[kNxrCallBuffers];
    uint64_t sizes[kNxrCallBuffers];
    uint32_t handles[kNxrCallBuffers];
    sNxrProgramMessage message;
};
static_assert(sizeof(sNxrIpcProgramCallParam) == 232);
ASSERT_OFFSET(sNxrIpcProgramCallParam, addresses, 8);
ASSERT_OFFSET(sNxrIpcProgramCallParam, sizes, 72);
ASSERT_OFFSET(sNxrIpcProgramCallParam, handles, 136);
ASSERT_OFFSET(sNxrIpcProgramCallParam, message, 168);

inline constexpr uint32_t kNxrMaxProcedures = 16;
inline constexpr uint32_t kNxrMaxProcedureBuffers = 64;
inline constexpr uint32_t kNxrMaxBufferKind = 5;

enum eNxrBufferKind : uint32_t {
    kNxrBufferInput = 0,
    kNxrBufferOutput = 1,
    kNxrBufferIntermediate = 2,
};

struct sNxrBufferDescriptor {
    uint32_t flags;
    uint32_t index;
    uint32_t kind;  // eNxrBufferKind; up to 5 legal
    uint32_t address;
    uint32_t reserved16;
    uint32_t size;
    uint8_t reserved24[16];
};
static_assert(sizeof(sNxrBufferDescriptor) == 40);
ASSERT_OFFSET(sNxrBufferDescriptor, kind, 8);
ASSERT_OFFSET(sNxrBufferDescriptor, size, 20);

struct sNxrProcedureDescription {
    uint32_t bufferCount;
    uint32_t reserved4;
    sNxrBufferDescriptor buffers[kNxrMaxProcedureBuffers];
};
static_assert(sizeof(sNxrProcedureDescription) == 2568);

struct sNxrProgramDescription2 {
    uint32_t procedureCount;
    uint32_t reserved4;
    sNxrProcedureDescription procedures[kNxrMaxProcedures];
    uint32_t version;
    uint8_t reserved41100[132];
};
static_assert(sizeof(sNxrProgramDescription2) == 41232);
ASSERT_OFFSET(sNxrProgramDescription2, procedures, 8);
ASSERT_OFFSET(sNxrProgramDescription2, version, 41096);

struct sNxrProgramContext {
    uint32_t programId;  // all ones when none
    int32_t processId;   // -1 when none
    uint8_t reserved8[128];
};
static_assert(sizeof(sNxrProgramContext) == 136);

// A program's shared block: the description, then the context.
inline constexpr uint32_t kNxrProgramBlockBytes =
    sizeof(sNxrProgramDescription2) + sizeof(sNxrProgramContext);
static_assert(kNxrProgramBlockBytes == 41368);

inline constexpr uint32_t kNxrBuiltinPrograms = 16;
