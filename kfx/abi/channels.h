#pragma once

// The host channels of the camera firmware: the table of channel descriptors, the 64-byte ring
// entries, the boot block that the host writes and the shared registers of the boot handshake.
// The host and the firmware both read these; every layout is asserted.

#include <cstddef>
#include <cstdint>

// ---- Channel table --------------------------------------------------------------------------

enum CChannelManagerType : uint32_t {
    kChannelHostToTarget = 0,  // the host writes an entry; the firmware hands it back
    kChannelTargetToHost = 1,  // the firmware writes an entry; the host hands it back
    kChannelOneWay = 2,        // the firmware writes; the host takes and returns entries empty
};

struct kfxIOPChannelDescriptor {
    char name[64];
    uint32_t type;     // CChannelManagerType as the firmware sees it
    uint32_t manager;  // the channel manager that carries it; also its doorbell bit
    uint32_t entryCount;
    uint32_t ring;  // the ring's first entry, low 32 bits
    uint8_t reserved[176];
};
static_assert(sizeof(kfxIOPChannelDescriptor) == 256);
static_assert(offsetof(kfxIOPChannelDescriptor, type) == 0x40);
static_assert(offsetof(kfxIOPChannelDescriptor, manager) == 0x44);
static_assert(offsetof(kfxIOPChannelDescriptor, entryCount) == 0x48);
static_assert(offsetof(kfxIOPChannelDescriptor, ring) == 0x4C);

// The ownership bit and the one-way sender's bit of an entry's control word; the rest is the
// payload address, 4-byte aligned.
inline constexpr uint32_t kEntryOwner = 1u << 0;
inline constexpr uint32_t kEntryOneWay = 1u << 1;
inline constexpr uint32_t kEntryAddressMask = ~3u;

struct kfxIOPMessageEntry {
    uint32_t control;
    uint32_t length;
    uint32_t flags;
    uint8_t unused[52];
};
static_assert(sizeof(kfxIOPMessageEntry) == 64);
static_assert(offsetof(kfxIOPMessageEntry, flags) == 8);

inline constexpr size_t kChannelCount = 7;
inline constexpr size_t kChannelTableBytes = 0xAF00;
inline constexpr size_t kChannelTableReserve = 0xAF40;  // with room to round the base up to 64
inline constexpr size_t kChannelRingsAt = 0x0700;

struct sChannelLayout {
    const char* name;
    CChannelManagerType type;
    uint32_t manager;
    uint32_t entries;
    uint32_t ringOffset;
};

// The seven channels as the firmware lays them out.
inline constexpr sChannelLayout kChannelLayout[kChannelCount] = {
    {"TERMINAL", kChannelOneWay, 0, 512, 0x0700},
    {"IO", kChannelHostToTarget, 1, 8, 0x8700},
    {"DEBUG", kChannelHostToTarget, 1, 8, 0x8900},
    {"BUF_H2T", kChannelHostToTarget, 2, 64, 0x8B00},
    {"BUF_T2H", kChannelTargetToHost, 3, 64, 0x9B00},
    {"SHAREDMALLOC", kChannelTargetToHost, 3, 8, 0xAB00},
    {"IO_T2H", kChannelTargetToHost, 3, 8, 0xAD00},
};
inline constexpr size_t kChannelManagerCount = 4;

// ---- Boot handshake -------------------------------------------------------------------------

// The host-shared 32-bit registers of the handshake (indices into the block of eight).
enum eSharedRegister : uint32_t {
    kSharedChannel = 0,     // channel count; boot block; table base; then the token
    kSharedTableSize = 1,   // 0xAF40
    kSharedDescriptor = 2,  // 256
    kSharedRelease = 3,  // firmware: minimum extra heap; host: the handshake word releases start-up
    kSharedFlag = 4,     // the second start-up flag
    kSharedStatus = 5,   // the environment's status word (assertions, core dumps)
    kSharedSuspend = 6,  // set by the firmware when it has stopped for a suspend or a dump
    kSharedHandshake = 7,  // the handshake word; the host answers with its complement
};

struct sBootBlock {
    uint32_t physicalBase;
    uint32_t tableWindow;
    uint32_t sharedBase;
    uint32_t sharedSize;
    uint32_t extraHeapBase;
    uint32_t extraHeapSize;
    uint32_t platformId;
    uint32_t logBuffer;
    uint32_t logBufferSize;
    uint32_t logSlotSize;
    uint32_t tableWindowLength;
    uint32_t unused[4];
    uint32_t bootArgCount;
    // bootArgCount words follow.
};
static_assert(sizeof(sBootBlock) == 0x40);
static_assert(offsetof(sBootBlock, tableWindowLength) == 0x28);
static_assert(offsetof(sBootBlock, bootArgCount) == 0x3C);
