#include "sim/devices/camera/sensor/mapped_sensor.h"

namespace sim::camera {

namespace {

constexpr size_t kOtpBytes = 16;

// The timing maps: frame length, line length, exposure, analog gain; the temperature where the
// shared map keeps it.
constexpr ImageSensorTimingMap kOvTiming{0x380E, 2, 0x380C, 0x3500, 3, 0x350B, 0, 0x012A, 2};
constexpr ImageSensorTimingMap kOv9762Timing{0x0340, 2, 0x0342, 0x3500, 3, 0x350B, 0, 0x012A, 2};
constexpr ImageSensorTimingMap kSonyTiming{0x0160, 2, 0x0162, 0x015A, 2, 0x0157, 0, 0x012A, 2};

constexpr ImageSensorProfile Timed(ImageSensorProfile base, const ImageSensorTimingMap& map) {
    base.timing = &map;
    return base;
}

constexpr std::array<std::pair<uint8_t, uint64_t>, 2> kOv77xxClocks = {{
    {0x09, 12'825'000},
    {0x0A, 12'149'148},
}};

}  // namespace

const MappedSensorProfile kOv7739Profile{
    Timed({"OV7739", 0x3C, 0, 0, 0, 12'825'000, 0, 1, 16, 840, 3936}, kOvTiming), 0x7739, 0,
    kOv77xxClocks};
const MappedSensorProfile kOv7736Profile{
    Timed({"OV7736", 0x3C, 0, 0, 0, 12'825'000, 0, 1, 16, 840, 3936}, kOvTiming), 0x7736, 0,
    kOv77xxClocks};
const MappedSensorProfile kOv7739As7736Profile{
    Timed({"OV7739 (OV7736 mode)", 0x3C, 0, 0, 0, 12'825'000, 0, 1, 16, 840, 3936}, kOvTiming),
    0x7739, 1, kOv77xxClocks};

// The OV6211's line of 1522 clocks (0x380C) lasts the 572 clocks at a tenth of 300 MHz that its
// driver counts a line in.
const MappedSensorProfile kOv6211Profile{
    Timed({"OV6211", 0x70, 0, 0, 0, 79'825'175, 0, 1, 16, 1522, 1752}, kOvTiming),
    0x6710,
    0,
    {},
    true};

// The OV9762's PLL setting (0x3091) of each platform's timing.
constexpr std::array<std::pair<uint8_t, uint64_t>, 3> kOv9762Clocks = {{
    {0x27, 60'000'000},
    {0x28, 60'000'000},
    {0x2B, 65'816'327},
}};
const MappedSensorProfile kOv9762Profile{
    Timed({"OV9762", 0x36, 0, 0, 0, 65'816'327, 0, 1, 1024, 1864, 1074}, kOv9762Timing),
    0x9762,
    0,
    kOv9762Clocks,
    true,
    0x0000,
    0x3091,
    true};

// The IMX229 and IMX248: the Sony map of stream, reset and module-memory window, with their
// frame length at 0x0160, line length at 0x0162, 16-bit exposure at 0x015A and gain at 0x0157 in
// two banks selected by 0x0150; binned (0x0174 = 3), the frame length counts pairs of lines and
// the line length the clocks of a pair.
constexpr MappedSensorProfile SonyMapped(ImageSensorProfile base, uint16_t chipId) {
    MappedSensorProfile p{Timed(base, kSonyTiming), chipId, 0, {}, true};
    p.chipIdRegister = 0x0000;
    p.exposureFractionBits = 0;
    p.exposureMask = 0xFFFF;
    p.bankSelectRegister = 0x0150;
    p.binningRegister = 0x0174;
    p.pageWindowMemory = true;
    return p;
}
const MappedSensorProfile kImx229Profile =
    SonyMapped({"IMX229", 0x10, 0x0229, 0, 0, 280'800'000, 0, 1, 768, 3448, 2720}, 0x0229);
const MappedSensorProfile kImx248Profile =
    SonyMapped({"IMX248", 0x36, 0x0248, 0, 0, 38'400'000, 0, 1, 1, 1428, 896}, 0x0248);

MappedSensor::MappedSensor(Clock& clock, const MappedSensorProfile& profile,
                           std::vector<Line*> supplies, Line* inputClock)
    : ImageSensor(clock, profile.base, std::move(supplies), inputClock), ov_(profile) {}

std::optional<uint8_t> MappedSensor::ChipRead(uint16_t address) {
    switch (address) {
    case kRegCompatibility:
        return ov_.compatibilityFlag;
    default:
        break;
    }
    if (address == ov_.chipIdRegister) {
        return static_cast<uint8_t>(ov_.chipId >> 8);
    }
    if (address == ov_.chipIdRegister + 1) {
        return static_cast<uint8_t>(ov_.chipId);
    }
    return std::nullopt;
}

uint64_t MappedSensor::PixelClockHz() const {
    const uint8_t pll = Peek(ov_.pllRegister);
    for (const auto& [setting, hz] : ov_.clocks) {
        if (setting == pll) {
            return hz;
        }
    }
    return profile().pixelClockHz;
}

ImageSensor::Timing MappedSensor::ChipTiming() const {
    const uint16_t bank = ov_.bankSelectRegister != 0
                              ? static_cast<uint16_t>((Peek(ov_.bankSelectRegister) & 1) * 0x100)
                              : 0;
    const ImageSensorTimingMap& map = Map();
    uint32_t frameLength =
        PeekBE(static_cast<uint16_t>(map.frameLength + bank), map.frameLengthBytes);
    uint32_t lineLength = PeekBE(map.lineLength, 2);
    if (ov_.binningRegister != 0 && Peek(ov_.binningRegister) == 3) {
        frameLength *= 2;
        lineLength /= 2;
    }
    const uint32_t exposure = PeekBE(static_cast<uint16_t>(map.coarse + bank), map.coarseBytes);
    return {frameLength, lineLength, (exposure & ov_.exposureMask) >> ov_.exposureFractionBits,
            Peek(static_cast<uint16_t>(map.analogGain + bank)), 0};
}

bool MappedSensor::ChipWrite(uint16_t address, uint8_t value) {
    if (ov_.streamRegister) {
        if (address == kRegSoftwareReset && (value & 1) != 0) {
            softResets_++;
            PowerUp();
            return true;
        }
        if (address == kRegStream) {
            StreamSet((value & 1) != 0);
            return true;
        }
    }
    if (ov_.pageWindowMemory) {
        // A page selected while reads are on shows at once in the window.
        constexpr uint16_t kLoad = 0x3200;
        constexpr uint16_t kPage = 0x3202;
        constexpr uint16_t kWindow = 0x3204;
        constexpr size_t kPageBytes = 64;
        if (address == kPage && (Peek(kLoad) & 1) != 0) {
            const std::span<uint8_t> memory = Memory();
            for (size_t k = 0; k < kPageBytes; k++) {
                const size_t at = value * kPageBytes + k;
                Poke(static_cast<uint16_t>(kWindow + k), at < memory.size() ? memory[at] : 0);
            }
            return true;
        }
        // The shared model's registers and page window.
        return false;
    }
    switch (address) {
    case kRegSystemControl:
        if (!ov_.streamRegister && (value & 0x80) != 0) {
            softResets_++;
            PowerUp();
            return true;
        }
        break;
    case kRegOtpPageLoad:
        if (ov_.pagedMemory && (value & 1) != 0) {
            memoryLoads_++;
            const std::span<uint8_t> memory = Memory();
            const size_t page = Peek(kRegOtpPage) & 0x3F;
            for (size_t k = 0; k < kOtpBytes; k++) {
                const size_t at = page * kOtpBytes + k;
                Poke(static_cast<uint16_t>(kRegOtp + k), at < memory.size() ? memory[at] : 0);
            }
        }
        return true;
    case kRegOtpLoad:
        if (!ov_.pagedMemory && (value & 1) != 0) {
            memoryLoads_++;
            const std::span<uint8_t> memory = Memory();
            for (size_t k = 0; k < kOtpBytes; k++) {
                Poke(static_cast<uint16_t>(kRegOtp + k), k < memory.size() ? memory[k] : 0);
            }
        }
        return true;
    default:
        break;
    }
    if (!ov_.streamRegister && (address == kRegSystemControl || address == kRegSystemMode)) {
        // Runs while neither standby nor reset is asked and the blocks are out of reset.
        StreamSet((Peek(kRegSystemControl) & 0xC0) == 0 && (Peek(kRegSystemMode) & 0x03) == 0);
    }
    return true;
}

}  // namespace sim::camera
