/*
 * Runs sensors that have their own register map on the shared model, by copying their timing
 * registers to the addresses that model takes its frames from. ChipWrite handles resets, streaming
 * and memory loads, and ends in Mirror for other addresses. Construction seeds the line and frame
 * length from the profile and mirrors them too. The profile decides which stream control and which
 * kind of memory load a chip obeys.
 */
#include "sim/devices/camera/sensor/ov_sensor.h"

namespace sim::camera {

namespace {

// Where the shared model keeps the timing it runs frames from.
constexpr uint16_t kSharedGain = 0x0149;
constexpr uint16_t kSharedCoarse = 0x014D;       // 24 bits
constexpr uint16_t kSharedFrameLength = 0x0155;  // 24 bits
constexpr uint16_t kSharedLineLength = 0x015A;   // 16 bits
constexpr size_t kOtpBytes = 16;

constexpr std::array<std::pair<uint8_t, uint64_t>, 2> kOv77xxClocks = {{
    {0x09, 12'825'000},
    {0x0A, 12'149'148},
}};

}  // namespace

const OvSensorProfile kOv7739Profile{
    {"OV7739", 0x3C, 0, 0, 0, 12'825'000, 0, 1, 16, 840, 3936}, 0x7739, 0, kOv77xxClocks};
const OvSensorProfile kOv7736Profile{
    {"OV7736", 0x3C, 0, 0, 0, 12'825'000, 0, 1, 16, 840, 3936}, 0x7736, 0, kOv77xxClocks};
// Still reports chip id 0x7739; only the flag of 1, read at kRegCompatibility, tells it from
// kOv7739Profile.
const OvSensorProfile kOv7739As7736Profile{
    {"OV7739 (OV7736 mode)", 0x3C, 0, 0, 0, 12'825'000, 0, 1, 16, 840, 3936},
    0x7739,
    1,
    kOv77xxClocks};

// The OV6211's line of 1522 clocks (0x380C) lasts the 572 clocks at a tenth of 300 MHz that its
// driver counts a line in.
const OvSensorProfile kOv6211Profile{
    {"OV6211", 0x70, 0, 0, 0, 79'825'175, 0, 1, 16, 1522, 1752}, 0x6710, 0, {}, true};

// The OV9762's PLL setting (0x3091) of each platform's timing.
constexpr std::array<std::pair<uint8_t, uint64_t>, 3> kOv9762Clocks = {{
    {0x27, 60'000'000},
    {0x28, 60'000'000},
    {0x2B, 65'816'327},
}};
const OvSensorProfile kOv9762Profile{{"OV9762", 0x36, 0, 0, 0, 65'816'327, 0, 1, 1024, 1864, 1074},
                                     0x9762,
                                     0,
                                     kOv9762Clocks,
                                     true,
                                     0x0000,
                                     0x0342,
                                     0x0340,
                                     0x3091,
                                     true};

// While the ImageSensor constructor runs, a virtual call cannot reach this class's override, so
// the seeding has to be done again in the body.
OvSensor::OvSensor(Clock& clock, const OvSensorProfile& profile, std::vector<Line*> supplies,
                   Line* inputClock)
    : ImageSensor(clock, profile.base, std::move(supplies), inputClock), ov_(profile) {
    // The shared model's power-up ran before this chip's map existed.
    ChipPowerUp();
}

void OvSensor::ChipPowerUp() {
    const ImageSensorProfile& p = profile();
    // High byte first: a reset line length of 1522 (0x05F2) is stored as 0x05, then 0xF2.
    Poke(ov_.lineLengthRegister, static_cast<uint8_t>(p.resetLineLength >> 8));
    Poke(ov_.lineLengthRegister + 1, static_cast<uint8_t>(p.resetLineLength));
    Poke(ov_.frameLengthRegister, static_cast<uint8_t>(p.resetFrameLength >> 8));
    Poke(ov_.frameLengthRegister + 1, static_cast<uint8_t>(p.resetFrameLength));
    Mirror();
}

std::optional<uint8_t> OvSensor::ChipRead(uint16_t address) {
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

// Looks the stored PLL setting up in the profile's table; a setting that is not listed, or an
// empty table, gives the profile's own clock.
uint64_t OvSensor::PixelClockHz() const {
    const uint8_t pll = Peek(ov_.pllRegister);
    for (const auto& [setting, hz] : ov_.clocks) {
        if (setting == pll) {
            return hz;
        }
    }
    return profile().pixelClockHz;
}

// The family's timing registers, as the shared model's frames read them.
void OvSensor::Mirror() {
    Poke(kSharedLineLength, Peek(ov_.lineLengthRegister));
    Poke(kSharedLineLength + 1, Peek(ov_.lineLengthRegister + 1));
    // The chip's frame length has 16 bits and the shared one 24, so the top byte stays 0.
    Poke(kSharedFrameLength, 0);
    Poke(kSharedFrameLength + 1, Peek(ov_.frameLengthRegister));
    Poke(kSharedFrameLength + 2, Peek(ov_.frameLengthRegister + 1));
    // The exposure counts sixteenths of a line in 20 bits, and the fraction is dropped: 0x001234
    // becomes 0x123, or 291 lines. The result is at most 0xFFFF, so the top byte stored below is
    // 0.
    const uint32_t lines = (PeekBE(kRegExposure, 3) & 0xFFFFF) >> 4;
    Poke(kSharedCoarse, static_cast<uint8_t>(lines >> 16));
    Poke(kSharedCoarse + 1, static_cast<uint8_t>(lines >> 8));
    Poke(kSharedCoarse + 2, static_cast<uint8_t>(lines));
    Poke(kSharedGain, Peek(kRegGain));
}

bool OvSensor::ChipWrite(uint16_t address, uint8_t value) {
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
    switch (address) {
    case kRegSystemControl:
        if ((value & 0x80) != 0) {
            softResets_++;
            PowerUp();
            return true;
        }
        break;
    case kRegOtpPageLoad:
        if (ov_.pagedMemory && (value & 1) != 0) {
            memoryLoads_++;
            const std::span<uint8_t> memory = Memory();
            // Drops the upper two bits of the page register: 0xC2 selects page 2, bytes 32 to 47.
            // Bytes past the end of the memory load as 0.
            const size_t page = Peek(kRegOtpPage) & 0x3F;
            for (size_t k = 0; k < kOtpBytes; k++) {
                const size_t at = page * kOtpBytes + k;
                Poke(static_cast<uint16_t>(kRegOtp + k), at < memory.size() ? memory[at] : 0);
            }
        }
        return true;
    // A chip without pages loads its first 16 bytes. The write is consumed even when nothing is
    // loaded, and only real loads are counted.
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
    // Works from the stored registers, not from value, so the written byte must already be stored
    // when ChipWrite is called. Control 0x02 with mode 0x00 streams; control 0x42 stops it, as bit
    // 6 is set.
    if (!ov_.streamRegister && (address == kRegSystemControl || address == kRegSystemMode)) {
        // Runs while neither standby nor reset is asked and the blocks are out of reset.
        StreamSet((Peek(kRegSystemControl) & 0xC0) == 0 && (Peek(kRegSystemMode) & 0x03) == 0);
    }
    // Copies the whole set after any write that gets here, since each timing value spans several
    // registers or may change alone. Between the two writes of a length, the shared copy holds one
    // new and one old byte.
    Mirror();
    return true;
}

}  // namespace sim::camera
