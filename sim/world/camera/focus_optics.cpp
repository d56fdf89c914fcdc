#include "sim/world/camera/focus_optics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim::world::camera {
namespace {

// The disc is sampled on a sunflower spiral: equal areas, no two samples in a line.
constexpr int kDiscSamples = 16;
constexpr double kGoldenAngle = 2.399963229728653;

}  // namespace

double FocusOptics::FocusedUm(double metres) const {
    const double fMm = focalLengthMm;
    const double subjectMm = metres * 1000;
    if (metres <= 0 || metres >= 1000 || subjectMm <= fMm) {
        return infinityUm;
    }
    // 1/f = 1/s + 1/v: the image lies f^2 / (s - f) behind the focal plane.
    return infinityUm + fMm * fMm / (subjectMm - fMm) * 1000;
}

double FocusOptics::BlurWidth(double lensUm, double metres) const {
    if (metres <= 0) {
        return 0;
    }
    const double imageMm = focalLengthMm + (FocusedUm(metres) - infinityUm) / 1000;
    const double sensorMm = focalLengthMm + (lensUm - infinityUm) / 1000;
    // The cone of light from the aperture (f / N wide) to the image point, cut by the sensor.
    const double apertureMm = focalLengthMm / fNumber;
    const double circleMm = apertureMm * std::fabs(sensorMm - imageMm) / imageMm;
    return circleMm / sensorWidthMm;
}

std::array<double, 3> DefocusedAt(const Picture& sharp, double diameter, double aspect, double u,
                                  double v) {
    std::array<double, 3> sum{};
    const double radius = diameter / 2;
    for (int i = 0; i < kDiscSamples; i++) {
        const double r = radius * std::sqrt((i + 0.5) / kDiscSamples);
        const double a = i * kGoldenAngle;
        const std::array<double, 3> s = sharp(std::clamp(u + r * std::cos(a), 0.0, 1.0),
                                              std::clamp(v + r * std::sin(a) * aspect, 0.0, 1.0));
        for (int k = 0; k < 3; k++) {
            sum[k] += s[k];
        }
    }
    for (double& c : sum) {
        c /= kDiscSamples;
    }
    return sum;
}

Picture Defocused(Picture sharp, double diameter, double aspect, double pixels) {
    if (diameter * pixels < 0.1 || !sharp) {
        return sharp;
    }
    return [sharp = std::move(sharp), diameter, aspect](double u, double v) {
        return DefocusedAt(sharp, diameter, aspect, u, v);
    };
}

std::vector<double> LineSpread(double diameter) {
    if (!(diameter >= 0.1)) {
        return {1.0};
    }
    const double r = diameter / 2;
    // The disc's chord at x integrated from -r: the area of the disc left of x.
    const auto area = [r](double x) {
        x = std::clamp(x, -r, r);
        return (x * std::sqrt(r * r - x * x) + r * r * std::asin(x / r)) / 2;
    };
    const auto reach = static_cast<int>(std::ceil(r - 0.5));
    std::vector<double> w(static_cast<size_t>(2 * reach + 1));
    const double whole = area(r) - area(-r);
    for (int i = -reach; i <= reach; i++) {
        w[static_cast<size_t>(i + reach)] = (area(i + 0.5) - area(i - 0.5)) / whole;
    }
    return w;
}

}  // namespace sim::world::camera
