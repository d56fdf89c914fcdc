#include "gpu/pstate_control.h"

#include <cmath>

#include "platform/arithmetic.h"

namespace raster {

namespace {
float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

uint32_t UtilisationStep(abi::sUtilisationController& c, uint32_t u, uint32_t hostTarget,
                         uint32_t hostLevel, bool limited) {
    const uint32_t g = hostTarget != 0 ? hostTarget : c.target;
    c.targetInUse = g;
    if (u > 100)
        u = 100;
    const float prevOutput = c.output;
    if (u <= g && c.requestedLevel <= c.levelMin + c.levelOffset) {
        c.lastUtilisation = u;
        c.filtered = static_cast<float>(g);
        c.error = c.integral = c.output = 0;
    } else {
        const bool decay =
            c.decayEnabled != 0 && c.filtered > static_cast<float>(u) && u >= c.decayThreshold;
        const float a = decay ? c.aDecay : c.a, b = decay ? c.bDecay : c.b;
        const float ki = decay ? c.kiDecay : c.ki, kp = decay ? c.kpDecay : c.kp;
        c.aUsed = a;
        c.bUsed = b;
        c.kiUsed = ki;
        c.kpUsed = kp;
        const float x = static_cast<float>(u);
        float f = c.filtered;
        if (c.filterLength >= 1) {
            f = b * x + a * f;
        } else {
            const float aw = std::pow(a, static_cast<float>(c.filterLength));
            f = u != 0 && a != 1.0f ? b * x * (1 - aw) / (1 - a) + aw * f : aw * f;
        }
        const float e = f - static_cast<float>(g);
        const float integral = Clamp(c.integral + ki * e, c.clampMin, c.clampMax);
        float output = Clamp(
            integral + kp * (f - (static_cast<float>(g) - static_cast<float>(c.targetOffset))),
            c.clampMin, c.clampMax);
        if (c.outputOverride != 0)
            output = c.outputOverride;
        if (!limited || output <= prevOutput) {
            c.filtered = f;
            c.error = e;
            c.integral = integral;
            c.output = output;
        }
        c.lastUtilisation = u;
    }
    if (hostLevel != 0) {
        c.requestedLevel = hostLevel;
    } else {
        const float scaled = c.output * c.scale;
        uint32_t level = platform::SaturateCast<uint32_t>(scaled < 0 ? 0.0f : scaled);
        if (level < c.levelMin)
            level = c.levelMin;
        if (level > c.levelMax)
            level = c.levelMax;
        c.requestedLevel = level + c.levelOffset;
    }
    return c.requestedLevel;
}

uint32_t ControllerUpdate(abi::sControllerRecord& c, uint32_t x, uint32_t periods,
                          const uint32_t* t, uint32_t states) {
    const float fx = static_cast<float>(x);
    const bool alternate = c.alternateEnabled != 0 && fx < c.filtered && x >= c.alternateThreshold;
    c.cUsed = alternate ? c.cAlt : c.c;
    c.gUsed = alternate ? c.gAlt : c.g;
    c.kiUsed = alternate ? c.kiAlt : c.ki;
    c.kpUsed = alternate ? c.kpAlt : c.kp;
    if (c.maxPeriods != 0 && periods > c.maxPeriods)
        periods = c.maxPeriods;
    if (periods <= 1) {
        c.filtered = c.gUsed * fx + c.cUsed * c.filtered;
    } else {
        // The input folded in once for each period: g x (1 + c + ... + c^(a-1)), which is
        // g x (1 - c^a) / (1 - c), or g x a when c is 1.
        const float p = std::pow(c.cUsed, static_cast<float>(periods));
        const float sum = c.cUsed != 1.0f ? (1 - p) / (1 - c.cUsed) : static_cast<float>(periods);
        c.filtered = x != 0 ? c.gUsed * fx * sum + p * c.filtered : p * c.filtered;
    }
    const float o = static_cast<float>(c.target);
    c.lastInput = x;
    c.error = c.filtered - o;
    c.integral = Clamp(c.integral + c.kiUsed * (c.filtered - o), c.outMin, c.outMax);
    c.output = Clamp(c.integral + c.kpUsed * (c.filtered - (o - static_cast<float>(c.offsetR))),
                     c.outMin, c.outMax);
    if (c.outputOverride != 0)
        c.output = c.outputOverride;
    if (c.limitOverride != 0) {
        c.limit = c.limitOverride;
        return c.limit;
    }
    // The output, as a percent of its maximum, lowers the level; the thresholds turn the rest into
    // a p-state with hundredths.
    const float pct = c.outMax > 0 ? c.output * 100.0f / c.outMax : 0.0f;
    const int32_t v = 100 - platform::SaturateCast<int32_t>(pct);
    uint32_t limit = 0;
    if (states != 0) {
        limit = states * 100;
        for (int32_t i = static_cast<int32_t>(states) - 1; i >= 0; i--) {
            if (static_cast<int32_t>(t[i]) <= v) {
                const uint32_t span = t[i + 1] - t[i];
                limit = static_cast<uint32_t>(i) * 100 +
                        platform::DivideOrZero<uint32_t>(
                            static_cast<uint32_t>(v - static_cast<int32_t>(t[i])) * 100, span);
                break;
            }
            // No entry at or below v: the lowest level.
            limit = 0;
        }
    }
    if (limit < c.limitMin)
        limit = c.limitMin;
    if (c.limitMax != 0 && limit > c.limitMax)
        limit = c.limitMax;
    c.limit = limit;
    return limit;
}

void MissedPeriods(abi::sControllerRecord& power, abi::sUtilisationController& utilisation,
                   uint64_t periods) {
    if (periods < 2)
        return;
    const uint64_t missed = periods - 1;
    const uint64_t over =
        power.maxPeriods != 0 && power.maxPeriods < periods ? power.maxPeriods : missed;
    const float c = power.cUsed != 0 ? power.cUsed : power.c;
    power.filtered *= std::pow(c, static_cast<float>(over));
    if (periods >= 7)
        utilisation.filtered = 0;
}

LevelChoice ChooseLevel(uint32_t h, uint32_t states) {
    if (states == 0)
        return {0, 0, 0, 1.0f};
    if (h >= states * 100)
        return {0, states, states, 1.0f};
    if (h < 100)
        return {2, 0, 1, static_cast<float>(h) / 100.0f};
    if (h % 100 == 0)
        return {0, h / 100, h / 100, 1.0f};
    return {1, h / 100, h / 100 + 1, static_cast<float>(h % 100) / 100.0f};
}

}  // namespace raster
