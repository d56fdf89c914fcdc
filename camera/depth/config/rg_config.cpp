/*
 * Programs the RG stage of the depth engine from a filled RgInputs record, writing fields through
 * DepthRegisterWords. ProduceRgConfig runs five steps: sizes and window, cost fields, the
 * matching-cost row, aggregation mask with weight curve, and stereo switches. The steps share some
 * words but not bits: word 0x90A0 takes byte 1 from CostFields, bit 16 from MatchingCost and bit
 * 20 from StereoSettings. MatchingCost and StereoSettings also read registers back, so values
 * programmed earlier survive in the bits they keep.
 */
#include "camera/depth/config/rg_config.h"

#include <cmath>
#include <initializer_list>

namespace {

// Row 0 samples a straight line at x = (2k + 1) / 32; row 1 bends the same x to x / (2 - x), so x
// = 0.53125 gives 0.3617. Entries must stay below 2 to fit the 14-bit fields Aggregation writes.
constexpr double kWeights[2][16] = {
    {0.0312, 0.0938, 0.1562, 0.2188, 0.2812, 0.3438, 0.4062, 0.4688, 0.5312, 0.5938, 0.6562, 0.7188,
     0.7812, 0.8438, 0.9062, 0.9688},
    {0.0159, 0.0492, 0.0847, 0.1228, 0.1636, 0.2075, 0.2549, 0.3061, 0.3617, 0.4222, 0.4884, 0.5610,
     0.6410, 0.7297, 0.8286, 0.9394},
};

// One byte at any offset; the other bytes of its word are kept.
void SetByte(DepthRegisterWords& regs, uint32_t offset, uint8_t value) {
    // Offset 0x90A1, for example, selects word 0x90A0 and bits 8 to 15.
    regs.SetField(offset & ~3u, (offset & 3u) * 8, 8, value);
}

void Sizes(DepthRegisterWords& regs, const RgInputs& in) {
    const uint32_t b = in.width0;
    const uint32_t c = in.height0;
    regs.SetField(0x9040, 0, 7, 1);
    // A 512 x 384 image gives 384 / 16 - 2 = 22 here and 512 / 16 - 2 = 30 for the width below.
    regs.SetField(0x9040, 8, 7, (c / 16 - 2) & 0x7F);
    regs.SetField(0x9040, 16, 7, 1);
    regs.SetField(0x9040, 24, 7, (b / 16 - 2) & 0x7F);
    regs.SetField(0x90B0, 0, 10, 0);
    regs.SetField(0x90B0, 16, 10, (b / 2 - 8) & 0x3FF);
    regs.SetField(0x90B4, 0, 10, 0);
    regs.SetField(0x90B4, 16, 10, (c / 2 - 8) & 0x3FF);
    regs.SetField(0x90B8, 0, 10, b / 2 - 1);
    regs.SetField(0x90B8, 16, 10, c / 2 - 1);
    if (in.rgFullWidth) {
        regs.SetField(0x90C0, 16, 11, in.width1 - 1);
        regs.SetField(0x90C0, 0, 11, 0);
    } else {
        // Margins are in unscaled sensor units, so they are scaled here. Rounding goes outwards:
        // with a scale of 0.5, a right edge of 631 becomes 316 and a left margin of 5 becomes 2.
        const double right = static_cast<double>(in.sensorWidth1) - in.marginRight - 1;
        regs.SetField(0x90C0, 16, 11,
                      static_cast<uint32_t>(Nearest(std::ceil(in.sensorScale * right))));
        regs.SetField(0x90C0, 0, 11,
                      static_cast<uint32_t>(Nearest(std::floor(in.sensorScale * in.marginLeft))));
    }
    regs.SetField(0x90C4, 16, 11, in.height1 - 1);
    regs.SetField(0x90C4, 0, 11, 0);
    regs.SetBits(0x9044, 1u << 7);
    regs.SetField(0x9264, 16, 11, b / 2 - 1);
    regs.SetField(0x9264, 0, 11, 0);
    regs.SetField(0x9268, 16, 11, c / 2 - 1);
    regs.SetField(0x9268, 0, 11, 0);
}

void CostFields(DepthRegisterWords& regs, const RgInputs& in) {
    SetByte(regs, 0x90A1, in.scaledParamA);
    SetByte(regs, 0x90A4, in.costBytes[0]);
    regs.SetField(0x90A8, 0, 8, in.scaledParamB);
    regs.SetField(0x90A8, 16, 8, in.costBytes[1]);
    regs.SetField(0x90A8, 24, 8, in.costBytes[2]);
    for (unsigned j = 0; j < 8; j++)
        regs.SetField(0x90E4, 4 * j, 4, static_cast<uint32_t>(in.nibbles[j]) & 0xF);
    // The conversion keeps the two's complement bits, so a record value of -1 masked to five bits
    // is written as 0x1F.
    const auto f = [&](unsigned i) { return static_cast<uint32_t>(in.costControl[i]); };
    regs.SetField(0x90F8, 0, 3, f(0) & 7);
    regs.SetField(0x90F8, 4, 2, f(1) & 3);
    regs.SetField(0x90F8, 8, 1, f(2) & 1);
    regs.SetField(0x90FC, 0, 9, f(3) & 0x1FF);
    regs.SetField(0x90FC, 9, 1, f(4) & 1);
    regs.SetField(0x90FC, 16, 5, f(5) & 0x1F);
    regs.SetField(0x90FC, 24, 5, f(6) & 0x1F);
}

void MatchingCost(DepthRegisterWords& regs, const RgInputs& in) {
    struct Row {
        uint32_t w58, w5C, w60, w64;
        uint8_t b68;
    };
    // The first matching condition wins: all-stereo hides swapViews, and swapViews hides the
    // preset test.
    Row row;
    if (in.allStereo)
        row = {0x002E000B, 0x01500068, 0x29000540, 0xE000B800, 69};
    else if (in.swapViews)
        row = {0x015802AB, 0x01940164, 596, 0, 89};
    else if (PresetIn(in.preset, {1, 4, 6, 8}))
        row = {0x01580003, 0x01940164, 596, 0, 89};
    else
        row = {0x015A0003, 0x01960166, 598, 0, 89};
    regs.Write(0x9058, row.w58);
    regs.Write(0x905C, row.w5C);
    regs.Write(0x9060, row.w60);
    regs.Write(0x9064, row.w64);
    SetByte(regs, 0x9068, row.b68);
    if (in.allStereo) {
        // The upper half is replaced and bit 0 ends up set either way. From an old low byte of
        // 0x34, presets 22 and 29 give 0x0A0F0035 and the others 0x0A0F7835.
        const uint32_t old = regs.Read(0x90AC) | 1;
        const uint32_t low = PresetIn(in.preset, {22, 29}) ? (old & 0xFF) : ((old & 0xFE) | 0x7801);
        regs.Write(0x90AC, 0x0A0F0000u | low);
        regs.SetBits(0x90A0, 1u << 16);
    }
}

void Aggregation(DepthRegisterWords& regs, const RgInputs& in) {
    // The clamp keeps 16 - s from wrapping. A size of 10 leaves a border of n = 3, so rows 3 to 12
    // hold 0x1FF8; a size of 0 leaves the mask empty.
    const unsigned s = in.scale16 > 16 ? 16 : in.scale16;
    const unsigned n = (16 - s) / 2;
    uint16_t rows[16] = {};
    for (unsigned r = n; r < 16 - n; r++)
        rows[r] = static_cast<uint16_t>(((1u << s) - 1) << n);
    // Two mask rows share a word, the even row in the low half.
    for (unsigned i = 0; i < 8; i++)
        regs.Write(0x9280 + 4 * i, rows[2 * i] | static_cast<uint32_t>(rows[2 * i + 1]) << 16);
    regs.SetField(0x9194, 0, 16, 0xFFFF);
    constexpr uint32_t kPresetLimits[8] = {160, 200, 200, 160, 200, 160, 200, 160};
    regs.SetField(0x9198, 0, 9,
                  in.preset >= 1 && in.preset <= 8 ? kPresetLimits[in.preset - 1] : 200);
    for (unsigned i = 0; i < 16; i++)
        regs.Write(0x91C0 + 4 * i, static_cast<uint32_t>(in.aggregationInit));
    const double* weights = kWeights[in.viewShiftSet ? 1 : 0];
    for (unsigned k = 0; k < 16; k++) {
        // Weights are stored with 13 fraction bits: 0.5312 becomes 4352. The four tables receive
        // the same curve.
        const auto w = static_cast<uint32_t>(RoundHalfAway(weights[k] * 8192));
        for (uint32_t rowBase : {0x9300u, 0x9340u, 0x9380u, 0x93C0u})
            regs.SetField(rowBase + 4 * k, 0, 14, w);
    }
}

// The order matters for bit 20 of 0x90A0: swapViews writes it, all-stereo then forces it on, and
// presets 22, 25, 29 and 30 clear it last.
void StereoSettings(DepthRegisterWords& regs, const RgInputs& in) {
    if (in.allStereo) {
        regs.SetField(0x9008, 0, 16, 0x0D6B);
        regs.ClearBits(0x9130, 1u << 8);
    }
    regs.SetField(0x90EC, 16, 16, 1);
    regs.SetField(0x90A0, 20, 1, in.swapViews);
    if (in.allStereo) {
        regs.SetBits(0x1B028, 1u << 2);
        regs.SetBits(0x1B02C, 1u << 2);
        regs.SetField(0x1B030, 4, 2, 1);
        regs.SetBits(0x90A0, 1u << 20);
        regs.SetBits(0x90A4, 1u << 28);
    }
    if (PresetIn(in.preset, {22, 25, 29, 30})) {
        regs.ClearBits(0x1B030, 1u << 4);
        // Bit 3 of this word belongs to whoever set it before, so it is carried across the 20-bit
        // write.
        const uint32_t keep = regs.Read(0x1B048) & (1u << 3);
        regs.SetField(0x1B048, 0, 20, (0x1FFF3 & ~(1u << 3)) | keep);
        regs.ClearBits(0x90A0, 1u << 20);
        regs.SetField(0x9044, 0, 3, 3);
        if (PresetIn(in.preset, {29, 30})) {
            const uint32_t keep2 = regs.Read(0x1B048) & (1u << 3);
            regs.SetField(0x1B048, 0, 20, (0x1FFF0 & ~(1u << 3)) | keep2);
            regs.SetBits(0x1B028, 1u << 2);
            regs.SetBits(0x1B02C, 1u << 2);
            // Sets bits 4 and 5 together, undoing the clearing of bit 4 a few lines above.
            regs.SetField(0x1B030, 0, 6, 0x30);
        }
    }
}

}  // namespace

int ProduceRgConfig(DepthRegisterWords& regs, const RgInputs& in) {
    Sizes(regs, in);
    CostFields(regs, in);
    MatchingCost(regs, in);
    Aggregation(regs, in);
    StereoSettings(regs, in);
    return 0;
}
