/*
 * Predicts a sensor's noise at a set of signal levels for given gains. SensorNoiseModelSet stores
 * a camera's coefficients and computes one row of noise per table gain. GetStdTable then either
 * blends those rows or evaluates the model directly, applies digital and post gain, and keeps the
 * result at the standard levels in a one-entry cache per camera. Levels of the caller's own are
 * interpolated from that cached result, so a model must be set before the answers mean anything.
 */
#include "camera/flow/services/CNoiseModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"

namespace {

// The model's coefficients as real numbers: two variances, one that grows with the square of the
// gain and one that does not depend on it, plus k and its inverse. invK is 0 when k is not
// positive, which avoids a division by zero.
struct sModelTerms {
    float k, sigmaG2, sigmaH2, invK;
};

sModelTerms TermsOf(const sSensorNoiseModel& m) {
    const float k = static_cast<float>(m.K) / 65536.0f;
    const float a = static_cast<float>(m.A) / 65536.0f;
    const float b = static_cast<float>(m.B) / 65536.0f;
    // The two differences may be negative: the first when b is more than about 8 times a, the
    // second when b is smaller than a.
    const float g = std::sqrt(a * a * 1.0158731f - b * b * 0.015873017f);
    const float h = std::sqrt(b * b * 1.0158731f - a * a * 1.0158731f);
    // A root of a negative number gives zero noise for that part.
    const float g2 = std::isnan(g) ? 0.0f : g * g;
    const float h2 = std::isnan(h) ? 0.0f : h * h;
    return {k, g2, h2, k > 0 ? 1.0f / k : 0.0f};
}

uint64_t EntryAt(const sModelTerms& t, float gain, float level) {
    // Variances add up: a fixed part, a part with the gain squared and a signal part with gain
    // times level. With k = 1/16, both sigmas 0, gain 1 and level 16, v is 256, its root 16 and
    // the entry 262144 * 16 = 4194304. The added 0.5 rounds to nearest.
    const float v = t.sigmaH2 + gain * (gain * t.sigmaG2) + t.invK * (gain * level);
    const float e = (t.k * 4194304.0f) * std::sqrt(v) + 0.5f;
    // Written as a negation so that NaN is caught too; converting NaN or a negative float to an
    // unsigned integer is undefined.
    if (!(e > 0))
        return 0;
    return static_cast<uint64_t>(e);
}

void ComputeTables(const sSensorNoiseModel& model, CNoiseModel::Table& table) {
    const sModelTerms t = TermsOf(model);
    for (size_t g = 0; g < kNoiseGains; g++)
        for (size_t i = 0; i < kNoiseLevels; i++)
            table[g][i] = EntryAt(t, static_cast<float>(kNoiseTableGains[g] / 256),
                                  static_cast<float>(kNoiseStandardLevels[i]));
}

// The digital-gain rule: level-0 noise grows with the gain, the signal part with its root.
void ApplyDigitalGain(uint64_t* entries, uint32_t d256) {
    // A gain of 0 leaves the entries unchanged and keeps the division below from failing.
    if (d256 == 0)
        return;
    // Taken before the loop, whose first pass overwrites entries[0]. `d256` counts in 1/256, so
    // 256 changes nothing beyond rounding. At 512, with level-0 noise 1 and noise 3 at some level,
    // v = 1 + 0.5 * (9 - 1) = 5 and the result is 2 * sqrt(5), about 4.47, while level 0 doubles
    // to 2.
    const double s0 = static_cast<double>(entries[0]) / 65536.0;
    for (size_t i = 0; i < kNoiseLevels; i++) {
        const double si = static_cast<double>(entries[i]) / 65536.0;
        const double v = s0 * s0 + (256.0 / d256) * (si * si - s0 * s0);
        const double r = static_cast<double>(d256 * 256) * std::sqrt(v > 0 ? v : 0);
        entries[i] = static_cast<uint64_t>(r);
    }
}

// x may lie outside x0..x1, in which case the line is extended. From (32, 100) and (64, 140), x =
// 96 gives 100 + 64 * 40 / 32 = 180.
int64_t Interpolate(int64_t x0, int64_t s0, int64_t x1, int64_t s1, int64_t x) {
    if (x1 == x0)
        return s0;
    return s0 + (x - x0) * (s1 - s0) / (x1 - x0);
}

// A value that does not fit in 32 bits, negative ones included, is stored as the largest one.
uint32_t Stored(int64_t r) {
    if (r < 0 || r > 0xFFFFFFFFll)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

}  // namespace

CNoiseModel::CNoiseModel(const char* name, CObject* parent, size_t cameras)
    : CObject(name, parent), m_cameras(cameras) {
    m_camera = static_cast<sCamera*>(_kfxCalloc(cameras, sizeof(sCamera)));
    // calloc leaves an id of 0, which a lookup could match; this value marks a camera whose model
    // has not been set.
    for (size_t c = 0; m_camera && c < cameras; c++)
        m_camera[c].sensorId = 0xFFFFFFFFu;
    instance = this;
}

CNoiseModel::~CNoiseModel() {
    _kfxFree(m_camera);
    if (instance == this)
        instance = nullptr;
}

int CNoiseModel::SensorNoiseModelSet(uint8_t camera, uint32_t sensorId,
                                     const sSensorNoiseModel& model, uint32_t mode,
                                     bool alternate) {
    if (!m_camera || camera >= m_cameras)
        return -1;
    sCamera& c = m_camera[camera];
    c.sensorId = sensorId;
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->ByChannel(camera) : nullptr;
    // The flag is read from the tuning only here, so a tuning change takes effect with the next
    // model set. Without a tuning service it is 0.
    c.nonMonotonic = tuning && tuning->NoiseModelNonMonotonicGet() ? 1 : 0;
    if (alternate) {
        c.modelB = model;
        ComputeTables(model, c.tableB);
    } else {
        c.modelA = model;
        ComputeTables(model, c.tableA);
        // The table path reads this copy, not tableA, so a model set later for another mode leaves
        // it in place.
        if (mode == 0)
            std::memcpy(c.mode0, c.tableA, sizeof c.mode0);
    }
    // Tables cached for the old model no longer describe the sensor.
    c.cache.valid = 0;
    return 0;
}

const CNoiseModel::sCamera* CNoiseModel::SensorNoiseModelGet(uint8_t camera) const {
    return m_camera && camera < m_cameras ? &m_camera[camera] : nullptr;
}

// Hands out the coefficients of the main model in their stored fixed-point form; the alternate
// model is not reachable here.
bool CNoiseModel::SensorNoiseCoefficientsGet(uint8_t camera, uint32_t* k, uint32_t* a,
                                             uint32_t* b) const {
    const sCamera* c = SensorNoiseModelGet(camera);
    if (!c || !k || !a || !b)
        return false;
    *k = c->modelA.K, *a = c->modelA.A, *b = c->modelA.B;
    return true;
}

// The frame's noise inputs: the tuning id, the configuration index, the gains and the range gain
// (Also `noiseModelId`, `noiseArg0`, `aeGain`, `aeGainB`, `noiseArg2`, `noiseArg3`).
void CNoiseModel::VisionNoiseStd(const sMetaData& meta, uint32_t* out) {
    uint16_t levels[kNoiseLevels];
    for (size_t i = 0; i < kNoiseLevels; i++)
        levels[i] = static_cast<uint16_t>(32 * i);
    sNoiseStdRequest request;
    request.quarterDigital = meta.binW != 0 || meta.binH != 0;
    request.useTables = meta.altTuning;
    request.key0 = meta.configIndex;
    request.analogGain = meta.ae.analogGain;
    request.digitalGain = meta.ae.sensorDigitalGain;
    // key0 and key1 do not enter the calculation. They are part of the cache key, so a change in
    // either forces a new computation.
    request.key1 = meta.ae.sensorDigitalGain;
    request.postGain = meta.rangeGain;
    request.levels = levels;
    request.levelCount = kNoiseLevels;
    request.forceResample = true;
    // A failed lookup still leaves defined contents in `out`: zero noise at each level.
    if (GetStdTableByID(meta.tuningId, request, out) != 0)
        std::fill(out, out + kNoiseLevels, 0u);
}

int CNoiseModel::GetStdTableByID(uint32_t sensorId, const sNoiseStdRequest& request,
                                 uint32_t* out) {
    if (!m_camera || m_cameras == 0)
        return -1;
    size_t camera = 0;
    for (; camera < m_cameras && m_camera[camera].sensorId != sensorId; camera++) {
    }
    if (camera == m_cameras) {
        // An unknown id is logged but is not a failure: the caller gets camera 0's table and its
        // return value.
        KFX_ERROR("No matched sensor found for ID=%#x! Choose the default sensorID=%#x", sensorId,
                  m_camera[0].sensorId);
        camera = 0;
    }
    return GetStdTable(static_cast<uint8_t>(camera), request, out);
}

// `out` must hold levelCount entries when the request brings its own levels, else kNoiseLevels.
int CNoiseModel::GetStdTable(uint8_t camera, const sNoiseStdRequest& rq, uint32_t* out) {
    if (!m_camera || camera >= m_cameras || !out)
        return -1;
    sCamera& c = m_camera[camera];

    // 1. Custom levels.
    const bool custom = rq.levels && rq.levelCount;
    bool standard = !custom;
    if (custom && rq.levelCount == kNoiseLevels) {
        // The sum of absolute differences is zero only when each level equals its standard one,
        // and then the cached result can be copied out as it is.
        uint32_t diff = 0;
        for (size_t i = 0; i < kNoiseLevels; i++)
            diff +=
                static_cast<uint32_t>(std::abs(int(rq.levels[i]) - int(kNoiseStandardLevels[i])));
        standard = diff == 0;
    }
    const bool resample =
        rq.forceResample || (custom && (rq.levelCount != kNoiseLevels || !standard));

    // 2. Cache.
    const bool flags[5] = {rq.totalGain, rq.alternate, rq.quarterDigital, rq.useTables, rq.keyFlag};
    const uint16_t values[5] = {rq.key0, rq.analogGain, rq.digitalGain, rq.key1, rq.postGain};
    // The requested levels are not compared, because the cached result is at the standard levels
    // and resampling comes afterwards.
    const bool hit = c.cache.valid && std::equal(flags, flags + 5, c.cache.flags) &&
                     std::equal(values, values + 5, c.cache.values);
    if (!hit) {
        std::copy(flags, flags + 5, c.cache.flags);
        std::copy(values, values + 5, c.cache.values);
        uint64_t e[kNoiseLevels];
        bool postStep = true;
        if (rq.postGain == 256 && rq.useTables) {
            // 3. Table path.
            const uint32_t g =
                rq.totalGain
                    ? static_cast<uint16_t>((uint32_t{rq.analogGain} * rq.digitalGain) / 256)
                    : rq.analogGain;
            const Table& t = rq.alternate ? c.tableB : c.mode0;
            size_t lo, hi;
            // Picks the two table rows around the gain. For g = 768, with rows at 512 and 1024, lo
            // = 1 and hi = 2, and each row gets a weight of 256 / 512.
            if (g <= 256)
                lo = hi = 0;
            else if (g <= 512)
                lo = 0, hi = 1;
            else if (g <= 1024)
                lo = 1, hi = 2;
            else if (g <= 2048)
                lo = 2, hi = 3;
            else if (g < 4096)
                lo = 3, hi = 4;
            else
                lo = hi = 4;
            // Gains above 4096 use the last row here; the steps below apply the excess as if it
            // were digital gain.
            const uint64_t m = std::min<uint32_t>(g, 4096);
            const uint64_t gl = kNoiseTableGains[lo], gh = kNoiseTableGains[hi];
            for (size_t i = 0; i < kNoiseLevels; i++) {
                if (m == gl && m == gh)
                    e[i] = t[lo][i];
                else if (gh == gl)
                    e[i] = 0;
                else
                    e[i] = (t[hi][i] * (m - gl) + t[lo][i] * (gh - m)) / (gh - gl);
            }
            if (rq.totalGain) {
                // E is the gain beyond 4096 in 16.16, and the loop follows the digital-gain rule
                // on squared values. For g = 8192, E stands for 2; a level-0 variance of 1 becomes
                // 4, and a variance of 5 becomes 5 * 2 + 2 * 1 = 12.
                const uint64_t E = g < 4097 ? 65536 : uint64_t{g} * 16;
                // Computed before the loop because e[0] is replaced in its first pass.
                const uint64_t z = ((e[0] * e[0] / 65536) * E + 32768) / 65536;
                for (size_t i = 0; i < kNoiseLevels; i++) {
                    uint64_t q = ((e[i] * e[i] / 65536) * E + 32768) / 65536;
                    q = q + (z * (E - 65536)) / 65536;
                    e[i] = static_cast<uint64_t>(std::sqrt(static_cast<float>(q) / 65536.0f) *
                                                 65536.0f);
                }
            } else {
                // Analog gain past the last row is moved into the digital gain: analog 8192 with
                // digital 256 gives d = 512, twice the gain.
                const uint32_t d = rq.analogGain <= 4096
                                       ? rq.digitalGain
                                       : (uint32_t{rq.analogGain} * rq.digitalGain) / 4096;
                ApplyDigitalGain(e, d);
            }
            postStep = false;
        } else {
            // 4. Direct path.
            const sModelTerms t = TermsOf(rq.alternate ? c.modelB : c.modelA);
            // No rows are blended here: the model is evaluated at the exact analog gain.
            const float G = static_cast<float>(rq.analogGain) / 256.0f;
            for (size_t i = 0; i < kNoiseLevels; i++)
                e[i] = EntryAt(t, G, static_cast<float>(kNoiseStandardLevels[i]));
            // A digital gain of 256 would change nothing, so the step is skipped unless the gain
            // is to be quartered, where 256 becomes 64.
            if ((rq.digitalGain != 0 && rq.digitalGain != 256) || rq.quarterDigital)
                ApplyDigitalGain(e, static_cast<uint32_t>(rq.quarterDigital ? 0.25 * rq.digitalGain
                                                                            : rq.digitalGain));
        }
        uint32_t* r = c.cache.result;
        if (!postStep || rq.totalGain || rq.postGain <= 256) {
            // 5.
            for (size_t i = 0; i < kNoiseLevels; i++)
                r[i] = e[i] > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(e[i]);
        } else {
            // 6. Post gain: levels and noise shrink by it.
            int64_t x[2 * kNoiseLevels], s[2 * kNoiseLevels];
            size_t n = 0;
            // The number of lowest levels left out of the scaled curve, postGain / 1024 rounded to
            // nearest from 512 on: 512 and 1024 give 1, 2048 gives 2. Standard levels below the
            // first remaining point are extended from the first two points.
            size_t t = 0;
            if (rq.postGain >= 512)
                t = ((rq.postGain / 4) + 128) / 256;
            for (size_t i = t; i < kNoiseLevels; i++, n++) {
                x[n] = int64_t{kNoiseStandardLevels[i]} * 256 / rq.postGain;
                s[n] = static_cast<int64_t>(e[i] * 256 / rq.postGain);
            }
            // Replaces the upper end of the curve. Scaled points below the fifth from the end
            // stay, and standard levels above the second from the end are added with noise at
            // twice the digital gain. Positions keep rising because cut lies below tail, and the
            // double-sized arrays have room for both groups.
            if (c.nonMonotonic && n >= 5) {
                uint64_t f2[kNoiseLevels];
                std::copy(e, e + kNoiseLevels, f2);
                ApplyDigitalGain(f2, 512);
                const int64_t cut = x[n - 5];
                const int64_t tail = x[n - 2];
                size_t m = 0;
                // Packing in place works because m does not run ahead of i.
                for (size_t i = 0; i < n; i++)
                    if (x[i] < cut) {
                        x[m] = x[i];
                        s[m] = s[i];
                        m++;
                    }
                for (size_t i = 0; i < kNoiseLevels; i++)
                    if (kNoiseStandardLevels[i] > tail) {
                        x[m] = kNoiseStandardLevels[i];
                        s[m] = static_cast<int64_t>(f2[i]);
                        m++;
                    }
                n = m;
            }
            // Brings the curve back to the standard levels. With postGain 512 the scaled points
            // reach only half as far, so without replaced ends the upper levels come from
            // extending the last two points.
            for (size_t i = 0; i < kNoiseLevels; i++) {
                const int64_t L = kNoiseStandardLevels[i];
                int64_t v;
                if (n < 2)
                    v = n ? s[0] : 0;
                else if (L < x[0])
                    v = Interpolate(x[0], s[0], x[1], s[1], L);
                else if (L > x[n - 1])
                    v = Interpolate(x[n - 2], s[n - 2], x[n - 1], s[n - 1], L);
                else {
                    // Starts at 1 so that x[k - 1] exists, and stops at the first point not below
                    // L.
                    size_t k = 1;
                    while (k < n - 1 && x[k] < L)
                        k++;
                    if (x[0] >= L)
                        k = 1;
                    // Integer scaling can bring two neighbouring levels to the same position,
                    // which would make the divisor zero.
                    v = x[k] == x[k - 1]
                            ? 0
                            : (s[k - 1] * (x[k] - L) + s[k] * (L - x[k - 1])) / (x[k] - x[k - 1]);
                }
                r[i] = Stored(v);
            }
        }
        // Marked valid only after the result is filled in; SensorNoiseModelSet clears it again.
        c.cache.valid = 1;
    }

    // 8. Output.
    const uint32_t* r = c.cache.result;
    if (!resample) {
        std::copy(r, r + kNoiseLevels, out);
        return 0;
    }
    const size_t count = custom ? rq.levelCount : kNoiseLevels;
    for (size_t j = 0; j < count; j++) {
        const int64_t L = custom ? rq.levels[j] : kNoiseStandardLevels[j];
        if (L == 0) {
            out[j] = r[0];
            continue;
        }
        // Levels above 1022 take the last entry rather than an extended line.
        if (L > 1022) {
            out[j] = r[kNoiseLevels - 1];
            continue;
        }
        size_t k = 1;
        while (k < kNoiseLevels - 1 && kNoiseStandardLevels[k] < L)
            k++;
        const int64_t lo = kNoiseStandardLevels[k - 1], hi = kNoiseStandardLevels[k];
        // A weighted mean of the two neighbours. With 100 at level 32 and 140 at level 64, L = 40
        // gives (140 * 8 + 100 * 24) / 32 = 110.
        out[j] = Stored((int64_t{r[k]} * (L - lo) + int64_t{r[k - 1]} * (hi - L)) / (hi - lo));
    }
    return 0;
}
