#pragma once

// The OV9762's configurations, link rates and register lists, as the sensor's maker gives them.
// Three configuration tables and five link-rate tables serve the platforms the sensor is fitted
// to; the analog-gain table is the one that the OV6211 shares.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/ov_gain_table.h"
#include "camera/sensors/data/power_steps.h"

namespace ov9762 {

inline constexpr uint32_t kChipId = 0x9762;
inline constexpr uint8_t kAddress = 0x36;
inline constexpr uint32_t kMemorySize = 1024;
inline constexpr uint32_t kMemoryRead = 1023;  // bytes read from the sensor
inline constexpr size_t kConfigCount = 6;

namespace reg {
inline constexpr uint16_t kChipId = 0x0000;
inline constexpr uint16_t kStream = 0x0100;
inline constexpr uint16_t kSoftwareReset = 0x0103;
inline constexpr uint16_t kFrameLength = 0x0340;
inline constexpr uint16_t kStartX = 0x0344;
inline constexpr uint16_t kStartY = 0x0346;
inline constexpr uint16_t kOutputWidth = 0x034C;
inline constexpr uint16_t kOutputHeight = 0x034E;
inline constexpr uint16_t kStandbyControl = 0x3014;
inline constexpr uint16_t kLinkIdle = 0x301C;
inline constexpr uint16_t kLinkClockA = 0x30B3;
inline constexpr uint16_t kLinkClockB = 0x30B4;
inline constexpr uint16_t kGroupHold = 0x3208;
inline constexpr uint16_t kExposure = 0x3500;
inline constexpr uint16_t kAnalogGain = 0x350B;
inline constexpr uint16_t kBinning = 0x3660;
inline constexpr uint16_t kOtp = 0x3D00;
inline constexpr uint16_t kOtpLoad = 0x3D81;
inline constexpr uint16_t kOtpPage = 0x3D84;
inline constexpr uint16_t kGainLatch = 0x4003;
inline constexpr uint16_t kBlackTarget = 0x4006;
inline constexpr uint16_t kFrameCount = 0x4244;
inline constexpr uint16_t kMipiControl = 0x4807;
inline constexpr uint16_t kTemperature = 0x4D0B;
inline constexpr uint16_t kTestPattern = 0x5A80;
}  // namespace reg

struct sLinkRate {
    uint8_t clockB;  // 0x30B4
    uint8_t clockA;  // 0x30B3
    uint32_t hz;
};

// The timing that tells the tables apart.
struct sTiming {
    uint32_t frameLength;
    uint32_t pixelClock;
    uint16_t minFrameRate;
    uint32_t clockWord;
};
inline constexpr sTiming kTimingA = {1074, 60'000'000, 0x0100, 1306};
inline constexpr sTiming kTimingB = {1068, 59'693'878, 0x0100, 1820};
inline constexpr sTiming kTimingC = {1178, 65'816'327, 0x0114, 1820};

constexpr std::array<sCImageSensorConfig, kConfigCount> Configs(const sTiming& t) {
    const auto row = [&](uint16_t w, uint16_t h, uint8_t bin, uint16_t gain, uint16_t x, uint16_t y,
                         uint32_t list) {
        return sCImageSensorConfig{kChipId,
                                   w,
                                   h,
                                   bin,
                                   bin,
                                   gain,
                                   0x1DF8,
                                   t.minFrameRate,
                                   1864,
                                   t.frameLength,
                                   t.pixelClock,
                                   list,
                                   16,
                                   15,
                                   0,
                                   x,
                                   y,
                                   t.clockWord,
                                   static_cast<eFEPixelFormat>(1)};
    };
    return {row(1280, 960, 0, 256, 48, 0, 0), row(1376, 776, 0, 256, 0, 92, 1),
            row(640, 360, 0, 256, 0, 0, 2),   row(640, 360, 0, 256, 368, 300, 3),
            row(1376, 960, 0, 256, 0, 0, 4),  row(640, 480, 1, 128, 48, 0, 5)};
}
inline constexpr auto kConfigsA = Configs(kTimingA);
inline constexpr auto kConfigsB = Configs(kTimingB);
inline constexpr auto kConfigsC = Configs(kTimingC);

inline constexpr std::array<sSensorRegister, 50> kCommon = {{
    {0x0101, 0x01}, {0x3012, 0x08}, {0x3013, 0x90}, {0x3014, 0xC4}, {0x301F, 0x83}, {0x3081, 0x02},
    {0x3090, 0x01}, {0x3091, 0x27}, {0x3094, 0x00}, {0x3098, 0x03}, {0x3099, 0x1E}, {0x309A, 0x04},
    {0x30B3, 0x99}, {0x30B4, 0x02}, {0x3501, 0x42}, {0x3503, 0x27}, {0x350A, 0x00}, {0x350B, 0x10},
    {0x3620, 0x34}, {0x3622, 0x2B}, {0x3626, 0x34}, {0x3631, 0xD5}, {0x3660, 0x80}, {0x3667, 0xA0},
    {0x3680, 0xF4}, {0x3704, 0x40}, {0x3705, 0x1E}, {0x3719, 0x17}, {0x373C, 0x0C}, {0x3781, 0x82},
    {0x378F, 0x55}, {0x3841, 0xC4}, {0x3842, 0xFF}, {0x3843, 0xFF}, {0x3A02, 0x21}, {0x3A03, 0x60},
    {0x4000, 0x43}, {0x4008, 0x42}, {0x404F, 0x8F}, {0x4513, 0x60}, {0x4837, 0x15}, {0x4D07, 0x04},
    {0x5000, 0x30}, {0x5103, 0x17}, {0x5780, 0x1C}, {0x5782, 0x03}, {0x5783, 0x08}, {0x5784, 0x20},
    {0x5787, 0x10}, {0x5788, 0x18},
}};

inline constexpr std::array<sSensorRegister, 24> kSet0 = {{
    {0x0340, 0x04}, {0x0341, 0x32}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0345, 0x38}, {0x0347, 0x08},
    {0x0349, 0x3F}, {0x034B, 0xCF}, {0x034C, 0x05}, {0x034D, 0x00}, {0x034E, 0x03}, {0x034F, 0xC0},
    {0x0383, 0x01}, {0x0387, 0x01}, {0x3811, 0x04}, {0x3813, 0x04}, {0x3820, 0x00}, {0x3821, 0x00},
    {0x3660, 0x80}, {0x3680, 0xF4}, {0x3708, 0x63}, {0x4004, 0xC8}, {0x4520, 0xB0}, {0x5A90, 0x0C},
}};

inline constexpr std::array<sSensorRegister, 24> kSet1 = {{
    {0x0340, 0x04}, {0x0341, 0x32}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0345, 0x08}, {0x0347, 0x64},
    {0x0349, 0x6F}, {0x034B, 0x73}, {0x034C, 0x05}, {0x034D, 0x60}, {0x034E, 0x03}, {0x034F, 0x08},
    {0x0383, 0x01}, {0x0387, 0x01}, {0x3811, 0x04}, {0x3813, 0x04}, {0x3820, 0x00}, {0x3821, 0x00},
    {0x3660, 0x80}, {0x3680, 0xF4}, {0x3708, 0x63}, {0x4004, 0xC8}, {0x4520, 0xB0}, {0x5A90, 0x0C},
}};

inline constexpr std::array<sSensorRegister, 28> kSet2 = {{
    {0x0340, 0x04}, {0x0341, 0x32}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0344, 0x00}, {0x0345, 0x08},
    {0x0346, 0x00}, {0x0347, 0x08}, {0x0348, 0x05}, {0x0349, 0x3F}, {0x034A, 0x03}, {0x034B, 0xCF},
    {0x034C, 0x02}, {0x034D, 0x80}, {0x034E, 0x01}, {0x034F, 0x68}, {0x0383, 0x01}, {0x0387, 0x01},
    {0x3811, 0x04}, {0x3813, 0x04}, {0x3820, 0x00}, {0x3821, 0x00}, {0x3660, 0x80}, {0x3680, 0xF4},
    {0x3708, 0x63}, {0x4004, 0xC8}, {0x4520, 0xB0}, {0x5A90, 0x0C},
}};

inline constexpr std::array<sSensorRegister, 28> kSet3 = {{
    {0x0340, 0x04}, {0x0341, 0x32}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0344, 0x01}, {0x0345, 0x70},
    {0x0346, 0x01}, {0x0347, 0x2C}, {0x0348, 0x05}, {0x0349, 0x3F}, {0x034A, 0x03}, {0x034B, 0xCF},
    {0x034C, 0x02}, {0x034D, 0x80}, {0x034E, 0x01}, {0x034F, 0x68}, {0x0383, 0x01}, {0x0387, 0x01},
    {0x3811, 0x04}, {0x3813, 0x04}, {0x3820, 0x00}, {0x3821, 0x00}, {0x3660, 0x80}, {0x3680, 0xF4},
    {0x3708, 0x63}, {0x4004, 0xC8}, {0x4520, 0xB0}, {0x5A90, 0x0C},
}};

inline constexpr std::array<sSensorRegister, 24> kSet4 = {{
    {0x0340, 0x04}, {0x0341, 0x32}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0345, 0x08}, {0x0347, 0x08},
    {0x0349, 0x6F}, {0x034B, 0xCF}, {0x034C, 0x05}, {0x034D, 0x60}, {0x034E, 0x03}, {0x034F, 0xC0},
    {0x0383, 0x01}, {0x0387, 0x01}, {0x3811, 0x04}, {0x3813, 0x04}, {0x3820, 0x00}, {0x3821, 0x00},
    {0x3660, 0x80}, {0x3680, 0xF4}, {0x3708, 0x63}, {0x4004, 0xC8}, {0x4520, 0xB0}, {0x5A90, 0x0C},
}};

inline constexpr std::array<sSensorRegister, 29> kSet5 = {{
    {0x0101, 0x01}, {0x0340, 0x04}, {0x0341, 0x9A}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0344, 0x00},
    {0x0345, 0x34}, {0x0346, 0x00}, {0x0347, 0x04}, {0x0348, 0x05}, {0x0349, 0x3F}, {0x034A, 0x03},
    {0x034B, 0xD3}, {0x034C, 0x02}, {0x034D, 0x80}, {0x034E, 0x01}, {0x034F, 0xE0}, {0x0383, 0x03},
    {0x0387, 0x03}, {0x3811, 0x02}, {0x3813, 0x04}, {0x3820, 0x01}, {0x3821, 0x01}, {0x3660, 0x80},
    {0x3680, 0xF4}, {0x3708, 0x66}, {0x4004, 0xC2}, {0x4520, 0x0B}, {0x5A90, 0x1C},
}};

inline constexpr std::array<sLinkRate, 8> _OV9762_MIPI_Freq_Q27 = {{
    {0x02, 0x99, 961'224'490},
    {0x02, 0x9E, 991'836'735},
    {0x07, 0xAE, 871'836'735},
    {0x03, 0xDB, 910'204'082},
    {0x02, 0x97, 948'979'592},
    {0x07, 0xB3, 896'326'531},
    {0x03, 0xDE, 922'448'980},
    {0x07, 0xBB, 935'510'204},
}};

inline constexpr std::array<sLinkRate, 16> _OV9762_MIPI_Freq_Q43 = {{
    {0x03, 0xE4, 951'794'848},
    {0x01, 0x4A, 959'999'976},
    {0x01, 0x49, 947'692'284},
    {0x03, 0xDC, 918'974'336},
    {0x01, 0x46, 910'769'208},
    {0x03, 0xD9, 906'666'644},
    {0x03, 0xD3, 882'051'260},
    {0x03, 0xD6, 894'358'952},
    {0x03, 0xD0, 869'743'568},
    {0x01, 0x42, 861'538'440},
    {0x03, 0xCD, 857'435'876},
    {0x03, 0xEE, 992'820'488},
    {0x03, 0xEA, 974'769'206},
    {0x03, 0xEB, 980'512'796},
    {0x01, 0x4D, 996'923'052},
    {0x02, 0x99, 966'153'822},
}};

inline constexpr std::array<sLinkRate, 16> _OV9762_MIPI_Freq_W33xa = {{
    {0x03, 0xE4, 928'000'000},
    {0x01, 0x4A, 936'000'000},
    {0x01, 0x49, 924'000'000},
    {0x03, 0xDC, 896'000'000},
    {0x01, 0x46, 888'000'000},
    {0x03, 0xD9, 884'000'000},
    {0x03, 0xD3, 860'000'000},
    {0x03, 0xD6, 872'000'000},
    {0x03, 0xD0, 848'000'000},
    {0x01, 0x42, 840'000'000},
    {0x03, 0xCD, 836'000'000},
    {0x03, 0xEE, 968'000'000},
    {0x03, 0xEA, 952'000'000},
    {0x03, 0xEB, 956'000'000},
    {0x01, 0x4D, 972'000'000},
    {0x02, 0x99, 942'000'000},
}};

inline constexpr std::array<sLinkRate, 15> _OV9762_MIPI_Freq_W58 = {{
    {0x07, 0xC6, 989'387'755},
    {0x07, 0xC3, 974'693'878},
    {0x01, 0x4D, 991'836'735},
    {0x02, 0x99, 961'224'490},
    {0x05, 0x70, 946'938'776},
    {0x02, 0x93, 924'489'796},
    {0x03, 0xDB, 910'204'082},
    {0x01, 0x4C, 979'591'837},
    {0x07, 0xC1, 964'897'959},
    {0x03, 0xE5, 951'020'408},
    {0x07, 0xC7, 994'285'714},
    {0x02, 0x97, 948'979'592},
    {0x03, 0xEB, 975'510'204},
    {0x05, 0x72, 963'265'306},
    {0x07, 0xB6, 911'020'408},
}};

// The W58S table is the Q43 table.
inline constexpr const auto& _OV9762_MIPI_Freq_W58S = _OV9762_MIPI_Freq_Q43;

// Each platform's four registers, sent after the set list.
inline constexpr std::array<sSensorRegister, 4> kPlatformQ27 = {
    {{0x0340, 0x04}, {0x0341, 0x2C}, {0x30B3, 0x99}, {0x3091, 0x27}}};
inline constexpr std::array<sSensorRegister, 4> kPlatformW58S = {
    {{0x0340, 0x04}, {0x0341, 0x32}, {0x30B3, 0x99}, {0x3091, 0x27}}};
inline constexpr std::array<sSensorRegister, 4> kPlatformW33xa = {
    {{0x0340, 0x04}, {0x0341, 0x32}, {0x30B3, 0x99}, {0x3091, 0x28}}};
inline constexpr std::array<sSensorRegister, 4> kPlatformOther = {
    {{0x0340, 0x04}, {0x0341, 0x9A}, {0x30B3, 0x99}, {0x3091, 0x2B}}};

// The temperature sensor's set-up: the full list when module-memory byte 1017 is 0.
inline constexpr std::array<sSensorRegister, 7> kTemperatureSetup = {{
    {0x4D00, 0x04},
    {0x4D01, 0x50},
    {0x4D02, 0xFE},
    {0x4D03, 0x05},
    {0x4D04, 0x70},
    {0x4D05, 0xA2},
    {0x4D07, 0x00},
}};
inline constexpr std::array<sSensorRegister, 1> kTemperatureShort = {{{0x4D07, 0x04}}};

// Module-memory bytes.
namespace mem {
inline constexpr size_t kVersion = 0;
inline constexpr size_t kKind = 1;
inline constexpr size_t kIntegrator = 2;
inline constexpr size_t kLens = 3;
inline constexpr size_t kFilter = 4;
inline constexpr size_t kSensorVersion = 6;
inline constexpr size_t kBuild = 16;
inline constexpr size_t kDigit = 17;
inline constexpr size_t kYear = 18;
inline constexpr size_t kWeek = 19;
inline constexpr size_t kDay = 20;
inline constexpr size_t kSerial = 21;  // 24 bits, lowest first
inline constexpr size_t kSerialFourth = 24;
inline constexpr size_t kCalibrationSelectV1 = 31;
inline constexpr size_t kCalibrationSelect = 32;
inline constexpr size_t kShadingFlags = 49;
inline constexpr size_t kShadingSeed = 50;
inline constexpr size_t kShadingGrid = 52;
inline constexpr size_t kShadingBytes = 468;
inline constexpr size_t kShadingCheck = 520;
inline constexpr size_t kDefectsA = 806;
inline constexpr size_t kDefectsACount = 46;
inline constexpr size_t kDefectsB = 958;
inline constexpr size_t kDefectsBCount = 16;
inline constexpr size_t kTemperatureSelect = 1017;
inline constexpr size_t kBlackTarget = 1018;
}  // namespace mem

inline constexpr size_t kMaxDefects = mem::kDefectsACount + mem::kDefectsBCount;

// The power order: the clock, the shutdown line 2 ms later where the board has one, and 6 ms to
// settle; down, the shutdown line (2 ms after it where it is there), then the clock and 2 ms.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {8, true},
    {9, true, 2, 0, true},
    {sensor_power::kWait, false, 0, 6},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false, 0, 2, true},
    {8, false, 0, 2},
};

}  // namespace ov9762
