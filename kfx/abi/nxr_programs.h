#pragma once

// The program calls that the camera firmware makes to Neuron's program server over the media bus,
// on service access point 0 of endpoint 0: a sub-packet naming the request, and buffers in shared
// memory. Buffer 0 is the client's block, a program description followed by a program context,
// both written by the server; the further buffers of a call are its inputs and outputs. Both
// firmwares, and the models that stand in for either, read this one definition. Little-endian;
// every layout is asserted.

#include <cstddef>
#include <cstdint>

// The descriptor of one buffer, in every record of Neuron's program interface.
struct sCZneBufferDescriptor {
    uint32_t flags;        // bit 0: valid
    uint32_t bufferIndex;  // its number in the program's buffer index space
    uint32_t type;         // generic buffers 0 to 5; in a call, 1 marks an output
    uint32_t buffer;       // address
    uint32_t reserved0;
    uint32_t size;  // bytes
    uint8_t reserved1[16];

    bool valid() const { return (flags & 1) != 0; }
    // A section is present when it is valid and has an address.
    bool present() const { return valid() && buffer != 0; }
};
static_assert(sizeof(sCZneBufferDescriptor) == 40);
static_assert(offsetof(sCZneBufferDescriptor, type) == 8 &&
              offsetof(sCZneBufferDescriptor, buffer) == 12 &&
              offsetof(sCZneBufferDescriptor, size) == 20);

inline constexpr uint32_t kBufferValid = 1;
inline constexpr uint32_t kBufferTypeOutput = 1;

// The kinds of a described buffer as the camera sizes them (`type` above); up to 5 are legal.
enum eNxrBufferKind : uint32_t {
    kNxrBufferInput = 0,
    kNxrBufferOutput = 1,
    kNxrBufferIntermediate = 2,
};
inline constexpr uint32_t kNxrMaxBufferKind = 5;

// Requests and their replies. Version 2 (8 to 11) is the set the camera uses; a reply's type is
// its request's minus 4.
enum eCNxrSubPacketCmd : uint16_t {
    CNXR_SUB_PACKET_CMD_GET_DESCRIPTION_V1 = 0,
    CNXR_SUB_PACKET_CMD_LOAD_PROGRAM_V1 = 1,
    CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM_V1 = 2,
    CNXR_SUB_PACKET_CMD_PROCEDURE_CALL_V1 = 3,
    CNXR_SUB_PACKET_REPLY_DESCRIPTION = 4,
    CNXR_SUB_PACKET_REPLY_LOADED = 5,
    CNXR_SUB_PACKET_REPLY_UNLOADED = 6,
    CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE = 7,
    CNXR_SUB_PACKET_CMD_GET_DESCRIPTION = 8,
    CNXR_SUB_PACKET_CMD_LOAD_PROGRAM = 9,
    CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM = 10,
    CNXR_SUB_PACKET_CMD_PROCEDURE_CALL = 11,
};

// The outcome that a reply carries in `status`. A request that the server could not carry out
// is answered with its usual reply type all the same, so that no waiter of the client hangs.
enum eCNxrSubPacketStatus : uint32_t {
    kSubPacketDone = 0,
    kSubPacketRefused = 1,  // a broken request, or a call that did not complete
};

// The sub-packet. The client leaves every byte it does not set zero; the server writes the reply
// type into `cmd` and its outcome into `status`, and hands every other byte back as it came, so
// that a call's `cookie` returns unchanged.
struct sCNxrSubPacket {
    uint16_t reserved0;
    uint16_t cmd;     // eCNxrSubPacketCmd
    uint32_t userId;  // the client's tag, returned unchanged
    uint32_t size;    // 48 for requests 8 to 10, 64 for calls; at most 68
    uint8_t reserved12[28];
    uint32_t builtinProgramId;  // 0 to 15
    uint32_t cookie;            // calls: the caller's, returned in the reply
    uint32_t status;            // replies: eCNxrSubPacketStatus
    uint8_t reserved52[4];
    uint8_t procedureId;  // calls: below 16
    uint8_t reserved57[7];
};
static_assert(sizeof(sCNxrSubPacket) == 64);
static_assert(offsetof(sCNxrSubPacket, cmd) == 2 && offsetof(sCNxrSubPacket, userId) == 4 &&
              offsetof(sCNxrSubPacket, size) == 8 &&
              offsetof(sCNxrSubPacket, builtinProgramId) == 40 &&
              offsetof(sCNxrSubPacket, cookie) == 44 && offsetof(sCNxrSubPacket, status) == 48 &&
              offsetof(sCNxrSubPacket, procedureId) == 56);
// What the client sends for a program request, and what the server answers one with when it was
// carried out: the status then reads as done, from the zeros behind the received bytes.
inline constexpr uint32_t kSubPacketSent = 48;
// A call and its reply, and every refused reply: the whole sub-packet, status included.
inline constexpr uint32_t kSubPacketCallReply = 64;
inline constexpr uint32_t kSubPacketMaximum = 68;
static_assert(offsetof(sCNxrSubPacket, status) + sizeof(uint32_t) <= kSubPacketCallReply &&
              offsetof(sCNxrSubPacket, status) >= kSubPacketSent);

// The media bus's buffer messages carry at most this many buffers.
inline constexpr uint32_t kNxrIpcBuffers = 8;

// One call and, as handed back with its reply, its answer. Entry 0 is the client's block; the
// handles are the media bus's numbers for the buffers (its attributes), handed back unchanged.
struct sNxrIpcProgramCallParam {
    uint32_t bufferCount;  // at most 8
    uint32_t reserved4;
    uint64_t addresses[kNxrIpcBuffers];
    uint64_t sizes[kNxrIpcBuffers];
    uint32_t handles[kNxrIpcBuffers];
    sCNxrSubPacket subPacket;
};
static_assert(sizeof(sNxrIpcProgramCallParam) == 232);
static_assert(offsetof(sNxrIpcProgramCallParam, addresses) == 8 &&
              offsetof(sNxrIpcProgramCallParam, sizes) == 72 &&
              offsetof(sNxrIpcProgramCallParam, handles) == 136 &&
              offsetof(sNxrIpcProgramCallParam, subPacket) == 168);

inline constexpr uint32_t maxNxrIpcProgCallBufNbr = 64;
inline constexpr uint32_t kMaxDescriptionProcedures = 16;

// Version 1: one buffer list for the program.
struct sNxrProgramDescription {
    uint32_t numIoBuffers;
    uint32_t zero;
    sCZneBufferDescriptor buffers[maxNxrIpcProgCallBufNbr];
    uint32_t version;
    uint8_t reserved[132];
};
static_assert(sizeof(sNxrProgramDescription) == 2704);
static_assert(offsetof(sNxrProgramDescription, version) == 2568);

struct sNxrProcedureDescription {
    uint32_t numIoBuffers;  // at most 64
    uint32_t zero;
    sCZneBufferDescriptor buffers[maxNxrIpcProgCallBufNbr];
};
static_assert(sizeof(sNxrProcedureDescription) == 2568);
static_assert(offsetof(sNxrProcedureDescription, buffers) == 8);

// Version 2: one buffer list per procedure.
struct sNxrProgramDescription2 {
    uint32_t numProcedures;  // at most 16
    uint32_t zero;
    sNxrProcedureDescription procedures[kMaxDescriptionProcedures];
    uint32_t version;
    uint8_t reserved[132];
};
static_assert(sizeof(sNxrProgramDescription2) == 41232);
static_assert(offsetof(sNxrProgramDescription2, procedures) == 8 &&
              offsetof(sNxrProgramDescription2, version) == 41096);

struct sNxrProgramContext {
    uint32_t programId;  // all ones when none
    int32_t processId;   // -1 when none
    uint8_t reserved[128];
};
static_assert(sizeof(sNxrProgramContext) == 136);

// Where the context lies in the client's block, after each version's description.
inline constexpr uint32_t kContextAfterV1 = sizeof(sNxrProgramDescription);
inline constexpr uint32_t kContextAfterV2 = sizeof(sNxrProgramDescription2);

// The camera's block for one program: the version-2 description, then the context.
inline constexpr uint32_t kNxrProgramBlockBytes = kContextAfterV2 + sizeof(sNxrProgramContext);
static_assert(kNxrProgramBlockBytes == 41368);

inline constexpr uint32_t kNxrBuiltinPrograms = 16;
