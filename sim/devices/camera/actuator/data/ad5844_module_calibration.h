// SYNTHETIC: the stabiliser calibration of a camera module built around the AD5844 model, made to
// match the model's defaults (Ad5844SensorParams, the rig's axes), not taken from any module.
// A real module's memory replaces it without a change of code.
#pragma once

#include <cstdint>
#include <numbers>
#include <vector>

#include "camera/records/sApsCalData.h"
#include "camera/records/sOisCalData.h"
#include "sim/devices/camera/actuator/ad5844_actuator.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "sim/world/camera/lens_plant.h"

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
    cal.emCoupling[0] = cal.emCoupling[1] = static_cast<int32_t>(0.05 * 65536);  // hallPerCode
    cal.signHx[0] = cal.signHx[1] = 1;
    cal.hardStopPX = cal.hardStopPY = 60000;  // 234 um
    cal.hardStopNX = cal.hardStopNY = -40000;
    cal.tvx_Hall_Spin_Mode = 2 << 2;
    cal.calFudgeFactor = 1;
    cal.controllerVersion = 26;  // no law chosen by the module
    cal.controllerVersionIL = 26;
    return cal;
}

// The focus calibration of the same module. Half the difference of the two elements reads
// -1000 + 8 counts per um of height, drifts 1 count per degree from 25 degrees and moves by
// 0.4 and -0.2 counts per um of the stabiliser's shift in X and Y (Ad5844SensorParams).
inline sApsCalData Ad5844ModuleApsCalibration() {
    sApsCalData cal{};
    cal.cameraModule = 0x17;  // a wide module
    cal.apsCalFlags = 0x01;   // the elements move in opposite senses
    cal.APS_Delta_C0 = 125.0f;
    cal.APS_Delta_C1 = 0.125f;
    cal.APS_Lin_C0 = 125.0f;
    cal.APS_Lin_C1 = 0.125f;
    cal.ApsInitialTemp_Delta = 25.0f;
    cal.beta_Delta = 1.0f;
    cal.aps_bottomEndStop_zPos = 0.0f;
    cal.aps_topEndStop_zPos = 300.0f;
    cal.vcmSensitivity = 1.0f;  // um/mA, the rig's focus axis
    cal.vcmSensitivityHP = 1.0f;
    cal.vcmSensitivity_mAum = 1.0f;
    // The coil: 1 mA per um away from the 85 um rest, both ways round.
    cal.aps_vcm_c0_mAum = -85.0f;
    cal.aps_vcm_c1_mAum = 1.0f;
    cal.aps_vcm_c0_ummA = 85.0f;
    cal.aps_vcm_c1_ummA = 1.0f;
    cal.vcmSag = 0.0f;
    cal.afResFreq = 70.0f;
    cal.EFL = 4 * 65536;
    // The stabiliser's coefficients at the neutral height (85 um: -320 counts) and at 200 um
    // (600 counts).
    cal.ois_inter[kApsGroupWide] = {
        .c = {-320.0f, 0.4f, 0.0f, -0.2f, 0.0f, 0.0f},
        .b1 = 0.0f,
        .b2 = 0.0f,
        .c_M = {600.0f, 0.4f, 0.0f, -0.2f, 0.0f, 0.0f},
        .reserved = {},
    };
    // The bottom stop at 0 um. The set-up evaluates a calibration point as one element reading
    // twice the value, so each point stays within half an element's 12-bit range.
    cal.endstop_MI_Delta = -1000;
    cal.endstop_APS_Delta_temp = 25.0f;
    for (int k = 0; k < 5; ++k) {
        cal.chartDistance[k] = 100.0f * (k + 1);  // mm
        cal.zEstimate[k] = 100.0f;
    }
    return cal;
}

}  // namespace sim::camera

namespace sim::camera {

// The same focus calibration as the module memory's position-sensor record stores it (the
// fields that record carries), for a model's memory image.
inline calibration::ApsCommonCal Ad5844ModuleApsRecord() {
    const sApsCalData a = Ad5844ModuleApsCalibration();
    calibration::ApsCommonCal r{};
    r.flags = a.apsCalFlags;
    r.resonanceFreq = a.afResFreq;
    r.resonanceQ = 1.0f;
    r.deltaC[0] = a.APS_Delta_C0;
    r.deltaC[1] = a.APS_Delta_C1;
    r.linC[0] = a.APS_Lin_C0;
    r.linC[1] = a.APS_Lin_C1;
    r.beta = a.beta_Delta;
    r.initialTemp = a.ApsInitialTemp_Delta;
    r.endStopMI = a.endstop_MI_Delta;
    r.endStopTemp = a.endstop_APS_Delta_temp;
    r.bottomEndStopZ = a.aps_bottomEndStop_zPos;
    r.topEndStopZ = a.aps_topEndStop_zPos;
    r.vcmMAum[0] = a.aps_vcm_c0_mAum;
    r.vcmMAum[1] = a.aps_vcm_c1_mAum;
    r.vcmUmmA[0] = a.aps_vcm_c0_ummA;
    r.vcmUmmA[1] = a.aps_vcm_c1_ummA;
    r.sensitivityMAum = a.vcmSensitivity_mAum;
    r.sensitivityUmmA = a.vcmSensitivity;
    const sApsOisInteraction& ois = a.ois_inter[kApsGroupWide];
    for (size_t i = 0; i < 6; i++) {
        r.oisInter[i] = ois.c[i];
        r.oisInterMacro[i] = ois.c_M[i];
    }
    r.oisDrive[0] = ois.b1;
    r.oisDrive[1] = ois.b2;
    return r;
}

// The stabiliser's calibration record of a module whose shift axes are `shift`, as its maker
// would measure them on that plant: the Hall sensors read kModuleHallPerUm codes a micrometre
// along their own axes (X at 0 degrees, Y at 90), the drive moves the lens by the axis's
// micrometres per milliampere at the chip's milliamperes per code, along the same axes with no
// cross-coupling; the neutral where the lens rests undriven (Hall 0); the resonance and quality
// of the axis; the travel stops at the axis's end stops.
// The module's build (project 0x2C) scales stabiliser positions and drives by
// kModuleStabiliserScale, the image's shift per micrometre of lens shift. The simulated optics
// move the image with the lens one to one, so the stored gains carry that factor: positions and
// drives then come out in micrometres of the lens, the units of the stabiliser's targets.
inline constexpr double kModuleStabiliserScale = 1.4;

inline calibration::TorvexCal Ad5844ModuleTorvexRecord(const world::camera::LensAxisParams& shift) {
    const double umPerCode = shift.umPerMa * Ad5844Actuator::kOisMaPerCode;
    calibration::TorvexCal r{};
    r.hallOffsetTrim[0] = 3;
    r.hallOffsetTrim[1] = 5;
    r.fudge = 1.0f;
    r.driveGain[0] = r.driveGain[1] = static_cast<float>(kModuleStabiliserScale / umPerCode);
    r.driveAngle[1] = 90.0f;
    r.hallGain[0] = r.hallGain[1] = static_cast<float>(kModuleHallPerUm * kModuleStabiliserScale);
    r.hallAngle[1] = 90.0f;
    r.alignedGain[0] = r.alignedGain[1] = 1.0f;
    r.resonanceFreq[0] = r.resonanceFreq[1] = static_cast<float>(shift.resonanceHz);
    r.resonanceQ[0] = r.resonanceQ[1] = static_cast<float>(shift.q);
    const auto hall = [](double um) { return static_cast<int16_t>(um * kModuleHallPerUm); };
    const int16_t stops[4][2] = {{hall(shift.topUm), 0},
                                 {hall(shift.bottomUm), 0},
                                 {0, hall(shift.topUm)},
                                 {0, hall(shift.bottomUm)}};
    for (int k = 0; k < 4; k++)
        for (int axis = 0; axis < 2; axis++)
            r.travelHall[k][axis] = stops[k][axis];
    return r;
}

// The module memory of board 172's wide module, a first-generation memory: its build (project
// 0x2C, version 0x1B: the position loop takes the V7x C40 law; actuator 1: the stabiliser the
// single-mode law that the firmware closes, the chip having no loop of its own), the position
// sensor's calibration and the stabiliser's above for its shift axes.
inline std::vector<uint8_t> Ad5844ModuleMemory(const world::camera::LensAxisParams& shift) {
    namespace cal = calibration;
    cal::RecordImage module(1);
    cal::BuildInfo build{.project = 0x2C, .version = 0x1B};
    build.component[3] = 1;  // the actuator
    module.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration1(build));
    cal::ApsCommonCal aps = Ad5844ModuleApsRecord();
    aps.generation = 1;
    module.Add(cal::Record::kAFCal, cal::ApsCommonCalRecord(aps));
    module.Add(cal::Record::kTvxCal, cal::TorvexCalRecord(Ad5844ModuleTorvexRecord(shift)));
    return module.Bytes();
}

}  // namespace sim::camera
