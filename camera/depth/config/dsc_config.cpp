/*
 * Builds both views' radial correction tables and writes them with their index scales, centres and
 * limits. WriteTable fills one table and hands back the scale the builder reports, so both tables
 * are made before the scale words are written. The prediction and dxc offsets move the centre of
 * view 1 alone.
 */
#include "camera/depth/config/dsc_config.h"

#include <initializer_list>

#include "camera/depth/config/camera_geometry.h"

namespace {

constexpr uint32_t kDsc = 0x10000;
constexpr uint32_t kEntries = 316;

// FixedPoint saturates at 32 bits, but the field then cuts the value, so it must fit the width.
// Negatives become two's complement: -1.5 with 9 fraction bits in 20 bits is 0xFFD00.
void Fixed(DepthRegisterWords& regs, uint32_t offset, unsigned width, double value,
           int fractionBits) {
    regs.SetField(offset, 0, width, static_cast<uint32_t>(FixedPoint(value, fractionBits)));
}

// The table in 2^19 units from `base`; returns the index scale.
double WriteTable(DepthRegisterWords& regs, const CamParams& cam, uint32_t base) {
    double scale = 0;
    // The offset of -1 stores the ratio's departure from 1, so an undistorted radius gives 0. The
    // limit of 0.7 keeps entries within +-367002, inside a signed 20-bit field.
    const MatrixNxPtsD table = RegsUpdate_buildLUTForDUC1100(
        cam.sampleCount, cam.undistortedRadii, cam.distortedRadii, kEntries, 12, cam.pixelPitch, 0,
        -1.0, 0.7, 0, 0, 10, true, &scale, 4, 2, kDscIndexRange);
    for (uint32_t i = 0; i < kEntries; i++)
        Fixed(regs, base + 4 * i, 20, table(0, i), 19);
    return scale;
}

}  // namespace

int ProduceDscConfig(DepthRegisterWords& regs, const DscInputs& in) {
    const CamParams& c0 = *in.cameras[0];
    const CamParams& c1 = *in.cameras[1];
    const double q1 = WriteTable(regs, c1, kDsc + 0x800);
    const double q0 = WriteTable(regs, c0, kDsc + 0x200);

    regs.SetBits(kDsc, 1);
    Fixed(regs, kDsc + 0x04, 20, c0.principalX / c0.pixelPitch - 8, 9);
    Fixed(regs, kDsc + 0x08, 20, c0.principalY / c0.pixelPitch - 8, 9);
    // Both offsets enter with the opposite signs to ox and oy in Geometry of dxc_config.cpp.
    Fixed(regs, kDsc + 0x1C, 20,
          c1.principalX / c1.pixelPitch - 8 - in.predOffset.x + in.dxcOffsetX, 9);
    Fixed(regs, kDsc + 0x20, 20,
          c1.principalY / c1.pixelPitch - 8 - in.predOffset.y + in.dxcOffsetY, 9);
    for (uint32_t offset : {0x0Cu, 0x10u, 0x24u, 0x28u})
        regs.SetField(kDsc + offset, 0, 21, static_cast<uint32_t>(-1024000));
    for (uint32_t offset : {0x14u, 0x18u, 0x2Cu, 0x30u})
        regs.SetField(kDsc + offset, 0, 21, 1024000);
    // Truncating first keeps Nearest from rounding up: 5.7 gives 5.
    regs.SetField(kDsc + 0x34, 0, 20, static_cast<uint32_t>(Nearest(std::trunc(q0))));
    regs.SetField(kDsc + 0x38, 0, 20, static_cast<uint32_t>(Nearest(std::trunc(q0))));
    regs.SetField(kDsc + 0x3C, 0, 20, static_cast<uint32_t>(Nearest(std::trunc(q1))));
    regs.SetField(kDsc + 0x40, 0, 20, static_cast<uint32_t>(Nearest(std::trunc(q1))));
    for (uint32_t offset : {0x44u, 0x48u, 0x4Cu, 0x50u})
        regs.SetField(kDsc + offset, 0, 24, 0);
    // The table builder gets the same range; 1040383 * 64 = 66584512 still fits 26 bits.
    regs.SetField(kDsc + 0x54, 0, 26, (kDscIndexRange - 1) * 64);
    regs.SetField(kDsc + 0x58, 0, 26, (kDscIndexRange - 1) * 64);
    regs.ClearBits(kDsc + 0x5C, 1);
    // Tables start 0x300 bytes apart but fill 0x230, so the words between them keep their values.
    for (uint32_t table = 0; table < 12; table++)
        for (uint32_t i = 0; i < 140; i++)
            regs.SetField(0x10D00 + 0x300 * table + 4 * i, 0, 20, 0);
    return 0;
}
