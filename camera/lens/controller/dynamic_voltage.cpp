#include "camera/lens/controller/dynamic_voltage.h"

#include <algorithm>
#include <cstdlib>

namespace lens {
namespace {

constexpr float kAmperesPerCount = 0.15f / 1024;
constexpr float kTemperatureCoefficient = 0.00404f;  // copper, per degree from 25 C
constexpr float kDriveHeadroom = 0.1f;
constexpr float kSupplyHeadroom = 0.2f;

constexpr sDynamicVoltageCoefficients kSingleModule(float s0, float s1, float s2, float s3,
                                                    float extra, float shared) {
    return {{14, 14, 16}, {s0, s1, s2, s3}, extra, {0, 0, 0}, {0, 0, 0, 0}, 0, shared};
}

constexpr sDynamicVoltagePlatform kDogwood[] = {
    {160, kSingleModule(0.113f, 0.117f, 0.0653f, 0.1362f, 0.002f, 0.097f)},
    {161, kSingleModule(0.085f, 0.122f, 0.1136f, 0.103f, 0.005f, 0.08f)},
    {162,
     {{14, 14, 16},
      {0.119f, 0.1f, 0.0613f, 0.0749f},
      0.03f,
      {13.131f, 13.988f, 13.338f},
      {0.097f, 0.111f, 0.0537f, 0.0784f},
      0.002f,
      0.072f}},
    {164,
     {{14, 14, 16},
      {0.119f, 0.1f, 0.0613f, 0.0749f},
      0.03f,
      {13.131f, 13.988f, 13.338f},
      {0.097f, 0.111f, 0.0537f, 0.0784f},
      0.002f,
      0.072f}},
};

constexpr sDynamicVoltageCoefficients kFennelPair = {
    {14, 14, 16}, {0.302f, 0.35f, 0.22529f, 0},  0.131f,
    {14, 14, 16}, {0.292f, 0.218f, 0.22529f, 0}, 0.118f,
    0.004f};

constexpr sDynamicVoltagePlatform kFennel[] = {
    {172, kFennelPair},
    {173, kFennelPair},
    {174, kSingleModule(0.113f, 0.117f, 0.0653f, 0.1362f, 0.002f, 0.11f)},
    {175, kSingleModule(0.409f, 0.249f, 0.22529f, 0, 0.0966f, 0.004f)},
};

template <size_t N>
std::optional<sDynamicVoltageCoefficients> Find(const sDynamicVoltagePlatform (&table)[N],
                                                uint32_t platform) {
    for (const sDynamicVoltagePlatform& row : table)
        if (row.platform == platform)
            return row.coefficients;
    return std::nullopt;
}

float Amperes(int16_t raw) {
    return static_cast<float>(std::abs(static_cast<int>(raw))) * kAmperesPerCount;
}

}  // namespace

std::optional<sDynamicVoltageCoefficients> DogwoodCoefficients(uint32_t platform) {
    return Find(kDogwood, platform);
}

std::optional<sDynamicVoltageCoefficients> FennelCoefficients(uint32_t platform) {
    return Find(kFennel, platform);
}

float DynamicVoltageLevel(const sDynamicVoltageCoefficients& c, const sDynamicVoltageCurrent& a,
                          const sDynamicVoltageCurrent& b, float temperature, float margin) {
    const float ia[3] = {Amperes(a.oisX), Amperes(a.oisY), Amperes(a.focus)};
    const float ib[3] = {Amperes(b.oisX), Amperes(b.oisY), Amperes(b.focus)};
    const float f = (temperature - 25) * kTemperatureCoefficient + 1;
    const float sa = ia[0] + ia[1] + ia[2];
    const float sb = ib[0] + ib[1] + ib[2];
    const float pathA = c.extraA + c.seriesA[0] + c.seriesA[1] + c.seriesA[2] + c.seriesA[3];
    const float pathB = c.extraB + c.seriesB[0] + c.seriesB[1] + c.seriesB[2] + c.seriesB[3];
    const float commonA = (sa + sb) * f * c.shared + sa * f * pathA;
    const float commonB = (sa + sb) * f * c.shared + sb * f * pathB;
    float highest = 0;
    for (size_t i = 0; i < 3; i++) {
        const float va = kSupplyHeadroom + (kDriveHeadroom + (commonA + f * ia[i] * c.coilA[i]));
        const float vb = kSupplyHeadroom + (kDriveHeadroom + (commonB + f * ib[i] * c.coilB[i]));
        highest = std::max({highest, va, vb});
    }
    return std::clamp(highest + margin, kVoltageFloor, kVoltageCeiling);
}

uint32_t DogwoodVoltageCode(float volts) {
    // The floor is the single-precision limit, widened: 3.0 V gives 192 steps, not 191.99.
    const double above = static_cast<double>(volts) - static_cast<double>(kVoltageFloor);
    const double steps = std::max(above, 0.0) / 0.00625;
    return std::min<uint32_t>(static_cast<uint32_t>(steps), 255);
}

uint32_t FennelVoltageMillivolts(float volts) {
    return static_cast<uint32_t>(volts * 1000);
}

}  // namespace lens
