#pragma once

// The VD56G0's row, tables and register lists.
//
// SYNTHETIC: the register lists below stand in for the maker's. Their counts, their order, their
// commands and the registers that the configuration tables fix are the chip's; every other value
// is made up, so these lists drive the sensor model only.

#include <array>
#include <cstdint>
#include <span>

#include "camera/sensors/data/power_steps.h"
#include "camera/sensors/data/register_lists.h"
#include "camera/sensors/data/vd56_family.h"

namespace vd56g0 {

using vd56_family::sChargePump;
using vd56_family::sLinkRate;

constexpr uint32_t kSensorId = 0xD56;
constexpr uint32_t kPixelClock = 162'000'000;

constexpr sCImageSensorConfig Row(uint16_t height, uint16_t maxFps, uint32_t frameLength,
                                  uint32_t initSet) {
    return {kSensorId,
            1104,
            height,
            0,
            0,
            256,
            maxFps,
            0x01CF,
            1368,
            frameLength,
            kPixelClock,
            initSet,
            64,
            4,
            1,
            0,
            1320,
            0,
            eFEPixelFormat::Raw10};
}

constexpr std::array<sCImageSensorConfig, 3> kConfigs = {
    Row(1312, 0x3C0C, 1972, 0), Row(1312, 0x460C, 1678, 0),
    Row(1315, 0x3C0C, 1972, 2),  // three lines of embedded data
};

constexpr std::array<sLinkRate, 13> kLinkRates = {{
    {{0x02, 0x84, 0x7B, 0x00}, 794'882'812},
    {{0x02, 0x82, 0xD0, 0x00}, 784'875'000},
    {{0x02, 0x81, 0x36, 0x00}, 775'265'625},
    {{0x02, 0x7F, 0xA8, 0x00}, 765'937'500},
    {{0x02, 0x7E, 0x22, 0x00}, 756'796'875},
    {{0x02, 0x7C, 0xA8, 0x00}, 747'937'500},
    {{0x02, 0x7B, 0x34, 0x00}, 739'218'750},
    {{0x02, 0x79, 0xC8, 0x00}, 730'687'500},
    {{0x02, 0x78, 0x68, 0x00}, 722'437'500},
    {{0x02, 0x82, 0xF3, 0x00}, 785'695'312},
    {{0x02, 0x84, 0x53, 0x00}, 793'945'312},
    {{0x02, 0x84, 0x9B, 0x00}, 795'632'812},
    {{0x02, 0x84, 0x7B, 0x00}, 794'882'812},
}};

constexpr std::array<sChargePump, 3> kChargePumps = {{
    {0x0C, 54'000'000},
    {0x0B, 58'909'090},
    {0x0C, 54'000'000},
}};

constexpr vd56_family::sRegisterMap kMap = {
    .systemState = 0x00AC,
    .bootCommand = 0x0100,
    .streamCommand = 0x0102,
    .streamStart = 0x0122,
    .exposure = 0x0146,
    .frameLength = 0x015E,
    .analogGain = 0x014A,
    .digitalGain = 0x014B,
    .temperature = 0x00B0,
    .temperatureRequest = 0x0101,
    .memory = 0x0310,
    .memoryReady = 0x00B2,
    .testPattern = 0x012E,
    .frameCount = 0x00C1,
};

// The power order: the clock and the supplies 3, 2 and 0, the shutdown line 1 ms later where the
// board has one, and 2 ms to settle. Down: the shutdown line and the supplies 2 and 0, then 3 and
// the clock; on the platforms that ask for it (0xAC and 0xAD) 2 ms after each of the first three
// that is there.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {8, true},
    {3, true},
    {2, true},
    {0, true},
    {9, true, 1, 0, true},
    {sensor_power::kWait, false, 0, 2},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false}, {2, false}, {0, false}, {3, false}, {8, false},
};
inline constexpr sensor_power::sStep kPowerDownSettled[] = {
    {9, false, 0, 2, true}, {2, false, 0, 2, true}, {0, false, 0, 2, true}, {3, false}, {8, false},
};

constexpr vd56_family::sModel kModel = {
    .name = "VD56G0",
    .texts =
        {
            .statePoll = "VD56G0 %04x State: %02x @%llu uS\n",
            .frameRateCheck =
                "VD56G0 ValidateConfig - Failed frame rate validation! (Expected:%x Actual:%x)\n",
            .exposureCheck =
                "VD56G0 ValidateConfig - Failed exposure validation! (Expected:%x Actual:%x)\n",
            .streamingOn = "VD56G0 %c streaming on @%llu\n",
            .streamingOff = "VD56G0 streaming off @%llu\n",
            .stillStreaming = "VD56G0 is streaming\n",
            .phaseSection = "VD56G0 invalid PDP section in NVM.\n",
            .memoryTimeOut = "VD56G0 NVM read time out.\n",
            .shadingRevision = "CImageSensorVD56G0::%s lscRev %x\n",
            .keysTitle = "VD56G0: EC Public Keys:\n",
            .kcvStatus = "VD56G0 KCV Status: %02x %02x %02x %02x\n",
        },
    .map = kMap,
    .lineLength = 1368,
    .frameLength = 1972,
    .pixelClock = kPixelClock,
    .typeCode = 8,
    .streamStart = 3,
    .exposureMargin = 200,
    .configs = kConfigs,
    .linkRates = kLinkRates,
    .chargePumps = kChargePumps,
    .powerUp = kPowerUp,
    .powerDown = kPowerDown,
    .powerDownSettled = kPowerDownSettled,
};

namespace lists {

using sensor_lists::Filled;

// `head`, stand-in settings from `base` on, and `tail` as the last entries.
template <size_t count>
constexpr std::array<sSensorRegister, count> Framed(std::span<const sSensorRegister> head,
                                                    uint16_t base, uint8_t salt,
                                                    std::span<const sSensorRegister> tail) {
    auto list = Filled<count>(head, base, salt);
    for (size_t i = 0; i < tail.size(); i++) {
        list[count - tail.size() + i] = tail[i];
    }
    return list;
}

// The B silicon's mode settings, which every B list programs: output timing, exposure 0x00ED
// lines, gain 0, frame length 0x07B4 lines and the 1104 x 1312 window.
constexpr std::array<sSensorRegister, 21> kBMode = {{
    {0x0120, 0x05}, {0x0121, 0x58}, {0x0122, 0x03}, {0x0123, 0x00}, {0x012D, 0x1A}, {0x0130, 0x14},
    {0x0131, 0x1A}, {0x0146, 0x00}, {0x0147, 0xED}, {0x014A, 0x00}, {0x015E, 0x07}, {0x015F, 0xB4},
    {0x0160, 0x00}, {0x0161, 0x00}, {0x0162, 0x04}, {0x0163, 0x50}, {0x0164, 0x00}, {0x0165, 0x00},
    {0x0166, 0x05}, {0x0167, 0x20}, {0x030B, 0x12},
}};

template <size_t extra>
constexpr std::array<sSensorRegister, 21 + extra> BModeWith(
    const std::array<sSensorRegister, extra>& more) {
    std::array<sSensorRegister, 21 + extra> list{};
    for (size_t i = 0; i < 21; i++) {
        list[i] = kBMode[i];
    }
    for (size_t i = 0; i < extra; i++) {
        list[21 + i] = more[i];
    }
    return list;
}

// Skips the timestamped writes between frames: not in use here.
constexpr std::array<sSensorRegister, 1> kNoEmbeddedLine = {{{0x0131, 0x0A}}};

// A0: clock, two patches around a 2-entry step, analog, output and mode lists.
constexpr std::array<sSensorRegister, 1> kClockEnd = {{{0x0100, 0x01}}};
constexpr std::array<sSensorRegister, 7> kA0Clock = Framed<7>({}, 0x0300, 0x11, kClockEnd);
constexpr std::array<sSensorRegister, 1> kA0Patch1End = {{{0x0103, 0x20}}};
constexpr std::array<sSensorRegister, 4021> kA0Patch1 =
    Framed<4021>({}, 0x0C00, 0x21, kA0Patch1End);
constexpr std::array<sSensorRegister, 2> kA0Step = {{{0x1E0C, 0x00}, {0x1E0D, 0x07}}};
constexpr std::array<sSensorRegister, 1> kA0Patch2End = {{{0x0100, 0x10}}};
constexpr std::array<sSensorRegister, 5249> kA0Patch2 =
    Framed<5249>({}, 0xB580, 0x31, kA0Patch2End);
constexpr std::array<sSensorRegister, 147> kA0Analog = Filled<147>({}, 0x3400, 0x41);
constexpr std::array<sSensorRegister, 8> kA0Output = {{
    {0x030B, 0x12},
    {0x030C, 0x00},
    {0x30F4, 0x01},
    {0x30F5, 0x00},
    {0x0120, 0x05},
    {0x0121, 0x58},
    {0x0122, 0x03},
    {0x0124, 0x00},
}};
constexpr std::array<sSensorRegister, 27> kA0Mode = {{
    {0x0140, 0x0A}, {0x0141, 0x00}, {0x0142, 0x00}, {0x0143, 0x00}, {0x0160, 0x00}, {0x0161, 0x00},
    {0x0162, 0x04}, {0x0163, 0x50}, {0x0164, 0x00}, {0x0165, 0x00}, {0x0166, 0x05}, {0x0167, 0x20},
    {0x0168, 0x00}, {0x0169, 0x00}, {0x016A, 0x00}, {0x016B, 0x00}, {0x0304, 0x84}, {0x0305, 0x7B},
    {0x0306, 0x00}, {0x0307, 0x01}, {0x015E, 0x07}, {0x015F, 0xB4}, {0x0146, 0x00}, {0x0147, 0xED},
    {0x014A, 0x00}, {0x0810, 0x00}, {0x0811, 0x00},
}};

// A4: four lists, the last its mode list.
constexpr std::array<sSensorRegister, 7> kA4Clock = Framed<7>({}, 0x0300, 0x13, kClockEnd);
constexpr std::array<sSensorRegister, 107> kA4Patch = Filled<107>({}, 0x0C00, 0x23);
constexpr std::array<sSensorRegister, 5> kA4Step = Filled<5>({}, 0x1E0C, 0x05);
constexpr std::array<sSensorRegister, 37> kA4Mode = Framed<37>(kA0Mode, 0x3400, 0x43, {});

// B0: a 2-entry analog step and the mode list.
constexpr std::array<sSensorRegister, 2> kB0Step = {{{0x3DAF, 0x02}, {0x3DB0, 0x22}}};
constexpr std::array<sSensorRegister, 21> kB0Mode = kBMode;

constexpr std::array<sSensorRegister, 6> kB2Extra = {{
    {0x0139, 0x08},
    {0x013A, 0x00},
    {0x0168, 0x01},
    {0x0190, 0x11},
    {0x030D, 0x0C},
    {0x030E, 0x0C},
}};
constexpr std::array<sSensorRegister, 27> kB2Mode = BModeWith(kB2Extra);
constexpr std::array<sSensorRegister, 7> kBAExtra = {{
    {0x0139, 0x00},
    {0x013A, 0x00},
    {0x0168, 0x01},
    {0x0190, 0x11},
    {0x0304, 0x85},
    {0x0305, 0x00},
    {0x0306, 0x00},
}};
constexpr std::array<sSensorRegister, 28> kBAMode = BModeWith(kBAExtra);

}  // namespace lists

// The built-in boot lists of the B silicon, used when the host gave no boot sequence. B0 sends
// each command before its data, B2 and BA after it.
namespace boot {

using lists::Framed;

constexpr std::array<sSensorRegister, 6> kB0Clock = {{
    {0x014A, 0x00},
    {0x0303, 0x02},
    {0x0308, 0x6C},
    {0x030A, 0x04},
    {0x0301, 0x0C},
    {0x0302, 0x00},
}};
constexpr std::array<sSensorRegister, 1> kCertificateOpen = {{{0x0100, 0x01}}};
constexpr std::array<sSensorRegister, 1> kPatchOpen = {{{0x0100, 0x04}}};
constexpr std::array<sSensorRegister, 407> kB0Certificate =
    Framed<407>(kCertificateOpen, 0x0900, 0x51, {});
constexpr std::array<sSensorRegister, 1667> kB0Patch = Framed<1667>(kPatchOpen, 0x0C00, 0x61, {});

constexpr std::array<sSensorRegister, 6> kB2Clock = {{
    {0x0303, 0x02},
    {0x0308, 0x6C},
    {0x030A, 0x04},
    {0x0301, 0x0C},
    {0x0302, 0x00},
    {0x0100, 0x01},
}};
constexpr std::array<sSensorRegister, 1> kCertificateEnd = {{{0x0100, 0x04}}};
constexpr std::array<sSensorRegister, 1> kPatchEnd = {{{0x0100, 0x08}}};
constexpr std::array<sSensorRegister, 1> kFinal = {{{0x0100, 0x80}}};
constexpr std::array<sSensorRegister, 406> kB2CertificateA =
    Framed<406>({}, 0x0900, 0x53, kCertificateEnd);
constexpr std::array<sSensorRegister, 1331> kB2PatchA = Framed<1331>({}, 0x0C00, 0x63, kPatchEnd);
constexpr std::array<sSensorRegister, 395> kB2CertificateB =
    Framed<395>({}, 0x0900, 0x55, kCertificateEnd);
constexpr std::array<sSensorRegister, 355> kB2PatchB = Framed<355>({}, 0x0C00, 0x65, kPatchEnd);
constexpr std::array<sSensorRegister, 413> kBACertificateA =
    Framed<413>({}, 0x0900, 0x57, kCertificateEnd);
constexpr std::array<sSensorRegister, 401> kBACertificateB =
    Framed<401>({}, 0x0900, 0x59, kCertificateEnd);
constexpr std::array<sSensorRegister, 115> kBAPatch = Framed<115>({}, 0x0C00, 0x67, kPatchEnd);

}  // namespace boot

}  // namespace vd56g0
