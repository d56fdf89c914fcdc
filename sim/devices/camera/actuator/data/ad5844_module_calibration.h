// SYNTHETIC: the stabiliser calibration of a camera module built around the AD5844 model, made to
// match the model's defaults (Ad5844SensorParams, the rig's axes), not taken from any module.
// A real module's memory replaces it without a change of code.
#pragma once

#include <numbers>

#include "camera/records/sOisCalData.h"

namespace sim::camera {

// Hall counts per micrometre of the model's sensors, and the drive code per micrometre that the
// calibration claims (1 code moves 1/256 um through micronsToB = 256).
inline constexpr double kModuleHallPerUm = 12.0;

inline sOisCalData Ad5844ModuleOisCalibration() {
    sOisCalData cal{};
    cal.hToMicrons[0] = cal.hToMicrons[1] = static_cast<int32_t>(256 * 256 / kModuleHallPerUm);
    cal.radiansFromXtoH[0] = 0;
    cal.radiansFromXtoH[1] = static_cast<float>(std::numbers::pi / 2);
    cal.radiansFromXtoB[0] = 0;
    cal.radiansFromXtoB[1] = static_cast<float>(std::numbers::pi / 2);
    cal.micronsToB[0] = cal.micronsToB[1] = 256;
    cal.hToBScaling[0] = cal.hToBScaling[1] = 1.0f;
    cal.signHx[0] = cal.signHx[1] = 1;
    cal.hardStopPX = cal.hardStopPY = 60000;  // 234 um
    cal.hardStopNX = cal.hardStopNY = -40000;
    cal.tvx_Hall_Spin_Mode = 2 << 2;
    cal.calFudgeFactor = 1;
    cal.controllerVersion = 26;  // no law chosen by the module
    cal.controllerVersionIL = 26;
    return cal;
}

}  // namespace sim::camera
