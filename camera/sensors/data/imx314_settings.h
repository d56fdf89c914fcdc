#pragma once

// The IMX314's configurations, readout windows, link rates, calibration-memory map and register
// settings, for the first silicon (ES1) and the second (ES2). The tables are the sensor's; the
// register lists are synthetic stand-ins of the right shape: the counts and order of the maker's
// lists and every register whose value the configuration and window tables fix (line length,
// frame length, integration, window and output size), with made-up values for the maker's own
// settings. The maker's lists replace them without a change of code.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/common/defect_map.h"
#include "camera/sensors/data/register_lists.h"

namespace imx314 {

inline constexpr uint32_t kSensorId = 0x314;
inline constexpr uint8_t kAddress = 0x10;
inline constexpr uint32_t kPixelClock = 349'714'284;
// The configuration clock of the clock word 0x01000416: 1056 MHz / 4 / 22.
inline constexpr uint32_t kConfigClockHz = 12'000'000;
inline constexpr size_t kConfigCount = 5;
inline constexpr uint32_t kMemorySize = 2176;
inline constexpr uint32_t kTestPatternCount = 7;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t binH,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t mode, uint16_t x,
                                            uint16_t y) {
    return {kSensorId,
            width,
            height,
            0,
            binH,
            256,
            maxRate,
            minRate,
            lineLength,
            frameLength,
            kPixelClock,
            mode,
            64,
            5,
            1,
            x,
            y,
            0x01000416,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr std::array<sCImageSensorConfig, kConfigCount> _IMX314_Configs = {
    Config(3856, 2340, 0, 7672, 297, 4608, 2532, 0, 0, 0),
    Config(3120, 2336, 0, 7672, 297, 4608, 2532, 1, 368, 2),
    Config(3840, 2160, 0, 7672, 289, 4736, 2532, 2, 8, 44),
    Config(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    Config(3088, 1170, 1, 15344, 296, 4616, 1264, 4, 384, 10),
};
inline constexpr std::array<sCImageSensorConfig, kConfigCount> _IMX314_ES2_Configs = {
    Config(3856, 2340, 0, 7672, 296, 4616, 2528, 0, 0, 0),
    Config(3120, 2336, 0, 7672, 296, 4616, 2528, 1, 368, 2),
    Config(3840, 2160, 0, 7672, 296, 4616, 2528, 2, 8, 44),
    Config(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    Config(3856, 1170, 1, 15344, 296, 4616, 1264, 4, 8, 44),
};

// Where each configuration reads the array, and the digital crop after readout.
struct sReadout {
    uint16_t firstColumn, lastColumn, firstRow, lastRow, cropX, cropY;
};
inline constexpr std::array<sReadout, 7> _IMX314_Readout = {{
    {0, 3855, 0, 2339, 0, 0},
    {368, 3855, 0, 2339, 0, 0},
    {8, 3855, 88, 2255, 0, 0},
    {0, 3855, 0, 2339, 0, 0},
    {368, 3855, 0, 2339, 0, 0},
    {0, 3855, 84, 2257, 0, 0},
    {0, 3855, 0, 2339, 0, 0},
}};
inline constexpr std::array<sReadout, 5> _IMX314_ES2_Readout = {{
    {0, 3855, 0, 2339, 0, 0},
    {368, 3855, 0, 2339, 0, 2},
    {8, 3855, 88, 2255, 0, 0},
    {384, 3855, 0, 2331, 0, 10},
    {0, 3855, 0, 2339, 0, 0},
}};

// Link rates: the reference clock x multiplier / pre-divider, per lane.
struct sMipiFreq {
    uint8_t preDivider;
    uint16_t multiplier;
};
inline constexpr std::array<sMipiFreq, 17> _IMX314_MIPI_Freq_10 = {{
    {12, 1555},
    {12, 1546},
    {12, 1552},
    {12, 1584},
    {12, 1585},
    {12, 1586},
    {12, 1588},
    {12, 1590},
    {12, 1591},
    {12, 1592},
    {12, 1593},
    {12, 1543},
    {12, 1582},
    {12, 1570},
    {12, 1569},
    {12, 1532},
    {12, 1545},
}};
inline constexpr std::array<sMipiFreq, 1> _IMX314_MIPI_Freq_12 = {{{11, 1464}}};
inline constexpr std::array<sMipiFreq, 1> _IMX314_MIPI_Freq_14 = {{{11, 1464}}};

struct sChargePumpFreq {
    uint8_t value;
    uint32_t hz;
};
inline constexpr std::array<sChargePumpFreq, 2> _IMX314_ChargePump_Freq = {{
    {5, 24'979'591},
    {6, 21'857'142},
}};

// ---- Calibration memory -------------------------------------------------------------------------

inline constexpr size_t kNvmMapSize = 18;
using NvmMap = std::array<uint16_t, kNvmMapSize>;
// By the layout byte (image byte 0).
inline constexpr uint8_t kLayoutV3 = 3;
inline constexpr uint8_t kLayoutF0 = 0xF0;
inline constexpr NvmMap kNvmMapV3 = {0, 1, 2, 0,  16,  17, 3,  4,  5,
                                     6, 7, 8, 64, 759, 32, 48, 49, 288};
inline constexpr NvmMap kNvmMapF0 = {0, 1, 3, 2, 4, 5, 10, 6, 7, 8, 14, 15, 19, 63, 71, 80, 81, 96};
namespace nvm {
inline constexpr size_t kLscExclusion = 1;
inline constexpr size_t kModuleConfig = 2;
inline constexpr size_t kEs2Settings = 3;
inline constexpr size_t kModuleCodeHigh = 4;
inline constexpr size_t kModuleCodeLow = 5;
inline constexpr size_t kLens = 6;
inline constexpr size_t kIrFilter = 7;
inline constexpr size_t kSerial = 12;
inline constexpr size_t kColorFirst = 14;
inline constexpr size_t kColorSelector = 15;
inline constexpr size_t kColorSecond = 16;
inline constexpr size_t kLsc = 17;
}  // namespace nvm

// The factory defect list: seven groups, each a count byte and records packed from the byte after
// it, most significant bit first: x (12 bits), y (12 bits), then the record's type. Positions are
// sensor coordinates: the pixel is (x - 8, y - 56). In the alternate layout (byte 2150's low three
// bits are 1) every group lies 576 bytes earlier and the seventh is absent.
inline constexpr size_t kDefectCapacity = 220;
inline constexpr int32_t kDefectColumnOrigin = 8;
inline constexpr int32_t kDefectRowOrigin = 56;
inline constexpr size_t kLayoutSelectByte = 2150;
inline constexpr size_t kAlternateShift = 576;

namespace detail {
using Pixels = std::array<std::array<std::array<int8_t, 2>, 8>, 4>;  // (row, column) by type
inline constexpr Pixels kSingle = {{{{{0, 0}}}}};
// A pair at `d` pixels, by type: to the right, down-right, down and down-left.
inline constexpr Pixels Pair(int8_t d) {
    return {
        {{{{0, 0}, {0, d}}}, {{{0, 0}, {d, d}}}, {{{0, 0}, {d, 0}}}, {{{0, 0}, {d, int8_t(-d)}}}}};
}
// A block of 2 columns by 4 rows.
inline constexpr Pixels kBlock = {
    {{{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}}}};
// A pair 6 rows down (type 0) or 6 columns right (type 1).
inline constexpr Pixels kPairSix = {{{{{0, 0}, {6, 0}}}, {{{0, 0}, {0, 6}}}}};

inline constexpr sDefectGroup Group(size_t count, uint8_t bits, uint8_t typeBits,
                                    uint8_t pixelCount, const Pixels& pixels, uint32_t limit) {
    sDefectGroup group{count,      1,      bits, static_cast<uint8_t>((1u << typeBits) - 1),
                       pixelCount, pixels, true, count + 1,
                       7};
    group.limit = limit;
    // The type lies below the position.
    group.rowShift = typeBits;
    group.columnShift = static_cast<uint8_t>(12 + typeBits);
    return group;
}
}  // namespace detail

inline constexpr std::array<sDefectGroup, 7> kDefectGroups = {
    detail::Group(1536, 26, 2, 2, detail::Pair(2), 20),
    detail::Group(1602, 24, 0, 8, detail::kBlock, 5),
    detail::Group(1618, 24, 0, 1, detail::kSingle, 40),
    detail::Group(1739, 24, 0, 1, detail::kSingle, 59),
    detail::Group(1917, 26, 2, 2, detail::Pair(4), 16),
    detail::Group(1970, 25, 1, 2, detail::kPairSix, 15),
    detail::Group(1504, 24, 0, 1, detail::kSingle, 10),
};

// The lens-shading grid: 4 channels of 13 x 9 bytes.
inline constexpr uint8_t kLscColumns = 13;
inline constexpr uint8_t kLscRows = 9;
inline constexpr uint16_t kLscSize = 468;

// ---- Register lists -----------------------------------------------------------------------------

namespace detail {
template <size_t N>
struct List {
    std::array<sSensorRegister, N> entries{};
    size_t n = 0;
    constexpr List& Byte(uint16_t reg, uint8_t value) {
        entries[n++] = {reg, value};
        return *this;
    }
    constexpr List& Word(uint16_t reg, uint16_t value) {
        Byte(reg, static_cast<uint8_t>(value >> 8));
        return Byte(static_cast<uint16_t>(reg + 1), static_cast<uint8_t>(value));
    }
    // `count` made-up settings of the maker's block from `base` on.
    constexpr List& Fill(uint16_t base, size_t count, uint8_t salt) {
        for (size_t i = 0; i < count; i++) {
            Byte(static_cast<uint16_t>(base + i), static_cast<uint8_t>(salt + i * 7));
        }
        return *this;
    }
};

// The lane and timing block, then the PLL block with its pre-divider and multiplier.
template <size_t N>
constexpr List<N>& Clocks(List<N>& l, uint8_t preDivider, uint16_t multiplier) {
    l.Byte(0x0114, 0x01).Fill(0x0118, 20, 0x11);
    l.Byte(0x0301, 0x07).Byte(0x0303, 0x01).Byte(0x0304, 0x01).Byte(0x0305, preDivider);
    return l.Word(0x0306, 0x0066).Byte(0x030B, 0x01).Word(0x030C, multiplier);
}
// The readout window: x start and end, y start and end.
template <size_t N>
constexpr List<N>& Window(List<N>& l, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1) {
    return l.Word(0x016C, x0).Word(0x016E, x1).Word(0x0170, y0).Word(0x0172, y1);
}
// The test pattern's window.
template <size_t N>
constexpr List<N>& PatternWindow(List<N>& l, uint16_t width, uint16_t height) {
    return l.Word(0x0620, 0).Word(0x0622, 0).Word(0x0624, width).Word(0x0626, height);
}

constexpr List<59> Es1Common() {
    List<59> l;
    l.Byte(0x4D17, 0x7C).Byte(0x4D27, 0x03).Byte(0x4E58, 0x04).Byte(0x4E62, 0x04);
    l.Byte(0x4D1F, 0xC0).Byte(0x45AD, 0x66).Byte(0x5841, 0x02);
    Clocks(l, 0x0B, 0x05B8).Byte(0x0157, 0x00);
    Window(l, 0, 3855, 0, 2339).Fill(0x0178, 5, 0x21);
    return PatternWindow(l, 3856, 2340);
}
constexpr List<26> Es1Base() {
    List<26> l;
    l.Byte(0x0309, 0x0A).Word(0x015E, 0x09E0).Word(0x0166, 0x09E4).Word(0x016A, 0x1200);
    l.Word(0x0174, 3856).Word(0x0176, 2340).Fill(0x5856, 2, 0x31).Fill(0x017C, 12, 0x41);
    return l.Byte(0xD586, 0x20);
}
constexpr List<16> ModeList(uint16_t x0, uint16_t y0, uint16_t y1, uint16_t width,
                            uint16_t height) {
    List<16> l;
    l.Word(0x016C, x0).Word(0x0170, y0).Word(0x0172, y1).Word(0x0174, width).Word(0x0176, height);
    return l.Word(0x0188, x0).Word(0x018A, width).Word(0x018C, height);
}
constexpr List<11> Timing(uint16_t integration, uint16_t frameLength, uint16_t height,
                          uint8_t binned) {
    List<11> l;
    l.Word(0x015E, integration).Word(0x0166, frameLength).Word(0x0176, height);
    return l.Word(0x018C, height).Word(0x0626, height).Byte(0x017D, binned);
}
constexpr List<144> Es2Common() {
    List<144> l;
    // The manufacturer-register access sequence.
    l.Byte(0x30EB, 0x05).Byte(0x30EB, 0x0C).Word(0x300A, 0xFFFF);
    l.Fill(0x45B0, 86, 0x51).Byte(0x4E97, 0x10).Byte(0xD40B, 0x01);
    Clocks(l, 0x0C, 0x063C).Word(0x016A, 4616);
    Window(l, 0, 3855, 0, 2339).Word(0x0174, 3856).Word(0x0176, 2340);
    return PatternWindow(l, 3856, 2340);
}

template <size_t N>
constexpr std::array<sSensorRegister, N> Whole(const List<N>& l) {
    return l.n == N ? l.entries : std::array<sSensorRegister, N>{};
}
}  // namespace detail

inline constexpr auto kEs1Common = detail::Whole(detail::Es1Common());
inline constexpr auto kEs1Base = detail::Whole(detail::Es1Base());
inline constexpr auto kMode1 = detail::Whole(detail::ModeList(368, 0, 2339, 3120, 2336));
inline constexpr auto kMode2 = detail::Whole(detail::ModeList(8, 88, 2255, 3840, 2160));
inline constexpr auto kMode3 = detail::Whole(detail::ModeList(384, 0, 2331, 3088, 2320));
inline constexpr auto kTimingA = detail::Whole(detail::Timing(0x09DC, 0x09E0, 2340, 0));
inline constexpr auto kTimingB = detail::Whole(detail::Timing(0x04EC, 0x04F0, 1170, 1));
inline constexpr auto kEs2Common = detail::Whole(detail::Es2Common());
static_assert(kEs1Common[58].address == 0x0627 && kEs1Base[25].address == 0xD586);
static_assert(kEs2Common[143].address == 0x0627 && kTimingB[10].address == 0x017D);

}  // namespace imx314
