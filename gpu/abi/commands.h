#pragma once

// The host's command queues, the commands in them and the command streams that the firmware
// interprets. The host driver writes all of these; the firmware reads them and writes back the
// positions and flags named below.

#include <cstddef>
#include <cstdint>

namespace raster::abi {

// The ring-position block of a queue (addressed by sQueueRecord::ring).
struct sQueueRing {
    uint32_t read;  // Written back by the firmware once commands retire.
    uint32_t reserved0;
    uint64_t commands;  // The queue's array of sChannelCommand.
    uint8_t reserved1[32];
    uint32_t producer;  // Written by the firmware from the submission entry.
    uint8_t reserved2[28];
    uint32_t size;  // Entries; 0 means positions do not wrap.
    uint8_t reserved3[12];
};
static_assert(sizeof(sQueueRing) == 96 && offsetof(sQueueRing, producer) == 48 &&
              offsetof(sQueueRing, size) == 80);

// A channel's resource-slot record, kept in its queue record. The host writes `weight` and sets
// `group` and `slot` to kNoResource when it creates the queue; the firmware owns the rest.
constexpr uint8_t kNoResource = 255;
struct [[gnu::packed]] sResourceSlot {
    uint8_t group;  // Resource group, kNoResource: none.
    uint8_t slot;   // Resource slot, kNoResource: none.
    uint8_t active;
    uint8_t weight;
    uint16_t reserved0;
    uint32_t share;  // The slot's share of its group.
    uint32_t reserved1;
    uint64_t rows[2];  // The DAG rows that hold the channel's work.
    uint16_t reserved2;
};
static_assert(sizeof(sResourceSlot) == 32 && offsetof(sResourceSlot, share) == 0x06 &&
              offsetof(sResourceSlot, rows) == 0x0E);

// A command queue (160 bytes). Each queue is one channel of the scheduler.
struct sQueueRecord {
    uint64_t ring;  // sQueueRing.
    uint8_t reserved0[28];
    uint32_t producer;
    uint32_t priority;  // 0..3; for compute also the class that picks the slot selector.
    uint32_t reserved1;
    uint64_t priorityMask;
    uint64_t reserved2;
    uint32_t separatelyCounted;
    int32_t slotSelector;  // -1 until chosen.
    uint8_t reserved3[16];
    uint32_t active;
    sResourceSlot resource;
    uint32_t kicked;
    uint32_t reserved5;
    uint32_t pauses;
    uint64_t reserved6;
    uint32_t inFlight;
    uint32_t reserved7;
    uint64_t statusBlock;  // 32 bytes; byte 2 is the queue state (4 = kicked).
};
static_assert(sizeof(sQueueRecord) == 160 && offsetof(sQueueRecord, producer) == 36 &&
              offsetof(sQueueRecord, priority) == 40 &&
              offsetof(sQueueRecord, priorityMask) == 48 &&
              offsetof(sQueueRecord, separatelyCounted) == 64 &&
              offsetof(sQueueRecord, slotSelector) == 68 && offsetof(sQueueRecord, active) == 88 &&
              offsetof(sQueueRecord, resource) == 92 && offsetof(sQueueRecord, kicked) == 124 &&
              offsetof(sQueueRecord, pauses) == 132 && offsetof(sQueueRecord, inFlight) == 144 &&
              offsetof(sQueueRecord, statusBlock) == 152);
constexpr uint8_t kQueueStateKicked = 4;

// Kinds of sChannelCommand.
enum ChannelCommandType : uint32_t {
    kCmdTa = 0,
    kCmd3d = 1,
    kCmdCompute = 2,
    kCmdStamp = 3,      // No work: its stamp is written once everything before it retired.
    kCmdStampWait = 4,  // Waits for another channel's stamp.
    kCmdMarker = 5,     // Takes its place in the order and nothing else.
    kCmdMarkerAlt = 6,
};

// Flags of sChannelCommand.
enum : uint32_t {
    kCmdSecondPass = 1 << 0,  // 3D: the command still has to run its second pass.
    kCmdBarrier = 1 << 1,     // Stamp wait: hold back the following commands (else a dependency).
};

// One entry of a queue's ring (64 bytes). Stamps of one queue advance by 256 per command.
struct sChannelCommand {
    uint32_t type;  // ChannelCommandType.
    uint32_t flags;
    uint64_t stampAddress;  // 16-byte aligned word that the host waits on.
    uint32_t stampValue;
    uint32_t dagIndex;  // The command's place in its queue, modulo 128.
    uint64_t record;    // Work: the command record. Stamp wait: the stamp it waits for.
    union {
        uint64_t stream;  // Work: the first SKU command.
        struct {
            uint32_t target;       // Stamp wait: the value awaited.
            uint16_t waitedRow;    // The channel (number) that writes it, for a dependency.
            uint16_t waitedIndex;  // Its command's DAG index.
        } wait;
    };
    uint64_t restart;   // Written by the firmware: where the stream goes on.
    uint32_t slotMask;  // Hardware slots the command may use; 0 = any.
    uint32_t firmware;  // Written by the firmware.
    // TA: a parameter-buffer request (sBufferRequest) to carry out first, 0: none. The firmware
    // sets bit 0 once it is done.
    uint64_t bufferRequest;
};
static_assert(sizeof(sChannelCommand) == 64 && offsetof(sChannelCommand, stampValue) == 16 &&
              offsetof(sChannelCommand, record) == 24 && offsetof(sChannelCommand, stream) == 32 &&
              offsetof(sChannelCommand, restart) == 40 &&
              offsetof(sChannelCommand, slotMask) == 48 &&
              offsetof(sChannelCommand, bufferRequest) == 56);
constexpr uint32_t kStampStep = 256;
constexpr uint64_t kRequestDone = 1;

// A parameter-buffer request carried by a TA command: grow (kind 5, before the command starts), or
// grow or shrink (kind 6, when the command becomes ready).
enum BufferRequestKind : uint32_t { kRequestGrow = 5, kRequestResize = 6 };
struct sBufferRequest {
    uint32_t kind;
    uint32_t pages;       // At most this many 32 KB units are added; 0: as many as the host gave.
    uint64_t descriptor;  // sParameterBuffer.
    uint32_t shrink;      // Kind 6: non-zero shrinks the buffer to what the host's ring holds.
    uint8_t reserved[12];
};
static_assert(sizeof(sBufferRequest) == 32);

// Command records. The first u32 names the kind; the table gives where each kind keeps the
// fields that the firmware reads.
enum CommandKind : uint32_t { kKindTa = 0, kKind3d = 1, kKind3dSecond = 2, kKindCompute = 3 };

struct sCommandLayout {
    uint32_t size;
    uint32_t stateBlock, stateSize;  // u64, u32 offsets.
    uint8_t tag;
    uint32_t statusBlock;
    uint32_t stampValue;  // 0: the kind has none.
    uint32_t cost;
    uint32_t id, faultTag;
    uint32_t context;  // u32: address-space context, 0: none in the record.
};
constexpr sCommandLayout kCommandLayouts[4] = {
    {1480, 1124, 1132, 0x21, 12, 1404, 1440, 1392, 1388, 4},
    {2296, 12, 20, 0x23, 24, 2216, 2252, 2204, 2200, 0},
    {1592, 1168, 1176, 0x25, 8, 0, 1544, 1480, 1476, 0},
    {704, 488, 496, 0x28, 12, 656, 664, 644, 640, 0},
};

// Fields of the TA and 3D render records.
namespace ta {
constexpr uint32_t kParameterBufferId = 20;
constexpr uint32_t kParameterBuffer = 24;  // u64 sParameterBuffer.
constexpr uint32_t kStateBuffer = 1108;    // u64 and u32 size at 1116; cleared by recovery.
constexpr uint32_t kStateBufferSize = 1116;
constexpr uint32_t kRenderParameter = 1148;
constexpr uint32_t kRenderByte = 1153;
constexpr uint32_t kAllowGrow = 1356;
}  // namespace ta
namespace render {
constexpr uint32_t kParameterBuffer = 32;
// The render's two 64-bit counters and its 32-bit count, which its end's counter record reports.
constexpr uint32_t kCounters = 2256;
constexpr uint32_t kCount = 2272;
constexpr uint32_t kSecondPass = 2128;
constexpr uint32_t kPassCount = 2132;
}  // namespace render

// ---- Command streams ----
// Each SKU command starts with a 32-bit header whose low six bits give its type.
enum SkuType : uint32_t {
    GVFSKUCommandTypeWaitEvent = 1,
    GVFSKUCommandTypeSignal = 2,
    GVFSKUCommandTypeRegWrite8 = 3,
    GVFSKUCommandTypeRegWrite32 = 4,
    GVFSKUCommandTypeRegWrite64 = 5,
    GVFSKUCommandTypeRegWriteStream = 6,
    GVFSKUCommandTypeRegRead8 = 7,
    GVFSKUCommandTypeRegRead32 = 8,
    GVFSKUCommandTypeRegRead64 = 9,
    GVFSKUCommandTypeRegPoll32 = 10,
    GVFSKUCommandTypeRegPoll64 = 11,
    GVFSKUCommandTypeJump = 12,
    GVFSKUCommandTypeMemWrite32 = 13,
    GVFSKUCommandTypeMemWrite64 = 14,
    GVFSKUCommandTypeMemRead32 = 15,
    GVFSKUCommandTypeMemRead64 = 16,
    GVFSKUCommandTypeSetCondition = 20,
    GVFSKUCommandTypeAlu = 21,
    GVFSKUCommandTypeAddImmediate = 22,
    GVFSKUCommandTypeWaitCompletion = 23,
    GVFSKUCommandTypeTimestamp = 24,
    GVFSKUCommandTypeTrace = 25,
    GVFSKUCommandTypeParameterBufferBind = 26,
    GVFSKUCommandTypeCall = 27,
    GVFSKUCommandTypeReturn = 28,
    GVFSKUCommandTypeBranch = 29,
    GVFSKUCommandTypeSamplerKick = 30,
    GVFSKUCommandTypeQueryUpdate = 31,
    GVFSKUCommandTypeRegBlockCopy = 32,
    GVFSKUCommandTypeTAStart = 33,
    GVFSKUCommandTypeTAEnd = 34,
    GVFSKUCommandType3DStart = 35,
    GVFSKUCommandType3DEnd = 36,
    GVFSKUCommandType3DStartShort = 37,
    GVFSKUCommandType3DEndShort = 38,
    GVFSKUCommandTypeComputeStart = 40,
    GVFSKUCommandTypeComputeEnd = 41,
};

// Sizes of the fixed-size commands; 0 for the variable and unsupported ones.
constexpr uint32_t kSkuTaStartSize = 380, kSkuTaEndSize = 116;
constexpr uint32_t kSku3dStartSize = 404, kSku3dEndSize = 156;
constexpr uint32_t kSku3dStartShortSize = 356, kSku3dEndShortSize = 100;
constexpr uint32_t kSkuComputeStartSize = 340, kSkuComputeEndSize = 100;

// Operands of the start commands. Each field of a register or state block goes to one GPU
// register (gpu/scheduler/start_registers.h has the lists).
struct [[gnu::packed]] sSkuComputeStart {
    uint32_t header;
    uint64_t stateBlock;  // Six u64.
    uint32_t workId;      // Bits 0-5: the address-space context.
    uint32_t workIdLow;
    uint32_t resume;   // Non-zero: resume the stored context.
    uint64_t command;  // The command record.
    uint64_t contextRecord;
    uint8_t reserved[kSkuComputeStartSize - 40];
};
static_assert(sizeof(sSkuComputeStart) == kSkuComputeStartSize);

// A TA's progress record: u64 +0 its binning position once started, u32 +8 a base the host
// keeps, u64 +16 the GPU's raw position word, u32 +44 the running total of positions.
constexpr uint32_t kTaProgressSize = 48;

struct [[gnu::packed]] sSkuTaStart {
    uint32_t header;
    uint64_t registerBlock;  // Eleven u32.
    uint64_t stateBlock;     // u64 fields.
    uint32_t workId;
    uint32_t workIdLow;
    uint64_t progress;  // Progress record: u64 at +0 non-zero once the TA started.
    uint32_t parameterBufferId;
    uint64_t command;
    uint8_t reserved0[20];
    uint32_t skip;  // +68.
    uint8_t reserved1[12];
    uint64_t contextRecord;  // +84: u32 at +0 non-zero when a context is saved.
    uint8_t reserved[kSkuTaStartSize - 92];
};
static_assert(sizeof(sSkuTaStart) == kSkuTaStartSize && offsetof(sSkuTaStart, progress) == 28 &&
              offsetof(sSkuTaStart, skip) == 68 && offsetof(sSkuTaStart, contextRecord) == 84);

struct [[gnu::packed]] sSku3dStart {
    uint32_t header;
    uint64_t registerBlock;  // u32 fields.
    uint64_t stateBlock;     // u64 fields.
    uint64_t progress;       // +20: u64 at +0 non-zero once the render started.
    uint32_t workId;
    uint32_t workIdLow;
    uint32_t parameterBufferId;
    uint64_t command;      // +40: the 3D render record.
    uint32_t flags;        // Bit 0 visibility set-up, bit 1 second pass.
    uint64_t startRecord;  // +52: u32 at +0 non-zero once started.
    uint8_t reserved[kSku3dStartSize - 60];
};
static_assert(sizeof(sSku3dStart) == kSku3dStartSize && offsetof(sSku3dStart, progress) == 20 &&
              offsetof(sSku3dStart, command) == 40 && offsetof(sSku3dStart, startRecord) == 52);

// Every start command may name memory ranges for the GPU to watch while the command runs, at the
// same place; every end command may name the event records it completes.
constexpr uint32_t kSkuStartRanges = 320;  // u64 address of sRangeRequest[count].
constexpr uint32_t kSkuStartRangeCount = 328;
constexpr uint32_t kSkuStartOwner = 332;
constexpr uint32_t kSkuEndEvents = 4;        // 256-bit mask of event records, 32 bytes.
constexpr uint32_t kSkuEndEventsValid = 36;  // Non-zero: count the events.
constexpr uint32_t kMaxRangeRequests = 16;

struct [[gnu::packed]] sRangeRequest {
    uint64_t start;
    uint32_t size;
    uint8_t event;  // Index of its event record.
    uint8_t reserved;
    uint16_t shift;
};
static_assert(sizeof(sRangeRequest) == 16 && offsetof(sRangeRequest, shift) == 14);

// A watch slot's record in the control region (packed, 24 bytes), and an event record (16 bytes).
struct [[gnu::packed]] sWatchSlot {
    uint8_t event;
    uint64_t start;
    uint32_t size;
    uint32_t references;
    uint32_t owner;  // All ones when free.
    uint8_t reserved[3];
};
static_assert(sizeof(sWatchSlot) == 24 && offsetof(sWatchSlot, owner) == 0x11);
struct sEventRecord {
    uint32_t target;
    uint32_t count;
    uint64_t slots;  // Low 16 bits: the watch slots held for this event.
};
static_assert(sizeof(sEventRecord) == 16);
constexpr uint32_t kWatchSlots = 16;
constexpr uint32_t kEventRecords = 256;

// The end commands hold the signed byte offset of the stream's resume point.
constexpr uint32_t kSkuTaEndResume = 108, kSku3dEndResume = 148, kSkuComputeEndResume = 92,
                   kSku3dEndShortResume = 92;

// ---- Host-visible slot records of the three data masters (control::kClassBlock) ----
struct sTaSlotRecord {
    uint32_t reserved;
    uint32_t stopRequested;
    uint32_t occupied;
    uint32_t subState;  // TaSubState.
    uint64_t channel;
};
static_assert(sizeof(sTaSlotRecord) == 24);
enum TaSubState : uint32_t {
    kTaRunning = 0,
    kTaOutOfMemory = 1,
    kTaFinished = 2,
    kTaPartialRender = 4,
    kTaIdle = 5,
};

struct [[gnu::packed]] s3dSlotRecord {
    uint32_t stopRequested;
    uint8_t reserved0[12];
    uint32_t busy;
    uint32_t reserved1;
    uint32_t state;  // 1 to 3 running; 3 is never stopped.
    uint64_t channel;
    uint32_t reserved2;
};
static_assert(sizeof(s3dSlotRecord) == 40 && offsetof(s3dSlotRecord, state) == 24 &&
              offsetof(s3dSlotRecord, channel) == 28);

struct sComputeSlotRecord {
    uint32_t stopRequested;
    uint32_t reserved;
    uint32_t forcedStop;
    uint32_t state;  // 1 running.
    uint64_t channel;
};
static_assert(sizeof(sComputeSlotRecord) == 24);

// Where the slot records and progress words lie in each class block.
namespace classblock {
constexpr uint32_t kSlots[3] = {0, 8, 0};
constexpr uint32_t kSlotStride[3] = {24, 40, 24};
constexpr uint32_t kProgress[3] = {0x94, 0x128, 0x98};  // sProgressWord, 24 bytes apart.
constexpr uint32_t kGrowStatus = 100;                   // TA, 24 bytes per render index.
constexpr uint32_t kGrowDescriptor = 108;
constexpr uint32_t kGrowPosition = 116;
constexpr uint32_t kPartialStarted = 248;  // 3D, 24 bytes per render index.
constexpr uint32_t kPartialKicked = 252;
constexpr uint32_t kHandOff = 264;
constexpr uint32_t kToggle[2] = {0x184, 0x188};  // 3D: the arbitration toggles' values.
constexpr uint32_t kSize = 0x200;
}  // namespace classblock

// Per slot group stall state, also the host's view of hang suspicion.
struct [[gnu::packed]] sProgressWord {
    uint32_t state;  // 0 moving, 1 suspected, 2 stalled.
    uint32_t scan;
    uint32_t changed;
    uint64_t lastProgress;
    uint32_t reserved;
};
static_assert(sizeof(sProgressWord) == 24);

enum GrowStatus : uint32_t {
    kGrowNone = 0,
    kGrowRequested = 1,
    kGrowGranted = 2,
    kGrowRefused = 3
};

// ---- Parameter buffers ----
struct [[gnu::packed]] sParameterBuffer {
    uint64_t reserved0;
    uint32_t id;        // 0..126.
    uint32_t loadedId;  // 127 = not loaded.
    uint32_t reserved1;
    uint32_t rebuild;  // Rebuild count / pending-shrink flag.
    uint64_t pageTable;
    uint32_t reserved2;
    uint32_t pages;     // In 32 KB units.
    uint32_t ringSize;  // Free-page ring entries.
    uint32_t consumed;  // Free-page ring position consumed so far.
    uint32_t rebuildFrom;
    uint64_t freeRing;  // sFreePageRing.
    uint32_t reserved3[3];
    uint32_t counterA, counterB, wrap;
    uint32_t pageSize;  // Bytes of one free-ring page.
    uint32_t freePages;
    uint8_t reserved4[12];
    uint32_t growRequests;
    uint32_t partialStarted, partialFinished, partialResumed;
    uint32_t lowMemory;
    uint32_t lowThreshold, lowThresholdNoGrow;
    uint32_t reserved5;
    uint32_t uses;  // Query updates of renders that read the buffer.
    uint8_t reserved6[4];
};
static_assert(offsetof(sParameterBuffer, id) == 8 && offsetof(sParameterBuffer, rebuild) == 20 &&
              offsetof(sParameterBuffer, pageTable) == 24 &&
              offsetof(sParameterBuffer, pages) == 36 &&
              offsetof(sParameterBuffer, freeRing) == 52 &&
              offsetof(sParameterBuffer, counterA) == 72 &&
              offsetof(sParameterBuffer, pageSize) == 84 &&
              offsetof(sParameterBuffer, growRequests) == 104 &&
              offsetof(sParameterBuffer, lowMemory) == 120 &&
              offsetof(sParameterBuffer, uses) == 136 && sizeof(sParameterBuffer) == 144);
constexpr uint32_t kNoBuffer = 127;

struct sFreePageRing {
    uint64_t entries;     // u32 unit numbers.
    uint64_t writeBlock;  // u32 at +4: the host's write position.
};

}  // namespace raster::abi
