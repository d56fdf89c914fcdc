#pragma once

// SYNTHETIC: the reference vectors of the attention filter's bit-exact tests. The networks they
// belong to do not exist here, so they are seeded bytes of the stored sizes, with results that
// say only which version they claim. They test the comparisons, not any network.

#include <cstdint>

#include "camera/abi/face_detector_results.h"

struct SyntheticAttentionVectors {
    static constexpr uint32_t kCropBytes = 32768;
    static constexpr uint32_t kGocBytes = 16384;
    static constexpr uint32_t kAttentionBytes = 256;
    static constexpr uint32_t kLandmarkBytes = 8192;
    static constexpr uint32_t kDepthBytes = 114688;
    static constexpr uint32_t kOdInputBytes = 16384;
    static constexpr uint32_t kOdOutputBytes = 32 * 64;

    const uint8_t* crop;
    const uint8_t* goc;
    const uint8_t* attention;
    const uint8_t* landmark;
    const uint8_t* depth;
    const uint8_t* odInput;
    const uint8_t* odOutput;
    const sCIspFwDetectorADResults* attentionResult;
    const sCIspFwDetectorOdResults* odResult;
};

const SyntheticAttentionVectors& syntheticAttentionVectors();

// SYNTHETIC: the face network's self-test input and expected output, 65536 bytes each, seeded.
inline constexpr uint32_t kSyntheticFaceTestBytes = 65536;
void syntheticFaceTestVectors(uint8_t* input, uint8_t* expected);

// SYNTHETIC: the face filter's stored test image, the network input of its test modes (256 rows of
// 256 bytes, 216 of them used): the self-test's input.
const uint8_t* syntheticFaceTestImage();
