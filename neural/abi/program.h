#pragma once

// What the host's compiler produces and the host hands to Neuron: the load record of a program,
// which describes up to nine sections in shared memory, the sections' layouts, the procedure-call
// record and the statistics buffer that a call may carry. Addresses are 32-bit addresses of the
// shared-memory window. Little-endian; every layout is asserted.

#include <cstddef>
#include <cstdint>

#include "kfx/abi/nxr_programs.h"  // the buffer descriptor
#include "neural/abi/td.h"

// CZNE_CMD_LOAD_PROGRAM: the nine section descriptors; the firmware answers with the program id.
struct sCZneCmdProgramLoad {
    uint32_t hostWord;
    uint16_t id;
    uint16_t status;
    sCZneBufferDescriptor genericSection;
    sCZneBufferDescriptor kernelSection;
    sCZneBufferDescriptor tdSection;
    sCZneBufferDescriptor operationSection;
    sCZneBufferDescriptor procedureSection;
    sCZneBufferDescriptor kernelPropSection;
    sCZneBufferDescriptor tdPropSection;
    sCZneBufferDescriptor opDbgSection;
    sCZneBufferDescriptor procPropSection;
    uint32_t programId;
};
static_assert(sizeof(sCZneCmdProgramLoad) == 372);
static_assert(offsetof(sCZneCmdProgramLoad, genericSection) == 8 &&
              offsetof(sCZneCmdProgramLoad, tdSection) == 88 &&
              offsetof(sCZneCmdProgramLoad, procPropSection) == 328 &&
              offsetof(sCZneCmdProgramLoad, programId) == 368);
// The firmware keeps copies of the record in buffers of this size.
inline constexpr size_t kProgramRecordCopy = 376;

// ---- Limits of the data model ---------------------------------------------------------------

inline constexpr uint32_t kEbonyMaxNxr = 1;          // engines a program may use
inline constexpr uint32_t kEbonyMaxNe = 8;           // cores per engine or operation
inline constexpr uint32_t ECZneProgramMaxBuf = 512;  // generic buffers
inline constexpr uint32_t kGenericBufferTypes = 6;
inline constexpr uint32_t maxOperationPerProgram = 128;
inline constexpr uint32_t kOperationTypes = 4;
inline constexpr uint32_t MAX_BAR_SLOTS = 8;
inline constexpr uint32_t EQnsProgramBarMaxIndex = 32;
inline constexpr uint32_t kEbonyBarSlots = 8;
inline constexpr uint32_t kMaxTdPerOperation = 65535;
inline constexpr uint32_t maxProcPerProgram = 128;
inline constexpr uint32_t kMaxActionsPerEntry = 16;
inline constexpr uint32_t kMaxCallBuffers = 64;

// ---- Sections --------------------------------------------------------------------------------

struct sCZneCmdProgramGenericSection {
    uint32_t maxNxrUsed;
    uint32_t nbrOfNe[128];
    uint32_t totalBufferNbr;
    // sCZneBufferDescriptor buffers[totalBufferNbr] follow.
};
static_assert(sizeof(sCZneCmdProgramGenericSection) == 520);
inline constexpr size_t kGenericBuffersAt = 520;

struct sCZneCmdProgramTDProperty {
    uint32_t taskId;
    uint32_t offset;  // from the start of the task-descriptor section
    uint32_t len;     // bytes
    uint8_t more[36];
};
static_assert(sizeof(sCZneCmdProgramTDProperty) == 48);

struct sCZneCmdProgramTDSectionListHeader {
    uint32_t tot;
    // sCZneCmdProgramTDProperty prop[tot] follow.
};
inline constexpr size_t kTdPropAt = 4;

struct sCZneCmdProgramBarSetup {
    uint32_t barIndex;
    uint32_t bufferIndex;
};
static_assert(sizeof(sCZneCmdProgramBarSetup) == 8);

struct sCZneCmdProgramOperationNXRProperty {
    uint16_t tdStart;
    uint16_t firstTdSize;
    uint16_t tdEnd;
    uint16_t nbrOfNe;
    uint32_t nbrOfLocalbarSetup;
    sCZneCmdProgramBarSetup bar[EQnsProgramBarMaxIndex];
};
static_assert(sizeof(sCZneCmdProgramOperationNXRProperty) == 268);

enum eCZneOperationType : uint32_t {
    kOperationNxr = 0,  // run from task descriptors on the accelerator
    // 1 to 3: software operations
};

struct sCZneCmdProgramOperationProperty {
    uint32_t opType;
    union {
        sCZneCmdProgramOperationNXRProperty nxrOp;
        uint8_t raw[268];
    } data;
};
static_assert(sizeof(sCZneCmdProgramOperationProperty) == 272);

struct sCZneCmdProgramOperationSectionListHeader {
    uint32_t tot;
    // sCZneCmdProgramOperationProperty operations[tot] follow.
};
inline constexpr size_t kOperationsAt = 4;

struct sCZneCmdProgramProcedureProperty {
    uint32_t offset;  // of the procedure item, from the section's start
    uint32_t len;
};
static_assert(sizeof(sCZneCmdProgramProcedureProperty) == 8);

struct sCZneCmdProgramProcedureSectionListHeader {
    uint32_t tot;
    // sCZneCmdProgramProcedureProperty procedures[tot] follow.
};
inline constexpr size_t kProceduresAt = 4;

enum eCZneCmdProgramProcedureContentType : uint32_t {
    eCZneCmdProgramProcedureContentType_0 = 0,  // event-mask entries
    eCZneCmdProgramProcedureContentType_2 = 2,  // actions
};

// The fixed part of a procedure item; type-2 items carry their action table from byte 144.
struct sCZneCmdProgramProcedureItem {
    uint32_t word0;
    uint32_t type;
    uint32_t nbrOfEventMask;
    uint32_t reserved;
    uint32_t entryOffset;  // type 0: the first event-mask entry, from the item's start
};
inline constexpr size_t kProcedureItemMinimum = 20;
inline constexpr size_t kProcedureActionCountAt = 140;
inline constexpr size_t kProcedureActionTableAt = 144;

enum eCZneProgramActionType : uint8_t {
    eCZneProgramActionType_start_operation = 0,
};

struct sCZneProgramAction {
    uint8_t actionType;
    uint8_t reserved[7];
    uint32_t operationIndex;
};
static_assert(sizeof(sCZneProgramAction) == 12);

struct sCZneProgramEventMaskEntry {
    uint32_t numberOfActions;
    sCZneProgramAction ops[kMaxActionsPerEntry];
    uint8_t reserved[12];
};
static_assert(sizeof(sCZneProgramEventMaskEntry) == 208);

struct sCZneCmdProgramKernelProperty {
    uint32_t reserved[2];
    uint32_t offset;
    uint32_t len;
};
static_assert(sizeof(sCZneCmdProgramKernelProperty) == 16);

struct sCZneCmdProgramKernelSectionListHeader {
    uint32_t tot;
};
inline constexpr size_t kKernelPropAt = 4;

// ---- Procedure calls ---------------------------------------------------------------------------

struct sCZneCmdProcedureCall {
    uint32_t hostWord;
    uint16_t id;
    uint16_t status;
    uint32_t programId;
    uint32_t processId;
    uint32_t procedureId;
    uint32_t reserved0;
    uint32_t priority;  // 0 to 7; host calls 2 to 7
    uint32_t reserved1;
    uint64_t uuid;
    uint32_t nbfOfbuffers;
    uint32_t reserved2;
    sCZneBufferDescriptor statsBuffer;
    sCZneBufferDescriptor buffers[kMaxCallBuffers];
};
static_assert(sizeof(sCZneCmdProcedureCall) == 2648);
static_assert(offsetof(sCZneCmdProcedureCall, priority) == 24 &&
              offsetof(sCZneCmdProcedureCall, uuid) == 32 &&
              offsetof(sCZneCmdProcedureCall, nbfOfbuffers) == 40 &&
              offsetof(sCZneCmdProcedureCall, statsBuffer) == 48 &&
              offsetof(sCZneCmdProcedureCall, buffers) == 88);

// The statistics buffer of a host call, written at submission. The debug-event area begins at
// byte 40 and its entries at byte 52.
struct sCNxrStatsData {
    uint16_t marker;  // 0x0101
    uint16_t unused;
    uint32_t programId;
    uint32_t processId;
    uint32_t procedureId;
    uint64_t uuid;
    uint32_t priority;
    uint32_t one;
    uint32_t dbgEventOffset;  // 40
    uint32_t dbgEventSize;    // size - 40
};
static_assert(sizeof(sCNxrStatsData) == 40);
inline constexpr uint16_t kStatsMarker = 0x0101;
inline constexpr uint32_t kStatsDataBytes = 32;
inline constexpr uint32_t kStatsDescriptorBytes = 8;
inline constexpr uint32_t kStatsDbgEventHeaderBytes = 12;
inline constexpr uint32_t kStatsDbgEventEntryBytes = 20;
inline constexpr uint32_t kStatsMinimum = 52;

// The debug-event area of a statistics buffer (from its byte 40).
struct sCNxrStatsDataDbgEvent {
    uint32_t totalSpace;  // entries that fit
    uint32_t stored;
    uint32_t seen;
    // entries of 20 bytes follow
};
static_assert(sizeof(sCNxrStatsDataDbgEvent) == 12);

struct sCNxrStatsDbgEventEntry {
    uint32_t taskId;
    uint32_t nid;
    uint32_t kind;  // bits 0-3 event type, bits 16-19 previous task queue
    uint32_t timeLow;
    uint32_t timeHigh;
};
static_assert(sizeof(sCNxrStatsDbgEventEntry) == 20);
