#pragma once

// The metadata block that the host receives with each frame: a header, then the sections that the
// host has enabled, in order, each at a multiple of four bytes. The sections' records are in the
// host_metadata_*.h headers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "camera/abi/layout.h"

inline constexpr uint16_t kHostMetaDataVersion = 0x0A09;
inline constexpr size_t kHostSectionCount = 62;

// A section's number, as CISP_CMD_CH_META_DATA_ENABLE takes it. Section n is found through the
// header's word n + 5, which lies at byte 20 + 4n.
enum class eCISPMetaDataField : uint32_t {
    Input = 0,   // The frame, its sensor and its crops.
    Output = 1,  // The output picture and its histogram.
    AE = 2,
    AF = 3,
    AWB = 4,  // With lens shading.
    ToneCurve = 5,
    LTMRegion = 6,
    RawProc = 7,  // Black level and the raw blocks' settings.
    Color = 8,
    NoiseFilter = 9,
    RawOutputRequest = 10,
    Statistics = 11,  // A statistics buffer, whose size depends on the channel.
    LensServiceDebug = 12,
    Ois = 13,
    PDAFDebug = 14,
    LocalHistogram = 15,
    Reserved16 = 16,
    ColorHistogram = 17,
    OisCalibration = 18,
    LTM = 19,
    Reserved20 = 20,
    Motion = 21,
    FocusMap = 22,
    DMAConfig = 23,
    LTMThumbnail = 24,
    Aps = 25,
    SideBand = 26,
    Keypoints = 27,
    Projector = 28,
    Reserved29 = 29,
    PDE = 30,
    Reserved31 = 31,
    DPM = 32,
    Power = 33,
    Slaves = 34,
    Faces = 35,
    Reserved36 = 36,
    BHistogram = 37,
    FaceDebug = 38,
    Reserved39 = 39,
    Attention = 40,
    AttentionDebug = 41,
    AFE = 42,
    ProjectorHistory = 43,
    Depth = 44,
    CBAFDebug = 45,
    Reserved46 = 46,
    CRC = 47,
    CaptureValues = 48,
    MotionStats = 49,
    ApsStats = 50,
    OisStats = 51,
    Reserved52 = 52,
    Reserved53 = 53,
    SIFR = 54,
    PhasePixels = 55,
    ApsReduced = 56,
    Reserved57 = 57,
    VHDR = 58,
    SplitPD = 59,
    TileStats = 60,
    BlurAFDebug = 61,
};

struct sHostSectionInfo {
    uint32_t size;

    // Statistics, Projector and Power also start enabled where the boot arguments or the board
    // call for them.
    bool enabledAtStart;
};

inline constexpr sHostSectionInfo kHostSections[kHostSectionCount] = {
    {760, true},        // Input
    {4280, true},       // Output
    {5260, true},       // AE
    {3652, true},       // AF
    {876, true},        // AWB
    {24, true},         // ToneCurve
    {24, true},         // LTMRegion
    {396, true},        // RawProc
    {772, true},        // Color
    {188, true},        // NoiseFilter
    {4, true},          // RawOutputRequest
    {0, false},         // Statistics
    {2048, false},      // LensServiceDebug
    {54888, false},     // Ois
    {32840, false},     // PDAFDebug
    {6156, false},      // LocalHistogram
    {65540, false},     // Reserved16
    {16388, false},     // ColorHistogram
    {64, false},        // OisCalibration
    {35900, false},     // LTM
    {1736, false},      // Reserved20
    {11008, false},     // Motion
    {4144, false},      // FocusMap
    {644, false},       // DMAConfig
    {9236, false},      // LTMThumbnail
    {61208, false},     // Aps
    {786600, false},    // SideBand
    {33012, false},     // Keypoints
    {116, false},       // Projector
    {456, true},        // Reserved29
    {96, false},        // PDE
    {1024, false},      // Reserved31
    {1453212, false},   // DPM
    {44, false},        // Power
    {1228, false},      // Slaves
    {10032, false},     // Faces
    {4212, false},      // Reserved36
    {1036, false},      // BHistogram
    {148024, false},    // FaceDebug
    {695440, false},    // Reserved39
    {1788, false},      // Attention
    {246036, false},    // AttentionDebug
    {2945604, false},   // AFE
    {3848, false},      // ProjectorHistory
    {452, false},       // Depth
    {129528, false},    // CBAFDebug
    {10033888, false},  // Reserved46
    {248, false},       // CRC
    {24, false},        // CaptureValues
    {32, false},        // MotionStats
    {44, false},        // ApsStats
    {100, false},       // OisStats
    {16, false},        // Reserved52
    {16, false},        // Reserved53
    {40, false},        // SIFR
    {204, false},       // PhasePixels
    {6124, false},      // ApsReduced
    {2064, false},      // Reserved57
    {8232, false},      // VHDR
    {64, false},        // SplitPD
    {1028, false},      // TileStats
    {48284, false},     // BlurAFDebug
};

#pragma pack(push, 4)

struct sCIspMetaDataShared {
    uint16_t version;
    uint16_t chipId;
    uint64_t timestamp;  // ISP time code of the frame start.
    uint32_t frameNumber;
    uint32_t sectionCount;  // 0 without a sensor; older versions have fewer sections.
    // From the start of the block; 0 when absent.
    uint32_t sectionOffset[kHostSectionCount];
};
static_assert(sizeof(sCIspMetaDataShared) == 268);
ASSERT_OFFSET(sCIspMetaDataShared, chipId, 2);
ASSERT_OFFSET(sCIspMetaDataShared, timestamp, 4);
ASSERT_OFFSET(sCIspMetaDataShared, frameNumber, 12);
ASSERT_OFFSET(sCIspMetaDataShared, sectionCount, 16);
ASSERT_OFFSET(sCIspMetaDataShared, sectionOffset, 20);

#pragma pack(pop)

// The bytes of `block` from the start of a section to the end of the block. Empty when the block or
// the section is absent, or when the section does not fit. The host can rewrite the header at any
// time, so the offset is read once and checked on every call.
template <typename Byte>
std::span<Byte> HostSectionBytesGet(std::span<Byte> block, eCISPMetaDataField field) {
    static_assert(sizeof(Byte) == 1);
    const auto index = static_cast<size_t>(field);
    if (block.size() < sizeof(sCIspMetaDataShared) || index >= kHostSectionCount) {
        return {};
    }
    const auto* header = reinterpret_cast<const volatile sCIspMetaDataShared*>(block.data());
    const size_t offset = index < header->sectionCount ? header->sectionOffset[index] : 0;
    const size_t headerEnd =
        offsetof(sCIspMetaDataShared, sectionOffset) + (index + 1) * sizeof(uint32_t);
    if (offset < headerEnd || offset % sizeof(uint32_t) != 0 ||
        offset + kHostSections[index].size > block.size()) {
        return {};
    }
    return block.subspan(offset);
}

// A section by its record type, or null: `HostSectionGet<sCIspMetaDataSharedAE>(block)`.
template <typename Section, typename Byte>
auto* HostSectionGet(std::span<Byte> block) {
    static_assert(sizeof(Section) == kHostSections[static_cast<size_t>(Section::kField)].size);
    using Result = std::conditional_t<std::is_const_v<Byte>, const Section, Section>;
    return reinterpret_cast<Result*>(HostSectionBytesGet(block, Section::kField).data());
}
