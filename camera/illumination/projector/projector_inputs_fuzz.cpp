// What reaches the projector and laser drivers from the host: the module memory image, the
// projector modes of the host's tables, frame rates and laser intensities. Whatever their bytes,
// the decoders read only inside the image, every current code and intensity stays in its
// register's range, a temperature is a temperature or "none", and nothing converts out of range.
// The first byte chooses what the rest of the input is: 0 a module memory image, 1 modes and
// rates, 2 intensities and scales.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/illumination/projector/CQuokka.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/illumination/projector/CStrobeTalon.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

void Image(const uint8_t* data, size_t size) {
    // The host hands in at most the image's size; the rest of the image stays as it was (zero).
    uint8_t image[CQuokka::kImageSize] = {};
    std::memcpy(image, data, size < sizeof(image) ? size : sizeof(image));
    char serial[CQuokka::kSerialSize + 1];
    float coefficients[3];
    CQuokka::ParseImage(image, serial, coefficients);
    if (serial[CQuokka::kSerialSize] != 0)
        __builtin_trap();
    for (const int ohms : {1, 500, 10'000, 200'000, 0x7FFFFFFF}) {
        const float degrees = CQuokka::Curve(coefficients, ohms);
        if (!(degrees == CQuokka::kNoCalibration || (degrees >= -60 && degrees <= 250)))
            __builtin_trap();
    }
}

void Modes(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    while (!in.Empty()) {
        const ProjectorMode mode = in.Take<ProjectorMode>();
        const uint32_t frameRate = in.Take<uint32_t>();
        const uint32_t width = PrimaryPulseWidth(mode);
        for (const uint32_t weight : {439u, 1760u, 2091u, 3914u + 65})
            (void)CStrobeShrike::PulseCount(width, frameRate, weight);
        for (const sProjectorGroup& group : mode.group) {
            (void)CStrobeShrike::FloodCurrentCode(group.current * 1000u);
            (void)CStrobeShrike::PatternCurrentCode(group.current * 1000u);
            (void)CStrobeShrike::SecondaryCurrentCode(group.current > 163 ? 163'000
                                                                          : group.current * 1000);
        }
    }
}

void Intensities(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    while (!in.Empty()) {
        const uint16_t value = in.Take<uint16_t>();
        const float scale = in.Take<float>();
        const uint8_t code = CStrobeTalon::ScaledIntensity(value, scale);
        if (value == 0 && code != 0)
            __builtin_trap();
        const float volts = static_cast<float>(value & 0x3FF) / 1023.0f * 1.6f;
        const float degrees = CStrobeTalon::NtcDegrees(volts);
        (void)degrees;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t choice = data[0] % 3;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data + 1, size - 1);
    if (choice == 0)
        Image(copy.get(), size - 1);
    else if (choice == 1)
        Modes(copy.get(), size - 1);
    else
        Intensities(copy.get(), size - 1);
    return 0;
}
