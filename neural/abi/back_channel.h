#pragma once

// Neuron's own messages to the host on "IO_T2H", each in a buffer of shared memory that the host
// hands back to complete it; the trace records that travel in trace-group messages; and the
// trace items of the ring that the host reads. Little-endian.

#include <cstddef>
#include <cstdint>

struct sRpcHeader {
    uint32_t tag;  // sequence << 16 | slot of the firmware's table of pending messages
    uint16_t id;   // the message id (the CZNE_CMD_ numbers 0x100 to 0x7000)
    uint16_t status;
};
static_assert(sizeof(sRpcHeader) == 8);

constexpr uint32_t RpcTag(uint32_t sequence, uint32_t slot) {
    return sequence << 16 | (slot & 0xFFFF);
}
constexpr uint32_t RpcTagSlot(uint32_t tag) {
    return tag & 0xFFFF;
}

struct [[gnu::packed]] sRpcErrorNotification {
    sRpcHeader header;
    uint32_t error;
    uint64_t channel;
};
static_assert(sizeof(sRpcErrorNotification) == 20);

struct sRpcPowerControlNotification {
    sRpcHeader header;
    uint32_t reserved;
    uint32_t flags;  // bit 0: power on requested
};
static_assert(sizeof(sRpcPowerControlNotification) == 16);

inline constexpr uint32_t kResetIdentifiers = 16;
inline constexpr uint16_t kNoIdentifier = 0xFFFF;

struct sRpcResetNotification {
    sRpcHeader header;
    uint32_t reserved;
    uint32_t flags;  // bit 0 start, bit 1 end
    uint16_t count;
    uint16_t identifiers[kResetIdentifiers];
    uint16_t pad;
};
static_assert(sizeof(sRpcResetNotification) == 52);
static_assert(offsetof(sRpcResetNotification, count) == 0x10 &&
              offsetof(sRpcResetNotification, identifiers) == 0x12);

struct sRpcProgramEvent {
    sRpcHeader header;
    uint64_t uuid;
    uint32_t programId;
    uint32_t processId;
    uint32_t procedureId;
    uint32_t status;  // of the call: 0 started, 1 completed, 2 aborted, ...
};
static_assert(sizeof(sRpcProgramEvent) == 32);

// Status values of a call in a program event.
enum eProgramEventStatus : uint32_t {
    kProgramEventStarted = 0,
    kProgramEventCompleted = 1,
    kProgramEventAborted = 2,
    kProgramEventReset = 3,
};

struct sRpcDbgEvent {
    sRpcHeader header;
    uint64_t uuid;
    uint32_t programId;
    uint32_t processId;
    uint32_t procedureId;
    uint32_t offset;  // of this kind's events in the call's debug-event area
    uint32_t kind;    // 0, 1 or 2
    uint32_t pad;
};
static_assert(sizeof(sRpcDbgEvent) == 40);

// File operations the host performs for the firmware, in a command buffer of 384 bytes. The
// message is 196 bytes; the name block follows it in the same buffer.
enum eRpcFileOperation : uint32_t { kFileSize = 4, kFileRead = 5, kFileWrite = 6 };

struct [[gnu::packed]] sRpcFileArgument {
    uint64_t address;
    uint32_t length;
    uint32_t zero;
};
static_assert(sizeof(sRpcFileArgument) == 16);

struct [[gnu::packed]] sRpcFileOperation {
    sRpcHeader header;
    uint32_t one;
    uint32_t operation;
    uint8_t reserved0[0x30];
    uint32_t argumentCount;
    sRpcFileArgument arguments[2];
    uint8_t reserved1[0xC4 - 0x64];
    // The name block.
    char name[128];
    uint32_t nameLength;
    uint32_t word0;  // read: offset; write: size; size query: the host's answer
    uint32_t word1;  // read: size; write: append flag
};
static_assert(offsetof(sRpcFileOperation, operation) == 0x0C);
static_assert(offsetof(sRpcFileOperation, argumentCount) == 0x40);
static_assert(offsetof(sRpcFileOperation, arguments) == 0x44);
static_assert(offsetof(sRpcFileOperation, name) == 0xC4);
static_assert(offsetof(sRpcFileOperation, nameLength) == 0x144);
static_assert(offsetof(sRpcFileOperation, word0) == 0x148);
static_assert(offsetof(sRpcFileOperation, word1) == 0x14C);
inline constexpr uint32_t kFileMessageBytes = 0xC4;
inline constexpr uint32_t kFileNameBlockBytes = 0x8C;
inline constexpr uint32_t kMaxFileName = 128;
inline constexpr uint32_t kRpcBufferBytes = 384;

// A trace point, 48 bytes; 64 of them travel in one trace-group message.
struct sTraceRecord {
    uint32_t reserved0;
    uint16_t id;  // 0x102
    uint16_t reserved1;
    uint32_t reserved2;
    uint16_t classCode;  // class << 8 | code
    uint16_t reserved3;
    uint32_t value[4];
    uint64_t timeCode;
    uint64_t timebase;  // the timebase count divided by 24
};
static_assert(sizeof(sTraceRecord) == 48);
static_assert(offsetof(sTraceRecord, classCode) == 0x0C && offsetof(sTraceRecord, value) == 0x10 &&
              offsetof(sTraceRecord, timeCode) == 0x20 && offsetof(sTraceRecord, timebase) == 0x28);

inline constexpr uint32_t kTraceRecordsPerPage = 64;

struct sTraceGroup {
    sRpcHeader header;  // id 0x103
    uint32_t reserved;
    uint32_t count;  // 1 to 64
    sTraceRecord records[kTraceRecordsPerPage];
};
static_assert(sizeof(sTraceGroup) == 3088);
static_assert(offsetof(sTraceGroup, count) == 0x0C && offsetof(sTraceGroup, records) == 0x10);

// An item of the trace ring in host memory.
struct sTraceItem {
    uint32_t header;  // bit 31 written, bits 0-15 sequence
    uint32_t type;
    uint64_t timeCode;
    char text[128];
};
static_assert(sizeof(sTraceItem) == 144);
