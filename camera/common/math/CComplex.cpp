#include "camera/common/math/CComplex.h"

#include <cmath>

namespace {

constexpr CComplex kI{0, 1};
constexpr CComplex kMinusI{0, -1};

}  // namespace

double CComplex::GetAbs() const {
    return std::sqrt(m_re * m_re + m_im * m_im);
}

CComplex CComplex::DoSqrt(double x) {
    return x > 0 ? CComplex{std::sqrt(x), 0} : CComplex{0, std::sqrt(-x)};
}

CComplex CComplex::DoExp(CComplex z) {
    const float angle = static_cast<float>(z.m_im);
    return CComplex{std::cos(angle), std::sin(angle)} * std::exp(z.m_re);
}

CComplex CComplex::DoPow(CComplex z, double power) {
    return DoExp({0, std::atan2(z.m_im, z.m_re) * power}) * std::pow(z.GetAbs(), power);
}

CComplex CComplex::DoSine(CComplex z) {
    return (DoExp(z * kI) - DoExp(z * kMinusI)) / 2 * kMinusI;
}

CComplex CComplex::DoCosine(CComplex z) {
    return (DoExp(z * kI) + DoExp(z * kMinusI)) / 2;
}
