// The per-frame white-point estimate: the chroma histogram, its trimming, the search inside the
// lux-dependent polygon of plausible illuminants, the stabiliser, and the other schemes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/common/math/fixed_point.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

float Clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Rounds a gain to 12 fraction bits, so 1.0 becomes 4096 and 1.5 becomes 6144. The ceiling of
// 65535 lets callers store the result in 16 bits, and each caller picks the floor it needs.
uint32_t GainQ12(float g, uint32_t low) {
    const auto v = fixed::Truncate<uint32_t>(4096.0 * g + 0.5);
    return v < low ? low : (v > 65535 ? 65535 : v);
}

// Polygon coordinates are in 1/256 of a bin and bin n has its centre at 256n + 128, so this finds
// the last bin whose centre is at or below the coordinate: 383 gives 0, 384 gives 1. Coordinates
// below 128 give a negative bin, which TrimHistogram's clearing loop has to cope with.
int32_t Bin(int32_t c) {
    return (c - 128) >> 8;
}

uint32_t PlatformId() {
    return CEnvironment::instance != nullptr ? CEnvironment::instance->PlatformId() : 0;
}

}  // namespace

CAWBAFEFennel::CAWBAFEFennel(const char* name, CObject* parent)
    : CAWBAFE(name, parent), m_photometer(PlatformId()) {
    // The class name is spelled out because virtual dispatch does not reach a further derived
    // class from inside a constructor.
    CAWBAFEFennel::InitialReset(true);
}

CAWBAFEFennel::~CAWBAFEFennel() = default;

void CAWBAFEFennel::InitialReset(bool firstStart) {
    MinimalReset();
    CAWBAFE::InitialReset(firstStart);
    m_flashValue = 0;
    m_slaveModel = _slaveCameraColorMatchingModelDefault;
    for (auto& e : m_slaveList)
        e = kAWBSlaveCameraListColorMatchingModelDefault;
    m_slaveListOn = false;
    m_slaveListCount = 0;
    m_photometerMeta = {};
    std::memset(m_digitalFlashPts, 0, sizeof(m_digitalFlashPts));
    // Holds twice each bin centre, so column 3 holds 7 for its centre at 3.5. Whole numbers keep
    // the moments in ComputeAWBGainsCore exact; the halving is done once on the finished sums and
    // must stay paired with this table.
    for (size_t c = 0; c < kAWBBins; c++)
        m_columnCoordinates[c] = static_cast<float>(2 * c + 1);
}

// Blends the two weight maps whose lux nodes bracket the scene, with a 12-bit fraction. With nodes
// at 400 and 800 and lux 500, t is 1024, so a weight of 8 above a weight of 0 gives (8 * 3072 +
// 2048) >> 12 = 6. Outside the nodes the end map is copied whole, and the first map also serves
// until the settle frames have passed.
void CAWBAFEFennel::InterpolateWeightMap(uint16_t lux, uint8_t out[kAWBHistogramSize]) const {
    const int n = m_weightCount;
    if (m_frameCount <= m_settleFrames || lux < m_weightLux[0]) {
        std::memcpy(out, m_weightMaps[0], kAWBHistogramSize);
        return;
    }
    if (lux >= m_weightLux[n - 1]) {
        std::memcpy(out, m_weightMaps[n - 1], kAWBHistogramSize);
        return;
    }
    int i = 0;
    // Lux is already known to be below the last node, so the search ends with lux inside [i, i +
    // 1) and t stays between 0 and 4095.
    while (i + 1 < n - 1 && lux >= m_weightLux[i + 1])
        i++;
    const int32_t span = m_weightLux[i + 1] - m_weightLux[i];
    const int32_t t = span == 0 ? 0 : ((lux - m_weightLux[i]) << 12) / span;
    for (size_t k = 0; k < kAWBHistogramSize; k++) {
        const int32_t sum = m_weightMaps[i][k] * (4096 - t) + m_weightMaps[i + 1][k] * t;
        int32_t v = (sum + 2048) >> 12;
        // A zero weight means "outside the region" to TrimHistogram and the scoring code, so a
        // cell that is in the lower map must not fade out by rounding. A weight of 1 fading to 0
        // at t = 3000 would give 3144 >> 12 = 0 and is held at 1.
        if (m_weightMaps[i][k] != 0 && v < 1)
            v = 1;
        out[k] = static_cast<uint8_t>(v);
    }
}

// Uses the same bracketing as the weight map, but without the settle-frame rule, and rounds down
// rather than to nearest. With t = 1024, vertices at 1000 and 2000 give 1250. The caller chooses
// the point set, so the daylight-blended polygon can be passed in.
void CAWBAFEFennel::InterpolatePolygon(uint16_t lux, const sAWBPoint (*points)[kAWBPolygonPoints],
                                       sAWBPoint out[kAWBPolygonPoints]) const {
    const int n = m_weightCount;
    if (lux < m_weightLux[0]) {
        std::memcpy(out, points[0], sizeof(sAWBPoint) * kAWBPolygonPoints);
        return;
    }
    if (lux >= m_weightLux[n - 1]) {
        std::memcpy(out, points[n - 1], sizeof(sAWBPoint) * kAWBPolygonPoints);
        return;
    }
    int i = 0;
    while (i + 1 < n - 1 && lux >= m_weightLux[i + 1])
        i++;
    const int32_t span = m_weightLux[i + 1] - m_weightLux[i];
    const int32_t t = span == 0 ? 0 : ((lux - m_weightLux[i]) << 12) / span;
    for (size_t k = 0; k < kAWBPolygonPoints; k++) {
        out[k].x =
            static_cast<int16_t>((t * points[i + 1][k].x + (4096 - t) * points[i][k].x) >> 12);
        out[k].y =
            static_cast<int16_t>((t * points[i + 1][k].y + (4096 - t) * points[i][k].y) >> 12);
    }
}

// Runs one frame: take a handed-over white point if there is one, decide the lux, let the selected
// scheme set the white point and gains, then derive the colour matrix, the grey-world gains and
// the display values from that result. The later steps read m_wpPrev, m_lux and m_cct, so they
// have to follow the scheme.
void CAWBAFEFennel::Process(const sMetaData* meta) {
    if (meta == nullptr)
        return;
    m_metaData = meta;
    m_cameraRole = meta->channel;  // 1 and 4: the flash calibration is the wide camera's.
    m_digitalFlash = meta->digitalFlash;
    // The counter stops at the cap, and the rest of the class reads "equal to the cap" as settled:
    // only then do the histogram filter and the stabiliser work.
    m_frameCount = static_cast<uint16_t>(m_frameCount + 1 < m_frameCountCap ? m_frameCount + 1
                                                                            : m_frameCountCap);
    // Once locked, the call ends before anything is touched, so the last gains, matrix and display
    // values stay in force.
    if (m_settleFrames < m_frameCount && m_lockWhenStable)
        return;

    // A white point handed over from the session's master.
    const sAWBPresetWhitePoint& preset = meta->awb.presetWhitePoint;
    // The conversion table runs from its largest x down to its smallest, in 1/256 of a bin, so the
    // test accepts only an x strictly inside the table's range.
    if (meta->awb.matchedGainsValid != 0 && !m_presetApplied &&
        preset.x > m_x2Cct[m_x2CctCount - 1].x / 256.0f && preset.x < m_x2Cct[0].x / 256.0f) {
        // Jumping to the cap skips the warm-up. m_presetApplied stays set until the end of this
        // call, which makes the histogram and the running averages start afresh instead of mixing
        // in values from before the handover.
        m_frameCount = m_frameCountCap;
        m_presetApplied = true;
        m_wp = m_wpPrev = {preset.x, preset.y};
        m_params.validBefore = 1;
        std::memcpy(&m_params.presetProbability, &preset.daylightProbability, sizeof(float));
        m_params.mixScore = m_params.tint = m_params.skinWeight = 0;
        m_params.refX = m_params.refY = 0;
        m_params.outX = preset.x;
        m_params.outY = preset.y;
        ComputeChannelGainsfromHistWP();
        m_cct = GetCCTFromColorRatio(m_wp.x);
        sPhotometerAWBMetadata& r = m_photometerMeta;
        // Clearing valid keeps the photometer update further down from running on this frame,
        // while seeded lets the histogram filter consult the photometer with the probability that
        // was handed over.
        r.valid = r.slot = r.sampleCount = 0;
        r.seeded = 1;
        std::memcpy(&r.probabilityA, &preset.daylightProbability, sizeof(float));
        r.probabilityB = 0;
    }

    const sAEMetaData& ae = meta->ae;
    if (m_settleFrames < m_frameCount) {
        if (m_flashState < 2) {
            m_luxF = ae.lux;
            m_lux = ae.luxEstimate;
            m_luxLow = ae.luxSecond;
            m_luxHigh = ae.luxThird;
        } else {
            EstimateCurrentSceneLuxLevel();
        }
        m_exposureLevel = ae.brightness > 0 ? static_cast<uint32_t>(ae.brightness) : 0;
    } else {
        m_luxF = 1.0f;
        m_lux = m_luxLow = m_luxHigh = 1;
        m_exposureLevel = 180;
        if (meta->awbRestart) {
            m_frameCount = m_settleFrames;
        } else {
            // The product is formed in 64 bits before the shift. The first frame's value is kept
            // as a reference, and the first frame that differs from it shows that exposure has
            // started to move, which ends the warm-up early.
            const uint32_t e = static_cast<uint32_t>(
                (uint64_t{ae.exposureUs} * ae.analogGain * ae.digitalGain * ae.sensorDigitalGain) >>
                16);
            if (m_frameCount == 1) {
                m_exposureAtStart = e;
            } else if (e != m_exposureAtStart) {
                // Setting the counter to the settle value makes the next call's increment carry it
                // past the threshold, so the metadata lux is used from then on.
                m_frameCount = m_settleFrames;
                // A bright scene adopts its lux already on this frame; at or below the third-last
                // node the value of 1 stays for one more frame.
                if (ae.luxEstimate > m_weightLux[m_weightCount - 3]) {
                    m_luxF = ae.lux;
                    m_lux = ae.luxEstimate;
                    m_luxLow = ae.luxSecond;
                    m_luxHigh = ae.luxThird;
                }
            }
        }
    }
    m_flashWpValid =
        ae.flashMode != 0 && m_flashState == 3 && meta->statsValid == meta->statsValid2;
    if (m_flickerAwbOn && m_photometerMeta.valid != 0) {
        sPhotometerAWBMetadata& r = m_photometerMeta;
        // The slot number wraps round the ring of stored values. Adding one before the root keeps
        // the entry at 1 or more: lux 0 stores 1 and lux 99 stores 10.
        r.luxRoot[r.slot % kPhotometerSlots] =
            static_cast<uint16_t>(std::sqrt(static_cast<double>(ae.luxEstimate) + 1));
        m_photometer.updatePhotometerDetectionOutput(r);
    }

    switch (m_scheme) {
    case eAWBScheme::Auto:
        m_stable = ComputeAWBGains(m_lux, ae.analogGain) != 0;
        // Copying the automatic gains here means that a switch to the manual scheme starts from
        // the last automatic result. The copy saturates because the manual fields are 16 bits
        // wide.
        for (int i = 0; i < 3; i++)
            m_manualGain[i] = static_cast<uint16_t>(m_gain[i] > 0xFFFF ? 0xFFFF : m_gain[i]);
        break;
    case eAWBScheme::GreyWorld:
        ProcessSchemeGrayworld();
        break;
    case eAWBScheme::TapToWB:
        ProcessSchemeTapToWB();
        break;
    case eAWBScheme::Manual:
        m_lux = ae.luxEstimate;
        ProcessSchemeManualWB();
        break;
    }
    m_ccmLux = m_lux;
    InterpCCMfromBases(m_wpPrev.x, m_wpPrev.y, m_luxF, m_ccm, &m_ccmStrengthCurve, m_ccmCoef,
                       m_ccmStrength);
    m_secondGain[0] = m_secondGain[1] = m_secondGain[2] = 4096;
    ProcessRawHistogram();
    // Runs for each scheme over the middle half of the tiles in both directions (128 of 256). It
    // fills m_greyGain and leaves m_gain alone, and it needs the m_cct the scheme has just set.
    ComputeAWBGainsGrayworld(128, 128);
    m_cctDisplay = static_cast<uint16_t>(m_cct);
    calculateRGBFromCCT(m_cct, m_displayRgb);
    if (m_spatialCcmOn)
        calculateSkinOnlyWBGain(m_lux);
    m_presetApplied = false;
}

bool compareLuxValues(uint32_t a, uint32_t b) {
    return a < b;
}

// Turns each tile into one brightness value with the gains applied, sorts the values, and converts
// the two quartiles and a trimmed mean to lux. At most 512 tiles are used, the size of the array
// on the stack.
sSceneLux EstimateSceneLuxFromTiles(const sSceneLuxInputs& in, const _TILE_Stat_Elem* tiles,
                                    size_t count, size_t columns, size_t rows) {
    constexpr size_t kMaxTiles = 512;
    const size_t n = tiles == nullptr ? 0 : (count < kMaxTiles ? count : kMaxTiles);
    // Exposure is a divisor further down, so a zero there ends the estimate with zeros, as does an
    // absence of tiles.
    if (n == 0 || in.exposure == 0)
        return {0, 0, 0, 0};
    const uint64_t g1 = in.g1, g2 = in.g2, g3 = in.g3;
    const auto colour = [&](uint64_t wb, uint64_t f) {
        // The shifts follow each multiplication, so fractions are dropped step by step and the
        // order affects the result. With all three gains at 256 and both wb and f at 16384 a
        // colour's factor is 512, which matches green's factor at the same gains.
        return (g3 * (g2 * (g1 * wb >> 13) >> 8) >> 8) * f >> 14;
    };
    const uint64_t kR = colour(in.wbR, in.fR);
    const uint64_t kB = colour(in.wbB, in.fB);
    const uint64_t kG = (((g1 * g2) >> 7) & 0xFFFFFF) * g3 >> 8;
    uint32_t values[kMaxTiles];
    for (size_t i = 0; i < n; i++) {
        const _TILE_Stat_Elem& t = tiles[i];
        // A tile with no counted pixels is entered as 0 and still takes part: it shifts the
        // quartiles and is included in the mean's divisor.
        if (t.count[0] == 0) {
            values[i] = 0;
            continue;
        }
        const uint64_t sum =
            (kR * t.red[0] + kG * in.fG / 16384 * t.green[0] + kB * t.blue[0]) >> 10;
        const uint64_t v = sum / t.count[0];
        values[i] = v < UINT32_MAX ? static_cast<uint32_t>(v) : UINT32_MAX;
    }
    std::make_heap(values, values + n, compareLuxValues);
    std::sort_heap(values, values + n, compareLuxValues);
    // Nearest-rank quartiles of the ascending list: for 300 tiles these are entries 74 and 224.
    const uint32_t q1 = values[(n - 1) / 4];
    const uint32_t q3 = values[(n - 1) * 75 / 100];
    const size_t side = columns < rows ? columns : rows;
    // The mean leaves out as many of the brightest tiles as the shorter side of the grid, so small
    // highlights do not raise it. A 20 by 15 grid averages the 285 darkest of its 300 tiles. With
    // no more tiles than that side, only the darkest one counts.
    const size_t e = n > side ? n - side : 1;
    uint64_t total = 0;
    for (size_t i = 0; i < e; i++)
        total += values[i];
    const auto mean = static_cast<uint32_t>(total / e);
    // (clock x C x (v << S) / (T x 100000)) x F / 256; in double, which holds the products.
    const auto lux = [&](uint32_t v) {
        // Masking the shift to 31 keeps a 32-bit value within 64 bits. The floors give the
        // whole-number results of integer division, and the cap at 65535 lets the 16-bit fields
        // hold them.
        const double scaled = static_cast<double>(uint64_t{v} << (in.shift & 31));
        const double q = std::floor(static_cast<double>(in.sensorClock) * in.luxConstant * scaled /
                                    (static_cast<double>(in.exposure) * 100000.0));
        const double l = std::floor(q * in.finalFactor / 256);
        return l < 65535.0 ? l : 65535.0;
    };
    sSceneLux r{};
    r.luxF = static_cast<float>(lux(mean));
    r.lux = static_cast<uint16_t>(std::lround(r.luxF));
    r.luxLow = static_cast<uint16_t>(lux(q1));
    r.luxHigh = static_cast<uint16_t>(lux(q3));
    return r;
}

// Gathers the gains and constants for EstimateSceneLuxFromTiles. Without metadata or statistics
// the previous lux values are kept; with statistics but no tiles they become zero. A zero ispGain
// is replaced by 256, since it would otherwise multiply every tile down to nothing.
void CAWBAFEFennel::EstimateCurrentSceneLuxLevel() {
    const sMetaData* meta = m_metaData;
    if (meta == nullptr || m_stats == nullptr)
        return;
    const sAEMetaData& ae = meta->ae;
    const sSceneLuxInputs in = {
        .g1 = ae.ispGain != 0 ? ae.ispGain : 0x100,
        .g2 = ae.digitalGainRest,
        .g3 = ae.evMinusRatio,
        .wbR = meta->awb.calGains.r,
        .wbB = meta->awb.calGains.b,
        .fR = ae.pseudoYWeights[0],
        .fG = ae.pseudoYWeights[1],
        .fB = ae.pseudoYWeights[2],
        .exposure = static_cast<uint32_t>(ae.eit < UINT32_MAX ? ae.eit : UINT32_MAX),
        .luxConstant = ae.luxCalcParams[0],
        .shift = ae.luxCalcParams[1],
        .finalFactor = ae.binningGain,
        .sensorClock = m_sensorClock,
    };
    const sSceneLux lux = EstimateSceneLuxFromTiles(in, m_tileStats, m_tileCount,
                                                    m_stats->tileColumns, m_stats->tileRows);
    m_luxF = lux.luxF;
    m_lux = lux.lux;
    m_luxLow = lux.luxLow;
    m_luxHigh = lux.luxHigh;
}

// From flash state 2 on, the lux is limited to 1490 and to m_flashLux, whichever is lower. With
// m_flashLux at 800, a measured 3000 becomes 800 and a measured 500 stays.
uint16_t CAWBAFEFennel::ComputeAmbientLuxLevel(uint16_t lux) const {
    if (m_flashState < 2)
        return lux;
    uint16_t v = lux < 1490 ? lux : 1490;
    return v < m_flashLux ? v : m_flashLux;
}

// Builds the frame's weights, polygon and histogram, lets ComputeAWBGainsCore find the white
// point, then damps its movement. Returns 1 when the new point is close enough to the old one to
// leave the gains as they are, and 0 when gains were recomputed.
int32_t CAWBAFEFennel::ComputeAWBGains(uint16_t lux, uint16_t analogGain) {
    const uint16_t ambient = ComputeAmbientLuxLevel(lux);
    m_params.lux = ambient;
    // Frame rate is in 1/256 of a frame per second, so 7680 is 30 and gives s = 1, while 60 gives
    // 0.5. Scaling the step this way keeps the speed per second equal: 30 steps of 0.125 and 60
    // steps of 0.0625 both make 3.75 bins.
    float s = m_frameRate == 0 ? 2.0f : 7680.0f / m_frameRate;
    s = Clampf(s, 0.25f, 2.0f);
    InterpolateWeightMap(ambient, m_weightMap);
    BlendDaylight(ambient);
    ComputeAWBChromaHistogram(ambient, analogGain);
    // Moves the two vertices of the polygon's left edge. BlendDaylight refills m_workPoints on
    // each frame, so this has to come after it.
    if (m_sceneHintOn) {
        for (size_t i = 0; i < kAWBLuxNodes; i++)
            m_workPoints[i][0].x = m_workPoints[i][4].x = m_snowProjX[i];
    }
    if (m_digitalFlash)
        DigitalFlashPass();
    ComputeAWBGainsCore(m_chromaHist, m_workPoints, &m_params);

    if (m_frameCount == m_frameCountCap && m_flashState < 2) {
        if (m_temporalFilterOn)
            TemporalCoherenceGainFiltering(ambient);
        uint32_t c = GetCCTFromColorRatio(m_wp.x);
        // The limits keep f between 0 and 1 in both branches below. The y tolerance then falls
        // from 0.5 at 2500 through 0.25 at 4000 to 0.125 at 6500; 3250 gives 0.375.
        c = c < 2500 ? 2500 : (c > 6500 ? 6500 : c);
        const float d = m_wp.x - GetColorRatioXFromCCT(static_cast<uint32_t>(c + m_cctOffset));
        const float tx = d < 0.125f ? 0.125f : (d > 0.5f ? 0.5f : d);
        float ty;
        if (c <= 4000) {
            const float f = (static_cast<float>(c) - 2500) / 1500;
            ty = 0.25f * f + 0.5f * (1 - f);
        } else {
            const float f = (static_cast<float>(c) - 4000) / 2500;
            ty = 0.125f * f + 0.25f * (1 - f);
        }
        // A step is no larger than the tolerance, and steps are taken only when the gap exceeds
        // the tolerance, so the point cannot overshoot its target.
        const float sx = 0.125f * s < tx ? 0.125f * s : tx;
        const float sy = 0.125f * s < ty ? 0.125f * s : ty;
        // Returning here leaves m_wpPrev unchanged, so the next frame is compared with the point
        // the gains were made from. A slow drift therefore adds up until it crosses the tolerance
        // instead of passing unnoticed.
        if (std::fabs(m_wpPrev.x - m_wp.x) <= tx && std::fabs(m_wp.y - m_wpPrev.y) <= ty)
            return 1;
        // Each axis moves by itself, and an axis within its tolerance stays put. At 30 frames a
        // second, going from x = 12 towards 13 reaches 12.125 on this frame.
        float x = m_wpPrev.x;
        float y = m_wpPrev.y;
        if (m_wp.x - m_wpPrev.x > tx)
            x += sx;
        else if (m_wp.x - m_wpPrev.x < -tx)
            x -= sx;
        if (m_wp.y - m_wpPrev.y > ty)
            y += sy;
        else if (m_wp.y - m_wpPrev.y < -ty)
            y -= sy;
        m_wp = {x, y};
    }
    ComputeChannelGainsfromHistWP();
    m_wpPrev = m_wp;
    m_cct = GetCCTFromColorRatio(m_wp.x);
    if (m_ccmDesatSkinOn)
        m_ccmStrength =
            0.75f * calculateCCMDesatFactorForSkin(m_ccmDesatSkinStrength, ambient, m_workPoints) +
            0.25f * m_ccmStrength;
    return 0;
}

// Shifts the polygon and, in a band of lux, the weights towards daylight by the photometer's
// probability. It must follow InterpolateWeightMap, whose result it may overwrite. The condition
// is negated as a whole so that a probability that is not a number also takes the plain polygon.
void CAWBAFEFennel::BlendDaylight(uint16_t lux) {
    const float m = m_photometerMeta.probabilityA;
    if (!(m > 0 && m_flickerAwbOn && m_flashState < 2)) {
        std::memcpy(m_workPoints, m_projPoints, sizeof(m_workPoints));
        return;
    }
    for (size_t i = 0; i < kAWBLuxNodes; i++) {
        for (size_t k = 0; k < kAWBPolygonPoints; k++) {
            const auto mix = [m](int16_t a, int16_t b) {
                return static_cast<int16_t>(std::lround((1 - m) * a + m * b));
            };
            m_workPoints[i][k] = {mix(m_projPoints[i][k].x, m_dayProjPoints[i][k].x),
                                  mix(m_projPoints[i][k].y, m_dayProjPoints[i][k].y)};
        }
    }
    const int n = m_weightCount;
    if (n < 3)
        return;
    const int32_t lo = m_weightLux[n - 3];
    const int32_t hi = m_weightLux[n - 2];
    if (lux < lo || lux >= hi)
        return;
    // From a probability of 0.4 the map of the second-last node is used whole; below that the
    // blend rises towards it.
    if (m >= 0.4f) {
        std::memcpy(m_weightMap, m_weightMaps[n - 2], kAWBHistogramSize);
        return;
    }
    const double share = hi == lo ? 0 : static_cast<double>(lux - lo) / (hi - lo);
    // The fourth root makes the upper map gain influence quickly after the band begins. With a
    // probability of 0.2 and lux one sixteenth of the way in, t = 4096 * 0.5 * 0.5 = 1024.
    const auto t = fixed::Truncate<int32_t>(4096.0 * (m / 0.4) * std::pow(share, 0.25));
    for (size_t k = 0; k < kAWBHistogramSize; k++) {
        const int32_t a = m_weightMaps[n - 3][k];
        const int32_t sum = a * (4096 - t) + m_weightMaps[n - 2][k] * t;
        int32_t v = (sum + 2048) >> 12;
        if (a != 0 && v < 1)
            v = 1;
        m_weightMap[k] = static_cast<uint8_t>(v);
    }
}

// Collects the frame's histogram in m_workHist, adds the tile and skin corrections, and then mixes
// it into the running m_chromaHist. The corrections come first so that the filter smooths the
// corrected counts.
void CAWBAFEFennel::ComputeAWBChromaHistogram(uint16_t lux, uint16_t analogGain) {
    // Above 30 frames a second the time constant grows with the square root of the rate; below it
    // d stays at 1. Analog gain under 2048 starts from 20 and higher gain from 40, because noisier
    // frames need more averaging.
    const float d = std::fmax(1.0f, std::sqrt(m_frameRate / 30.0f / 256.0f));
    const int constants[5] = {static_cast<int>(20 * d), static_cast<int>(20 * d),
                              static_cast<int>(40 * d), static_cast<int>(40 * d),
                              static_cast<int>(40 * d)};
    const size_t index = analogGain / 1024 < 4 ? analogGain / 1024 : 4;
    const float t = static_cast<float>(constants[index]);
    // An absent histogram block counts as an empty histogram.
    if (m_histStats != nullptr) {
        for (size_t r = 0; r < kAWBBins; r++)
            std::memcpy(&m_workHist[r * kAWBBins], m_histStats->chroma[r],
                        kAWBBins * sizeof(uint32_t));
    } else {
        std::memset(m_workHist, 0, sizeof(m_workHist));
    }
    if (m_firstStart)
        ComputeChromaHistfromTile();
    if (m_fdAwbOn)
        ComputeSkinColor_fdProbApproach(m_workHist);
    // The share of the past that is kept: a constant of 20 gives 0.5 and a constant of 40 gives
    // 0.75.
    m_histIirCoef = t == 0 ? 0 : (t - 10) / t;
    // Before the cap is reached, under flash, or right after a handover, the old histogram does
    // not describe the current light, so it is replaced outright.
    if (m_frameCount < m_frameCountCap || m_flashState > 1 || m_presetApplied) {
        std::memcpy(m_chromaHist, m_workHist, sizeof(m_chromaHist));
        return;
    }
    // A photometer that has measured the light decides how much of the past the filter keeps.
    if (m_photometerMeta.seeded != 0 && m_flickerAwbOn)
        m_photometer.calcTemproalFilterForChromaHist(m_photometerMeta, m_chromaHist, m_workHist,
                                                     m_weightMap, kAWBBins, kAWBBins, lux, m_ccmLux,
                                                     m_wpPrev.x, &m_histIirCoef);
    // Read only after the photometer call, which is given a pointer to this coefficient and can
    // change it.
    const float k = m_histIirCoef;
    for (size_t i = 0; i < kAWBHistogramSize; i++)
        m_chromaHist[i] = fixed::Truncate<uint32_t>((1 - k) * static_cast<float>(m_workHist[i]) +
                                                    k * static_cast<float>(m_chromaHist[i]) + 0.5f);
}

// Adds each tile's average colour to the histogram as log ratios to green, rotated into the
// histogram's axes. Counts are gathered as floats and rounded once at the end, so that many small
// shares are not lost one at a time.
void CAWBAFEFennel::ComputeChromaHistfromTile() {
    if (m_tileStats == nullptr || m_stats == nullptr)
        return;
    static constexpr uint32_t kPedestalX[4] = {0, 1280, 3840, 65280};
    static constexpr uint32_t kPedestalY[4] = {25, 77, 128, 128};
    float hist[kAWBHistogramSize];
    for (size_t i = 0; i < kAWBHistogramSize; i++)
        hist[i] = static_cast<float>(m_workHist[i]);
    const uint16_t t1 = m_tileYThreshold[1];
    const uint16_t t0 = m_tileYThreshold[0];
    // Both thresholds are scaled according to the upper one, which keeps the pair on the same
    // scale.
    const float hi = t1 > 256 ? t1 >> 8 : t1;
    const float lo = t1 > 256 ? t0 >> 8 : t0;
    const float k = m_colorHistConfig.precision <= 256 ? 1.0f : 256.0f;
    const float sx = static_cast<float>(m_colorHistConfig.scaleX);
    const float sy = static_cast<float>(m_colorHistConfig.scaleY);
    const float cosine = m_cscConfig.cosine;
    const float sine = m_cscConfig.sine;
    const size_t columns = m_stats->tileColumns;
    for (size_t i = 0; i < m_tileCount; i++) {
        const _TILE_Stat_Elem& tile = m_tileStats[i];
        const float n = static_cast<float>(tile.count[1]);
        float mean[3] = {};
        if (n > 0) {
            const uint32_t sums[3] = {tile.red[1], tile.green[1], tile.blue[1]};
            for (int c = 0; c < 3; c++) {
                const float m = static_cast<float>(sums[c]) / n;
                mean[c] = m + TuningCurveValue(4, kPedestalX, kPedestalY, std::round(256 * m));
            }
        }
        if (mean[0] > 255.5f || mean[1] > 255.5f || mean[2] > 255.5f) {
            KFX_ERROR("CAWBAFE::ComputeChromaHistfromTile Tile ID: x=%d y=%d \n",
                      static_cast<int>(columns == 0 ? 0 : i / columns),
                      static_cast<int>(columns == 0 ? 0 : i % columns));
            KFX_ERROR("         PF1 [R G B N]: %d %d %d %d \n", static_cast<int>(tile.red[1]),
                      static_cast<int>(tile.green[1]), static_cast<int>(tile.blue[1]),
                      static_cast<int>(tile.count[1]));
        }
        const float g = LogLevel(mean[1]);
        if (g < lo || g > hi)
            continue;
        const float weight = mean[1] * n / 138;
        if (!(weight > 0))
            continue;
        const float r = LogLevel(mean[0]) - g;
        const float b = LogLevel(mean[2]) - g;
        // The last term always works out to 16 bins once multiplied by the scale, half of the 32,
        // since 1048576 / 65536 is 16.
        const float yf =
            sy / 65536 * (k * (r * sine + b * cosine) / 4096 + m_cscConfig.offsetY - 1048576 / sy);
        const float xf =
            sx / 65536 * (k * (r * cosine - b * sine) / 4096 + m_cscConfig.offsetX - 1048576 / sx);
        // Written as a negated range test so that a coordinate that is not a number, as a zero
        // scale would produce, is rejected too.
        if (!(yf >= 0 && yf <= 31 && xf >= 0 && xf <= 31))
            continue;
        const int p = static_cast<int>(std::floor(yf + 0.5f));
        const int q = static_cast<int>(std::floor(xf + 0.5f));
        // Treats the tile as a square one bin wide centred on the point and shares its weight by
        // overlap. For yf = 10.3 the square spans 9.8 to 10.8, so p is 10, row 9 receives 0.2 and
        // row 10 receives 0.8. Whatever falls off the grid is dropped.
        const float a[2] = {static_cast<float>(p) - std::fmax(0.0f, yf - 0.5f),
                            std::fmin(yf + 0.5f, 32.0f) - static_cast<float>(p)};
        const float bw[2] = {static_cast<float>(q) - std::fmax(0.0f, xf - 0.5f),
                             std::fmin(xf + 0.5f, 32.0f) - static_cast<float>(q)};
        for (int dr = 0; dr < 2; dr++) {
            for (int dc = 0; dc < 2; dc++) {
                const int row = p - 1 + dr;
                const int col = q - 1 + dc;
                const float w = a[dr] * bw[dc];
                if (w > 0 && row >= 0 && row < 32 && col >= 0 && col < 32)
                    hist[row * 32 + col] += weight * w;
            }
        }
    }
    for (size_t i = 0; i < kAWBHistogramSize; i++)
        m_workHist[i] = fixed::Truncate<uint32_t>(hist[i] + 0.5f);
}

void CAWBAFEFennel::MakeHalfResProbHist(const uint32_t* hist, float prob[256]) {
    double total = 0;
    for (int i = 0; i < 16; i++) {
        for (int j = 0; j < 16; j++) {
            // Each output cell adds a 2 by 2 block; 64 * i skips two rows of 32. Row 1, column 2
            // adds entries 68, 69, 100 and 101.
            const uint64_t sum = uint64_t{hist[64 * i + 2 * j]} + hist[64 * i + 2 * j + 1] +
                                 hist[64 * i + 32 + 2 * j] + hist[64 * i + 32 + 2 * j + 1];
            // An empty block counts as 1, so no probability is zero and the logarithm of a ratio
            // in TemporalCoherenceGainFiltering stays finite.
            prob[16 * i + j] = sum == 0 ? 1.0f : static_cast<float>(sum);
            total += prob[16 * i + j];
        }
    }
    for (int i = 0; i < 256; i++)
        prob[i] = static_cast<float>(prob[i] / total);
}

// Estimates how much colour from outside the weighted region has spilled into it, and subtracts
// that. The outside counts are spread by two filters, scaled by column, and taken off the
// histogram inside the mask. The result goes to m_workHist, which the scoring and averaging steps
// read afterwards.
void CAWBAFEFennel::TrimHistogram(const uint32_t* hist, uint16_t lux) {
    const int n = m_weightCount >= 2 ? m_weightCount : 2;
    int32_t level = lux;
    // Keeps the level between the second and the second-last node, which is why the search for the
    // bracket starts at 1.
    level = level < m_weightLux[1] ? m_weightLux[1] : level;
    level = level > m_weightLux[n - 2] ? m_weightLux[n - 2] : level;
    // Working copies of the histogram, in the engine rather than on the filter task's stack.
    auto& w = m_trimWork[0];
    auto& before = m_trimWork[1];
    const uint8_t* mask = m_trimMask != nullptr ? m_trimMask : m_weightMap;
    for (size_t i = 0; i < kAWBHistogramSize; i++)
        w[i / 32][i % 32] = mask[i] == 0 ? hist[i] : 0;
    // The polygon at the level, between the nodes that bracket it.
    int l = 1;
    while (l + 1 < n - 1 && level > m_weightLux[l + 1])
        l++;
    const int32_t span = m_weightLux[l + 1] - m_weightLux[l];
    const int32_t t = span == 0 ? 0 : ((level - m_weightLux[l]) << 12) / span;
    int32_t px[kAWBPolygonPoints];
    int32_t py[kAWBPolygonPoints];
    for (size_t k = 0; k < kAWBPolygonPoints; k++) {
        // Takes the vertices from m_projPoints, so the daylight mix and the scene hint in
        // m_workPoints have no effect on trimming.
        px[k] = (m_projPoints[l + 1][k].x * t + m_projPoints[l][k].x * (4096 - t)) >> 12;
        py[k] = (m_projPoints[l + 1][k].y * t + m_projPoints[l][k].y * (4096 - t)) >> 12;
    }
    const auto clearRect = [&](int r0, int r1, int c0, int c1) {
        // Starting at 0 absorbs the negative bins that coordinates under 128 produce, and an end
        // of -1 clears nothing.
        for (int r = r0 < 0 ? 0 : r0; r <= r1 && r < 32; r++) {
            for (int c = c0 < 0 ? 0 : c0; c <= c1 && c < 32; c++)
                w[r][c] = 0;
        }
    };
    // Left of the polygon.
    {
        // Counts level with the polygon, to its left here and to its right below, are removed so
        // that they do not feed the spill estimate.
        const int start = Bin(py[3]);
        const int end = py[0] > 8063 ? 31 : Bin(py[0]);
        const bool skip = py[0] > 8063 && py[3] > 8063 && Bin(py[3]) != 31;
        const int lastColumn = px[0] > 8319 ? 31 : Bin(px[0]);
        if (!skip && start <= end)
            clearRect(start, end, 0, lastColumn);
    }
    // Right of it.
    {
        const int start = Bin(py[3]);
        int end = Bin(py[1]);
        end = end < 31 ? end : 31;
        const int32_t minX = px[1] < px[2] ? px[1] : px[2];
        const int firstColumn = minX < 128 ? 0 : Bin(minX);
        if (start <= end)
            clearRect(start, end, firstColumn, 31);
    }
    // Smear downwards, then filter across, then scale by column.
    std::memcpy(before, w, sizeof(w));
    // Each row gathers from up to six rows with smaller indices, read from the untouched copy so
    // that no filtered value is filtered again. Weights have 8 fraction bits, hence 128 and the
    // shift.
    for (int r = 31; r >= 1; r--) {
        for (int c = 0; c < 32; c++) {
            int64_t sum = 0;
            for (int k = 1; k <= 6 && k <= r; k++)
                sum += m_trimFilterV[6 + k] * before[r - k][c];
            w[r][c] = (sum + 128) >> 8;
        }
    }
    // Row 0 has no earlier row to gather from and the loop does not write it, so its original
    // counts must be removed by hand.
    for (int c = 0; c < 32; c++)
        w[0][c] = 0;
    std::memcpy(before, w, sizeof(w));
    for (int r = 0; r < 32; r++) {
        for (int c = 0; c < 32; c++) {
            int64_t sum = m_trimFilterH[1] * before[r][c];
            if (c > 0)
                sum += m_trimFilterH[0] * before[r][c - 1];
            if (c < 31)
                sum += m_trimFilterH[2] * before[r][c + 1];
            w[r][c] = (sum + 128) >> 8;
        }
    }
    for (size_t i = 0; i < kAWBHistogramSize; i++) {
        int64_t& v = w[i / 32][i % 32];
        // Only cells inside the mask lose anything. With a count of 100, a spread value of 40 and
        // a scale of 128, 20 is taken off and 80 remains; the result stops at zero.
        v = mask[i] != 0 ? (m_trimScale[i % 32] * v + 128) >> 8 : 0;
        const int64_t result = static_cast<int64_t>(hist[i]) - v;
        m_workHist[i] = result > 0 ? static_cast<uint32_t>(result) : 0;
    }
}

// Moves a point that lies outside the polygon onto it. The new x is returned while *x is left
// alone, so the caller can compare the two; y is written in place. *minX receives the left limit
// at the resulting row.
float CAWBAFEFennel::ComputeProjection(uint16_t lux, float* minX, float* x, float* y,
                                       const sAWBPoint (*points)[kAWBPolygonPoints]) const {
    sAWBPoint p[kAWBPolygonPoints];
    InterpolatePolygon(lux, points, p);
    const int32_t X = fixed::Truncate<int32_t>(256.0 * *x + 0.5);
    const int32_t Y = fixed::Truncate<int32_t>(256.0 * *y + 0.5);
    const auto edgeAtRow = [](const sAWBPoint& u, const sAWBPoint& v, int32_t row) {
        // Linear interpolation along an edge in whole 1/256 bins. From (1000, 2000) to (1400,
        // 3000), row 2500 gives x = 1200.
        return u.x + DivideOrZero((row - u.y) * (v.x - u.x), int32_t{v.y} - u.y);
    };
    const auto edgeAtColumn = [](const sAWBPoint& u, const sAWBPoint& v, int32_t column) {
        return u.y + DivideOrZero((column - u.x) * (v.y - u.y), int32_t{v.x} - u.x);
    };
    int32_t nx = X;
    int32_t ny = Y;
    bool changed = false;
    bool rule5 = false;
    // The tests walk round the polygon and their order matters: beyond the top edge first, then
    // the right edge, then the two lower edges that meet in p[3]. Each later test relies on the
    // earlier ones having failed.
    if (Y >= p[0].y) {
        nx = X < p[0].x ? p[0].x : (X > p[1].x ? p[1].x : X);
        ny = p[0].y;
        changed = true;
    } else if (X >= (p[1].x < p[2].x ? p[1].x : p[2].x) && Y >= p[2].y) {
        const int32_t e = edgeAtRow(p[1], p[2], Y);
        nx = X < e ? X : e;
        changed = true;
    } else if (X >= p[3].x) {
        if (Y >= p[2].y) {
            rule5 = true;
        } else if (X >= p[2].x) {
            nx = p[2].x;
            ny = p[2].y;
            changed = true;
        } else {
            const int32_t e = edgeAtColumn(p[3], p[2], X);
            ny = Y > e ? Y : e;
            changed = true;
        }
    } else {
        if (Y >= p[4].y) {
            rule5 = true;
        } else if (X <= p[4].x) {
            nx = p[4].x;
            ny = p[4].y;
            changed = true;
        } else {
            const int32_t e = edgeAtColumn(p[3], p[4], X);
            ny = Y > e ? Y : e;
            changed = true;
        }
    }
    // What remains is a point that can only be past the left edge. One right of both ends of that
    // edge is accepted at once, and the row test is needed because one of the two routes here has
    // only compared Y with p[2].
    if (rule5) {
        const int32_t maxX = p[0].x > p[4].x ? p[0].x : p[4].x;
        if (!(X > maxX || Y < p[4].y)) {
            const int32_t e = edgeAtRow(p[0], p[4], Y);
            nx = X > e ? X : e;
            changed = true;
        }
    }
    const int32_t yy = changed ? ny : Y;
    *minX = yy < p[4].y ? static_cast<float>(edgeAtRow(p[4], p[3], yy)) / 256 : p[4].x / 256.0f;
    // An untouched point is returned as the original float, without rounding to 1/256.
    if (!changed)
        return *x;
    *y = static_cast<float>(ny) / 256;
    return static_cast<float>(nx) / 256;
}

// Scores from 0 to 1 how strongly the trimmed histogram looks like two separate lights: two groups
// of columns with a dip between them. TrimHistogram must have run for this frame, since m_workHist
// is read.
float CAWBAFEFennel::calcMixLightingScore() const {
    const uint32_t* t = m_workHist;
    uint64_t columns[kAWBBins] = {};
    uint64_t peak = 0;
    for (size_t c = 0; c < kAWBBins; c++) {
        for (size_t r = 0; r < kAWBBins; r++)
            columns[c] += t[r * 32 + c];
        peak = columns[c] > peak ? columns[c] : peak;
    }
    // The dip is looked for halfway between two x positions given in 1/256 bins; shifting by 9
    // halves and scales at once, so 2048 and 4096 give column 12. One column either side is
    // checked as well.
    const int v = ((m_mixLightXLoc[0] + m_mixLightXLoc[2]) >> 9) & 0xFF;
    uint64_t valley = UINT64_MAX;
    for (int c = v - 1; c <= v + 1; c++) {
        if (c >= 0 && c < 32)
            valley = columns[c] < valley ? columns[c] : valley;
    }
    if (valley == UINT64_MAX)
        valley = 0;
    if (peak == 0)
        return 0;
    const double ratio = static_cast<double>(valley) / static_cast<double>(peak);
    // A dip at least half as high as the peak is not taken as a separation. Below that the score
    // scales with 1 - 2 * ratio, so a ratio of 0.25 halves it.
    if (ratio >= 0.5)
        return 0;
    const int32_t c = 256 * v;
    const int32_t lo = c < m_mixLightXLoc[0] ? c : m_mixLightXLoc[0];
    const int32_t hiA = c > m_mixLightXLoc[2] ? c : m_mixLightXLoc[2];
    const int32_t hiB = c > m_mixLightXLoc[1] ? c : m_mixLightXLoc[1];
    double all = 0, inW = 0, left = 0, mid = 0, right = 0, outside = 0;
    for (size_t i = 0; i < kAWBHistogramSize; i++) {
        if (t[i] == 0)
            continue;
        const int32_t o = 128 + 256 * static_cast<int32_t>(i % 32);
        all += t[i];
        const uint8_t wgt = m_weightMap[i];
        if (wgt == 0)
            continue;
        inW += t[i];
        const double u = static_cast<double>(t[i]) * wgt;
        if (o < lo)
            left += u;
        if (hiA < o && o < m_mixLightXLoc[1])
            mid += u;
        if (o > hiB)
            right += u;
        if (o < m_mixLightXLoc[0] || o > m_mixLightXLoc[1])
            outside += u;
    }
    if (outside == 0)
        return 0;
    const double a = std::fmin(1.0, std::sqrt(left / outside));
    // Counts between the dip and the right group speak against two lights and are subtracted; the
    // factor of 10 makes a surplus of a tenth enough for full strength.
    const double b = std::fmin(1.0, std::fmax(0.0, 10 * (right - mid) / outside));
    if (a * b == 0)
        return 0;
    return static_cast<float>(
        Clampf(static_cast<float>((inW / all) * b * (1 - 2 * ratio) * a), 0, 1));
}

// Pulls the white point towards the plain average of the cells inside the mask, by the mix score.
// It only acts when that average lies at a larger x: from 14 towards 16 with f = 0.5 gives 15.
void CAWBAFEFennel::blendGrayWorldforMixLighting(float f) {
    uint64_t w = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < kAWBHistogramSize; i++) {
        if (m_weightMap[i] == 0)
            continue;
        const uint64_t v = m_workHist[i];
        w += v;
        sx += v * (2 * (i % 32) + 1);
        sy += v * (2 * (i / 32) + 1);
    }
    if (w == 0)
        return;
    const float cx = static_cast<float>(sx >> 1) / static_cast<float>(w);
    const float cy = static_cast<float>(sy >> 1) / static_cast<float>(w);
    if (m_wp.x < cx) {
        m_wp.x = cx * f + (1 - f) * m_wp.x;
        m_wp.y = cy * f + (1 - f) * m_wp.y;
    }
}

// Refines the white point with the centre of the untrimmed counts in a small box around it. The
// centre is averaged over frames in refX and refY, and its pull depends on how much of the total
// mass the box holds.
void CAWBAFEFennel::ComputePriorCCMResidualTileGains(uint32_t, uint32_t mass, const uint32_t* hist,
                                                     sAWBInternalParams* p) {
    const float hx = m_ratio2ndGainThreshold[0];
    const float hy = m_ratio2ndGainThreshold[1];
    const float x = m_wp.x;
    const float y = m_wp.y;
    const float r0 = std::fmax(0.0f, y - hy);
    const float r1 = std::fmin(31.0f, y + hy);
    const float c0 = std::fmax(0.0f, x - hx);
    const float c1 = std::fmin(31.0f, x + hx);
    uint64_t w = 0, sx = 0, sy = 0;
    for (int r = static_cast<int>(r0); r <= static_cast<int>(r1) && r < 32; r++) {
        // Edge rows and columns count only by the part the box covers: a box starting at row 3.25
        // takes 0.75 of row 3.
        float wr = 1;
        if (r == static_cast<int>(r0))
            wr = static_cast<float>(r + 1) - r0;
        if (r == static_cast<int>(r1))
            wr = std::fmin(wr, r1 - static_cast<float>(r));
        for (int c = static_cast<int>(c0); c <= static_cast<int>(c1) && c < 32; c++) {
            float wc = 1;
            if (c == static_cast<int>(c0))
                wc = static_cast<float>(c + 1) - c0;
            if (c == static_cast<int>(c1))
                wc = std::fmin(wc, c1 - static_cast<float>(c));
            const float weight = std::fmax(0.0f, wr) * std::fmax(0.0f, wc);
            const auto a =
                fixed::Truncate<uint64_t>(weight * static_cast<float>(hist[r * 32 + c]) + 0.5f);
            w += a;
            sx += a * (2 * (c + 1) - 1);
            sy += a * (2 * (r + 1) - 1);
        }
    }
    const bool unsettled =
        m_flashState > 1 || m_frameCount < m_frameCountCap || p->forceFresh != 0 || m_presetApplied;
    if (w > 0) {
        const float cx = static_cast<float>(sx / 2) / static_cast<float>(w);
        const float cy = static_cast<float>(sy / 2) / static_cast<float>(w);
        if (unsettled) {
            p->refX = cx;
            p->refY = cy;
        } else {
            p->refX = (cx + p->refX) / 2;
            p->refY = (cy + p->refY) / 2;
        }
        // A box holding a tenth of the mass or more gives the centre full influence; 50 out of
        // 1000 gives k = 0.5.
        const float k = mass == 0 ? 1.0f : std::fmin(1.0f, 10.0f * static_cast<float>(w) / mass);
        // x may only be lowered by the refinement, while y follows in both directions.
        if (p->refX < x)
            m_wp.x = x * (1 - k) + k * p->refX;
        m_wp.y = y * (1 - k) + k * p->refY;
    } else {
        // With an empty box there is no centre to follow. An unsettled frame restarts the
        // reference at the current point, and a settled one meets the old reference halfway.
        if (unsettled) {
            p->refX = x;
        } else {
            m_wp = {(x + p->refX) / 2, (y + p->refY) / 2};
            p->refX = m_wp.x;
        }
        p->refY = m_wp.y;
    }
}

// Works out how far to shift x to the left. A tint is computed per lux node from that node's own
// mask and then interpolated to the scene's lux; a high mix score reduces it.
float CAWBAFEFennel::postWPCalcTinting(const uint32_t* hist, uint16_t lux, float mixScore) const {
    const int n = m_weightCount;
    float tints[kAWBLuxNodes] = {};
    const float x = m_wp.x;
    // The last column whose centre is not right of the white point: x = 12.7 gives 12, whose
    // centre is 12.5.
    const int lastColumn = static_cast<int>(x - 0.5f);
    for (int i = 0; i < n; i++) {
        double inside = 0;
        double outside = 0;
        for (size_t k = 0; k < kAWBHistogramSize; k++) {
            if (m_weightMaps[i][k] != 0)
                inside += hist[k];
            else if (static_cast<int>(k % 32) <= lastColumn)
                outside += hist[k];
        }
        // Counts outside the mask and left of the point weaken the shift. With 1000 inside and 250
        // outside, the share is 0.75, so a base of 0.4 becomes 0.3; an empty mask gives none.
        const float share = inside == 0 ? 0.0f : static_cast<float>(1 - outside / inside);
        const float base = (m_postTint[i][0] - x * m_postTint[i][1]) / 256;
        tints[i] = std::fmax(0.0f, base * std::fmax(0.0f, share));
    }
    float tint;
    if (lux < m_weightLux[0]) {
        tint = tints[0];
    } else if (lux >= m_weightLux[n - 1]) {
        tint = tints[n - 1];
    } else {
        int g = 0;
        while (g + 1 < n - 1 && lux >= m_weightLux[g + 1])
            g++;
        const float span = static_cast<float>(m_weightLux[g + 1] - m_weightLux[g]);
        tint =
            span == 0
                ? tints[g]
                : (tints[g] * (m_weightLux[g + 1] - lux) + tints[g + 1] * (lux - m_weightLux[g])) /
                      span;
    }
    return (1 - mixScore) * tint;
}

// Measures how much the histogram changed since the last frame as a relative entropy, and uses
// that to set how quickly the white point may follow. The two buffers trade places by pointer, so
// the previous distribution is kept without copying.
void CAWBAFEFennel::TemporalCoherenceGainFiltering(uint16_t lux) {
    MakeHalfResProbHist(m_chromaHist, m_entropyCur);
    // The first run has nothing to compare with, so it only stores its distribution and starts
    // from a strength of 128.
    if (m_entropyPrev == nullptr) {
        m_relativeEntropy = 0;
        m_entropyStrength = 128;
        m_entropyPrev = m_entropyCur;
        m_entropyCur = m_entropyCur == m_entropyBuf[0] ? m_entropyBuf[1] : m_entropyBuf[0];
        return;
    }
    double d = 0;
    for (int i = 0; i < 256; i++)
        d += m_entropyPrev[i] * std::log(m_entropyPrev[i] / m_entropyCur[i]);
    m_relativeEntropy = fixed::Truncate<uint32_t>(4096 * d + 0.5);
    int index = static_cast<int>(std::lround(255 * (d - m_entropyOffset)));
    index = index < 0 ? 0 : (index > 255 ? 255 : index);
    const int32_t l = lux < 100 ? 100 : (lux > 5000 ? 5000 : lux);
    const int32_t low = _relativeEntropy2IIRFilterStrengthLowLux[static_cast<size_t>(index)];
    const int32_t high = _relativeEntropy2IIRFilterStrengthHighLux[static_cast<size_t>(index)];
    // Blends the two tables by lux between 100 and 5000; 2550 is exactly halfway and gives 2048 of
    // 4096.
    const int32_t s = low + ((((l * 4096 - 409600) / 4900) * (high - low)) >> 12);
    // Three parts new strength to one part old, to keep the strength itself from jumping. Below,
    // 192 would mean that three quarters of the new white point is used.
    m_entropyStrength = static_cast<uint16_t>((3 * s + m_entropyStrength) >> 2);
    float* swap = m_entropyPrev;
    m_entropyPrev = m_entropyCur;
    m_entropyCur = swap;
    const float h = m_entropyStrength;
    m_wp.x = (m_wp.x * h + m_wpPrev.x * (256 - h)) / 256;
    m_wp.y = (m_wp.y * h + m_wpPrev.y * (256 - h)) / 256;
}

// Finds the white point from the filtered histogram: trim, average by weight or fall back when
// there is too little data, correct for mixed light, refine, project into the polygon, tint, then
// pull towards faces. The intermediate results live in m_wp and the values remembered for the next
// frame in p.
void CAWBAFEFennel::ComputeAWBGainsCore(const uint32_t* hist,
                                        const sAWBPoint (*points)[kAWBPolygonPoints],
                                        sAWBInternalParams* p) {
    p->lowStats = 0;
    // Has to be set before TrimHistogram, which reads it. From the fourth node up that node's map
    // is used instead of the blended one.
    m_trimMask = p->lux < m_weightLux[3] ? m_weightMap : m_weightMaps[3];
    TrimHistogram(hist, p->lux);
    const uint32_t* t = m_workHist;
    const uint32_t window = m_stats != nullptr ? m_stats->awbWindowSize[0].Word() : 0;
    // The window word carries two 14-bit sizes. One count per 64 pixels of the window is asked
    // for, and at least 512: 640 by 480 needs 4800.
    const uint64_t area = (uint64_t{window >> 18} * ((window >> 2) & 0x3FFF)) >> 6;
    const auto needed = static_cast<uint32_t>(area > 512 ? area : 512);

    double mass = 0;
    double s = 0;
    uint32_t k = 0;
    for (size_t i = 0; i < kAWBHistogramSize; i++) {
        const double v = static_cast<double>(t[i]) * m_weightMap[i];
        if (v != 0) {
            mass += t[i];
            s += v;
            k++;
        }
    }
    // Limits each cell's weighted count to 64 times the average of the cells in use, so that one
    // large uniform surface cannot decide the result. With 10000 spread over 20 cells the limit is
    // 32000, and it can only bite when more than 64 cells are in use.
    const double clip = s == 0 ? 0 : std::trunc(s / (k > 0 ? k : 1)) * 64;
    double w = 0, sx = 0, sy = 0;
    if (clip != 0) {
        for (size_t r = 0; r < kAWBBins; r++) {
            double rowW = 0, rowX = 0, rowY = 0;
            for (size_t c = 0; c < kAWBBins; c++) {
                const double v = static_cast<double>(t[r * 32 + c]) * m_weightMap[r * 32 + c];
                const double cv = v < clip ? v : clip;
                rowW += cv;
                rowX += cv * m_columnCoordinates[c];
                rowY += cv * (2.0 * r + 1);
            }
            w += std::trunc(rowW);
            sx += std::trunc(rowX);
            sy += std::trunc(rowY);
        }
        sx /= 2;
        sy /= 2;
    }
    // Three cases follow. Enough counts give the weighted average. Too few on a settled frame
    // without flash lean on the previous point. Too few otherwise give the unweighted average of
    // the whole trimmed histogram, or a fixed 15.5, 15.5 when that is empty.
    if (mass >= needed) {
        if (w > 0)
            m_wp = {static_cast<float>(sx / w), static_cast<float>(sy / w)};
        p->validBefore = 1;
    } else if (p->validBefore != 0 && m_flashState < 2 && m_frameCount == m_frameCountCap) {
        const float weight =
            TuningCurveValue(m_lowLightWpCurve, static_cast<float>(m_exposureLevel));
        if (w > 0 && weight < 1) {
            float cx = static_cast<float>(sx / w);
            float cy = static_cast<float>(sy / w);
            float minX = 0;
            // The thin average is first brought into the polygon of the second lux node, then
            // mixed with the previous point by the exposure curve.
            cx = ComputeProjection(static_cast<uint16_t>(m_weightLux[1]), &minX, &cx, &cy, points);
            m_wp = {(1 - weight) * cx + weight * m_wpPrev.x,
                    (1 - weight) * cy + weight * m_wpPrev.y};
        } else if (m_unlockWpOn &&
                   calculateWPNoEnoughStats(p->lux, static_cast<uint32_t>(mass), needed) != 0) {
            m_wp = m_lowStatsWp;
        } else {
            m_wp = m_wpPrev;
        }
        p->lowStats = 1;
    } else {
        uint64_t total = 0, ux = 0, uy = 0;
        for (size_t i = 0; i < kAWBHistogramSize; i++) {
            total += t[i];
            ux += uint64_t{t[i]} * (2 * (i % 32) + 1);
            uy += uint64_t{t[i]} * (2 * (i / 32) + 1);
        }
        m_wp = total == 0 ? sAWBWhitePoint{15.5f, 15.5f}
                          : sAWBWhitePoint{static_cast<float>(ux / 2) / static_cast<float>(total),
                                           static_cast<float>(uy / 2) / static_cast<float>(total)};
    }
    p->rawX = m_wp.x;
    p->rawY = m_wp.y;
    const int n = m_weightCount;
    // A low-count point below the second-last lux node is final here. Leaving early also keeps the
    // stored mix score and tint from being updated with unreliable counts.
    if (p->lowStats != 0 && p->lux < m_weightLux[n - 2] && p->forceFresh == 0) {
        p->outX = m_wp.x;
        p->outY = m_wp.y;
        return;
    }
    const bool settled = m_frameCount == m_frameCountCap && m_flashState < 2 && !m_presetApplied &&
                         p->forceFresh == 0;
    float f = calcMixLightingScore();
    if (settled)
        f = (f + p->mixScore) / 2;
    p->mixScore = f;
    if (f > 0)
        blendGrayWorldforMixLighting(f);
    if (p->lux <= m_weightLux[n - 1] && mass > 0 && p->lowStats == 0)
        ComputePriorCCMResidualTileGains(needed, static_cast<uint32_t>(mass), hist, p);
    float minX = 0;
    float px = ComputeProjection(p->lux, &minX, &m_wp.x, &m_wp.y, points);
    if (p->lowStats == 0 && m_flashState <= 1) {
        float tint = postWPCalcTinting(hist, p->lux, p->mixScore);
        if (settled)
            tint = (tint + p->tint) / 2;
        p->tint = tint;
        // The tint is measured from the point before projection, so a projection to the left
        // counts towards it rather than adding to it. From x = 14 with tint 0.5, a projected 13.8
        // becomes 13.5, while a projected 13.2 stays.
        if (px > m_wp.x)
            px -= tint;
        else
            px = std::fmin(px, m_wp.x - tint);
    }
    // Stops the tint from pushing the point past the polygon's left limit at this row.
    m_wp.x = std::fmax(px, minX);
    FaceSkinPull(p);
    p->outX = m_wp.x;
    p->outY = m_wp.y;
}

// Looks for a clear group of counts near the left or right edge of the polygon when the frame has
// too few for the normal average. Returns 0 for none, 1 for the left and 2 for the right;
// m_lowStatsWp is meant to be used only when the result is not 0.
uint8_t CAWBAFEFennel::calculateWPNoEnoughStats(uint16_t lux, uint32_t mass, uint32_t needed) {
    m_lowStatsWp = {0, 0};
    // The trimmed histogram of this frame.
    const uint32_t* t = m_workHist;
    sAWBPoint q[kAWBPolygonPoints];
    InterpolatePolygon(lux, m_workPoints, q);
    const float d = q[0].x / 256.0f, e = q[0].y / 256.0f;
    const float m1 = q[1].x / 256.0f, r1 = q[1].y / 256.0f;
    const float m2 = q[2].x / 256.0f, r2 = q[2].y / 256.0f;
    const float f = q[4].x / 256.0f, g = q[4].y / 256.0f;
    double total = 0, massA = 0, momentA = 0, massB = 0, momentB = 0;
    const bool regions = lux >= 61 && lux <= 19999;
    const bool right = lux >= 61 && lux <= 399;
    for (size_t row = 0; row < kAWBBins; row++) {
        for (size_t col = 0; col < kAWBBins; col++) {
            const double v = t[row * kAWBBins + col];
            total += v;
            if (!regions || v == 0)
                continue;
            const auto fr = static_cast<float>(row);
            const auto fc = static_cast<float>(col);
            if (fr > g && fr < e && fc < (d + f) / 2) {
                massA += v;
                momentA += v * (2.0 * row + 1);
            }
            if (right && fc > (m1 + m2) / 2) {
                massB += v;
                momentB += v * (2.0 * row + 1);
            }
        }
    }
    if (total == 0)
        return 0;
    // One side must hold more than 60 percent of all counts: out of 1000, at least 601.
    const double threshold = std::trunc(0.6 * total + 0.5);
    const auto curve = [](double a, std::initializer_list<uint32_t> x,
                          std::initializer_list<uint32_t> y) {
        return TuningCurveValue(x.size(), x.begin(), y.begin(), static_cast<float>(std::round(a)));
    };
    const float w1 = curve(256.0 * mass / std::max<uint32_t>(needed, 1), {128, 256}, {256, 0});
    const sAWBWhitePoint prev = m_wpPrev;
    if (massA > threshold) {
        const float w2 = curve(256.0 * massA / std::max<uint32_t>(needed, 1), {256, 512}, {0, 128});
        // The group's average row is limited to the ends of the edge and x is then read off the
        // edge at that row, so the target lies on the polygon's border rather than at the group
        // itself.
        const float yA = Clampf(static_cast<float>(momentA / 2 / massA), g, e);
        const float xA = e == g ? f : f + (d - f) / (e - g) * (yA - g);
        const float dist = std::hypot(yA - prev.y, xA - prev.x);
        const float w3 = curve(256.0 * dist, {0, 1024, 2048}, {128, 128, 51});
        const float w4 = curve(lux, {60, 20000}, {255, 255});
        const float w = w1 * w2 * w3 * w4;
        // The left group can only lower x, and the product of the four weights decides how far
        // both coordinates leave the previous point.
        m_lowStatsWp = {xA <= prev.x ? xA * w + (1 - w) * prev.x : prev.x,
                        yA * w + (1 - w) * prev.y};
        return 1;
    }
    if (massB > threshold) {
        const float w2 = curve(256.0 * massB / std::max<uint32_t>(needed, 1), {256, 512}, {0, 128});
        const float yB = Clampf(static_cast<float>(momentB / 2 / massB), r2, r1);
        const float xB = r1 == r2 ? m2 : m2 + (m1 - m2) / (r1 - r2) * (yB - r2);
        const float w3 = curve(256.0 * std::fabs(xB - prev.x), {0, 512, 2048}, {255, 255, 0});
        const float w4 = curve(lux, {60, 300, 600, 1000}, {255, 128, 96, 0});
        const float w = w1 * w2 * w3 * w4;
        m_lowStatsWp = {w * xB + (1 - w) * prev.x, yB * w + (1 - w) * prev.y};
        return 2;
    }
    return 0;
}

// Moves the white point towards the one measured on a face, once the scene is bright enough and no
// flash, hold or spatial matrix is active. When these conditions fail the remembered weight is
// cleared, so a later face starts from zero.
void CAWBAFEFennel::FaceSkinPull(sAWBInternalParams* p) {
    const fdAWBMetaData& face = m_fdMeta;
    if (!(face.holdCounter == 0 && !m_spatialCcmOn && p->lux >= m_weightLux[2] &&
          m_flashState <= 1)) {
        p->skinWeight = 0;
        return;
    }
    // Only a face seen for more than a frame pulls; the weight is averaged with the last one.
    if (face.faceFrameCount <= 1)
        return;
    static constexpr uint32_t kDistanceX[3] = {0, 2, 10};
    static constexpr uint32_t kDistanceY[3] = {0, 64, 128};
    static constexpr uint32_t kLuxX[5] = {400, 1500, 6400, 15000, 20000};
    static constexpr uint32_t kLuxY[5] = {0, 64, 96, 128, 96};
    const float fx = face.frameWhite.x;
    const float fy = face.frameWhite.y;
    // A face white at or left of the current x adds no weight of its own; only the remembered
    // weight still acts, and it halves with each such frame.
    const float w1 =
        fx <= m_wp.x ? 0.0f : TuningCurveValue(3, kDistanceX, kDistanceY, std::round(fx - m_wp.x));
    const float w2 = TuningCurveValue(5, kLuxX, kLuxY, p->lux);
    const float w = (p->skinWeight + w1 * w2) / 2;
    p->skinWeight = w;
    m_wp.x = (1 - w) * m_wp.x + w * fx;
    // y is only ever raised towards the face value.
    if (m_wp.y < fy)
        m_wp.y = (1 - w) * m_wp.y + w * fy;
}

void CAWBAFEFennel::ProcessRawHistogram() {
    const sStatRawHistogram* raw = m_stats != nullptr ? StatRawHistogramGet(*m_stats) : nullptr;
    for (int h = 0; h < 4; h++) {
        if (raw == nullptr) {
            m_rawHistMean[h] = 0;
            continue;
        }
        uint64_t sum = 0, moment = 0;
        for (int i = 0; i < 256; i++) {
            sum += raw->bins[h][i];
            moment += uint64_t{raw->bins[h][i]} * i;
        }
        // The average bin with 8 fraction bits: a histogram with everything in bin 100 gives
        // 25600.
        m_rawHistMean[h] = static_cast<uint32_t>(DivideOrZero(moment * 256, sum));
    }
}

void CAWBAFEFennel::ProcessSchemeGrayworld() {
    ComputeAWBGainsGrayworld();
    m_stable = true;
}

// Averages the tiles over the whole grid, derives red and blue gains that bring them to green, and
// sets the white point to match. m_wpPrev is set along with it, so a later change of scheme
// continues from here.
void CAWBAFEFennel::ComputeAWBGainsGrayworld() {
    const float wR = m_cscConfig.lumaWeight[0];
    const float wG = m_cscConfig.lumaWeight[1];
    const float wB = m_cscConfig.lumaWeight[2];
    double sr = 0, sg = 0, sb = 0;
    uint32_t j = 0;
    for (size_t i = 0; i < m_tileCount && m_tileStats != nullptr && wG != 0; i++) {
        const _TILE_Stat_Elem& t = m_tileStats[i];
        if (t.count[1] == 0)
            continue;
        const double n = t.count[1];
        const double r = t.red[1] / n;
        const double g0 = t.green[1] / n;
        const double b = t.blue[1] / n;
        // The tile's green field is treated as a luma, and the real green is solved from the
        // weights. With weights 0.25, 0.5 and 0.25, a luma of 100, red 80 and blue 60 give (100 -
        // 20 - 15) / 0.5 = 130. A zero green weight skips the loop.
        const double g = (g0 * (wR + wG + wB) - r * wR - b * wB) / wG;
        if (g > 0 && g <= 255) {
            j++;
            sg += g;
            sb += b;
            sr += r;
        }
    }
    // Used when no tile qualifies. The gains and means agree with each other: 200 / 107.63369 is
    // 1.8581543, and 200 / 89.20832 is 2.2419434.
    float gR = 1.8581543f;
    float gB = 2.2419434f;
    float means[3] = {107.63369f, 200, 89.20832f};
    if (j > 0) {
        gR = static_cast<float>(sg / (sr > 1 ? sr : 1));
        gB = static_cast<float>(sg / (sb > 1 ? sb : 1));
        means[0] = static_cast<float>(std::fmin(sr / j, 255));
        means[1] = static_cast<float>(std::fmin(sg / j, 255));
        means[2] = static_cast<float>(std::fmin(sb / j, 255));
    }
    ClampedGains(gR, gB, 4096);
    // The white point from the means, with the table logarithm at the rounded values.
    const float sum = wR + wG + wB;
    const float luma =
        sum == 0 ? 0 : std::fmin(255.0f, (wR * means[0] + wG * means[1] + wB * means[2]) / sum);
    const auto at = [](float v) {
        return static_cast<float>(_log2Lut[std::lround(Clampf(v, 0, 255))]);
    };
    const float logs[3] = {at(means[0]), at(luma), at(means[2])};
    float x = 0, y = 0;
    GetBinIndices(&x, &y, logs, eAWBStatState::Logs);
    // Keeps the point at least one bin away from the lower edge of the grid and below its last
    // column and row.
    m_wp = m_wpPrev = {Clampf(x, 1, 30), Clampf(y, 1, 30)};
    m_cct = GetCCTFromColorRatio(m_wp.x);
}

void CAWBAFEFennel::ProcessSchemeTapToWB() {
    if (m_frameCount <= m_settleFrames) {
        ComputeAWBGainsGrayworld();
        m_stable = true;
    } else {
        // A refused target leaves the previous white point and gains in place and only marks the
        // frame as not stable.
        m_stable = ComputeNeutralTargetAWB() != 0;
    }
}

int32_t CAWBAFEFennel::ComputeNeutralTargetAWB() {
    if (m_windowStats == nullptr || m_stats == nullptr)
        return 0;
    const _AEAWB_Stat_Elem& e = *m_windowStats;
    const float n = static_cast<float>(e.count[0]);
    const float mean[3] = {n == 0 ? 0 : e.red[0] / n, n == 0 ? 0 : e.green[0] / n,
                           n == 0 ? 0 : e.blue[0] / n};
    const uint32_t d = m_stats->aeWindowSize[0].Word();
    // The window's two 16-bit sizes give its area, and at least one count per 64 pixels is
    // required, so a patch that is mostly rejected pixels cannot set the balance.
    if (e.count[0] < ((d & 0xFFFF) * (d >> 16) >> 6))
        return 0;
    const float wR = m_cscConfig.lumaWeight[0];
    const float wG = m_cscConfig.lumaWeight[1];
    const float wB = m_cscConfig.lumaWeight[2];
    const float sum = wR + wG + wB;
    const long luma =
        sum == 0 ? 0 : std::lround((wR * mean[0] + wG * mean[1] + wB * mean[2]) / sum);
    // A patch so dark that its luma rounds to zero has no usable colour and is refused.
    if (luma <= 0)
        return 0;
    // Means above the table's range are taken at its top, as the luma is.
    const auto at = [](float v) {
        return static_cast<float>(_log2Lut[std::lround(Clampf(v, 0, 255))]);
    };
    const float logs[3] = {at(mean[0]), at(static_cast<float>(luma)), at(mean[2])};
    float xn = 0, yn = 0;
    GetBinIndices(&xn, &yn, logs, eAWBStatState::Logs);
    const float a = m_neutralBlend;
    // Moves part of the way to the measured point, in 255ths and from whole bins. With a = 51, a
    // measured 20.3 and a previous 15.7 give (51 * 20 + 204 * 15) / 255 = 16.
    const float x = (a * std::trunc(xn) + (255 - a) * std::trunc(m_wpPrev.x)) / 255;
    const float y = (a * std::trunc(yn) + (255 - a) * std::trunc(m_wpPrev.y)) / 255;
    m_wp = m_wpPrev = {x, y};
    float gR = 0, gB = 0;
    ComputeChannelGainsfromHistWP(x, y, &gR, &gB);
    ClampedGains(gR, gB, 2048);
    m_cct = GetCCTFromColorRatio(x);
    return 1;
}

void CAWBAFEFennel::ProcessSchemeManualWB() {
    if (m_manualMode == 1)
        ComputeAWBGainsfromCCT();
    else
        ApplyManualWBGains();
}

void CAWBAFEFennel::ComputeAWBGainsfromCCT() {
    uint32_t c = m_manualCct;
    // The requested temperature is held to 2500 to 6500, so a request for 8000 is handled, and
    // reported in m_cct, as 6500.
    c = c < 2500 ? 2500 : (c > 6500 ? 6500 : c);
    m_cct = c;
    m_wp = m_wpPrev = {GetColorRatioXFromCCT(c), GetColorRatioYFromCCT(c)};
    ComputeChannelGainsfromHistWP();
}

void CAWBAFEFennel::ApplyManualWBGains() {
    // Raises the stored gains to at least 4096, which also guarantees that the smallest one below
    // is a valid divisor.
    for (uint16_t& g : m_manualGain)
        g = g < 4096 ? 4096 : g;
    const float m = static_cast<float>(
        m_manualGain[0] < m_manualGain[1]
            ? (m_manualGain[0] < m_manualGain[2] ? m_manualGain[0] : m_manualGain[2])
            : (m_manualGain[1] < m_manualGain[2] ? m_manualGain[1] : m_manualGain[2]));
    // Divides by the smallest gain so that the lowest channel is at exactly 1: 8192, 4096 and 6144
    // become 2, 1 and 1.5.
    const float g[3] = {m_manualGain[0] / m, m_manualGain[1] / m, m_manualGain[2] / m};
    // Works backwards to the colour these gains would neutralise, a grey of 200 divided by each
    // gain, so that the white point and temperature agree with the manual setting. The example
    // gives 100, 200 and 133.3.
    const float v[3] = {200 / g[0], 200 / g[1], 200 / g[2]};
    float x = 0, y = 0;
    GetBinIndices(&x, &y, v, eAWBStatState::Means);
    m_wp = m_wpPrev = {Clampf(x, 1, 30), Clampf(y, 1, 30)};
    m_cct = GetCCTFromColorRatio(m_wp.x);
    m_gainF[0] = g[0];
    m_gainF[1] = g[2];
    for (int i = 0; i < 3; i++)
        m_gain[i] = GainQ12(g[i], 2048);
}

// Compares a centred window of tiles with the sensor's calibration gains. It runs in two passes,
// because those gains depend on the colour temperature, which is itself refined by the first pass.
void CAWBAFEFennel::ComputeAWBGainsGrayworld(uint8_t widthShare, uint8_t heightShare) {
    if (m_stats == nullptr || m_tileStats == nullptr)
        return;
    const uint32_t rows = m_stats->tileRows;
    const uint32_t cols = m_stats->tileColumns;
    const auto window = [](uint32_t count, uint32_t share) {
        // A share is in 256ths of the grid, with at least two tiles unless the grid has fewer: 20
        // at 128 gives 10, 3 gives 2 and 1 gives 1.
        uint32_t h = count * share < 512 ? 2 : (count * share) >> 8;
        return h > count ? count : h;
    };
    const uint32_t h = window(rows, heightShare);
    const uint32_t w = window(cols, widthShare);
    double sr = 0, sg = 0, sb = 0;
    for (uint32_t r = (rows - h) / 2; r < (rows + h) / 2; r++) {
        for (uint32_t c = (cols - w) / 2; c < (cols + w) / 2; c++) {
            const size_t i = size_t{r} * cols + c;
            if (i >= m_tileCount)
                continue;
            const _TILE_Stat_Elem& t = m_tileStats[i];
            if (t.count[1] == 0)
                continue;
            const double n = t.count[1];
            const double g = t.green[1] / n;
            if (g < 0 || g > 255)
                continue;
            sr += t.red[1] / n;
            sg += g;
            sb += t.blue[1] / n;
        }
    }
    // Sums below 1 are taken as 1, so a window without usable tiles yields neutral ratios instead
    // of a division by zero.
    const double rg = std::fmax(sg, 1) / std::fmax(sr, 1);
    const double bg = std::fmax(sg, 1) / std::fmax(sb, 1);
    const auto calibrated = [&](uint32_t cct, double& r, double& b) {
        uint16_t calR = 0, calB = 0;
        GetNewCSensorCalGains(&calR, &calB, cct);
        r = calR == 0 ? 0 : rg / calR * 16384;
        b = calB == 0 ? 0 : bg / calB * 16384;
    };
    double r1 = 0, b1 = 0;
    calibrated(m_cct, r1, b1);
    // With the smallest ratio factored out, none of the three means built from it exceeds 200.
    const double m = std::fmin(std::fmin(r1, b1), 1.0);
    const float v[3] = {static_cast<float>(r1 == 0 ? 0 : 200 * m / r1), static_cast<float>(200 * m),
                        static_cast<float>(b1 == 0 ? 0 : 200 * m / b1)};
    float x = 0, y = 0;
    GetBinIndices(&x, &y, v, eAWBStatState::Means);
    double r2 = 0, b2 = 0;
    calibrated(GetCCTFromColorRatio(Clampf(x, 1, 30)), r2, b2);
    const double i = std::fmin(std::fmin(r2, b2), 1.0);
    // A missing calibration gain makes its ratio zero and ends here, which keeps the grey gains of
    // the last good frame.
    if (i <= 0)
        return;
    // Dividing by the smallest makes each gain at least 1. Ratios of 0.8 for red and 1.6 for blue
    // give 1, 1.25 and 2, stored as 4096, 5120 and 8192.
    m_greyGain[0] = static_cast<uint16_t>(GainQ12(static_cast<float>(r2 / i), 4096));
    m_greyGain[1] = static_cast<uint16_t>(GainQ12(static_cast<float>(1 / i), 4096));
    m_greyGain[2] = static_cast<uint16_t>(GainQ12(static_cast<float>(b2 / i), 4096));
}
