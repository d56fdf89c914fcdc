#pragma once

// The initialisation-data block and the host request block: where the host tells the firmware
// where everything else is.

#include <cstddef>
#include <cstdint>

namespace raster::abi {

// 168 bytes of host memory whose address arrives in the first `gfx_msgs` message.
struct sInitData {
    uint64_t registerProgram;  // List of sRegisterProgramEntry, ended by type 0.
    uint64_t reserved0;
    uint64_t controlRegion;
    uint64_t statusRegion;
    uint64_t hostRequestBlock;  // sHostRequestBlock.
    uint8_t reserved1[120];
    uint64_t hostMappedAllocations;  // Low 32 bits must be non-zero.
};
static_assert(sizeof(sInitData) == 168 && offsetof(sInitData, hostMappedAllocations) == 0xA0);
static_assert(offsetof(sInitData, controlRegion) == 0x10 &&
              offsetof(sInitData, hostRequestBlock) == 0x20);

// The firmware keeps its copy of the init data in an area of this size, cleared first.
constexpr size_t kInitDataArea = 800;

struct sHostRequestBlock {
    uint64_t flushRingHeader;   // sRingHeader; the host advances `producer`.
    uint64_t flushRingEntries;  // 256 sFlushEntry.
    uint64_t recoveryToken;     // Carried by recovery requests and grow replies.
    uint64_t reserved0;
    uint32_t firmwareWaiting;  // 1 while a recovery waits for the host.
    uint32_t reserved1[3];
    uint32_t hostAcknowledge;  // The host sets it once it has reset the GPU.
    uint32_t reserved2[3];
    uint32_t hostRequestedCopy;
    uint32_t reserved3[3];
    uint32_t progressCounter;  // Advanced whenever progress or a retired stamp was seen.
    uint32_t reserved4[3];
};
static_assert(offsetof(sHostRequestBlock, recoveryToken) == 0x10 &&
              offsetof(sHostRequestBlock, firmwareWaiting) == 0x20 &&
              offsetof(sHostRequestBlock, hostAcknowledge) == 0x30 &&
              offsetof(sHostRequestBlock, hostRequestedCopy) == 0x40 &&
              offsetof(sHostRequestBlock, progressCounter) == 0x50);

// One entry of the secure cache-flush ring (20 bytes).
struct [[gnu::packed]] sFlushEntry {
    uint64_t address;
    uint32_t reserved;
    uint32_t context;
    uint16_t pages;  // Of 16 KB.
    uint16_t flags;  // Bits 0 and 1 both set: invalidate locally.
};
static_assert(sizeof(sFlushEntry) == 20 && offsetof(sFlushEntry, context) == 0x0C &&
              offsetof(sFlushEntry, pages) == 0x10);

// The host's register program, run at every power-up before the fixed sequence.
struct sRegisterProgramEntry {
    uint64_t value;
    uint32_t offset;  // In the GPU register window.
    uint32_t shift;   // Type 3.
    uint32_t type;    // 0 end, 1 write 32, 2 write 64, 3 write value >> shift.
    uint32_t reserved;
};
static_assert(sizeof(sRegisterProgramEntry) == 24);

// The recovery block, addressed by the control region.
struct sRecoveryBlock {
    uint32_t state;        // 0 none, 1 suspected hang, 2 recovering.
    uint32_t hostRequest;  // Set by a host recovery request.
    uint32_t stop;         // Non-zero: a quiesce stops the threads for good.
    uint32_t withTaProgress;
    uint32_t with3dProgress;
    uint32_t withComputeProgress;
    uint32_t recoveries;
    uint32_t culpritFound;
    uint32_t culpritGroup;
    uint32_t culpritSlotKnown;
    int32_t culpritSlot;
    uint32_t culpritMasterKnown;
    uint32_t culpritMaster;  // 0 TA, 1 3D, 2 compute.
    uint32_t matchedSlots;
    uint64_t timeNs;
};
static_assert(offsetof(sRecoveryBlock, hostRequest) == 0x04 &&
              offsetof(sRecoveryBlock, stop) == 0x08 &&
              offsetof(sRecoveryBlock, recoveries) == 0x18 &&
              offsetof(sRecoveryBlock, culpritSlot) == 0x28 &&
              offsetof(sRecoveryBlock, culpritMaster) == 0x30 &&
              offsetof(sRecoveryBlock, matchedSlots) == 0x34 &&
              offsetof(sRecoveryBlock, timeNs) == 0x38);

// The idle-time record, addressed by control::kIdleTimeRecord: a valid word at 0, then four
// groups of 32 bytes (TA, 3D, compute, all three idle at once) from offset 4, each {u64
// accumulated idle time, u64 start of the idle interval, u64 start of the measuring window, u32
// idle flag, u32 busy percent}. The u64 fields are unaligned.
namespace idletime {
constexpr uint32_t kValid = 0, kGroups = 4, kGroupSize = 32, kSize = 4 + 4 * kGroupSize;
constexpr uint32_t kAccumulated = 0, kStart = 8, kWindow = 16, kIdle = 24, kBusyPercent = 28;
}  // namespace idletime

enum RecoveryState : uint32_t { kRecoveryNone = 0, kRecoverySuspected = 1, kRecoveryRunning = 2 };

}  // namespace raster::abi
