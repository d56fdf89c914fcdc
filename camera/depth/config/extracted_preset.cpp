/*
 * Fills the register words of both views' 5 x 5 feature filters and of the view pre-scalers' tap
 * tables from constants, the preset number and a cubic kernel. ProduceExtractedPreset takes one of
 * two paths: a preset that is not all-stereo gets five fixed kernels per view and two mode bits,
 * while an all-stereo one gets the stereo and box kernels plus each view's control words. Both
 * paths pack their taps through WriteExtractionKernel. In the stereo path later writes override
 * bits set earlier, so their order matters. The polyphase functions do not depend on the preset.
 */
#include "camera/depth/config/extracted_preset.h"

#include "camera/depth/config/cam_params.h"

namespace {

// The third kernel is the transpose of the first, and the fifth is the fourth mirrored left to
// right, so a change to one calls for the same change to its partner. Taps must stay within -256
// to 255 to fit the signed 9-bit fields.
constexpr ExtractionKernel kMonoKernels[5] = {
    {96,  -8, -62, -8,  96,   96,  -56, -132, -56, 96,  96, -72, -160,
     -72, 96, 96,  -56, -132, -56, 96,  96,   -8,  -62, -8, 96},
    {96, 68, 0,   -68, -96, 68, 48, 0,   -48, -68, 0,  0, 0,
     0,  0,  -68, -48, 0,   48, 68, -96, -68, 0,   68, 96},
    {96,   96,  96, 96,  96,  -8,  -56, -72, -56, -8, -62, -132, -160,
     -132, -62, -8, -56, -72, -56, -8,  96,  96,  96, 96,  96},
    {192,  192,  160, 68, 0,    192,  192,  112, 0,   -68,  160,  112, 0,
     -112, -160, 68,  0,  -112, -192, -192, 0,   -68, -160, -192, -192},
    {0,   68,  160,  192,  192,  -68, 0,  112,  192,  192,  -160, -112, 0,
     112, 160, -192, -192, -112, 0,   68, -192, -192, -160, -68,  0},
};

// Zero-sum second-derivative kernel and its separately rounded 16-fold version; a flat box.
constexpr ExtractionKernel kStereo = {9,   4, 2, 4,  9,   4,  -5, -10, -5, 4, 2, -10, -16,
                                      -10, 2, 4, -5, -10, -5, 4,  9,   4,  2, 4, 9};
constexpr ExtractionKernel kStereo16 = {146, 67, 26,   67,   146,  67, -85, -159, -85,
                                        67,  26, -159, -248, -159, 26, 67,  -85,  -159,
                                        -85, 67, 146,  67,   26,   67, 146};
constexpr ExtractionKernel kBox = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

constexpr uint32_t kKernelTable = 0x1A0;
// Nine words, which is what 25 taps take at three a word.
constexpr uint32_t kKernelStride = 0x24;

// Mask of bits low to high, both included: Bits(4, 6) is 0x7F & ~0xF = 0x70. The case for 31
// avoids a shift by 32, which is undefined for a 32-bit value.
constexpr uint32_t Bits(unsigned low, unsigned high) {
    return ((high >= 31 ? 0xFFFFFFFFu : (1u << (high + 1)) - 1)) & ~((1u << low) - 1);
}
constexpr uint32_t Bit(unsigned n) {
    return 1u << n;
}

// The control words both views share; `base` is the view's block.
void WriteStereoControl(DepthRegisterWords& regs, uint32_t base, uint32_t preset,
                        uint32_t matchWord) {
    const bool narrow = PresetIn(preset, {21, 29});
    if (narrow)
        regs.SetBits(base + 0x30, Bit(0) | Bits(4, 6));
    else
        regs.ClearBits(base + 0x30, Bit(0) | Bits(4, 6));
    const uint32_t windows[3][2] = {{0x7980, 0x7BAA}, {0x7FBB, 0x7FFF}, {0x0044, 0x0455}};
    const uint32_t windowsWide[3][2] = {{0x7376, 0x77A4}, {0x7BD2, 0x7FFF}, {0x042D, 0x085B}};
    for (unsigned i = 0; i < 3; i++) {
        const uint32_t* w = narrow ? windows[i] : windowsWide[i];
        regs.SetField(base + 0x38 + 4 * i, 0, 15, w[0]);
        regs.SetField(base + 0x38 + 4 * i, 16, 15, w[1]);
    }
    regs.SetField(base + 0x44, 0, 15, narrow ? 0x67F : 0xC89);
    // Bits 8 to 15 keep what the word already held. The match words passed in are zero there, so
    // the OR cannot disturb them.
    regs.Write(base + 0x34, matchWord | (regs.Read(base + 0x34) & Bits(8, 15)));
    regs.Write(base + 0x48, 0x32E41B00);
    regs.ClearBits(base + 0x4C, Bits(0, 1));
}

}  // namespace

void WriteExtractionKernel(DepthRegisterWords& regs, unsigned view, unsigned k,
                           const ExtractionKernel& taps) {
    const uint32_t base = ViewDrBase(view) + kKernelTable + kKernelStride * k;
    for (unsigned j = 0; j < 9; j++) {
        // The second condition ends the ninth word after its first tap: j = 8 gives tap 24 at t =
        // 0, and 25 would be past the array.
        for (unsigned t = 0; t < 3 && 3 * j + t < 25; t++)
            regs.SetField(base + 4 * j, 10 * t, 9, static_cast<uint32_t>(taps[3 * j + t]));
    }
}

int ProduceExtractedPreset(DepthRegisterWords& regs, uint32_t preset, bool allStereo,
                           bool directPair) {
    // This path returns early, so the views' control words keep whatever they held before.
    if (!allStereo) {
        for (unsigned view = 0; view < 2; view++)
            for (unsigned k = 0; k < 5; k++)
                WriteExtractionKernel(regs, view, k, kMonoKernels[k]);
        regs.SetBits(0x090F8, Bit(8));
        regs.SetBits(0x090FC, Bit(9));
        return 0;
    }
    const bool stereoOnly = PresetIn(preset, {21, 22, 24, 25, 29, 30});
    for (unsigned view = 0; view < 2; view++) {
        WriteExtractionKernel(regs, view, 0, kStereo);
        WriteExtractionKernel(regs, view, 1, stereoOnly ? kStereo : kStereo16);
        WriteExtractionKernel(regs, view, 2, stereoOnly ? kStereo : kStereo16);
        WriteExtractionKernel(regs, view, 3, kBox);
        WriteExtractionKernel(regs, view, 4, kBox);
    }
    regs.WriteHalf(0x01826, 0x0101);
    regs.WriteHalf(0x02826, 0x0101);

    const uint32_t v0 = ViewDrBase(0);
    regs.SetBits(v0, Bits(20, 31));
    if (PresetIn(preset, {22, 25}))
        regs.SetBits(v0, Bit(12) | Bit(17));
    else
        regs.ClearBits(v0, Bit(12) | Bit(17));
    // Bits 12 and 17 are left out of this mask because the preset has just decided them.
    regs.ClearBits(v0, Bits(8, 11) | Bit(13) | Bit(15) | Bit(16));
    // Without a direct pair the low three bits keep their earlier value.
    if (directPair)
        regs.SetField(v0, 0, 3, 4);
    const bool narrow = PresetIn(preset, {21, 29});
    const uint32_t match0 = narrow                               ? 0x0A09000E
                            : PresetIn(preset, {22, 24, 25, 30}) ? 0x029A000E
                                                                 : 0x03B70013;
    WriteStereoControl(regs, v0, preset, match0);

    const uint32_t v1 = ViewDrBase(1);
    regs.SetBits(v1, Bits(20, 31));
    if (narrow)
        regs.ClearBits(v1, Bit(17));
    else
        regs.SetBits(v1, Bit(17));
    regs.ClearBits(v1, Bits(8, 13) | Bit(15) | Bit(16));
    if (directPair)
        regs.SetField(v1, 0, 3, 4);
    WriteStereoControl(regs, v1, preset, narrow ? 0x0A09000E : 0x029A000E);

    // Must follow the general settings above, which it overrides. Presets 29 and 30 both end with
    // bit 12 set and bit 17 clear in view 0, and bit 17 clear in view 1; 29 already has the latter
    // from the narrow case.
    if (PresetIn(preset, {29, 30})) {
        regs.ClearBits(v0, Bit(17));
        regs.SetBits(v0, Bit(12));
        if (preset == 30)
            regs.ClearBits(v1, Bit(12) | Bit(17));
    }
    return 0;
}

int32_t ViewPrePolyphaseTap(unsigned phase, unsigned k, double phaseOffset) {
    const double d = (phase + phaseOffset) / 32.0;
    // k becomes a double before the subtraction, since an unsigned 0 - 1 would wrap. Phase 16 with
    // offset 0 gives d = 0.5, so the four taps sample the kernel at -1.5, -0.5, 0.5 and 1.5.
    return RoundHalfAway(4096.0 * JustCubic(static_cast<double>(k) - 1.0 - d));
}

void FillViewPrePolyphase(DepthRegisterWords& regs, unsigned view, double phaseOffset) {
    struct Table {
        uint32_t offset;
        unsigned width;
    };
    // One table per tap, 32 words (0x80 bytes) apart. The outer taps sample the kernel one to two
    // units from its centre and get 11 bits; the inner two lie within one unit and get 14.
    constexpr Table kTables[4] = {{0x60, 11}, {0xE0, 14}, {0x160, 14}, {0x1E0, 11}};
    for (unsigned k = 0; k < 4; k++)
        for (unsigned i = 0; i < 32; i++)
            regs.SetField(ViewPreBase(view) + kTables[k].offset + 4 * i, 0, kTables[k].width,
                          static_cast<uint32_t>(ViewPrePolyphaseTap(i, k, phaseOffset)));
}
