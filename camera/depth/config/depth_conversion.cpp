/*
 * Fits the line from disparity to inverse depth, writes it as fixed-point words, and sets fixed
 * fields for the split and interpolation units. ProduceS2dConfig takes intercept and slope from
 * Coefficients, writes both and returns them unrounded. The three producers touch separate
 * offsets, so they can run in any order.
 */
#include "camera/depth/config/depth_conversion.h"

#include <cmath>

namespace {

DepthConversion Coefficients(const DepthConversionInputs& in) {
    if (in.preset == 29 || in.preset == 30) {
        const double c = in.camera0Focal * in.stereoBaseline;
        // Rounds 1/depthNear up to whole disparity steps: a step of 0.0003 and a depthNear of 500
        // give ceil(6.67) = 7 and an intercept of 0.0021.
        const double n = std::ceil(c / (in.camera0Pitch * in.depthNear));
        const double a = in.camera0Pitch / c;
        return {a * n, a};
    }
    const double z0 = in.refPlaneDistance;
    if (in.allStereo) {
        const double s = in.model3Pitch / 0.8;
        const double d = in.model3Focal * in.camera2X;
        // A negative camera2X makes the step a negative too, so the intercept ends at least ten
        // steps below 0.00001.
        const double n = in.camera2X > 0 ? std::ceil(d / s * (1 / in.depthNear - 1 / z0))
                                         : std::ceil(d / s * (-1 / z0 + 0.00001)) + 10;
        const double a = s / d;
        return {a * n + 1 / z0, a};
    }
    // Inverse depth is 1/z0 where the disparity equals -disparityOffset.
    return {1 / z0 - in.depthSlope * in.disparityOffset, -in.depthSlope};
}

}  // namespace

DepthConversion ProduceS2dConfig(DepthRegisterWords& regs, const DepthConversionInputs& in) {
    const DepthConversion k = Coefficients(in);
    regs.SetField(0x1B038, 0, 2, k.slope < 0 ? 3 : 1);
    // The slope at 2^38 keeps its low 32 bits, whereas the intercept at 2^29 saturates; 0.001
    // becomes 274877907 and 536871 respectively.
    regs.Write(0x1B03C, static_cast<uint32_t>(
                            static_cast<uint64_t>(RoundHalfAway64(k.slope * 274877906944.0))));
    regs.Write(0x1B040, static_cast<uint32_t>(RoundHalfAway(k.intercept * 536870912.0)));
    return k;
}

int ProducePsbConfig(DepthRegisterWords& regs, bool psbEnable) {
    if (!psbEnable)
        return 0;
    constexpr uint32_t kPsb8 = 0x08000;
    regs.SetBits(kPsb8, 1);
    regs.SetField(kPsb8, 8, 3, 4);
    regs.SetField(kPsb8 + 0x10, 0, 16, 0);
    regs.SetField(kPsb8 + 0x20, 0, 16, 0);
    regs.Write(kPsb8 + 0x30, 0x3FC00000);
    return 0;
}

int ProduceSipConfig(DepthRegisterWords& regs) {
    struct Unit {
        uint32_t base;
        bool bit8;
        uint32_t mode;
    };
    constexpr Unit kUnits[2] = {{0x0B000, false, 6}, {0x0B800, true, 7}};
    for (const Unit& u : kUnits) {
        regs.SetBits(u.base, 1);
        regs.SetField(u.base, 8, 1, u.bit8);
        regs.SetField(u.base, 16, 4, u.mode);
        regs.SetField(u.base + 4, 0, 6, 32);
        regs.SetField(u.base + 4, 8, 8, static_cast<uint32_t>(RoundHalfAway(49.6)));
        regs.SetField(u.base + 4, 16, 10, static_cast<uint32_t>(RoundHalfAway(396.8)));
    }
    return 0;
}
