// Where each build-information value sits, one row a memory layout: the record format's two
// generations, the fixed layouts' block and the U47 modules' image. A new layout whose values are
// whole fields of its block is a new row here and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

// The 18 values the build-information getters answer, in this order.
enum class eBuildInfoField : uint8_t {
    kCameraProject,
    kProjectVersion,
    kIntegratorPlantCode,
    kCameraBuild,
    kConfigNumber,
    kPPPYWW,
    kDSSSS,
    kEEEERX,
    kIRCF,
    kSubstrate,
    kSensor,
    kActuator,
    kLens,
    kDriver,
    kTorvexSensor,
    kAPS,
    kFlex,
    kStiffener,
    kCount,
};

inline constexpr size_t kBuildFieldCount = static_cast<size_t>(eBuildInfoField::kCount);

// One value of a build-information block: a byte, a little-endian word or a big-endian number of
// `width` bytes, shifted right by `shift`.
struct sBuildField {
    uint8_t offset;
    uint8_t width;
    bool bigEndian;
    uint8_t shift;
};

struct sBuildInfoLayout {
    uint8_t length;  // the bytes of the block that must lie in the image
    sBuildField fields[kBuildFieldCount];
};

// Record format, generation 1: whole bytes but for the plant code and two three-bit codes.
inline constexpr sBuildInfoLayout kBuildInfoRecordGeneration1 = {
    28,
    {
        {2, 1, false, 0},
        {3, 1, false, 0},
        {4, 1, false, 3},
        {5, 1, false, 0},
        {6, 1, false, 0},
        {7, 4, true, 0},
        {11, 3, true, 0},
        {14, 4, true, 0},
        {18, 1, false, 0},
        {19, 1, false, 0},
        {20, 1, false, 0},
        {21, 1, false, 5},
        {22, 1, false, 5},
        {23, 1, false, 0},
        {24, 1, false, 0},
        {25, 1, false, 0},
        {26, 1, false, 0},
        {27, 1, false, 0},
    },
};

// Record format, generation 2: each component is the top four bits of a little-endian word.
inline constexpr sBuildInfoLayout kBuildInfoRecordGeneration2 = {
    39,
    {
        {2, 2, false, 0},
        {4, 1, false, 0},
        {5, 1, false, 3},
        {6, 1, false, 0},
        {7, 1, false, 0},
        {8, 4, true, 0},
        {12, 3, true, 0},
        {15, 4, true, 0},
        {19, 2, false, 12},
        {21, 2, false, 12},
        {23, 2, false, 12},
        {25, 2, false, 12},
        {27, 2, false, 12},
        {29, 2, false, 12},
        {31, 2, false, 12},
        {33, 2, false, 12},
        {35, 2, false, 12},
        {37, 2, false, 12},
    },
};

// The fixed layouts' block: generation 1's, but the IR-cut filter byte also answers for the
// substrate, and the sensor is the image's byte (kFixedImageLayout), not the block's.
inline constexpr sBuildInfoLayout kBuildInfoFixed = {
    28,
    {
        {2, 1, false, 0},
        {3, 1, false, 0},
        {4, 1, false, 3},
        {5, 1, false, 0},
        {6, 1, false, 0},
        {7, 4, true, 0},
        {11, 3, true, 0},
        {14, 4, true, 0},
        {18, 1, false, 0},
        {18, 1, false, 0},
        {0, 0, false, 0},
        {21, 1, false, 5},
        {22, 1, false, 5},
        {23, 1, false, 0},
        {24, 1, false, 0},
        {25, 1, false, 0},
        {26, 1, false, 0},
        {27, 1, false, 0},
    },
};

// The U47 modules' image, which starts with its build information: the serial sits after the
// component bytes, and the IR-cut filter byte also answers for the substrate.
inline constexpr sBuildInfoLayout kBuildInfoU47 = {
    30,
    {
        {1, 1, false, 0},
        {2, 1, false, 0},
        {3, 1, false, 3},
        {4, 1, false, 0},
        {5, 1, false, 0},
        {19, 4, true, 0},
        {23, 3, true, 0},
        {26, 4, true, 0},
        {6, 1, false, 0},
        {6, 1, false, 0},
        {8, 1, false, 0},
        {9, 1, false, 5},
        {10, 1, false, 5},
        {11, 1, false, 0},
        {12, 1, false, 0},
        {13, 1, false, 0},
        {14, 1, false, 0},
        {15, 1, false, 0},
    },
};

// A layout of the fixed-image family: the image bytes that give its revision and sensor, and
// where its build information lies.
struct sFixedImageLayout {
    uint8_t revisionAt;  // image offsets
    uint8_t sensorAt;
    const sBuildInfoLayout* buildInfo;
};

inline constexpr sFixedImageLayout kFixedImageLayout = {2, 2, &kBuildInfoFixed};
// The U47 image's revision is its first byte, the build information's revision.
inline constexpr sFixedImageLayout kU47ImageLayout = {0, 8, &kBuildInfoU47};
