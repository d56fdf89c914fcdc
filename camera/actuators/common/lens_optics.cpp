#include "camera/actuators/common/lens_optics.h"

#include <limits>

#include "camera/actuators/common/actuator_arithmetic.h"

namespace actuator {

int32_t ObjectDistance(int32_t focalLengthQ8, int32_t heightQ8, ObjectDistanceBound bound) {
    const double focal = focalLengthQ8 / 256.0;
    const double height = heightQ8 / 256.0;
    if (bound == ObjectDistanceBound::kNearLimited) {
        float x = static_cast<float>(1.0 / focal) - static_cast<float>(1.0 / height);
        if (x < -0.0001f) {
            x = -0.0001f;
        }
        if (x >= 0.0001f) {
            return 1000;
        }
        return x == 0.0f ? std::numeric_limits<int32_t>::max() : SaturatingInt(0.1 / x);
    }
    const double x = 1.0 / focal - 1.0 / height;
    if (x > 0.0 && x < 1e-8) {
        return 10000000;
    }
    if (x < 0.0 && x > -1e-8) {
        return -10000000;
    }
    return x == 0.0 ? std::numeric_limits<int32_t>::max() : SaturatingInt(0.1 / x);
}

}  // namespace actuator
