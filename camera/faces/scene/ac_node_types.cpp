/*
 * Helpers for the scene nodes: element sizes, half-float conversion and adding a model's name and
 * version to a result.
 */
#include "camera/faces/scene/ac_node_types.h"

#include <cmath>

#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

// A caller must handle 0 before using it as a divisor or a step.
uint32_t BmElementBytes(uint32_t type) {
    switch (type) {
    case 0:
    case 1:
        return 1;
    case 3:
    case 4:
    case 5:
    case 7:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

float AcHalfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1u;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    float v;
    // Subnormals lack the implied leading bit that the last branch adds as 0x400. So 0x0001 is
    // 2^-24, while 0x3C00 is 1024 * 2^(15 - 25) = 1.
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign ? -v : v;
}

int32_t AcResultAddModel(AcResult& result, const char* name, const char versionText[20]) {
    // Tested before anything is written, so a full result stays unchanged.
    if (result.numModels >= kAcMaxModels) {
        KFX_ERROR_ALWAYS("AcResult modelInfo.numModels (%d) out of bounds!\n",
                         static_cast<int>(result.numModels));
        return kAcBadArgument;
    }
    std::memcpy(result.commitHash, AcCommitHash(), std::strlen(AcCommitHash()));
    char* slot = result.modelName[result.numModels];
    std::memset(slot, 0, 20);
    // The terminator comes from the cleared slot, so a name may have at most 19 characters.
    std::memcpy(slot, name, std::strlen(name));
    AcCopyVersion(result.modelVersion[result.numModels], versionText);
    ++result.numModels;
    return kAcOk;
}
