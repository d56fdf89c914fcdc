// The number format and the kernel shape of the noise reduction blocks.
#pragma once

#include <cstdint>

// value = (1 + fraction) 2^exponent, with a six-bit exponent from bit 16 up and the fraction in the
// low `fractionBits` bits. Values outside 2^-32 .. 2^32 saturate.
uint32_t InverseNoiseWord(float value, int fractionBits);

// The distinct weights of a round 5 x 5 kernel, named by their squared distance from the centre.
struct sGaussianKernel {
    int8_t centre, w1, w2, w4, w5, w8;

    // Without `full` the outer ring is 0.
    static sGaussianKernel Make(float sigma, int8_t centre, float rounding, bool full);

    void Expand(int8_t out[25]) const;
    void QuarterPack(int8_t out[9]) const;
};
