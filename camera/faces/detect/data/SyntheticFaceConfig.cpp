// SYNTHETIC data: see SyntheticFaceConfig.h.
#include "camera/faces/detect/data/SyntheticFaceConfig.h"

#include <cstring>

namespace {

// A small seeded generator, so that the configuration is the same on every build.
struct Lcg {
    uint32_t s;
    // Unsigned arithmetic wraps modulo 2^32, so the sequence depends only on the starting state
    // and the number of draws.
    uint32_t Next() { return s = s * 1664525u + 1013904223u; }
    // Maps a draw to the range from -a to a. Dropping 8 bits leaves 24, which a float holds
    // exactly; a draw of 0x80000000 becomes 0.5 and then 0.
    float Uniform(float a) {
        return (static_cast<float>(Next() >> 8) / 16777216.0f * 2.0f - 1.0f) * a;
    }
};

constexpr uint32_t kPlantedUnit = 0;
// Shared by the configuration and the generated network output: both must plant the same channel,
// or the planted cells would not reach the score.
constexpr uint32_t kPlantedChannel = 0;

}  // namespace

void SyntheticFaceConfigFill(FwDetectorFdPostProcConfig& c) {
    // Clears first, so whatever is not set below is zero.
    std::memset(&c, 0, sizeof(c));
    std::memcpy(c.version, "SYN-0001", 8);
    c.fullHeight = kSyntheticFaceHeight;
    c.fullWidth = kSyntheticFaceWidth;
    c.ocDisabled = 0;
    c.outputFormat = 1;
    c.selectionThreshold = 0.9f;
    c.selectionThresholdHigh = 0.7f;
    c.candidateThreshold = 0.5f;
    c.rangeMin = -4.0f;
    c.rangeMax = 4.0f;
    Lcg r{0x5EEDu};
    for (auto& gate : c.W)
        for (auto& row : gate)
            for (float& w : row)
                w = r.Uniform(0.02f);
    for (auto& gate : c.U)
        for (auto& row : gate)
            for (float& w : row)
                w = r.Uniform(0.02f);
    for (auto& gate : c.b)
        for (float& w : gate)
            w = r.Uniform(0.1f);
    // Unit 0: the update gate shut (z near 0) and the candidate driven by channel 0 alone.
    c.b[1][kPlantedUnit] = -8.0f;
    // Has to follow the noise loops, which would otherwise overwrite the planted weights.
    for (uint32_t n = 0; n < kFdFeatureChannels; ++n)
        c.W[2][n][kPlantedUnit] = n == kPlantedChannel ? 1.0f : 0.0f;
    c.b[2][kPlantedUnit] = 0.0f;

    for (auto& row : c.headWeights)
        for (float& w : row)
            w = r.Uniform(0.5f);
    for (float& b : c.headBias)
        b = r.Uniform(0.2f);
    // Box: offsets near 0, a face of about 60 x 70 network pixels.
    c.headBias[2] = 60.0f;
    c.headBias[3] = 70.0f;
    // Widens the noise of the two size outputs from 0.5 to 2 either way per hidden unit, so box
    // sizes vary around 60 and 70.
    for (uint32_t k = 0; k < kFdHidden; ++k) {
        c.headWeights[2][k] *= 4.0f;
        c.headWeights[3][k] *= 4.0f;
    }
    // Score: the two logits differ by 6 times unit 0.
    for (uint32_t k = 0; k < kFdHidden; ++k)
        c.headWeights[4][k] = c.headWeights[5][k] = 0.0f;
    // A unit value of 0.5 gives logits of -1.5 and 1.5, which are 3 apart; a value of 0 leaves
    // them equal.
    c.headWeights[4][kPlantedUnit] = -3.0f;
    c.headWeights[5][kPlantedUnit] = 3.0f;
    c.headBias[4] = c.headBias[5] = 0.0f;

    // What the head has left after 4 box and 2 score outputs, shared equally by pitch, yaw, roll
    // and distance.
    const uint32_t bins = (kFdHeadWidth - 6) / 4;
    const uint32_t sizes[kFdGroups] = {4, 2, bins, bins, bins, bins};
    std::memcpy(c.groupSizes, sizes, sizeof(sizes));
    for (uint32_t i = 0; i < bins; ++i) {
        // Runs from 0 to 1 with both ends included, so it needs at least two bins. Roll and
        // distance use fixed steps instead: roll bin 36 is 0 and distance bin 10 is 30.
        const float t = static_cast<float>(i) / static_cast<float>(bins - 1);
        c.pitchBins[i] = -60.0f + 120.0f * t;
        c.yawBins[i] = -90.0f + 180.0f * t;
        c.rollBins[i] = -180.0f + 5.0f * static_cast<float>(i);
        c.distanceBins[i] = 20.0f + static_cast<float>(i);
    }
}

void SyntheticFaceNetOutput(uint8_t* out, uint32_t rowBytes, const SyntheticFaceCell* faces,
                            uint32_t count) {
    Lcg r{0xFACEu};
    // Bytes per channel, row padding included; the output must hold one such plane for every
    // feature channel.
    const uint32_t plane = kFdCellRows * rowBytes;
    // The planted channel draws nothing from the generator. Padding does consume draws, so another
    // rowBytes changes the noise a cell gets.
    for (uint32_t n = 0; n < kFdFeatureChannels; ++n)
        for (uint32_t i = 0; i < plane; ++i)
            out[n * plane + i] = n == kPlantedChannel ? 0 : static_cast<uint8_t>(r.Next() >> 24);
    // Runs after the channel was zeroed. Rows must be below kFdCellRows and columns below
    // rowBytes; if a cell is listed twice, the last strength stays. With 64-byte rows, row 2 and
    // column 3 land at offset 131.
    for (uint32_t f = 0; f < count; ++f)
        out[kPlantedChannel * plane + faces[f].row * rowBytes + faces[f].column] =
            faces[f].strength;
}
