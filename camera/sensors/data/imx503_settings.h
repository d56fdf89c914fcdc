#pragma once

// The IMX503's configurations and register settings. The configuration, crop, link and split-PD
// row-0 tables are the sensor's; the other register lists are stand-ins of the right shape
// (counts, order, and every register whose value the configuration tables fix), built from those
// tables. The maker's lists replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/lsc_grid.h"
#include "camera/sensors/data/register_lists.h"

namespace imx503 {

inline constexpr size_t kConfigCount = 21;

struct sRow {
    uint16_t width, height;
    uint8_t bin;
    uint16_t maxRate, minRate, lineLength;
    uint32_t frameLength, list;
    uint16_t y, x;
    uint8_t format;
    bool sifr;
    uint32_t fineIntegration;
};

inline constexpr std::array<sRow, kConfigCount> kRows = {{
    {4224, 3176, 0, 0x77FD, 0x0072, 2200, 3864, 0, 0, 0, 1, false, 10288},
    {4224, 6336, 0, 0x3BFD, 0x0072, 2200, 7724, 1, 4, 0, 1, true, 10288},
    {4224, 3176, 0, 0x3BFD, 0x0072, 2200, 7724, 2, 0, 0, 1, false, 10288},
    {4224, 3176, 0, 0x3BFD, 0x004B, 3328, 5108, 3, 0, 0, 1, false, 10288},
    {4224, 3176, 0, 0x3BFD, 0x004B, 3328, 5108, 4, 0, 0, 1, false, 10288},
    {4224, 6336, 0, 0x1DFD, 0x004B, 3328, 10216, 5, 4, 0, 1, true, 10288},
    {4224, 3176, 0, 0x1DFD, 0x004B, 3328, 10216, 6, 0, 0, 1, false, 10288},
    {2112, 1188, 1, 0xEFFD, 0x006A, 2368, 1792, 7, 400, 0, 1, false, 6184},
    {2112, 1188, 1, 0x77FD, 0x0072, 2200, 3864, 8, 400, 0, 1, false, 8608},
    {4224, 3176, 0, 0x1DFD, 0x003F, 3976, 8548, 9, 0, 0, 2, false, 10288},
    {2112, 1188, 1, 0x77FD, 0x0045, 3616, 2348, 10, 400, 0, 1, false, 11176},
    {4224, 2376, 0, 0x77FD, 0x0072, 2200, 3864, 11, 400, 0, 1, false, 5776},
    {4224, 6048, 0, 0x3BFD, 0x0072, 2200, 7724, 12, 76, 0, 1, true, 10288},
    {4224, 6048, 0, 0x1DF8, 0x0072, 2200, 15470, 1, 76, 0, 1, true, 10288},
    {4224, 2376, 0, 0x3BFD, 0x0072, 2200, 7728, 14, 400, 0, 1, false, 10288},
    {4224, 4768, 0, 0x3BF5, 0x0072, 2200, 7728, 15, 396, 0, 1, true, 10288},
    {2112, 1512, 1, 0x3BFD, 0x006A, 2368, 7180, 16, 76, 0, 1, false, 11176},
    {4224, 6336, 0, 0x1DFD, 0x004B, 3328, 10216, 17, 4, 0, 1, true, 9704},
    {4224, 6336, 0, 0x1DFD, 0x0047, 3520, 9656, 18, 4, 0, 1, true, 10928},
    {4224, 6352, 0, 0x1DFD, 0x0014, 13104, 6356, 19, 0, 0, 1, false, 14480},
    {4032, 3024, 0, 0x77FD, 0x0072, 2200, 3864, 20, 80, 96, 1, false, 10288},
}};

inline constexpr std::array<sCImageSensorConfig, kConfigCount> Configs() {
    std::array<sCImageSensorConfig, kConfigCount> configs{};
    for (size_t i = 0; i < kConfigCount; i++) {
        const sRow& r = kRows[i];
        configs[i] = {0x0503,
                      r.width,
                      r.height,
                      r.bin,
                      r.bin,
                      0x0100,
                      r.maxRate,
                      r.minRate,
                      r.lineLength,
                      r.frameLength,
                      1'020'000'000,
                      r.list,
                      16,
                      5,
                      2,
                      r.x,
                      r.y,
                      0x0100041E,
                      static_cast<eFEPixelFormat>(r.format)};
    }
    return configs;
}
inline constexpr auto IMX503_Configs = Configs();

// Where each row reads the array, and the digital crop within that.
using sCrop = imx343_family::sReadoutPosition;
inline constexpr sCrop kFull = {0, 4223, 0, 3175, 0, 0};
inline constexpr sCrop kSifr = {0, 4223, 0, 3175, 0, 4};
inline constexpr sCrop kMiddle = {0, 4223, 400, 2775, 0, 0};
inline constexpr std::array<sCrop, kConfigCount> kCrops = {{
    kFull,
    kSifr,
    kFull,
    kFull,
    kFull,
    kSifr,
    kFull,
    kMiddle,
    kMiddle,
    kFull,
    kMiddle,
    kMiddle,
    {0, 4223, 64, 3111, 0, 12},
    {0, 4223, 64, 3111, 0, 12},
    kMiddle,
    {0, 4223, 384, 2791, 0, 12},
    {0, 4223, 64, 3111, 0, 6},
    kSifr,
    kSifr,
    {0, 4223, 0, 6351, 0, 0},
    {0, 4223, 80, 3111, 96, 0},
}};

// The rows' fine integration clocks, and their SIFR rows as the family's mask.
inline constexpr auto kFineIntegration = [] {
    std::array<uint32_t, kConfigCount> fine{};
    for (size_t i = 0; i < kConfigCount; i++) {
        fine[i] = kRows[i].fineIntegration;
    }
    return fine;
}();
inline constexpr uint32_t kSifrConfigs = [] {
    uint32_t mask = 0;
    for (size_t i = 0; i < kConfigCount; i++) {
        mask |= kRows[i].sifr ? 1u << i : 0u;
    }
    return mask;
}();

// Rows whose output has no split phase-detection stream.
constexpr bool HasSplitPD(size_t row) {
    return row != 7 && row != 11 && row != 19;
}

// Link-rate words: w is w x 200 kHz on the link. Agile array 0, then every other array.
inline constexpr std::array<uint16_t, 6> IMX503_ALPDP_Freq = {43000, 43250, 43600,
                                                              44000, 44800, 43030};
inline constexpr std::array<uint16_t, 6> IMX503_ALPDP_Freq2 = {20750, 21650, 20900,
                                                               21500, 21750, 21100};

// Written pair by pair before link training.
inline constexpr std::array<sSensorRegister, 5> kLinkInit = {
    {{0x051D, 0x00}, {0x052C, 0x21}, {0x0524, 0x01}, {0x0500, 0x01}, {0x0510, 0x01}}};

// The pattern generator's solid colours.
inline constexpr std::array<sSensorRegister, 20> kTestPattern = {{
    {0x0628, 0x00}, {0x0629, 0x01}, {0x062A, 0x01}, {0x062B, 0x20}, {0x062C, 0x01},
    {0x062D, 0x20}, {0x062E, 0x01}, {0x062F, 0x20}, {0x0630, 0x01}, {0x0631, 0x20},
    {0x063C, 0x00}, {0x063D, 0x01}, {0x063E, 0x01}, {0x063F, 0x00}, {0x0640, 0x01},
    {0x0641, 0x00}, {0x0642, 0x01}, {0x0643, 0x00}, {0x0644, 0x01}, {0x0645, 0x00},
}};

// Lens-shading grid positions, normalised, by LSC revision (below 2, then 2 and above).
inline constexpr auto kLscColumns1 = lsc_grid::kColumns15;
inline constexpr auto kLscRows1 = lsc_grid::kRows11;
inline constexpr auto kLscColumns2 = lsc_grid::kColumns17;
inline constexpr auto kLscRows2 = lsc_grid::kRows13;

// ---- Register lists ------------------------------------------------------------------------

// The line-length registers 0x015A/0x015B count clocks of twice the pixel clock.
inline constexpr uint32_t kLineUnits = 2;

// The manufacturer-register access sequence that opens the pre-init and patch lists.
inline constexpr std::array<sSensorRegister, 6> kAccessSequence = {{{0x30EB, 0x05},
                                                                    {0x30EB, 0x0C},
                                                                    {0x300A, 0xFF},
                                                                    {0x300B, 0xFF},
                                                                    {0x30EB, 0x05},
                                                                    {0x30EB, 0x09}}};

inline constexpr std::array<sSensorRegister, 34> PreInit() {
    std::array<sSensorRegister, 34> list{};
    size_t n = 0;
    for (const sSensorRegister& r : kAccessSequence) {
        list[n++] = r;
    }
    // 0xF011 to 0xF027, a few of them twice, then 0xF083.
    for (size_t i = 0; n < list.size() - 1; i++) {
        list[n++] = {static_cast<uint16_t>(0xF011 + i % 23), static_cast<uint8_t>(0x40 + i)};
    }
    list[n] = {0xF083, 0x01};
    return list;
}
inline constexpr auto kPreInit = PreInit();
inline constexpr auto kPatch = sensor_lists::Filled<454>(kAccessSequence, 0xEC00, 0x11);

// Per variant: the common list and a mode list by settings index. Indices 11 and 14 use mode
// list 0, 12 and 15 list 1, 13 list 5, 16 list 7.
template <size_t common, size_t mode, size_t last>
struct sVariant {
    static constexpr size_t Source(size_t index) {
        switch (index) {
        case 11:
        case 14:
            return 0;
        case 12:
        case 15:
            return 1;
        case 13:
            return 5;
        case 16:
            return 7;
        default:
            return index;
        }
    }
    template <size_t count>
    static constexpr std::array<sSensorRegister, count> List(size_t index, uint16_t base) {
        const size_t row = Source(index);
        return sensor_lists::Mode<count>(IMX503_Configs[row],
                                         static_cast<uint16_t>(kCrops[row].firstRow),
                                         static_cast<uint16_t>(kCrops[row].lastRow), base,
                                         static_cast<uint8_t>(row * 11), kLineUnits);
    }
};

using sKZ = sVariant<453, 126, 127>;
using sKJ = sVariant<457, 122, 123>;
inline constexpr uint16_t kModeBase = 0x3A00;
inline constexpr uint16_t kCommonBase = 0x3C00;

#define IMX503_MODE_LISTS(V, N)                                 \
    inline constexpr auto k##V##0 = V::List<N>(0, kModeBase);   \
    inline constexpr auto k##V##1 = V::List<N>(1, kModeBase);   \
    inline constexpr auto k##V##2 = V::List<N>(2, kModeBase);   \
    inline constexpr auto k##V##3 = V::List<N>(3, kModeBase);   \
    inline constexpr auto k##V##4 = V::List<N>(4, kModeBase);   \
    inline constexpr auto k##V##5 = V::List<N>(5, kModeBase);   \
    inline constexpr auto k##V##6 = V::List<N>(6, kModeBase);   \
    inline constexpr auto k##V##7 = V::List<N>(7, kModeBase);   \
    inline constexpr auto k##V##8 = V::List<N>(8, kModeBase);   \
    inline constexpr auto k##V##9 = V::List<N>(9, kModeBase);   \
    inline constexpr auto k##V##10 = V::List<N>(10, kModeBase); \
    inline constexpr auto k##V##17 = V::List<N>(17, kModeBase); \
    inline constexpr auto k##V##18 = V::List<N>(18, kModeBase); \
    inline constexpr auto k##V##19 = V::List<N>(19, kModeBase)

IMX503_MODE_LISTS(sKZ, 126);
IMX503_MODE_LISTS(sKJ, 122);
#undef IMX503_MODE_LISTS

inline constexpr auto kKZ20 = sKZ::List<127>(20, kModeBase);
inline constexpr auto kKJ20 = sKJ::List<123>(20, kModeBase);
inline constexpr auto kKZCommon = sensor_lists::Filled<453>(kAccessSequence, kCommonBase, 0x21);
inline constexpr auto kKJCommon = sensor_lists::Filled<457>(kAccessSequence, kCommonBase, 0x31);

// By settings index; entry 21 is the common list.
inline constexpr std::array<SensorRegisterList, 22> _sSensorRegCfgIMX503_KZ_Ptrs = {
    ksKZ0, ksKZ1, ksKZ2, ksKZ3, ksKZ4, ksKZ5, ksKZ6,  ksKZ7,  ksKZ8,  ksKZ9, ksKZ10,
    ksKZ0, ksKZ1, ksKZ5, ksKZ0, ksKZ1, ksKZ7, ksKZ17, ksKZ18, ksKZ19, kKZ20, kKZCommon};
inline constexpr std::array<SensorRegisterList, 22> _sSensorRegCfgIMX503_KJ_Ptrs = {
    ksKJ0, ksKJ1, ksKJ2, ksKJ3, ksKJ4, ksKJ5, ksKJ6,  ksKJ7,  ksKJ8,  ksKJ9, ksKJ10,
    ksKJ0, ksKJ1, ksKJ5, ksKJ0, ksKJ1, ksKJ7, ksKJ17, ksKJ18, ksKJ19, kKJ20, kKJCommon};
inline constexpr uint32_t KZ_VERSION = 0x00160000;
inline constexpr uint32_t KJ_VERSION = 0x00160000;

// Split phase-detection lists by row. Row 0's are the sensor's; the others are stand-ins of the
// right length that set the split-mode line length and the same controls.
inline constexpr std::array<uint8_t, kConfigCount> kSplitEnableCounts = {
    8, 7, 8, 0, 0, 7, 0, 6, 10, 10, 0, 8, 7, 7, 8, 7, 6, 11, 14, 0, 8};
inline constexpr std::array<uint8_t, kConfigCount> kSplitDisableCounts = {
    8, 7, 8, 0, 0, 7, 0, 6, 10, 10, 0, 8, 7, 7, 8, 7, 6, 11, 7, 8, 8};
inline constexpr size_t kSplitListMax = 14;

struct sSplitList {
    std::array<sSensorRegister, kSplitListMax> entries;
    size_t count;
    constexpr SensorRegisterList List() const { return {entries.data(), count}; }
};

constexpr sSplitList SplitList(size_t row, bool enable) {
    const size_t count = enable ? kSplitEnableCounts[row] : kSplitDisableCounts[row];
    // Split mode lengthens the line by about half (row 0: 2200 to 3328 clocks).
    const uint32_t split = row == 0 ? 3328 : IMX503_Configs[row].lineLength * 3 / 2;
    const uint16_t line =
        static_cast<uint16_t>(kLineUnits * (enable ? split : IMX503_Configs[row].lineLength));
    const uint8_t on = enable ? 1 : 0;
    const std::array<sSensorRegister, 8> head = {{{0x015A, static_cast<uint8_t>(line >> 8)},
                                                  {0x015B, static_cast<uint8_t>(line)},
                                                  {0x0169, on},
                                                  {0x0579, static_cast<uint8_t>(on * 0x19)},
                                                  {0x4961, on},
                                                  {0x4971, on},
                                                  {0x49C0, on},
                                                  {0x49CD, on}}};
    sSplitList list{};
    list.count = count;
    for (size_t i = 0; i < count; i++) {
        list.entries[i] =
            i < head.size() ? head[i] : sSensorRegister{static_cast<uint16_t>(0x49D0 + i), on};
    }
    return list;
}

template <bool enable>
constexpr std::array<sSplitList, kConfigCount> SplitLists() {
    std::array<sSplitList, kConfigCount> lists{};
    for (size_t row = 0; row < kConfigCount; row++) {
        lists[row] = SplitList(row, enable);
    }
    return lists;
}

inline constexpr auto kSplitEnableLists = SplitLists<true>();
inline constexpr auto kSplitDisableLists = SplitLists<false>();

constexpr std::array<SensorRegisterList, kConfigCount> SplitListSpans(
    const std::array<sSplitList, kConfigCount>& lists) {
    std::array<SensorRegisterList, kConfigCount> spans{};
    for (size_t row = 0; row < kConfigCount; row++) {
        spans[row] = lists[row].List();
    }
    return spans;
}

// By configuration row; the rows without split phase detection have empty lists.
inline constexpr auto _sSplitPDEnableCfgIMX503_Ptrs = SplitListSpans(kSplitEnableLists);
inline constexpr auto _sSplitPDDisableCfgIMX503_Ptrs = SplitListSpans(kSplitDisableLists);

inline constexpr imx343_family::sModel kModel = {
    .chipId = 0x0503,
    .memorySize = 8192,
    .configs = IMX503_Configs,
    .integrationMargin = 64,
    .integrationMarginBinned = 64,
    .coarseMask = 0xFFFFC,
    .coarseMaskBinned = 0xFFFFC,
    .coarseMax = 0xFFFFE,
    .coarseMinLines = 4,
    .frameLengthStep = 4,
    .frameLengthMask = 0xFFFFC,
    .roundedLengthMask = 0xFFFFC,
    .linkRates = {IMX503_ALPDP_Freq, IMX503_ALPDP_Freq2},
    .linkTraining = kLinkInit,
    .training = {.laneSwap = true, .auxReadyWait = false, .fullReport = false},
    .linkStandby = false,
    .sync = {0x7F26, 0, 1, 1, 0x7F25, 7, 7},
    .defects = {.groups = 0, .lastGroups = 0, .columnOffset = 8, .rowOffset = 36},
    .firstSiliconStream = 0,
    .powerUp = imx343_family::kPowerUpClockAfterSupplies,
    .powerDown = imx343_family::kPowerDown,
    .colorFilterAt = 0,
    .adoptsBoardLevel = false,
    .maxFrameTimeUs = 1'000'000,
    .hostValueD = 358,
    .thumbnailH = 8,
    .thumbnailV = 8,
    .readouts = kCrops,
    .fineIntegration = kFineIntegration,
    .sifrConfigs = kSifrConfigs,
    .sifrReadoutOffset = 189,
    .blackLevelClamp = false,
    .sifrWhiteBalanceClip = false,
    .thumbnailsRefused = "Not supported on IMX503",
    .extrinsicTrade = false,
    .fixedLayoutFocusOffset = false,
    .fixedLayoutBuildCode = false,
    .basicModuleInfo = true,
};

}  // namespace imx503
