#pragma once

// The VD56G2's row, tables and register lists.
//
// SYNTHETIC: the register lists below stand in for the maker's. Their counts, their order, their
// commands and the registers that the configuration tables fix are the chip's; every other value
// is made up, so these lists drive the sensor model only.

#include <array>
#include <cstdint>

#include "camera/sensors/data/vd56g0_settings.h"

namespace vd56g2 {

constexpr uint32_t kPixelClock = 168'000'000;

constexpr sCImageSensorConfig Row(uint16_t height, uint16_t maxFps, uint32_t frameLength,
                                  uint32_t initSet) {
    return {vd56g0::kSensorId,    1104,        height,  0,  0, 256, maxFps, 0x0217, 1228,
            frameLength,          kPixelClock, initSet, 64, 4, 1,   0,      1320,   0,
            eFEPixelFormat::Raw10};
}

constexpr std::array<sCImageSensorConfig, 3> kConfigs = {
    Row(1312, 0x3C0C, 2280, 0),
    Row(1312, 0x460C, 1953, 0),
    Row(1315, 0x3C0C, 2280, 2),
};

constexpr std::array<vd56_family::sLinkRate, 1> kLinkRates = {vd56g0::kLinkRates[0]};
// None can be chosen; ChargePumpFreqGet(0) still answers the fixed pump's frequency.
constexpr std::array<vd56_family::sChargePump, 1> kChargePump = {vd56g0::kChargePumps[0]};

constexpr vd56_family::sRegisterMap kMap = {
    .systemState = 0x0035,
    .bootCommand = 0x0200,
    .streamCommand = 0x0202,
    .streamStart = 0x0302,
    .exposure = 0x03C2,
    .frameLength = 0x03C0,
    .analogGain = 0x03C6,
    .digitalGain = 0x03C7,
    .temperature = 0x005A,
    .temperatureRequest = 0x0201,
    .memory = 0x0400,
    .memoryReady = 0x003B,
    .testPattern = 0x0347,
    .frameCount = 0x0180,
};

// The power order: the clock and the supplies 3, 2 and 0, then the shutdown line between two
// 1 ms waits where the board has one. Down: the shutdown line, the supplies 2, 0 and 3 and the
// clock, without waits on every platform.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {8, true}, {3, true}, {2, true}, {0, true}, {9, true, 1, 1, true},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false}, {2, false}, {0, false}, {3, false}, {8, false},
};

constexpr vd56_family::sModel kModel = {
    .name = "VD56G2",
    .texts =
        {
            .statePoll = "VD56G2 %04x State: %02x @%llu uS\n",
            .frameRateCheck =
                "VD56G2 ValidateConfig - Failed frame rate validation! (Expected:%x Actual:%x)\n",
            .exposureCheck =
                "VD56G2 ValidateConfig - Failed exposure validation! (Expected:%x Actual:%x)\n",
            .streamingOn = "VD56G2 %c streaming on @%llu\n",
            .streamingOff = "VD56G2 streaming off @%llu\n",
            .stillStreaming = "VD56G2 is streaming\n",
            .phaseSection = "VD56G2 invalid PDP section in NVM.\n",
            .memoryTimeOut = "VD56G2 NVM read time out.\n",
            .shadingRevision = "CImageSensorVD56G2::%s lscRev %x\n",
            .keysTitle = "VD56G2: EC Public Keys:\n",
            .kcvStatus = "VD56G2 KCV Status: %02x %02x %02x %02x\n",
        },
    .map = kMap,
    .lineLength = 1228,
    .frameLength = 2280,
    .pixelClock = kPixelClock,
    .typeCode = 7,
    .streamStart = 0,
    .exposureMargin = 1397,
    .configs = kConfigs,
    .linkRates = kLinkRates,
    .chargePumps = {},
    .powerUp = kPowerUp,
    .powerDown = kPowerDown,
    .powerDownSettled = kPowerDown,
};

namespace lists {

using vd56g0::lists::Framed;

// The initialisation list: clocks and PLL, frame length 0x08E8 and exposure 0x01C3 lines, then
// stand-in settings.
constexpr std::array<sSensorRegister, 12> kInitHead = {{
    {0x0300, 0x01},
    {0x0301, 0x0C},
    {0x0302, 0x00},
    {0x0303, 0x02},
    {0x0304, 0x84},
    {0x0305, 0x7B},
    {0x0306, 0x00},
    {0x0307, 0x01},
    {0x03C0, 0x08},
    {0x03C1, 0xE8},
    {0x03C2, 0x01},
    {0x03C3, 0xC3},
}};
constexpr std::array<sSensorRegister, 40> kInit = Framed<40>(kInitHead, 0x03C4, 0x71, {});
constexpr std::array<sSensorRegister, 1> kNoEmbeddedLine = {{{0x0307, 0x0A}}};

}  // namespace lists

namespace boot {

using vd56g0::lists::Framed;

constexpr std::array<sSensorRegister, 7> kClock = {{
    {0x0240, 0x0C},
    {0x0241, 0x00},
    {0x0242, 0x02},
    {0x0243, 0x70},
    {0x0247, 0x00},
    {0x0248, 0x00},
    {0x0200, 0x01},
}};
constexpr std::array<sSensorRegister, 1> kCertificateEnd = {{{0x0200, 0x02}}};
constexpr std::array<sSensorRegister, 1> kPatchEnd = {{{0x0200, 0x04}}};
constexpr std::array<sSensorRegister, 1011> kCertificate =
    Framed<1011>({}, 0x0900, 0x73, kCertificateEnd);
constexpr std::array<sSensorRegister, 2691> kPatch = Framed<2691>({}, 0x0F00, 0x75, kPatchEnd);
constexpr std::array<sSensorRegister, 1> kExtra = {{{0x0200, 0x40}}};

}  // namespace boot

}  // namespace vd56g2
