// The module around the AD5844 for the stabiliser's tests: its calibrations as the image
// sensor's memory holds them.
#pragma once

#include <array>
#include <cmath>

#include "tests/lumen/lens/aps/aps_rig.h"

namespace ois_module {

// The module's calibrations of both loops, as the image sensor's memory gives them, at 25 degrees.
class CalibratedModule final : public CImageSensorWithoutHardware {
public:
    CalibratedModule(const sApsCalData& aps, const sOisCalData& ois)
        : CImageSensorWithoutHardware("Sensor0", nullptr, kConfigs, true), m_aps(aps), m_ois(ois) {}
    int ApsCalDataGet(sApsCalData* out) override {
        *out = m_aps;
        return 0;
    }
    int OisCalDataGet(sOisCalData* out) override {
        *out = m_ois;
        return 0;
    }
    float SensorTemperatureReadGet() override { return 25.0f; }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }

private:
    static constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs{};
    sApsCalData m_aps;
    sOisCalData m_ois;
};

// The stabiliser's calibration of the module with its drive scale matched to the rig's shift
// axis: codes per micrometre (0.8 um/mA at 0.146 mA a code), 1/256 um per unit.
inline sOisCalData MatchedOisCalibration() {
    sOisCalData cal = sim::camera::Ad5844ModuleOisCalibration();
    const double umPerCode =
        ois_rig::ShiftAxis().umPerMa * sim::camera::Ad5844Actuator::kOisMaPerCode;
    cal.micronsToB[0] = cal.micronsToB[1] = static_cast<int32_t>(std::lround(256 / umPerCode));
    return cal;
}

}  // namespace ois_module
