/*
 * Plans the next step of a focus move and translates the actuator's slew-rate configuration into
 * the settings that plan reads. SettingsFromActuator fills one block per direction, and NextStep
 * reads both. NextStep keeps no state, so its caller carries position and fraction from one step
 * to the next. It picks size and delay first, then decides whether the step stops short or goes to
 * the target.
 */
#include "camera/lens/laws/focus_steps.h"

#include <algorithm>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"

namespace focus_steps {

namespace {

constexpr int kSoftLandingDistance = 2;
constexpr float kQuarter = 0.25f;
constexpr float kQuarterDelay = 0.95f * 0.25f;
constexpr float kWholeStep = 255.0f;
constexpr float kFraction = 65536.0f;

void FromSlew(sLCAfMoveSettings& s, const CAutoFocusSoftwareSlewRateConfigGet& c) {
    s.vcmSoftLandingLimit = c.first.limit;
    s.vcmSoftLandingStepSize = c.first.step;
    s.vcmSoftLandingStepDelay = c.first.interval;
    s.slrSoftLandingLimit = c.second.limit;
    s.slrSoftLandingStepSize = c.second.step;
    s.slrSoftLandingStepDelay = c.second.interval;
    s.stepControl = c.thirdEnable;
    s.rate = static_cast<uint8_t>(c.third.limit);
    s.maxStep = static_cast<uint8_t>(c.third.step);
    s.buffer = c.third.interval;
}

}  // namespace

void SettingsFromActuator(CAutoFocusDevice& actuator, sLCAfMoveSettings& down,
                          sLCAfMoveSettings& up) {
    down.vcmSoftLandingDelay = up.vcmSoftLandingDelay = actuator.SettlingTimeGet();
    CAutoFocusSoftwareSlewRateConfigGet c{};
    actuator.SoftwareSlewRateControlConfigGet(&c, true);
    FromSlew(down, c);
    // Cleared between the two reads so that a field the second call leaves alone cannot carry a
    // down value into up.
    c = {};
    actuator.SoftwareSlewRateControlConfigGet(&c, false);
    FromSlew(up, c);
}

sStep NextStep(const sStepInput& in) {
    const int64_t diff = in.current - in.target;
    sStep out{};
    if (diff == 0) {
        out.size = kWholeStep;
        out.delayUs = kAtTargetDelayUs;
    } else if (in.startDistance <= kSoftLandingDistance) {
        // The size follows the whole move's distance, not what is left of it, so the steps stay
        // equal: 102 to 100 takes 0.5 each time, through 101.5, 101 and 100.5.
        out.size = static_cast<float>(in.startDistance) * kQuarter;
        out.delayUs = static_cast<uint32_t>(static_cast<float>(in.down.vcmSoftLandingStepDelay) *
                                            kQuarterDelay);
    } else if (diff > 0) {
        out.size = in.down.maxStep;
        out.delayUs = in.down.vcmSoftLandingStepDelay;
    } else {
        out.size = in.up.maxStep;
        out.delayUs = in.up.vcmSoftLandingStepDelay;
    }
    // Comes after the branches because it overrides whichever was taken, the delay at the target
    // included.
    if (in.fast) {
        out.size = kWholeStep;
        out.delayUs = std::max(in.down.vcmSoftLandingStepDelay, in.up.vcmSoftLandingStepDelay);
    }
    out.softLanding = diff != 0 && in.down.stepControl && in.up.stepControl &&
                      in.softLandingAllowed && in.startDistance <= kSoftLandingDistance;
    if (out.softLanding) {
        const float step = out.size * kFraction;
        const auto cur = static_cast<float>(in.current);
        const auto tgt = static_cast<float>(in.target);
        // A step that would pass the target is clamped to it. A whole-position target converts to
        // float exactly, so the comparison that sets final then holds.
        const float next = diff > 0 ? std::max(cur - step, tgt) : std::min(cur + step, tgt);
        // Positions run to 0xFFFF, so the 16.16 value needs more than 31 bits.
        const auto n = static_cast<int64_t>(next);
        out.position = static_cast<uint32_t>(n >> 16);
        out.fraction = static_cast<uint16_t>(n & 0xFFFF);
        out.final = n == in.target;
    } else {
        // The size does not limit this path: a move from 130 to 0 goes straight to 0 although size
        // says 3.
        out.position = static_cast<uint32_t>(in.target >> 16);
        out.fraction = 0;
        out.final = true;
    }
    return out;
}

}  // namespace focus_steps
