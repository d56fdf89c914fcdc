#pragma once

// The rings in host memory: the submission rings and the device-control ring (host to firmware),
// and the firmware's event, statistics, log and trace rings (firmware to host). Every ring has 256
// entries; an index advances as (index + 1) & 0xFF and a ring is empty when its indices agree.

#include <cstddef>
#include <cstdint>

namespace raster::abi {

constexpr uint32_t kRingEntries = 256;
constexpr uint32_t RingNext(uint32_t index) {
    return (index + 1) & 0xFF;
}
// Entries that the producer may still write, one always being kept empty.
constexpr uint32_t RingFree(uint32_t consumer, uint32_t producer) {
    return (consumer - producer - 1) & 0xFF;
}

// The control block of every ring. On host-to-firmware rings the host writes `producer`; on the
// firmware's rings the roles are swapped. The log and trace headers share this shape (the reader's
// index first).
struct sRingHeader {
    uint32_t consumer;
    uint32_t reserved0[3];
    uint32_t producer;
    uint32_t reserved1[3];
};
static_assert(sizeof(sRingHeader) == 32 && offsetof(sRingHeader, producer) == 16);

enum CommandType : uint32_t { kTypeTa = 0, kType3d = 1, kTypeCompute = 2 };
constexpr uint32_t kCommandTypes = 3;
constexpr uint32_t kPriorities = 4;

// A submission-ring entry: a command queue has new commands.
struct [[gnu::packed]] sSubmissionEntry {
    uint32_t type;      // Must equal the ring's type; otherwise it is skipped.
    uint64_t queue;     // sQueueRecord.
    uint32_t producer;  // The queue's new producer position.
    uint32_t channel;   // Low byte: the channel number.
    uint32_t changed;   // Non-zero: the host rewrote the queue record.
    uint8_t reserved[24];
};
static_assert(sizeof(sSubmissionEntry) == 48 && offsetof(sSubmissionEntry, producer) == 12 &&
              offsetof(sSubmissionEntry, channel) == 16 &&
              offsetof(sSubmissionEntry, changed) == 20);

// A device-control entry: the type and up to 44 bytes of arguments.
struct sDeviceControlEntry {
    uint32_t type;
    uint8_t arguments[44];
};
static_assert(sizeof(sDeviceControlEntry) == 48);

enum DeviceControl : uint32_t {
    kDcCounterRing = 4,
    kDcSamplingSettings = 5,
    kDcCountersProgram = 6,
    kDcSamplingStop = 7,
    kDcCounterList = 8,
    kDcSourceSetup = 9,
    kDcSourceSelectors = 10,
    kDcSamplerStartCheck = 11,
    kDcSamplerStop = 12,
    kDcGrowReply = 13,
    kDcResumeQueue = 14,
    kDcIdlePowerDown = 15,
    kDcPowerEvent12 = 16,
    kDcPowerEvent13 = 17,
    kDcCounterReport = 18,
    kDcReinitialise = 19,
    kDcContextRelease = 22,
    kDcCounterCancel = 23,
    kDcSettingsChanged = 24,
    kDcInterfaceVersion = 25,
};

// Arguments of the grow reply (type 13), from offset 4 of the entry.
struct [[gnu::packed]] sGrowReply {
    uint32_t type;
    uint32_t grow;  // Non-zero: the host added pages.
    uint32_t reserved;
    uint32_t context;
    uint32_t request;
    uint32_t taSlot;
    uint32_t reserved2;
    uint64_t token;
    uint8_t reserved3[12];
};
static_assert(sizeof(sGrowReply) == 48 && offsetof(sGrowReply, context) == 12 &&
              offsetof(sGrowReply, taSlot) == 20 && offsetof(sGrowReply, token) == 28);

// A firmware event (56 bytes), on the ring at control::kEventRing.
enum FirmwareEvent : uint32_t {
    kEventStamps = 1,       // Rows whose stamps were written.
    kEventRecovery = 4,     // A recovery needs the host.
    kEventOutOfMemory = 7,  // TA work needs pages.
    kEventSecondPass = 8,   // A 3D command waits for its second pass.
    kEventTimeSlice = 9,    // A compute slot was stopped by its watchdog.
};

struct [[gnu::packed]] sFirmwareEvent {
    uint32_t type;
    union [[gnu::packed]] {
        struct [[gnu::packed]] {
            uint64_t rows[2];  // One bit per DAG row (channel) whose stamp was written.
        } stamps;
        struct [[gnu::packed]] {
            uint64_t token;
            int32_t culprit;  // The guilty command's id, -1 when none.
        } recovery;
        struct [[gnu::packed]] {
            uint32_t taStatus;
            uint32_t bufferId;
            uint32_t request;
            uint32_t taSlot;
            uint64_t token;
        } outOfMemory;
        struct [[gnu::packed]] {
            uint32_t reserved;
            uint32_t one;
            uint64_t command;
        } secondPass;
        struct [[gnu::packed]] {
            uint64_t kind;
            uint32_t channel;
            uint32_t slot;
            uint32_t value;
        } timeSlice;
        uint8_t bytes[52];
    };
};
static_assert(sizeof(sFirmwareEvent) == 56 && offsetof(sFirmwareEvent, outOfMemory) == 4);

// A statistics record (40 bytes) on the ring at control::kStatisticsHeader.
struct sStatisticsRecord {
    uint32_t kind;
    uint8_t fields[36];
};
static_assert(sizeof(sStatisticsRecord) == 40);

enum StatisticsKind : uint32_t {
    kStatEnergy = 0,
    kStatPowerUpLatency = 2,
    kStatPowerOff = 3,
    kStatBusy = 4,
    kStatSecondPasses = 5,
    kStatRecovery = 7,
    kStatBudget = 9,
    kStatPstate = 11,
    kStatAwake = 12,
    kStatUtilisationCap = 13,
};

// Log channels: one ring per producer, entries point at text slots.
constexpr uint32_t kLogProducers = 6;
struct sLogEntry {
    uint32_t kind;  // 2.
    uint32_t zero;
    uint32_t sequence;
    uint8_t reserved[44];
};
static_assert(sizeof(sLogEntry) == 56);

constexpr uint32_t kLogTextBytes = 200;
struct sLogText {
    uint32_t kind;  // 3.
    uint32_t message;
    uint64_t timestamp;
    char text[kLogTextBytes];
};
static_assert(sizeof(sLogText) == 216);

struct [[gnu::packed]] sTraceEntry {
    uint32_t kind;  // 5.
    uint64_t timestamp;
    uint64_t arguments[4];
    uint32_t code;  // Event code | producer << 24.
    uint32_t second;
    uint8_t reserved[4];
};
static_assert(sizeof(sTraceEntry) == 56 && offsetof(sTraceEntry, code) == 0x2C &&
              offsetof(sTraceEntry, second) == 0x30);
constexpr uint32_t kTraceOverflow = 0x11C;

}  // namespace raster::abi
