// The feature-extraction filters of the two disparity-view blocks and, for stereo presets, their
// control words; and the view pre-scalers' polyphase tables.
#pragma once

#include <cstdint>

#include "camera/depth/config/depth_register_words.h"

constexpr uint32_t ViewDrBase(unsigned view) {
    return 0x01800 + 0x1000 * view;
}
constexpr uint32_t ViewPreBase(unsigned view) {
    return 0x01000 + 0x1000 * view;
}

using ExtractionKernel = int16_t[25];

// Writes kernel k (25 taps in row order) of a view's table: three 9-bit taps a word, bits 9, 19 and
// 29-31 kept; the ninth word carries only the last tap.
void WriteExtractionKernel(DepthRegisterWords& regs, unsigned view, unsigned k,
                           const ExtractionKernel& taps);

// `allStereo` and `directPair` are the calculator's view of the preset. Always 0.
int ProduceExtractedPreset(DepthRegisterWords& regs, uint32_t preset, bool allStereo,
                           bool directPair);

// The four 32-phase tap tables of a view pre-scaler: for phase i the cubic kernel at k - 1 - d,
// d = (i + phaseOffset) / 32, in units of 1/4096. Template tables use offset 0.5, the stereo base
// configuration 0.
void FillViewPrePolyphase(DepthRegisterWords& regs, unsigned view, double phaseOffset);
// Tap k of phase i of that table, as written.
int32_t ViewPrePolyphaseTap(unsigned phase, unsigned k, double phaseOffset);
