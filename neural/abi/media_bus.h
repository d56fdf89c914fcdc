#pragma once

// The camera firmware's program calls to Neuron's program server on service access point 0 of
// media-bus endpoint 0: a sub-packet naming the request, and buffers in shared memory. Buffer 0
// is the client's block, a program description followed by a program context; the further
// buffers of a call are its inputs and outputs. Little-endian.

#include <cstddef>
#include <cstdint>

#include "neural/abi/program.h"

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

// The outcome that a reply carries in `status`: a request that the server could not carry out is
// answered with its usual reply type all the same, so that no waiter of the client hangs.
enum eCNxrSubPacketStatus : uint32_t {
    kSubPacketDone = 0,
    kSubPacketRefused = 1,  // a broken request, or a call that did not complete
};

struct sCNxrSubPacket {
    uint16_t reserved0;
    uint16_t cmd;     // the request; the server writes the reply type here
    uint32_t userId;  // the client's tag, returned unchanged
    uint32_t size;    // at most 68
    uint32_t status;  // in replies: eCNxrSubPacketStatus
    uint8_t reserved1[24];
    uint32_t builtinProgramId;
    uint8_t reserved2[12];
    uint8_t procedureId;
    uint8_t reserved3[7];
};
static_assert(sizeof(sCNxrSubPacket) == 64);
static_assert(offsetof(sCNxrSubPacket, builtinProgramId) == 40 &&
              offsetof(sCNxrSubPacket, procedureId) == 56);
inline constexpr uint32_t kSubPacketSent = 48;  // what the client sends
inline constexpr uint32_t kSubPacketMaximum = 68;
inline constexpr uint32_t kSubPacketCallReply = 64;  // what a call's reply carries

inline constexpr uint32_t maxNxrIpcProgCallBufNbr = 64;
inline constexpr uint32_t kMaxDescriptionProcedures = 16;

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
    uint32_t numIoBuffers;
    uint32_t zero;
    sCZneBufferDescriptor buffers[maxNxrIpcProgCallBufNbr];
};
static_assert(sizeof(sNxrProcedureDescription) == 2568);

struct sNxrProgramDescription2 {
    uint32_t numProcedures;
    uint32_t zero;
    sNxrProcedureDescription procedures[kMaxDescriptionProcedures];
    uint32_t version;
    uint8_t reserved[132];
};
static_assert(sizeof(sNxrProgramDescription2) == 41232);
static_assert(offsetof(sNxrProgramDescription2, version) == 41096);

struct sNxrProgramContext {
    uint32_t programId;  // all ones when none
    int32_t processId;   // -1 when none
    uint8_t reserved[128];
};
static_assert(sizeof(sNxrProgramContext) == 136);

// Where the context lies in the client's block, after each version's description.
inline constexpr uint32_t kContextAfterV1 = sizeof(sNxrProgramDescription);
inline constexpr uint32_t kContextAfterV2 = sizeof(sNxrProgramDescription2);

// The media bus's buffer messages carry at most this many buffers.
inline constexpr uint32_t kNxrIpcBuffers = 8;
