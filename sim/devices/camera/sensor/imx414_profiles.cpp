// The two front sensors with a boot ROM. Their identities, unique ids and keys are made up: a
// provisioned chip of each kind, with the host key it accepts and the key it offers once booted.

#include <array>

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

namespace {

template <size_t n>
constexpr std::array<uint8_t, n> Pattern(uint8_t seed, uint8_t step) {
    std::array<uint8_t, n> bytes{};
    for (size_t i = 0; i < n; i++) {
        bytes[i] = static_cast<uint8_t>(seed + i * step);
    }
    return bytes;
}

constexpr ImageSensorProfile::MemoryWindow kFrontWindow{0xE000, 0xE001, 0xE002, 0xE004, true};

ImageSensorProfile Front(const char* name, uint16_t chipId, uint64_t pixelClock,
                         uint16_t lineLength, uint32_t frameLength, const SecureBootChip& chip) {
    ImageSensorProfile p{name, 0x10, chipId, 0x00,       0x00,       pixelClock,
                         0,    1,    5120,   lineLength, frameLength};
    p.idAddress = 0xFFC7;
    p.memoryWindow = kFrontWindow;
    p.secureBoot = &chip;
    return p;
}

}  // namespace

// The IMX414's second sample (id block byte 7 = 1), fuse type 8, module kind 1 (revision 0x22).
const SecureBootChip kImx414Chip{
    Pattern<16>(0xA1, 3), Pattern<64>(0x40, 5), Pattern<128>(0x11, 7), 8, 0x22, 0x01};
// The IMX514, variant KZ (revisions 0x00, 0x00).
const SecureBootChip kImx514Chip{
    Pattern<16>(0xB2, 5), Pattern<64>(0x52, 3), Pattern<128>(0x23, 11), 4, 0x00, 0x00};

const ImageSensorProfile kImx414Profile =
    Front("IMX414", 0x0414, 820'800'000, 3392, 2324, kImx414Chip);
const ImageSensorProfile kImx514Profile =
    Front("IMX514", 0x0514, 1'020'000'000, 4032, 3024, kImx514Chip);

}  // namespace sim::camera
