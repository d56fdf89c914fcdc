#include "camera/focus/pdaf/engine/pdaf_isp.h"

#include <algorithm>
#include <cmath>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"

namespace PDAF {
namespace ISP {
namespace {

// Replaces `width` bits at `low` of a word and keeps the rest.
void Put(uint32_t& word, int low, int width, uint32_t value) {
    const uint32_t mask = (width >= 32 ? ~0u : ((1u << width) - 1)) << low;
    word = (word & ~mask) | ((value << low) & mask);
}

// Half away from zero, as the register fields are rounded.
int32_t RoundAway(float v) { return static_cast<int32_t>(v < 0.0f ? v - 0.5f : v + 0.5f); }

int32_t Div(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }

}  // namespace

int32_t PatternFactor(int32_t pattern) {
    static constexpr int32_t kFactor[5] = {1, 1, 2, 1, 2};
    return pattern >= 0 && pattern <= 4 ? kFactor[pattern] : 0;
}

void GenNoise(uint32_t noiseA, uint32_t noiseB, uint32_t noiseC, int32_t binX, int32_t binY,
              uint16_t gain1, uint16_t gain2, uint16_t digitalGain, uint32_t noise[kNoiseEntries]) {
    const int32_t bins = binX * binY;
    const float c = bins == 0 ? 0.0f : static_cast<float>(noiseC) * 0x1p-16f / static_cast<float>(bins);
    const float a = static_cast<float>(noiseA) * 0x1p-16f * c;
    const float b = static_cast<float>(noiseB) * 0x1p-16f * 8.0f * c;
    const float g = (static_cast<float>(gain1) / 256.0f) * (static_cast<float>(gain2) / 256.0f);
    constexpr float k64by63 = 64.0f / 63.0f;
    constexpr float k1by63 = 1.0f / 63.0f;
    const float base =
        std::max(a * a * k64by63 - b * b * k1by63 + g * g * (b * b * k1by63 - a * a * k1by63), 0.0f);
    const uint32_t step = std::min<uint32_t>(digitalGain, 4096) * 1024u;
    uint32_t m = 0;
    for (int i = 0; i < kNoiseEntries; i++) {
        const float level = c * g * static_cast<float>(m >> 12) / 64.0f;
        noise[i] = static_cast<uint32_t>(std::min(std::sqrt(base + level) * 64.0f + 0.5f, 65535.0f));
        m += step;
    }
}

void FPX::GenTables(const SensorUnit* unit) {
    for (int t = 0; t < kPixelTypes; t++)
        for (int n = 0; n < kNeighbours; n++) {
            uint32_t* table = tables[t * kNeighbours + n];
            for (int k = 0; k < kNodes; k++) {
                if (unit == nullptr) {
                    table[k] = 0;
                    continue;
                }
                const uint32_t v =
                    static_cast<uint8_t>(unit->xtalk[t][n][k / kXtalkNodes][k % kXtalkNodes]);
                table[k] = (table[k] & 0xFF000000u) | v | v << 8 | v << 16;
            }
        }
}

void FPX::Gen(const Sensor& sensor, const Input& in) {
    const uint32_t on = in.binX < 2 && in.binY < 2 && in.enable != 0;
    Put(flags, 0, 1, on);
    Put(flags, 1, 1, 0);
    Put(flags, 2, 1, 1);
    if (in.tables != 0)
        GenTables(sensor.unit);
    Put(mode, 0, 4, 10);
    const int32_t pitchX = sensor.descr == nullptr ? 0 : (sensor.descr->sizeX + 7) / 8;
    const int32_t pitchY = sensor.descr == nullptr ? 0 : (sensor.descr->sizeY + 7) / 8;
    Put(stepX, 0, 26, static_cast<uint32_t>(Div(static_cast<int32_t>(static_cast<uint32_t>(in.binX) << 26), pitchX)));
    Put(stepY, 0, 26, static_cast<uint32_t>(Div(static_cast<int32_t>(static_cast<uint32_t>(in.binY) << 26), pitchY)));
    Put(start, 0, 14, static_cast<uint32_t>(Div(static_cast<int32_t>(static_cast<uint32_t>(in.cropX) << 10), pitchX)));
    Put(start, 16, 14, static_cast<uint32_t>(Div(static_cast<int32_t>(static_cast<uint32_t>(in.cropY) << 10), pitchY)));
}

void FPX::GenBypass() { Put(flags, 0, 2, 0); }

void FPC::GenBypass() {
    words[kListSize] = 0;
    Put(words[0], 1, 2, 0);
}

void AFE::GenCoefficients(const SensorDescr& descr, int16_t blackLevel, uint16_t digitalGain,
                          uint32_t lux, const uint32_t noise[kNoiseEntries]) {
    const int32_t f = PatternFactor(descr.pattern);

    const int32_t b = blackLevel >> 4;
    const int32_t g = std::min<int32_t>(digitalGain, 4096);
    Put(words[kClipHigh], 0, 12, 1);
    Put(words[kClipHigh], 16, 12, static_cast<uint32_t>((g * (4092 - b) * 16 + 32768) >> 16));
    Put(words[kClipLow], 0, 12, static_cast<uint32_t>(((4088 - b) * g + 2048) >> 12));

    const auto offset = [](float s) {
        return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(RoundAway(s * -0.25f * 64.0f), -128, 127)));
    };
    const uint8_t c1 = offset(f != 1 ? descr.shiftOffset - 1.0f : descr.shiftOffset);
    for (int w : kShiftOffset)
        Put(words[w], 0, 8, c1);
    if (f != 1) {
        const uint8_t c2 = offset(descr.shiftOffset);
        for (int w : {kShiftOffset[2], kShiftOffset[3], kShiftOffset[6], kShiftOffset[7]})
            Put(words[w], 0, 8, c2);
    }
    const auto gain = static_cast<uint32_t>(std::clamp(RoundAway(descr.shiftGain * 0.5847953f * 64.0f), 0, 255));
    for (int w : kShiftGain)
        Put(words[w], 0, 8, gain);
    Put(words[kGainScale], 0, 9, 128);

    Put(words[kNoiseInverse], 0, 16, noise[0] < 2 ? 65535u : 65536u / noise[0]);
    const uint64_t nmin = noise[0] < 2 ? 1 : noise[0];
    for (int i = 0; i < kNoiseEntries; i++)
        Put(words[kRelativeNoise + i], 0, 16,
            noise[i] > nmin ? static_cast<uint32_t>((nmin << 16) / noise[i]) : 65535u);
    Put(words[kNoiseShift], 0, 8, 16);
    uint32_t curve = 29;
    if (f == 1) {
        static constexpr LinearPoint kCurve[] = {{0, 2.0f}, {5, 1.9f}, {10, 1.8f}, {15, 1.5f}};
        const float v = 16.0f * LinearInterp(kCurve, 4, 1.5f * static_cast<float>(lux)) + 0.5f;
        curve = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v), 0, 255));
    }
    Put(words[kNoiseCurve], 0, 8, curve);
}

void AFE::GenBypass() {
    words[kDmaSize] = 0;
    Put(words[kFlags], 0, 2, 0);
    Put(words[kWindowTopLeft], 0, 13, 0);
    Put(words[kWindowTopLeft], 16, 13, 0);
    Put(words[kWindowBottomRight], 0, 13, 0);
    Put(words[kWindowBottomRight], 16, 13, 0);
}

void AFEProc::GenDefault(uint8_t colourPhase, int32_t inWidth, int32_t inHeight, int32_t outX,
                         int32_t outY, int32_t outWidth, int32_t outHeight, int16_t blackLevel,
                         uint16_t digitalGain) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    Put(header[0], 0, 2, colourPhase);
    Put(header[0], 4, 1, 0);
    for (int w : {1, 2}) {
        Put(header[w], 0, 14, u(inWidth));
        Put(header[w], 16, 13, u(inHeight));
    }
    Put(header[3], 0, 13, u(outX));
    Put(header[4], 0, 13, u(outWidth));
    Put(header[5], 0, 13, u(outY));
    Put(header[6], 0, 13, u(outHeight));
    Put(header[7], 0, 1, 1);

    Put(pdp[0], 0, 1, 1);

    Put(levels[0], 0, 1, 0);
    for (int w : {1, 2}) {
        Put(levels[w], 0, 13, 0);
        Put(levels[w], 16, 13, 0);
    }
    Put(levels[3], 0, 13, u(outWidth));
    Put(levels[3], 16, 13, u(outHeight));
    for (int ch = 0; ch < 4; ch++) {
        Put(levels[4 + ch], 0, 16, digitalGain);
        Put(levels[4 + ch], 20, 3, 0);
        Put(levels[8 + ch], 0, 17, u(-int32_t{blackLevel}));
    }
    for (int w = 12; w < 20; w++)
        Put(levels[w], 0, 17, 0);
    const int64_t scaled = (65535 - int64_t{blackLevel}) * digitalGain;
    const auto clip = static_cast<uint32_t>(std::clamp<int64_t>((scaled + 2048) >> 12, 0, 65535));
    for (int w = 20; w < 24; w++)
        Put(levels[w], 0, 16, clip);

    fpx.GenBypass();
    fpc.GenBypass();
    afe.GenBypass();
}

}  // namespace ISP
}  // namespace PDAF
