/*
 * Fills static buffers with reproducible pseudo-random bytes and hands out pointers to them. Each
 * buffer has its own seed, so the contents differ from one another but are the same on every run.
 * Filling happens once, on first use, and the pointers stay valid for the rest of the program.
 */
#include "camera/faces/detect/data/SyntheticAttentionVectors.h"

#include <cstring>

namespace {

using V = SyntheticAttentionVectors;

uint8_t crop[V::kCropBytes];
uint8_t goc[V::kGocBytes];
uint8_t attention[V::kAttentionBytes];
uint8_t landmark[V::kLandmarkBytes];
uint8_t depth[V::kDepthBytes];
uint8_t odInput[V::kOdInputBytes];
uint8_t odOutput[V::kOdOutputBytes];
sCIspFwDetectorADResults attentionResult;
sCIspFwDetectorOdResults odResult;

// Takes the top byte of each state because the low bits of a generator modulo 2^32 repeat quickly.
// Seed 1 steps to 1015568748, so the first byte is 60.
void Seeded(uint8_t* p, uint32_t n, uint32_t seed) {
    for (uint32_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(seed >> 24);
    }
}

V Make() {
    Seeded(crop, sizeof(crop), 1);
    Seeded(goc, sizeof(goc), 2);
    Seeded(attention, sizeof(attention), 3);
    Seeded(landmark, sizeof(landmark), 4);
    Seeded(depth, sizeof(depth), 5);
    Seeded(odInput, sizeof(odInput), 6);
    Seeded(odOutput, sizeof(odOutput), 7);
    // The results have static storage, so every field other than the version stays zero.
    std::strcpy(attentionResult.version, "11.9.2");
    std::strcpy(odResult.version, "3.0");
    return {crop, goc, attention, landmark, depth, odInput, odOutput, &attentionResult, &odResult};
}

}  // namespace

const SyntheticAttentionVectors& syntheticAttentionVectors() {
    static const V v = Make();
    return v;
}

void syntheticFaceTestVectors(uint8_t* input, uint8_t* expected) {
    std::memcpy(input, syntheticFaceTestImage(), kSyntheticFaceTestBytes);
    Seeded(expected, kSyntheticFaceTestBytes, 9);
}

const uint8_t* syntheticFaceTestImage() {
    static uint8_t image[kSyntheticFaceTestBytes];
    // The comma expression runs the fill inside a static initialiser, so it happens once even with
    // concurrent first calls.
    static const bool made = (Seeded(image, sizeof image, 8), true);
    (void)made;
    return image;
}
