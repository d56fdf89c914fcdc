// Around the white-point search: gains that keep faces natural, the white point of a frame lit by
// the display, the white point and CCM under the LED flash, the gains and CCM that a slave camera
// needs to match this one, and the host's flicker result for the photometer assist.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/common/math/fixed_point.h"
#include "platform/arithmetic.h"

namespace {

// Q12 gain with 4096 as 1.0. The clamp keeps it from 0.5 (2048) to just under 16 (65535), so it
// also fits the 16-bit fields that some callers cast it to.
uint32_t GainQ12(double g) {
    const auto v = fixed::RoundHalfUp<uint32_t>(4096.0 * g);
    return std::clamp<uint32_t>(v, 2048, 65535);
}

// Multiplies a Q12 gain by a Q14 calibration gain and returns Q12, so a cal of 0x4000 leaves the
// gain as it is. The product is formed in 64 bits; from 2^30 on, the shifted result would be 65536
// or more, so it saturates at 0xFFFF to fit 16 bits.
uint32_t FinalGain(uint32_t gain, uint32_t cal) {
    const uint64_t p = uint64_t{gain} * cal;
    return p >= 0x40000000 ? 0xFFFF : static_cast<uint32_t>(p >> 14);
}

// Takes all three x knots first and then the three y values, not pairs.
float Curve3(float a, uint32_t x0, uint32_t x1, uint32_t x2, uint32_t y0, uint32_t y1,
             uint32_t y2) {
    const uint32_t x[3] = {x0, x1, x2};
    const uint32_t y[3] = {y0, y1, y2};
    return TuningCurveValue(3, x, y, a);
}

// The pull of a white point towards a target by their distance, Q8 distance.
float PullCurve(float distance) {
    // The knots are distances of 0, 2, 5 and 10 units times 256. The pull weakens with distance
    // and is gone at 10, so a white point far from the target is left alone.
    static constexpr uint32_t kX[4] = {0, 512, 1280, 2560};
    static constexpr uint32_t kY[4] = {255, 204, 128, 0};
    return TuningCurveValue(4, kX, kY, std::round(256 * distance));
}

// 1 / v, or 0 for 0: degenerate calibrations give 0, not infinity.
float Reciprocal(float v) {
    return v == 0 ? 0.0f : 1.0f / v;
}

uint16_t Q8(float v) {
    return fixed::RoundHalfUp<uint16_t>(256.0 * v);
}

}  // namespace

// Skin.

void CAWBAFEFennel::calculateSkinOnlyWBGain(uint16_t lux) {
    // The gains of the previous white point are the neutral end of the blend. The skin gains start
    // out equal to them, so when the block below is skipped the result is neutral whatever
    // m_skinBlend holds.
    float gR = 0, gB = 0;
    ComputeChannelGainsfromHistWP(m_wpPrev.x, m_wpPrev.y, &gR, &gB);
    float sR = gR, sB = gB;
    fdAWBMetaData& r = m_fdMeta;
    if (!(m_frameCount < m_frameCountCap || m_flashState > 1 || m_presetApplied)) {
        // The blend moves by the same step in both directions. A frame rate value of 7680 gives
        // 0.1, the same as the fallback that avoids dividing by zero.
        const float step = m_frameRate == 0 ? 0.1f : 768.0f / m_frameRate;
        // During a hold the face's white point is not used. The stored gains are read back instead
        // while the blend fades to 0, and since they were stored already blended, they drift
        // towards neutral faster than the blend alone would take them.
        if (r.holdCounter != 0) {
            m_skinBlend = std::max(0.0f, m_skinBlend - step);
            sR = static_cast<float>(m_skinGain[0]) / 4096;
            sB = static_cast<float>(m_skinGain[2]) / 4096;
        } else {
            // The face's white point, moved into the polygon, is written back into the record.
            float minX = 0;
            r.smoothWhite.x =
                ComputeProjection(lux, &minX, &r.smoothWhite.x, &r.smoothWhite.y, m_projPoints);
            // The face's share of the target is at most one half and shrinks with the square of
            // the x distance. A distance of 10 gives e = 0.5 and d = 0.25; beyond about 14.1 units
            // d is 0 and the target is the previous white point.
            const float e = std::fabs(r.smoothWhite.x - m_wpPrev.x) / 20;
            const float d = std::max(0.0f, 0.5f - e * e);
            ComputeChannelGainsfromHistWP(d * r.smoothWhite.x + (1 - d) * m_wpPrev.x,
                                          d * r.smoothWhite.y + (1 - d) * m_wpPrev.y, &sR, &sB);
            m_skinBlend = std::min(1.0f, m_skinBlend + step);
        }
    }
    const float b = m_skinBlend;
    // These stored values are also the input of the next hold frame, so they must stay in Q12.
    m_skinGain[0] = GainQ12(sR * b + gR * (1 - b));
    m_skinGain[1] = 4096;
    m_skinGain[2] = GainQ12(sB * b + gB * (1 - b));
}

// Returns a factor where 1 means no desaturation. The lux, distance and face weights are
// multiplied, so a zero in one of them, such as at lux 1500 or confidence 0, leaves the colours
// unchanged.
float CAWBAFEFennel::calculateCCMDesatFactorForSkin(float strength, uint16_t lux,
                                                    const sAWBPoint (*points)[kAWBPolygonPoints]) {
    const fdAWBMetaData& r = m_fdMeta;
    if (r.holdCounter != 0)
        return 1;
    // The coordinates are copied because ComputeProjection takes them by pointer; the smoothed
    // face record stays untouched here, unlike in calculateSkinOnlyWBGain.
    float x = r.smoothWhite.x, y = r.smoothWhite.y, minX = 0;
    const float px = ComputeProjection(lux, &minX, &x, &y, points);
    const float wLux = Curve3(lux, 1500, 3000, 6400, 0, 128, 256);
    // The knots are x distances of 1, 2 and 4 units. The lowest value is 128, not 0, so a face
    // close to the previous white point still gets some desaturation.
    const float wDist =
        Curve3(std::round(256 * std::fabs(px - m_wpPrev.x)), 256, 512, 1024, 128, 180, 256);
    const float wFace = Curve3(std::round(256 * r.confidence), 0, 64, 128, 0, 128, 256);
    return 1 - wLux * wDist * wFace * strength;
}

// Digital flash: the display lights the scene from close by, so the flash-lit part of the frame
// lies towards the top of the brightest polygon.

void CAWBAFEFennel::DigitalFlashPass() {
    sAWBInternalParams local = {};
    local.lux = m_params.lux;
    local.validBefore = m_params.validBefore;
    local.forceFresh = 1;
    // The core and ComputeDigitalFlashAWB both work on this copy, so m_workHist is not handed to
    // either.
    std::memcpy(m_flashHist, m_workHist, sizeof(m_flashHist));
    // The pass leaves the frame's own white point as it found it.
    const sAWBWhitePoint wp = m_wp;
    ComputeAWBGainsCore(m_flashHist, m_workPoints, &local);
    m_wp = wp;
    // Clearing first lets a reader of the metadata tell which steps ran: slots 0 to 3 are filled
    // only when enough flash-lit light is found, and slots 4 to 7 only below lux 10.
    std::memset(m_digitalFlashPts, 0, sizeof(m_digitalFlashPts));
    sAWBWhitePoint result = {local.outX, local.outY};
    if (local.lux < 10) {
        // The core's result must be saved here, because ComputeDigitalFlashAWB uses local.outX and
        // local.outY as its input and overwrites them.
        const sAWBWhitePoint pre = result;
        m_digitalFlashPts[4] = pre.x;
        m_digitalFlashPts[5] = pre.y;
        ComputeDigitalFlashAWB(m_flashHist, &local);
        m_digitalFlashPts[6] = local.outX;
        m_digitalFlashPts[7] = local.outY;
        // The weight of the flash estimate falls as the scene gets brighter and reaches 0 at lux
        // 10, where this branch stops applying, so the result does not jump at that limit.
        const float w = Curve3(local.lux, 0, 5, 10, 256, 204, 0);
        result = {pre.x * (1 - w) + w * local.outX, pre.y * (1 - w) + w * local.outY};
    }
    m_digitalFlashWp = result;
}

// Expects p->outX and p->outY to hold a white point already and corrects it in place. A large
// enough flash-lit share of the histogram pulls it towards a warmer x and down to the polygon top;
// failing that, a large enough bluish share pulls it towards the 8000 K position.
void CAWBAFEFennel::ComputeDigitalFlashAWB(const uint32_t* hist, sAWBInternalParams* p) {
    // x grows as the colour temperature falls, so 20000 K is the left edge of the range and 2200 K
    // the right one.
    const long c20 = std::lround(GetColorRatioXFromCCT(20000));
    const long c8 = std::lround(GetColorRatioXFromCCT(8000));
    const long c22 = std::lround(GetColorRatioXFromCCT(2200));
    const float xWarm = GetColorRatioXFromCCT(3500);
    const float x8000 = GetColorRatioXFromCCT(8000);
    // Polygon heights are stored in Q8. The top comes from the last lux node and bounds the flash
    // region; the lower height comes from the first node and bounds the blue region.
    const float hTop = m_projPoints[kAWBLuxNodes - 1][4].y / 256.0f;
    const float hLow = m_projPoints[0][4].y / 256.0f;
    const long r = std::lround(hTop);
    const long q = std::lround(hLow);
    double total = 0, flash = 0, blue = 0, sx = 0, sy = 0;
    for (long j = 0; j < static_cast<long>(kAWBBins); j++) {
        for (long i = 0; i < static_cast<long>(kAWBBins); i++) {
            const double v = hist[j * kAWBBins + i];
            if (v <= 0)
                continue;
            total += v;
            if (i >= c20 && i <= c22 && j > r) {
                flash += v;
                // Half a bin is added so that the weighted mean refers to bin centres rather than
                // to their lower edges.
                sx += (i + 0.5) * v;
                sy += (j + 0.5) * v;
            }
            if (i > c20 && i < c8 && j > q)
                blue += v;
        }
    }
    // With an empty histogram or no earlier valid points there is nothing to measure, so a fixed
    // point at 3500 K and the polygon top is used.
    if (total < 1 || p->validBefore == 0) {
        p->outX = xWarm;
        p->outY = hTop;
        return;
    }
    // The shares are scaled to 256, so the knots lie near 20, 50 and 80 percent. A region with a
    // fifth of the weight or less has no influence.
    const float wF = Curve3(std::round(256 * flash / total), 51, 128, 204, 0, 128, 255);
    const float wB = Curve3(std::round(256 * blue / total), 51, 128, 204, 0, 128, 255);
    // A positive wF also means that flash is above 0, which the two divisions below rely on.
    if (wF > 0) {
        float cx = static_cast<float>(sx / flash);
        float cy = static_cast<float>(sy / flash);
        float minX = 0;
        const float px = ComputeProjection(0, &minX, &cx, &cy, m_projPoints);
        m_digitalFlashPts[0] = px;
        m_digitalFlashPts[1] = cy;
        m_digitalFlashPts[3] = hTop;
        static constexpr uint32_t kX[5] = {3500, 4000, 5000, 6000, 8000};
        static constexpr uint32_t kY[5] = {0, 31, 62, 94, 125};
        const auto c = static_cast<long>(GetCCTFromColorRatio(px));
        // The target is made warmer than the measured centre by an amount that grows with its
        // temperature, from nothing at 3500 K up to the last knot at 8000 K. The lower limit of 1
        // below keeps the difference from turning negative before the unsigned cast.
        const long warmer = std::lround(4096 * TuningCurveValue(5, kX, kY, static_cast<float>(c)));
        const float xT = GetColorRatioXFromCCT(static_cast<uint32_t>(std::max(1L, c - warmer)));
        m_digitalFlashPts[2] = xT;
        // Both corrections work in one direction only: y is only lowered towards the top, and x is
        // only raised towards the warm target. A point already past the target stays where it is.
        if (p->outY > hTop) {
            const float k = wF * PullCurve(p->outY - hTop);
            p->outY = p->outY * (1 - k) + k * hTop;
        }
        if (p->outX < xT) {
            const float k = wF * PullCurve(xT - p->outX);
            p->outX = p->outX * (1 - k) + k * xT;
        }
    } else if (wB > 0 && p->outX < x8000) {
        const float k = wB * PullCurve(x8000 - p->outX);
        p->outX = x8000 * k + p->outX * (1 - k);
    }
}

// The LED flash.

void CAWBAFEFennel::ProjectFlashWP(float a, float b, eFlashLEDType type,
                                   sPerModuleLEDCalibData calib) {
    // The projector works on a float copy of the Q12 matrix. calib is passed by value, so the
    // changes made to it below do not reach the caller.
    float ccm[9];
    for (int i = 0; i < 9; i++)
        ccm[i] = static_cast<float>(m_ccm[i]) / 4096;
    if (calib.valid) {
        // For these roles the LED ratios were measured through the wide camera and must first be
        // mapped into this camera's colour response. The list model is used once a list has been
        // set, otherwise the single model.
        if (m_cameraRole == 1 || m_cameraRole == 4) {
            if (m_slaveListOn)
                calculateSTRBkeyFromWideCameraNew(&calib);
            else
                calculateSTRBkeyFromWideCamera(&calib);
        }
        // The bias gains are Q14, with 16384 as 1.0. LED 1 takes the second pair and LED 2 the
        // first, so the indices are not in LED order.
        calib.led1RedOverGreen *= static_cast<float>(m_calBias[2]) / 16384;
        calib.led1BlueOverGreen *= static_cast<float>(m_calBias[3]) / 16384;
        calib.led2RedOverGreen *= static_cast<float>(m_calBias[0]) / 16384;
        calib.led2BlueOverGreen *= static_cast<float>(m_calBias[1]) / 16384;
    }
    // The projector must be set up after the ratios have been converted and scaled, and before
    // WhitePointProject is called.
    m_flashWpProjector.ParamInit(a, b, type, &calib, &m_ledProjConfig);
    float gR = static_cast<float>(m_gain[0]) / 4096;
    float gB = static_cast<float>(m_gain[2]) / 4096;
    float fR = 0, fB = 0;
    m_flashWpProjector.WhitePointProject(m_flashLux, m_flashAux[0], m_flashAux[1], m_lux, m_luxLow,
                                         m_luxHigh, &gR, &gB, &fR, &fB, ccm, &m_flashValue);
    m_gainF[0] = gR;
    m_gainF[1] = gB;
    // The frame's own gains and matrix are replaced only while m_flashWpValid is clear. m_gainF
    // above and m_flashWpGain below are updated in either case.
    if (!m_flashWpValid) {
        m_gain[0] = GainQ12(gR);
        m_gain[1] = 4096;
        m_gain[2] = GainQ12(gB);
        if (type != static_cast<eFlashLEDType>(10)) {
            for (int i = 0; i < 9; i++) {
                // Adding 0.5 rounds before the truncation. The upper limit of 16383 is just under
                // 4.0 in Q12; m_ccm and m_flashCcm receive the same value.
                const auto v = fixed::Truncate<int32_t>(4096.0 * ccm[i] + 0.5);
                m_flashCcm[i] = m_ccm[i] = std::min<int32_t>(v, 16383);
            }
        }
    }
    m_flashWpGain[0] = GainQ12(fR);
    m_flashWpGain[1] = 4096;
    m_flashWpGain[2] = GainQ12(fB);
    if (type == eFlashLEDType::DualLED)
        m_stable = true;
}

// Looks the key up among at most kAWBColorMatchingCameras entries, whatever count says. If a key
// occurs twice the last entry wins, and an unknown key yields entry 0, so the caller gets no sign
// of a miss.
const sAWBColorMatchingCamera& CAWBAFEFennel::MatchingCamera(uint32_t key) const {
    const size_t n = std::min<size_t>(m_slaveModel.count, kAWBColorMatchingCameras);
    size_t found = 0;
    for (size_t i = 0; i < n; i++)
        if (static_cast<uint32_t>(m_slaveModel.cameras[i].key) == key)
            found = i;
    return m_slaveModel.cameras[found];
}

// Follows the same rules as MatchingCamera, including the fallback to entry 0, but each list entry
// carries its own model instead of a scale on a shared one.
const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry& CAWBAFEFennel::MatchingListEntry(
    uint32_t key) const {
    const size_t n = std::min<size_t>(m_slaveListCount, kAWBColorMatchingCameras);
    size_t found = 0;
    for (size_t i = 0; i < n; i++)
        if (static_cast<uint32_t>(m_slaveList[i].key) == key)
            found = i;
    return m_slaveList[found];
}

namespace {

// Inverts the model (r, b) -> (a0 + a1 r + a2 b, b0 + b1 r + b2 b) for the LED ratios of a wide
// camera's calibration.
void InvertModel(const int32_t red[3], const int32_t blue[3], float sR, float sB,
                 sPerModuleLEDCalibData* calib) {
    // The model coefficients are Q16, with 65536 as 1.0.
    const float a0 = red[0] / 65536.0f, a1 = red[1] / 65536.0f, a2 = red[2] / 65536.0f;
    const float b0 = blue[0] / 65536.0f, b1 = blue[1] / 65536.0f, b2 = blue[2] / 65536.0f;
    // A nearly singular model would blow up the division, so its determinant is replaced by 1.
    float det = a1 * b2 - a2 * b1;
    if (std::fabs(det) < 0.001f)
        det = 1;
    // The model works on gains, which are the reciprocals of the red and blue over green ratios.
    // The scale and offset are taken off first, then the 2x2 system is solved by Cramer's rule.
    // With a1 = b2 = 1, a0 = 0.5, the other terms 0 and unit scales, r = 0.5 gives u = 1.5 and a
    // new r of about 0.667. Both u and w must be computed before r is overwritten.
    const auto convert = [&](float& r, float& b) {
        const float u = Reciprocal(r) * Reciprocal(sR) - a0;
        const float w = Reciprocal(b) * Reciprocal(sB) - b0;
        r = Reciprocal((b2 * u - a2 * w) / det);
        b = Reciprocal((a1 * w - b1 * u) / det);
    };
    convert(calib->led1RedOverGreen, calib->led1BlueOverGreen);
    convert(calib->led2RedOverGreen, calib->led2BlueOverGreen);
}

}  // namespace

void CAWBAFEFennel::calculateSTRBkeyFromWideCamera(sPerModuleLEDCalibData* calib) const {
    const sAWBColorMatchingCamera& e = MatchingCamera(OwnKey());
    InvertModel(m_slaveModel.red, m_slaveModel.blue, e.scaleR / 65536.0f, e.scaleB / 65536.0f,
                calib);
}

void CAWBAFEFennel::calculateSTRBkeyFromWideCameraNew(sPerModuleLEDCalibData* calib) const {
    const auto& e = MatchingListEntry(OwnKey());
    // List entries have no separate scales, so both are 1.
    InvertModel(e.red, e.blue, 1, 1, calib);
}

// Slave cameras.

namespace {

// a0 + R a1 + B a2 in Q16 from Q12 gains, each product rounded.
int64_t ModelSum(const int32_t m[3], int64_t R, int64_t B) {
    // With m[1] = 65536 (1.0) and R = 8192 (2.0) the product term is 131072, which is 2.0 in Q16.
    // The products need 64 bits.
    return m[0] + ((R * m[1] + 2048) >> 12) + ((B * m[2] + 2048) >> 12);
}

float SlaveGain(double q12) {
    // The added 0.5 stays in the result, so the float is not a whole number; ProcessMatchSlaveAWB
    // drops the fraction when it converts to integers.
    return static_cast<float>(std::clamp(q12 + 0.5, 2048.0, 65535.0));
}

}  // namespace

// Red and blue each depend on both the red and the blue gain of this camera, while green is only
// clamped. The per-camera scale is applied to the Q16 sum, and the rounded shift by 4 then brings
// it to Q12.
void CAWBAFEFennel::calculateSlaveCameraWBGain(const uint32_t g[3], float out[3],
                                               uint32_t key) const {
    const sAWBColorMatchingCamera& e = MatchingCamera(key);
    const double sR = e.scaleR / 65536.0;
    const double sB = e.scaleB / 65536.0;
    const auto red = fixed::Truncate<int64_t>(sR * ModelSum(m_slaveModel.red, g[0], g[2]));
    const auto blue = fixed::Truncate<int64_t>(sB * ModelSum(m_slaveModel.blue, g[0], g[2]));
    out[0] = SlaveGain(static_cast<double>((red + 8) >> 4));
    out[1] = SlaveGain(g[1]);
    out[2] = SlaveGain(static_cast<double>((blue + 8) >> 4));
}

void CAWBAFEFennel::calculateSlaveCameraWBGainNew(const uint32_t g[3], float out[3],
                                                  uint32_t key) const {
    const auto& e = MatchingListEntry(key);
    out[0] = SlaveGain(static_cast<double>((ModelSum(e.red, g[0], g[2]) + 8) >> 4));
    out[1] = SlaveGain(g[1]);
    out[2] = SlaveGain(static_cast<double>((ModelSum(e.blue, g[0], g[2]) + 8) >> 4));
}

// Derives the slave's result in a fixed order: calibration gains, matched gains, white point,
// colour temperature, final gains and matrix, each step using the ones before it. It also writes
// the calibration gains into cfg.
void CAWBAFEFennel::ProcessMatchSlaveAWB(uint8_t slaveIndex, SensorConfigAWBParams* cfg,
                                         sSlaveCameraAWBParam* out, sCIspMetaDataSharedAWB* host) {
    if (cfg == nullptr || out == nullptr)
        return;
    // The slave's calibration: a pair outside its window counts as uncalibrated.
    const auto pair = [](const uint16_t* v, uint16_t* gain) {
        // The window is about 0.8 to 1.2 around 16384. One value outside it sets both gains of the
        // pair to 1.0, so red and blue never come from different sources.
        const auto in = [](uint16_t c) { return c >= 13108 && c <= 19660; };
        if (in(v[0]) && in(v[1])) {
            // 2^28 divided by a Q14 value gives its reciprocal in Q14: 16384 stays 16384 and 13108
            // becomes 20478. The window check also rules out a division by zero.
            gain[0] = static_cast<uint16_t>(0x10000000u / v[0]);
            gain[1] = static_cast<uint16_t>(0x10000000u / v[1]);
        } else {
            gain[0] = gain[1] = 0x4000;
        }
    };
    pair(&cfg->idealCalibration[0], cfg->calibrationGain.low);
    pair(&cfg->idealCalibration[2], cfg->calibrationGain.high);

    // Only the low 20 bits identify the camera in the matching model.
    const uint32_t key = cfg->fileVersion[0] & 0xFFFFF;
    float g[3];
    if (m_slaveListOn)
        calculateSlaveCameraWBGainNew(m_gain, g, key);
    else
        calculateSlaveCameraWBGain(m_gain, g, key);
    const float gains[3] = {g[0] / 4096, g[1] / 4096, g[2] / 4096};
    float x = 0, y = 0;
    // The white point is found with the slave's own colour configuration, since the same gains lie
    // at different coordinates on another sensor. The temperature below likewise uses the slave's
    // own table.
    GetBinIndicesWithConfig(&x, &y, gains, eAWBStatState::Gains, &cfg->block.colorConfig);

    out->whitePoint = {x, y, m_photometerMeta.probabilityA};
    for (int i = 0; i < 3; i++)
        out->gains[i] = std::clamp(static_cast<uint32_t>(g[i]), 2048u, 65535u);
    out->cct = GetCCTFromColorRatio(x, cfg->block.xToCct, 8);
    // The order is red and blue of the low pair, then red and blue of the high pair;
    // InterpolateCalGains picks between them by the slave's temperature.
    const uint16_t bias[4] = {cfg->calibrationGain.low[0], cfg->calibrationGain.low[1],
                              cfg->calibrationGain.high[0], cfg->calibrationGain.high[1]};
    InterpolateCalGains(bias, out->cct, &out->calGains.r, &out->calGains.b);
    out->finalGains[0] = FinalGain(out->gains[0], out->calGains.r);
    out->finalGains[1] = out->gains[1];
    out->finalGains[2] = FinalGain(out->gains[2], out->calGains.b);
    InterpCCMfromBases(x, y, m_luxF, out->ccm, &m_ccmStrengthCurve, cfg->block.ccm2D,
                       m_ccmStrength);
    RGBColorSpaceConversion(m_rgbColorSpace, out->ccm);
    out->valid = 1;

    // The host block has room for three slaves; a fourth is left out of it.
    if (host == nullptr || host->slaveCount >= 3)
        return;
    const uint8_t n = host->slaveCount;
    host->slaveIndex[n] = slaveIndex;
    sCIspSlaveAWB& h = host->slaves[n];
    h.calGains[0] = out->calGains.r;
    h.calGains[1] = out->calGains.b;
    h.cct = out->cct;
    std::memcpy(h.gains, out->gains, sizeof(h.gains));
    std::memcpy(h.finalGains, out->finalGains, sizeof(h.finalGains));
    std::memcpy(h.ccm, out->ccm, sizeof(h.ccm));
    host->slaveCount = static_cast<uint8_t>(n + 1);
}

// Copies the whole model; a null entry keeps the one already set.
void CAWBAFEFennel::SetSlaveCameraColorMatchingModel(
    const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry* entry) {
    if (entry != nullptr)
        m_slaveModel = *entry;
}

bool CAWBAFEFennel::SetSlaveCameraListColorMatchingModel(
    uint32_t n, const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry* entries) {
    // A refused call leaves the earlier list and the choice of model as they were.
    if (n > kAWBColorMatchingCameras || (n != 0 && entries == nullptr))
        return false;
    m_slaveListCount = n;
    std::memcpy(m_slaveList, entries, n * sizeof(m_slaveList[0]));
    // From now on both the slave gains and the wide-camera LED conversion use the list instead of
    // the single model.
    m_slaveListOn = true;
    return true;
}

// The host's flicker detector.

void CAWBAFEFennel::SetFlickerDetectionResult(eAWBFlickerDetectionStatus status,
                                              const int32_t freq[2], int32_t a, uint32_t b,
                                              uint32_t c, uint32_t d) {
    // Converts the host's fixed-point values to float: freq and a are Q16, c is Q8, and b and d
    // are taken as whole numbers.
    m_flickerStatus = static_cast<uint8_t>(status);
    m_flickerValue[0] = freq != nullptr ? freq[0] / 65536.0f : 0;
    m_flickerValue[1] = freq != nullptr ? freq[1] / 65536.0f : 0;
    m_flickerValue[2] = a / 65536.0f;
    sPhotometerAWBMetadata& r = m_photometerMeta;
    // The sample goes into the current slot, which is not advanced here, so a second result for
    // the same slot replaces the first. The modulo keeps the index inside the ring.
    const size_t i = r.slot % kPhotometerSlots;
    r.b[i] = static_cast<float>(std::min<uint32_t>(b, 65536));
    r.a[i] = a / 65536.0f;
    r.c[i] = static_cast<float>(c) / 256;
    r.d[i] = static_cast<float>(d);
    // Steady light counts as 1, flicker as -0.5 and any other status as a neutral 0.
    r.status[i] = status == eAWBFlickerDetectionStatus::Steady    ? 1.0f
                  : status == eAWBFlickerDetectionStatus::Flicker ? -0.5f
                                                                  : 0.0f;
    r.valid = 1;
}

// Results.

void CAWBAFEFennel::MinimalReset() {
    CAWBAFE::MinimalReset();
    sPhotometerAWBMetadata& r = m_photometerMeta;
    // Clearing the counters and flags is enough to restart the photometer history; the samples
    // themselves stay in their slots.
    r.valid = r.slot = r.sampleCount = r.seeded = 0;
    r.probabilityA = r.probabilityB = r.changeWeight = 0;
}

void CAWBAFEFennel::GetMetaData(sAWBMetaData* m, sCIspMetaDataSharedAWB* host) {
    // The base class fills the block first. The one-frame result is then marked invalid, and
    // GetOneFrameAWBMetaData marks it valid again only when the digital flash is on.
    CAWBAFE::GetMetaData(m, host);
    m->oneFrameValid = 0;
    if (host != nullptr) {
        if (m_flickerAwbOn) {
            const sPhotometerAWBMetadata& r = m_photometerMeta;
            // Fractional values are sent in Q16 and rounded, while the b and lux-root statistics
            // are sent as whole numbers with the fraction cut off. The order of the 14 words is
            // the layout the host reads.
            const auto scaled = [](float v) { return fixed::RoundAway<uint32_t>(65536.0 * v); };
            const auto whole = [](float v) { return fixed::Truncate<uint32_t>(v); };
            const float reserved[3] = {r.reserved[0], r.reserved[1], r.reserved[2]};
            const uint32_t words[14] = {scaled(r.aStats.filtered),  scaled(r.aStats.mean),
                                        scaled(r.aStats.spread),    scaled(reserved[0]),
                                        scaled(reserved[1]),        scaled(reserved[2]),
                                        whole(r.bStats.filtered),   whole(r.bStats.mean),
                                        whole(r.bStats.spread),     whole(r.luxRootStats.filtered),
                                        whole(r.luxRootStats.mean), whole(r.luxRootStats.spread),
                                        scaled(r.probabilityA),     scaled(r.probabilityB)};
            std::memcpy(host->photometer, words, sizeof(words));
            host->histIirCoef = Q8(m_histIirCoef);
        }
        if (m_ccmDesatSkinOn)
            host->ccmStrength = Q8(m_ccmStrength);
        for (size_t i = 0; i < 8; i++)
            host->digitalFlashValues[i] = Q8(m_digitalFlashPts[i]);
        host->oneFrameValid = 0;
    }
    if (m_digitalFlash)
        GetOneFrameAWBMetaData(m, host);
}

// Turns the white point left by DigitalFlashPass into a full set of gains and a matrix, so that
// pass has to run before this one for the values to belong to the current frame.
void CAWBAFEFennel::GetOneFrameAWBMetaData(sAWBMetaData* m, sCIspMetaDataSharedAWB* host) {
    const sAWBWhitePoint wp = m_digitalFlashWp;
    // The temperature comes first because the calibration gains depend on it.
    const uint32_t cct = GetCCTFromColorRatio(wp.x);
    uint16_t calR = 0, calB = 0;
    GetNewCSensorCalGains(&calR, &calB, cct);
    float gR = 0, gB = 0;
    ComputeChannelGainsfromHistWP(wp.x, wp.y, &gR, &gB);
    const uint32_t r = GainQ12(gR);
    const uint32_t b = GainQ12(gB);
    const uint32_t fr = FinalGain(r, calR);
    const uint32_t fb = FinalGain(b, calB);
    // Green, fixed at 4096, takes part in the range. For final gains of 8192 and 6144, f is 8192
    // (a ratio of 2.0 in Q12), and the normalised red, green and blue become 4096, 2048 and 3072:
    // the largest gain comes down to the former smallest.
    const uint32_t hi = std::max({fr, fb, 4096u});
    const uint32_t lo = std::min({fr, fb, 4096u});
    const uint32_t f = platform::DivideOrZero(hi * 4096, lo);
    const auto norm = [f](uint32_t v) {
        return static_cast<uint16_t>(platform::DivideOrZero(v * 4096, f));
    };
    int32_t ccm[9];
    InterpCCMfromBases(wp.x, wp.y, m_luxF, ccm, &m_ccmStrengthCurve, m_ccmCoef, m_ccmStrength);
    RGBColorSpaceConversion(m_rgbColorSpace, ccm);

    m->oneFrameValid = 1;
    // The order is red, the two greens, then blue; the host block further down has a single green.
    m->oneFrameGains = {static_cast<uint16_t>(r), 4096, 4096, static_cast<uint16_t>(b)};
    m->oneFrameFinalGains = {static_cast<uint16_t>(fr), 4096, 4096, static_cast<uint16_t>(fb)};
    m->oneFrameNormGains = {norm(fr), norm(4096), norm(4096), norm(fb)};
    // Only the reported factor is capped to 16 bits; the normalised gains above were computed with
    // the full value.
    m->oneFrameNormFactor = static_cast<uint16_t>(std::min<uint32_t>(f, 0xFFFF));
    m->oneFrameUnity = 0x4000;
    m->oneFrameCct = cct;
    m->oneFrameCalGains = {calR, calB};
    for (int i = 0; i < 9; i++)
        m->oneFrameCcm[i] = platform::SaturateCast<int16_t>(ccm[i]);
    // m is already complete here, so without a host block only the shared copy is skipped.
    if (host == nullptr)
        return;
    host->oneFrameValid = 1;
    host->digitalFlashWp[0] = Q8(wp.x);
    host->digitalFlashWp[1] = Q8(wp.y);
    host->oneFrameCalGains[0] = calR;
    host->oneFrameCalGains[1] = calB;
    host->oneFrameGains = {static_cast<uint16_t>(r), 4096, static_cast<uint16_t>(b)};
    for (int i = 0; i < 9; i++)
        host->oneFrameCcm[i] = m->oneFrameCcm[i];
}
