#include "camera/algorithms/tone/data/gamma_tables.h"

#include "camera/common/math/constant_math.h"

namespace {

constexpr double Rec709(double l) {
    return l < 0.018 ? 4.5 * l : 1.099 * constant_math::Pow(l, 0.45) - 0.099;
}

constexpr ToneCurve257 BaseGamma() {
    ToneCurve257 t{};
    for (size_t k = 0; k < t.size(); k++)
        t[k] = static_cast<uint16_t>(65280 * Rec709(static_cast<double>(k) / 256) + 0.5);
    return t;
}

constexpr ToneCurve257 SqrtCurve() {
    ToneCurve257 t{};
    for (size_t k = 0; k < t.size(); k++)
        t[k] = static_cast<uint16_t>(
            constant_math::Round(65535 * constant_math::Sqrt(static_cast<double>(k) / 256)));
    return t;
}

}  // namespace

constinit const ToneCurve257 _baseGammaTable1 = BaseGamma();
constinit const ToneCurve257 _sqrtToneCurve = SqrtCurve();
