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
        {2, 1, false, 0},   // project
        {3, 1, false, 0},   // version
        {4, 1, false, 3},   // plant code
        {5, 1, false, 0},   // build
        {6, 1, false, 0},   // config
        {7, 4, true, 0},    // PPPYWW
        {11, 3, true, 0},   // DSSSS
        {14, 4, true, 0},   // EEEERX
        {18, 1, false, 0},  // IR-cut filter
        {19, 1, false, 0},  // substrate
        {20, 1, false, 0},  // sensor
        {21, 1, false, 5},  // actuator
        {22, 1, false, 5},  // lens
        {23, 1, false, 0},  // driver
        {24, 1, false, 0},  // Torvex sensor
        {25, 1, false, 0},  // APS
        {26, 1, false, 0},  // flex
        {27, 1, false, 0},  // stiffener
    },
};

// Record format, generation 2: each component is the top four bits of a little-endian word.
inline constexpr sBuildInfoLayout kBuildInfoRecordGeneration2 = {
    39,
    {
        {2, 2, false, 0},    // project
        {4, 1, false, 0},    // version
        {5, 1, false, 3},    // plant code
        {6, 1, false, 0},    // build
        {7, 1, false, 0},    // config
        {8, 4, true, 0},     // PPPYWW
        {12, 3, true, 0},    // DSSSS
        {15, 4, true, 0},    // EEEERX
        {19, 2, false, 12},  // IR-cut filter
        {21, 2, false, 12},  // substrate
        {23, 2, false, 12},  // sensor
        {25, 2, false, 12},  // actuator
        {27, 2, false, 12},  // lens
        {29, 2, false, 12},  // driver
        {31, 2, false, 12},  // Torvex sensor
        {33, 2, false, 12},  // APS
        {35, 2, false, 12},  // flex
        {37, 2, false, 12},  // stiffener
    },
};

// The fixed layouts' block: generation 1's, but the IR-cut filter byte also answers for the
// substrate, and the sensor is the image's byte (kFixedImageLayout), not the block's.
inline constexpr sBuildInfoLayout kBuildInfoFixed = {
    28,
    {
        {2, 1, false, 0},   // project
        {3, 1, false, 0},   // version
        {4, 1, false, 3},   // plant code
        {5, 1, false, 0},   // build
        {6, 1, false, 0},   // config
        {7, 4, true, 0},    // PPPYWW
        {11, 3, true, 0},   // DSSSS
        {14, 4, true, 0},   // EEEERX
        {18, 1, false, 0},  // IR-cut filter
        {18, 1, false, 0},  // substrate
        {0, 0, false, 0},   // sensor: the image's byte
        {21, 1, false, 5},  // actuator
        {22, 1, false, 5},  // lens
        {23, 1, false, 0},  // driver
        {24, 1, false, 0},  // Torvex sensor
        {25, 1, false, 0},  // APS
        {26, 1, false, 0},  // flex
        {27, 1, false, 0},  // stiffener
    },
};

// The U47 modules' image, which starts with its build information: the serial sits after the
// component bytes, and the IR-cut filter byte also answers for the substrate.
inline constexpr sBuildInfoLayout kBuildInfoU47 = {
    30,
    {
        {1, 1, false, 0},   // project
        {2, 1, false, 0},   // version
        {3, 1, false, 3},   // plant code
        {4, 1, false, 0},   // build
        {5, 1, false, 0},   // config
        {19, 4, true, 0},   // PPPYWW
        {23, 3, true, 0},   // DSSSS
        {26, 4, true, 0},   // EEEERX
        {6, 1, false, 0},   // IR-cut filter
        {6, 1, false, 0},   // substrate
        {8, 1, false, 0},   // sensor
        {9, 1, false, 5},   // actuator
        {10, 1, false, 5},  // lens
        {11, 1, false, 0},  // driver
        {12, 1, false, 0},  // Torvex sensor
        {13, 1, false, 0},  // APS
        {14, 1, false, 0},  // flex
        {15, 1, false, 0},  // stiffener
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
