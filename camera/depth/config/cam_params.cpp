/*
 * Manages the radius tables of camera records and evaluates the cubic kernel for filter taps.
 * AllocCamParams and FreeCamParams handle the table memory, while CopyCamParams duplicates only
 * the pointers, so just one of the records sharing a table may free it.
 */
#include "camera/depth/config/cam_params.h"

#include <cmath>
#include <cstring>

void AllocCamParams(CamParams& cam) {
    cam.sampleCount = kCamParamsSamples;
    cam.undistortedRadii = new double[kCamParamsSamples];
    cam.distortedRadii = new double[kCamParamsSamples];
}

void FreeCamParams(CamParams& cam) {
    delete[] cam.undistortedRadii;
    delete[] cam.distortedRadii;
    cam.undistortedRadii = nullptr;
    cam.distortedRadii = nullptr;
}

int CopyCamParams(CamParams& destination, const CamParams& source) {
    std::memcpy(&destination, &source, sizeof(CamParams));
    return 0;
}

CamParamsSet& InitCamParamsSet(CamParamsSet& set) {
    for (CamParams& cam : set.cams) {
        for (double& v : cam.position)
            v = 0;
        for (double& v : cam.rotationAngles)
            v = 0;
        for (double& v : cam.rotation)
            v = 0;
        // Pointers are overwritten here, not freed, so a set that already holds tables needs
        // FreeCamParams first.
        cam.undistortedRadii = nullptr;
        cam.distortedRadii = nullptr;
        cam.sampleCount = 0;
    }
    AllocCamParams(set.cams[0]);
    return set;
}

double JustCubic(double t) {
    const double x = std::fabs(t);
    // Both pieces reach zero at |t| = 1, so the kernel has no step there: 0.5 gives 0.5625 and 1.5
    // gives -0.0625.
    const double inner = x <= 1 ? 1.5 * std::pow(x, 3) - 2.5 * std::pow(x, 2) + 1 : 0.0;
    const double outer =
        (x > 1 && x <= 2) ? -0.5 * std::pow(x, 3) + 2.5 * std::pow(x, 2) - 4 * x + 2 : 0.0;
    return inner + outer;
}

void cubicCoeff(const double* positions, double scale, uint32_t count, double* taps) {
    for (uint32_t i = 0; i < count; i++) {
        const double position = positions[i];
        taps[i] = scale < 1 ? JustCubic(std::fabs(position * scale)) * scale
                            : JustCubic(std::fabs(position));
    }
}
