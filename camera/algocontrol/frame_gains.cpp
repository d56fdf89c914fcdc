#include "camera/algocontrol/frame_gains.h"

#include <cmath>

namespace algocontrol {

namespace {

constexpr uint32_t kUnity8 = 256;
constexpr uint32_t kUnityHeadroom = 1u << 20;
// The frames carry no white-level word of their own: the full 16-bit scale.
constexpr int64_t kWhiteLevel = 0xFFFF;
// The black-level stage's white, 57087, in 4096ths: over the range above black it gives the
// range gain in 4096ths.
constexpr int64_t kRangeGainNumerator = 0xDEFF000;

}  // namespace

sFrameGains FrameGains(const sFrameGainInputs& in) {
    sFrameGains out{};
    const uint32_t s = in.gainScale ? in.gainScale : kUnity8;
    out.totalGain = static_cast<uint32_t>(static_cast<double>(in.analogGain) *
                                          in.sensorDigitalGain * in.digitalGain * s / 16777216.0);
    out.ispGain = static_cast<uint32_t>(uint64_t{s} * in.digitalGain >> 8);
    const uint32_t h = in.hrOn ? (uint32_t{in.hrRatio} * kUnity8 / 4096) << 12 : kUnityHeadroom;
    const int64_t range = kWhiteLevel - in.frameBlack - int64_t{in.channelBlack};
    const int64_t v = range > 0 ? kRangeGainNumerator / range : 0;
    out.hrGainNorm = v > 0 ? static_cast<uint32_t>(h / v) : 0;
    out.fsclScale = 1.0f;
    const double area = static_cast<double>(in.fsclIn[0]) * in.fsclIn[1];
    if (in.fscl && area > 0)
        out.fsclScale = static_cast<float>(
            std::sqrt(static_cast<double>(in.fsclOut[0]) * in.fsclOut[1] / area));
    return out;
}

}  // namespace algocontrol
