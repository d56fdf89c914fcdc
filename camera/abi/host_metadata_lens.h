#pragma once
// The lens control driver's records in the frame's host metadata: the stabiliser and motion block
// (section Ois) and the lens words of the Input section. The driver keeps its own sample rings in
// the same layout and drains them into the host's copy at each frame.
#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/layout.h"

// Sections start at multiples of four bytes.
#pragma pack(push, 4)

// One step of the stabiliser's loop.
struct sCIspOisDataSample {
    uint64_t timestamp;  // ISP time code: orders the ring
    int32_t target[2];   // 1/256 um
    uint16_t hall[2];
    uint16_t drive[2];
    int32_t position[2];  // 1/256 um
    uint16_t actuatorStatus;
    uint8_t reserved34[2];
    int32_t internal[10];  // the actuator's own words; 6 to 9 the host disturbances under a script
    uint16_t supply;
    uint8_t reserved78[2];
};
static_assert(sizeof(sCIspOisDataSample) == 80);
ASSERT_OFFSET(sCIspOisDataSample, target, 8);
ASSERT_OFFSET(sCIspOisDataSample, hall, 16);
ASSERT_OFFSET(sCIspOisDataSample, drive, 20);
ASSERT_OFFSET(sCIspOisDataSample, position, 24);
ASSERT_OFFSET(sCIspOisDataSample, actuatorStatus, 32);
ASSERT_OFFSET(sCIspOisDataSample, internal, 36);
ASSERT_OFFSET(sCIspOisDataSample, supply, 76);

// What goes with a motion entry when the channel has a stabiliser.
struct sCIspMotionDataExtra {
    int32_t bandwidth[3];  // the adaptive-bandwidth controller's current values x 256
    uint8_t reserved12[16];
};
static_assert(sizeof(sCIspMotionDataExtra) == 28);

struct sCIspMetaDataSharedOis {
    static constexpr uint16_t kType = 4;
    static constexpr size_t kOisSamples = 510;
    static constexpr size_t kMotionSamples = 110;
    uint16_t type;
    uint16_t oisCount;
    uint16_t motionCount;
    uint8_t reserved6[2];
    sCIspOisDataSample ois[kOisSamples];
    sCIspMotionDataSample motion[kMotionSamples];
    sCIspMotionDataExtra extras[kMotionSamples];

    static constexpr auto kField = eCISPMetaDataField::Ois;
};
static_assert(sizeof(sCIspMetaDataSharedOis) == 54888);
ASSERT_OFFSET(sCIspMetaDataSharedOis, oisCount, 2);
ASSERT_OFFSET(sCIspMetaDataSharedOis, motionCount, 4);
ASSERT_OFFSET(sCIspMetaDataSharedOis, ois, 8);
ASSERT_OFFSET(sCIspMetaDataSharedOis, motion, 40808);
ASSERT_OFFSET(sCIspMetaDataSharedOis, extras, 51808);

// The lens words of the Input section (the same layout as the lens control driver's internal
// record of the frame), from byte 420 of the section.
struct sCIspLensWords {
    static constexpr size_t kOffset = 420;
    // Frame status bits.
    static constexpr uint32_t kFrameStarted = 1u << 0;
    static constexpr uint32_t kMotionMissing = 1u << 1;
    static constexpr uint32_t kMotionKind1Or4 = 1u << 2;
    static constexpr uint32_t kMotionKind4 = 1u << 3;
    uint32_t frameStatus;
    uint32_t oisStatus;
    uint32_t oisMode;
    uint8_t reserved432[32];
    uint32_t boost;
};
ASSERT_OFFSET(sCIspLensWords, oisStatus, 424 - 420);
ASSERT_OFFSET(sCIspLensWords, oisMode, 428 - 420);
ASSERT_OFFSET(sCIspLensWords, boost, 464 - 420);
static_assert(sCIspLensWords::kOffset + sizeof(sCIspLensWords) <=
              kHostSections[static_cast<size_t>(eCISPMetaDataField::Input)].size);

#pragma pack(pop)

// The thermal-shutdown byte in the AF section.
inline constexpr size_t kHostThermalShutdownOffset = 3392;
static_assert(kHostThermalShutdownOffset <
              kHostSections[static_cast<size_t>(eCISPMetaDataField::AF)].size);
