#pragma once

// SYNTHETIC: a light-sensor calibration record made for the sensor's model, not measured on a
// part. It assumes the model's ideal gain steps (each twice the last) and its channel responses,
// so that its lux is the scene's; real records come from the module's maker.

#include <array>
#include <cstring>

#include "sensorhub/abi/light.h"
#include "sim/devices/sensorhub/light.h"

namespace vigil_tests {

constexpr uint16_t kLightReferenceMs = 100;
constexpr uint8_t kLightReferenceGain = 8;

inline LightCalibrationRecord SyntheticLightCalibration() {
    using sim::sensorhub::Wp318;
    LightCalibrationRecord r{};
    r.fudge = 16384;  // 1.0
    r.referenceTimeMs = kLightReferenceMs;
    r.range2ThresholdMs = 50;
    r.wakeHintMs = 40;
    r.referenceGain = kLightReferenceGain;
    r.range2Gain = 7;
    r.range1Gain = 6;
    r.channelCount = 5;
    // The counts of all channels at the reference gain and time, per lux.
    const double steps = kLightReferenceMs * 1000 / Wp318::kStepUs;
    double perLux = 0;
    for (double response : Wp318::kResponse)
        perLux += response * (1u << kLightReferenceGain) * steps * Wp318::kStepUs *
                  Wp318::kCountsPerLuxGainUs;
    for (uint32_t c = 0; c < kLightChannels; ++c) {
        r.luxCoefficients[c] = static_cast<float>(1 / perLux);
        r.kelvinCoefficients[c] = 5000;
        r.channels[c].offset = 0;
        for (uint16_t& ratio : r.channels[c].ratios)
            ratio = 32768;  // 2.0 in Q14.
    }
    return r;
}

inline std::vector<uint8_t> LightCalibrationBytes(const LightCalibrationRecord& r) {
    std::vector<uint8_t> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

}  // namespace vigil_tests
