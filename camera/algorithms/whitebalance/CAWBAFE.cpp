// The engine's state, configuration, colour arithmetic and results.

#include "camera/algorithms/whitebalance/CAWBAFE.h"

#include <cmath>
#include <cstring>

#include "camera/common/math/fixed_point.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

// Turns a Q14 factor into its Q14 reciprocal, as 0x10000000 is 1.0 in Q28: 0x4000 gives 0x4000 and
// 15565 (0.95) gives 17246. The caller must keep v well away from zero, since 0 divides by zero
// and values up to 4096 give a quotient too large for 16 bits.
uint16_t CalInverse(uint16_t v) {
    return static_cast<uint16_t>(0x10000000u / v);
}

// The limits are 0.8 and 1.2 in Q14, both included. Within them CalInverse yields 20480 down to
// 13653, so the result always fits 16 bits and can itself be inverted again, as GetMetaData does.
bool CalInRange(uint16_t v) {
    return v >= 13107 && v <= 19661;
}

// Rounds a gain to the nearest Q12 step and holds it between low and 65535: 1.5 becomes 6144, and
// 0.25 with a low of 2048 becomes 2048.
uint32_t GainQ12(float g, uint32_t low) {
    const auto v = fixed::Truncate<uint32_t>(4096.0 * g + 0.5);
    return v < low ? low : (v > 65535 ? 65535 : v);
}

}  // namespace

CAWBAFE::CAWBAFE(const char* name, CObject* parent) : CObject(name, parent) {}

CAWBAFE::~CAWBAFE() = default;

// Loads the default tuning and the starting results. It leaves the scheme, the manual tags, the
// suspend flag and the frame counter alone; those belong to MinimalReset. Both set the face hold
// counter, here to 0 and there to 5, so the later of the two calls decides it.
void CAWBAFE::InitialReset(bool firstStart) {
    m_metaData = nullptr;
    m_entropyPrev = nullptr;
    m_entropyCur = m_entropyBuf[0];
    m_entropyOffset = 0.2f;
    m_relativeEntropy = 0;
    m_entropyStrength = 128;
    m_firstStart = firstStart;
    m_cct = 4000;
    m_cctDisplay = 4000;
    m_cctOffset = 100;
    // White balance gains are Q12 with 4096 as 1.0, so the start is about 1.86 for red and 2.24
    // for blue with green at unity.
    m_gain[0] = 7611;
    m_gain[1] = 4096;
    m_gain[2] = 9183;
    m_secondGain[0] = m_secondGain[1] = m_secondGain[2] = 4096;
    m_settleFrames = 16;
    m_frameCountCap = 18;
    m_neutralBlend = 64;
    m_manualCct = 4000;
    m_manualGain[0] = 11146;
    m_manualGain[1] = 4096;
    m_manualGain[2] = 6527;
    m_greyGain[0] = m_greyGain[1] = m_greyGain[2] = 4096;
    m_histIirCoef = 0.5f;
    // Every byte of every map becomes 1, so no histogram bin is favoured at any lux node until
    // SetHistogramWeight supplies real maps.
    std::memset(m_weightMaps, 1, sizeof(m_weightMaps));
    std::memcpy(m_weightLux, _luxNodesDefault, sizeof(m_weightLux));
    m_weightCount = kAWBLuxNodes;
    std::memcpy(m_projPoints, _projPosDefault, sizeof(m_projPoints));
    std::memcpy(m_dayProjPoints, _dayProjPosDefault, sizeof(m_dayProjPoints));
    std::memcpy(m_snowProjX, _snowSceneProjPosXDefault, sizeof(m_snowProjX));
    std::memcpy(m_x2Cct, _x2CCTLutDefault, sizeof(m_x2Cct));
    m_x2CctCount = 8;
    std::memcpy(m_ccmCoef, _ccm2DCoefficientDefault, sizeof(m_ccmCoef));
    m_ccmLuxClip = _ccmLuxClipDefault;
    std::memset(m_postTint, 0, sizeof(m_postTint));
    std::memcpy(m_mixLightXLoc, _awbMixLightingParam_xlocDefault, sizeof(m_mixLightXLoc));
    std::memcpy(m_tileYThreshold, _awbTileStatsYTHDefault, sizeof(m_tileYThreshold));
    std::memcpy(m_ratio2ndGainThreshold, _awbRatioSpace2ndGainTHDefault,
                sizeof(m_ratio2ndGainThreshold));
    std::memcpy(m_trimFilterV, _awbHistTrimFilterVDefault, sizeof(m_trimFilterV));
    std::memcpy(m_trimFilterH, _awbHistTrimFilterHDefault, sizeof(m_trimFilterH));
    for (size_t c = 0; c < kAWBBins; c++)
        m_trimScale[c] = _awbHistTrimScaleProfileDefault[c];
    m_temporalFilterOn = false;
    // Calibration factors are Q14, where 0x4000 is 1.0 and leaves the gains unchanged.
    for (uint16_t& v : m_calBias)
        v = 0x4000;
    for (auto& camera : m_calBiasChannel) {
        for (uint16_t& v : camera)
            v = 0x4000;
    }
    m_manualCalGain[0] = m_manualCalGain[1] = 0x4000;
    m_lowLightWpCurve = _defaultLowLightWPBlendingTable;
    m_ccmStrengthCurve = _defaultCCMStrengthTuningTable;
    m_exposureLevel = 180;
    m_flashLux = m_flashAux[0] = m_flashAux[1] = 0;
    std::memset(m_rawHistMean, 0, sizeof(m_rawHistMean));
    m_fdAwbOn = m_spatialCcmOn = m_flickerAwbOn = m_unlockWpOn = false;
    m_rgbColorSpace = eAWBColorspace::Srgb;
    std::memset(m_sceneHintLog, 0, sizeof(m_sceneHintLog));
    m_flashWpGain[0] = m_flashWpGain[1] = m_flashWpGain[2] = 4096;
    m_colorHistConfig.scaleX = 64;
    m_colorHistConfig.scaleY = 256;
    m_fdMeta.holdCounter = 0;
    m_fdMeta.skinPointCount = 0;
    m_fdMeta.smoothSkin = m_fdMeta.frameSkin = {0, 0};
    std::memcpy(&m_skinToWhiteLut, &_skin2whiteLUTDefault, sizeof(m_skinToWhiteLut));
    m_ccmDesatSkinOn = false;
    m_ccmDesatSkinStrength = 0;
    m_skinGain[0] = m_skinGain[1] = m_skinGain[2] = 4096;
}

// Returns the running state to its start while keeping the tuning, the gains and the calibration
// that were set before.
void CAWBAFE::MinimalReset() {
    m_manualGainTag = m_manualCctTag = kTagNotSet;
    m_stable = false;
    m_lockWhenStable = false;
    m_manualMode = 0;
    m_frameCount = 0;
    m_presetApplied = false;
    m_suspended = false;
    m_manualCalOn = false;
    m_flashState = 0;
    // The scheme handed to SetScheme does not survive a reset. Once SetScheme has been called,
    // with whatever value, a reset restarts in Auto; before that it restarts in GreyWorld. The
    // flag itself is not cleared here.
    m_scheme = m_schemeChanged ? eAWBScheme::Auto : eAWBScheme::GreyWorld;
    m_params = {};
    m_displayRgb[0] = 65535;
    m_displayRgb[1] = 62209;
    m_displayRgb[2] = 57303;
    m_ccmStrength = 1.0f;
    m_sceneHintOn = false;
    m_sceneHintCount = 0;
    std::memset(m_sceneHintLog, 0, sizeof(m_sceneHintLog));
    m_digitalFlash = false;
    m_flickerStatus = 0;
    m_skinBlend = 0;
    fdAWBMetaData& f = m_fdMeta;
    f.holdCounter = 5;
    f.faceCount = 0;
    f.descriptor.count = 0;
    // -1 marks that no face is chosen; GetMetaData tests for it before it indexes the face list.
    f.selectedFace = -1;
    f.descriptor.largest = -1;
    f.faceFrameCount = 0;
    f.state = 0;
    std::memset(f.tileFaceProbability, 0, sizeof(f.tileFaceProbability));
}

// Computes nothing, so a GetMetaData call after it reports the gains and matrix already held.
void CAWBAFE::Process(const sMetaData*) {}

// Freezes white balance at its present gains and releases it again. Only a change of state acts,
// so a repeated call with the same value does not capture the gains anew or disturb manual values
// set in between.
void CAWBAFE::Suspend(bool on) {
    if (!m_suspended && on) {
        m_scheme = eAWBScheme::Manual;
        // The running gains are wider than the manual ones and are saturated, since a plain cast
        // would wrap a large gain to a small one. This copy also replaces manual gains set before
        // the suspension.
        for (int i = 0; i < 3; i++)
            m_manualGain[i] = static_cast<uint16_t>(m_gain[i] > 0xFFFF ? 0xFFFF : m_gain[i]);
        // Mode 0 takes the manual gains and mode 1 the manual colour temperature, matching
        // SetManualWBGain and SetManualCCT.
        m_manualMode = 0;
    } else if (m_suspended && !on) {
        // Dropping the manual calibration lets GetMetaData interpolate it from the colour
        // temperature again. The scheme goes to Auto, not to the one in force before the
        // suspension.
        m_manualCalOn = false;
        m_scheme = eAWBScheme::Auto;
    }
    m_suspended = on;
}

// Any nonzero value switches a property on, and an unknown id is ignored without a report.
void CAWBAFE::PropertyWrite(uint32_t id, uint32_t value) {
    switch (id) {
    case 1024:
        m_lockWhenStable = value != 0;
        break;
    case 1025:
        m_flickerAwbOn = value != 0;
        break;
    case 1026:
        m_spatialCcmOn = value != 0;
        break;
    case 1027:
        m_sceneHintOn = value != 0;
        break;
    default:
        break;
    }
}

// An unknown id leaves *value unwritten, so the caller has to initialise it beforehand.
void CAWBAFE::PropertyRead(uint32_t id, uint32_t* value) const {
    switch (id) {
    case 1024:
        *value = m_lockWhenStable;
        break;
    case 1025:
        *value = m_flickerAwbOn;
        break;
    case 1026:
        *value = m_spatialCcmOn;
        break;
    case 1027:
        *value = m_sceneHintOn;
        break;
    default:
        break;
    }
}

// The temperature is stored at any time, but it selects the manual scheme only while suspended.
void CAWBAFE::SetManualCCT(uint32_t cct, uint32_t tag) {
    m_manualCct = cct;
    if (m_suspended) {
        m_manualCctTag = tag;
        m_manualMode = 1;
        m_scheme = eAWBScheme::Manual;
        // Setting one kind of manual value clears the tag of the other, so the two tags that
        // GetMetaData reports show which request is in force.
        m_manualGainTag = kTagNotSet;
    }
}

void CAWBAFE::GetManualCCTRange(uint32_t* low, uint32_t* high) {
    *low = 2500;
    *high = 6500;
}

// Stores Q12 gains and, while suspended, makes them the active request. Call it after
// Suspend(true), because entering suspension overwrites the manual gains with the running ones.
void CAWBAFE::SetManualWBGain(uint16_t r, uint16_t g, uint16_t b, uint32_t tag) {
    m_manualGain[0] = r;
    m_manualGain[1] = g;
    m_manualGain[2] = b;
    if (m_suspended) {
        m_manualMode = 0;
        m_manualGainTag = tag;
        m_scheme = eAWBScheme::Manual;
        m_manualCctTag = kTagNotSet;
    }
}

// Replaces the manual gains without touching scheme, mode or tags, so a request in force keeps its
// identity. The casts keep the low 16 bits, so the caller must pass values up to 65535.
void CAWBAFE::UpdateMatchedWBGain(uint32_t r, uint32_t g, uint32_t b) {
    m_manualGain[0] = static_cast<uint16_t>(r);
    m_manualGain[1] = static_cast<uint16_t>(g);
    m_manualGain[2] = static_cast<uint16_t>(b);
}

// The accepted range is 0.85 to 1.15 in Q14. Red and blue are judged separately: a value outside
// becomes 1.0 while the other one is kept.
void CAWBAFE::SetManualColorCalGain(uint16_t r, uint16_t b) {
    m_manualCalGain[0] = r >= 13926 && r <= 18842 ? r : 0x4000;
    m_manualCalGain[1] = b >= 13926 && b <= 18842 ? b : 0x4000;
    // Outside suspension the flag stays off, and the next GetMetaData overwrites these two values
    // with the interpolated calibration.
    if (m_suspended)
        m_manualCalOn = true;
}

// Takes the sensor's measured deviation at a low and a high colour temperature and stores the
// reciprocals as correcting gains, ordered red low, blue low, red high, blue high.
// InterpolateCalGains relies on that order.
void CAWBAFE::SensorCalBiasSet(uint16_t rLow, uint16_t bLow, uint16_t rHigh, uint16_t bHigh) {
    // Red and blue of one temperature stand or fall together. If either is out of range both
    // become 1.0, since correcting one channel alone would bring in a tint.
    const bool low = CalInRange(rLow) && CalInRange(bLow);
    const bool high = CalInRange(rHigh) && CalInRange(bHigh);
    m_calBias[0] = low ? CalInverse(rLow) : 0x4000;
    m_calBias[1] = low ? CalInverse(bLow) : 0x4000;
    m_calBias[2] = high ? CalInverse(rHigh) : 0x4000;
    m_calBias[3] = high ? CalInverse(bHigh) : 0x4000;
}

bool CAWBAFE::SensorCalBiasChannelSet(uint64_t camera, uint16_t rLow, uint16_t bLow, uint16_t rHigh,
                                      uint16_t bHigh) {
    // Only a camera index above 5 makes the call fail. Bias values out of range are replaced by
    // 1.0 and the call still returns true.
    if (camera >= 6)
        return false;
    const bool low = CalInRange(rLow) && CalInRange(bLow);
    const bool high = CalInRange(rHigh) && CalInRange(bHigh);
    uint16_t* bias = m_calBiasChannel[camera];
    bias[0] = low ? CalInverse(rLow) : 0x4000;
    bias[1] = low ? CalInverse(bLow) : 0x4000;
    bias[2] = high ? CalInverse(rHigh) : 0x4000;
    bias[3] = high ? CalInverse(bHigh) : 0x4000;
    return true;
}

// With on false the call changes nothing; it does not bring the second gains back to unity.
void CAWBAFE::SetManual2ndGain(bool on, const uint32_t g[3]) {
    if (on) {
        for (int i = 0; i < 3; i++)
            m_secondGain[i] = g[i];
    }
}

void CAWBAFE::Get2ndGain(uint32_t* r, uint32_t* g, uint32_t* b) const {
    *r = m_secondGain[0];
    *g = m_secondGain[1];
    *b = m_secondGain[2];
}

// Records that a scheme was chosen from outside, which MinimalReset reads when it picks the scheme
// to restart with.
void CAWBAFE::SetScheme(eAWBScheme scheme) {
    m_scheme = scheme;
    m_schemeChanged = true;
}

void CAWBAFE::SetTemporalCoherenceFilter(bool on) {
    m_temporalFilterOn = on;
    // The entropy was measured under the previous setting, so it is cleared whether the filter
    // goes on or off.
    m_relativeEntropy = 0;
}

// Replaces the weight maps and their lux nodes by copies, so the entries need not outlive the
// call. All checks come before the first write, so a refused table leaves the old one whole. The
// order of the lux values is not checked.
bool CAWBAFE::SetHistogramWeight(uint8_t count, const sAWBHistogramWeight* entries) {
    if (count > kAWBLuxNodes || count < 3 || entries == nullptr)
        return false;
    m_weightCount = count;
    for (uint8_t i = 0; i < count; i++) {
        m_weightLux[i] = static_cast<int16_t>(entries[i].lux);
        std::memcpy(m_weightMaps[i], entries[i].map, kAWBHistogramSize);
    }
    return true;
}

// Points are a flat run over lux nodes and polygon corners. A count below the full size replaces
// only the leading points, and the remaining ones keep their earlier values.
bool CAWBAFE::SetProjectionPoint(uint32_t count, const sAWBPoint* points) {
    if (count > kAWBLuxNodes * kAWBPolygonPoints || points == nullptr)
        return false;
    std::memcpy(m_projPoints, points, count * sizeof(sAWBPoint));
    return true;
}

bool CAWBAFE::SetDaylightProjectionPoint(uint32_t count, const sAWBPoint* points) {
    if (count > kAWBLuxNodes * kAWBPolygonPoints || points == nullptr)
        return false;
    std::memcpy(m_dayProjPoints, points, count * sizeof(sAWBPoint));
    return true;
}

// The lookups need the entries sorted with x falling and cct rising. That is not checked here, so
// it is up to the caller. x is Q8.
bool CAWBAFE::SetHistogramXToCCTLut(uint32_t count, const sAWBCctEntry* entries) {
    if (count < 1 || count > 8 || entries == nullptr)
        return false;
    m_x2CctCount = count;
    std::memcpy(m_x2Cct, entries, count * sizeof(sAWBCctEntry));
    return true;
}

// The six sets are, in order, the constant, x, y, x squared, y squared and strength terms of
// InterpCCMfromBases. Each pointer must lead to nine values, as none is tested.
void CAWBAFE::SetCCM2DCoefficient(const int16_t* const sets[6]) {
    for (int i = 0; i < 6; i++)
        std::memcpy(m_ccmCoef[i], sets[i], sizeof(m_ccmCoef[i]));
}

void CAWBAFE::GetPreCCMGain(uint32_t* r, uint32_t* g, uint32_t* b) const {
    *r = m_gain[0];
    *g = m_gain[1];
    *b = m_gain[2];
}

void CAWBAFE::GetCCM(int32_t out[9]) const {
    std::memcpy(out, m_ccm, sizeof(m_ccm));
}

// A curve needs at least two points to interpolate between. Both arrays must hold n values; only n
// is checked.
bool CAWBAFE::SetLowLightWPBlending(uint32_t n, const uint32_t* x, const uint32_t* y) {
    if (n < 2 || n > kTuningCurveMaxPoints)
        return false;
    m_lowLightWpCurve.count = n;
    std::memcpy(m_lowLightWpCurve.x, x, n * sizeof(uint32_t));
    std::memcpy(m_lowLightWpCurve.y, y, n * sizeof(uint32_t));
    return true;
}

// The new curve does not reach GetRawRGBtoXYZCCM, which uses the built-in one.
bool CAWBAFE::SetCCMStrengthTuningTable(uint32_t n, const uint32_t* x, const uint32_t* y) {
    if (n < 2 || n > kTuningCurveMaxPoints)
        return false;
    m_ccmStrengthCurve.count = n;
    std::memcpy(m_ccmStrengthCurve.x, x, n * sizeof(uint32_t));
    std::memcpy(m_ccmStrengthCurve.y, y, n * sizeof(uint32_t));
    return true;
}

bool CAWBAFE::SetRgbColorspace(eAWBColorspace space) {
    // The test relies on Rec2020 being the last enumerator; a colour space added after it would be
    // refused until this limit moves.
    if (space > eAWBColorspace::Rec2020)
        return false;
    m_rgbColorSpace = space;
    return true;
}

// Bit 0 holds the flash state and bit 1 says that this call changed it. Starting from 0, calls
// with on = 1, 1, 0, 0 leave 3, 1, 2, 0, so the change mark lasts until the next call. Only the
// lowest bit of on counts.
void CAWBAFE::SetFlashStateForHistAWB(uint16_t on, uint16_t lux, uint16_t a, uint16_t b) {
    const uint16_t bit = on & 1;
    const bool changed = (m_flashState & 1) != bit;
    m_flashState = static_cast<uint16_t>(bit | (changed ? 2 : 0));
    m_flashLux = lux;
    m_flashAux[0] = a;
    m_flashAux[1] = b;
}

// Keeps pointers into the caller's statistics instead of copying them, so the buffers must stay
// valid while the engine uses them.
void CAWBAFE::SetStats(const _FE_3A_Stats_Fennel* stats, const _FE_3A_Stats_Fennel* stats2) {
    m_stats = stats;
    m_stats2 = stats2;
    // The derived pointers are cleared before the null test, so passing null leaves none that
    // point into the previous frame's buffer.
    m_tileStats = nullptr;
    m_tileCount = 0;
    m_windowStats = nullptr;
    m_histStats = nullptr;
    if (stats == nullptr)
        return;
    const auto tiles = StatTilesGet(*stats);
    m_tileStats = tiles.empty() ? nullptr : tiles.data();
    m_tileCount = tiles.size();
    m_windowStats = &StatWindowSlotsGet(*stats).aeAwb[0];
    m_histStats = StatColorHistogramGet(*stats);
    for (size_t i = 0; i < m_tileCount; i++) {
        const _TILE_Stat_Elem& t = m_tileStats[i];
        // Only the first red sum is tested, but all three sets of sums of that tile are logged.
        // The tile stays in use either way.
        if (t.red[0] > 0x3FFFFFFF) {
            for (int k = 0; k < 3; k++)
                KFX_ERROR("CAWBAFE::SetStats TileNo=%d PF%d [R G B N]: %d %d %d %d",
                          static_cast<int>(i), k, t.red[k], t.green[k], t.blue[k], t.count[k]);
        }
    }
}

// Reads the 256-entry log table between its entries: 10.25 gives three quarters of entry 10 plus
// one quarter of entry 11. Input is first limited to 0..255.
float CAWBAFE::LogLevel(float c) const {
    c = c < 0 ? 0 : (c > 255 ? 255 : c);
    const auto i = static_cast<size_t>(c);
    // At 255 there is no next entry, so both indices meet and the value is read directly instead
    // of past the table's end.
    const size_t j = i + 1 < 256 ? i + 1 : 255;
    const float f = c - static_cast<float>(i);
    if (i == j)
        return _log2Lut[i];
    return (1 - f) * _log2Lut[i] + f * _log2Lut[j];
}

// Maps a colour to fractional histogram coordinates. The input may enter at any stage, and each
// stage feeds the next: gains become means, means become log levels, levels become chroma, and
// chroma is scaled to bins. An unknown state returns with x and y unwritten.
void CAWBAFE::GetBinIndices(float* x, float* y, const float v[3], eAWBStatState state) const {
    if (state > eAWBStatState::Chroma)
        return;
    float t[3] = {v[0], v[1], v[2]};
    float u = 0;
    float w = 0;
    const float wR = m_cscConfig.lumaWeight[0];
    const float wG = m_cscConfig.lumaWeight[1];
    const float wB = m_cscConfig.lumaWeight[2];
    const float cosine = m_cscConfig.cosine;
    const float sine = m_cscConfig.sine;
    if (state == eAWBStatState::Chroma) {
        u = t[1];
        w = t[2];
    } else {
        if (state == eAWBStatState::Gains) {
            if (t[0] == 0 || t[1] == 0 || t[2] == 0)
                KFX_ERROR("CAWBAFECedar::calculateC1C2FromWBGain: input WBGain = %f %f %f \n",
                          static_cast<double>(t[0]), static_cast<double>(t[1]),
                          static_cast<double>(t[2]));
            // Turns gains into the grey surface they would correct, with its brightest channel at
            // 200 so that it stays inside the log table. Gains 2, 1 and 1.6 give levels 100, 200
            // and 125. A zero gain makes all three levels 0.
            float m = t[0] < t[1] ? t[0] : t[1];
            m = 200 * (m < t[2] ? m : t[2]);
            for (float& c : t)
                c = c == 0 ? 0 : m / c;
            state = eAWBStatState::Means;
        }
        if (state == eAWBStatState::Means) {
            // The weighted luma takes green's place in t[1], because chroma is measured against
            // luma. A caller that enters with Levels must therefore already have luma in the
            // second slot.
            const float sum = wR + wG + wB;
            const float luma = sum == 0 ? 0 : (wR * t[0] + wG * t[1] + wB * t[2]) / sum;
            t[1] = luma < 255 ? luma : 255;
        }
        if (state == eAWBStatState::Means || state == eAWBStatState::Levels) {
            for (float& c : t)
                c = LogLevel(c);
        }
        // Differences of logs are ratios, so exposure largely cancels out. The two differences are
        // then rotated onto the histogram's axes.
        const float r = t[0] - t[1];
        const float b = t[2] - t[1];
        u = (r * cosine - b * sine) / 4096;
        w = (b * cosine + r * sine) / 4096;
    }
    const float k = m_colorHistConfig.precision <= 256 ? 1.0f : 256.0f;
    // With scaleX = 64 the factor is 1/1024 and the shift 16384, so x = (u * k + offsetX - 16384)
    // / 1024. With scaleY = 256 it is 1/256 and 4096. A scale of zero gives coordinate 0 instead
    // of a division by zero.
    const float sx = static_cast<float>(m_colorHistConfig.scaleX);
    const float sy = static_cast<float>(m_colorHistConfig.scaleY);
    *x = sx == 0 ? 0 : sx / 65536 * (u * k + m_cscConfig.offsetX - 1048576 / sx);
    *y = sy == 0 ? 0 : sy / 65536 * (w * k + m_cscConfig.offsetY - 1048576 / sy);
}

// Runs GetBinIndices backwards, from a white point in bins to the red and blue gains that make it
// neutral. Scale, offset and rotation must stay exact opposites of the ones there, so change both
// together.
void CAWBAFE::ComputeChannelGainsfromHistWP(float x, float y, float* gR, float* gB) const {
    const float k = m_colorHistConfig.precision <= 256 ? 1.0f : 256.0f;
    const float sx = static_cast<float>(m_colorHistConfig.scaleX);
    const float sy = static_cast<float>(m_colorHistConfig.scaleY);
    const float u = sx == 0 ? 0 : (x / (sx / 65536) - (m_cscConfig.offsetX - 1048576 / sx)) / k;
    const float w = sy == 0 ? 0 : (y / (sy / 65536) - (m_cscConfig.offsetY - 1048576 / sy)) / k;
    const float cosine = m_cscConfig.cosine;
    const float sine = m_cscConfig.sine;
    // The transposed rotation recovers red and blue against luma, and exp2 turns the logs into
    // ratios. A rotated value of 131072 is one doubling.
    const float ry = std::exp2((u * cosine + w * sine) / 4096 / 32);
    const float by = std::exp2((w * cosine - u * sine) / 4096 / 32);
    const float wR = m_cscConfig.lumaWeight[0];
    const float wG = m_cscConfig.lumaWeight[1];
    const float wB = m_cscConfig.lumaWeight[2];
    // Luma is the weighted mean and equals 1 here, which fixes green. With weights 1, 2, 1, red
    // 0.5 and blue 1, green is (4 - 0.5 - 1) / 2 = 1.25, so the gains are 2.5 and 1.25. The sum is
    // cut to an integer, so it matches GetBinIndices for weights that add up to a whole number.
    const auto sum = static_cast<float>(static_cast<int16_t>(wR + wG + wB));
    const float gy = wG == 0 ? 0 : (sum - wR * ry - wB * by) / wG;
    *gR = ry == 0 ? 0 : gy / ry;
    *gB = by == 0 ? 0 : gy / by;
}

// Keeps the gains twice: unlimited as floats, and limited in Q12 for output. Green is the
// reference and stays at 4096.
void CAWBAFE::ClampedGains(float gR, float gB, uint32_t low) {
    m_gainF[0] = gR;
    m_gainF[1] = gB;
    m_gain[0] = GainQ12(gR, low);
    m_gain[1] = 4096;
    m_gain[2] = GainQ12(gB, low);
}

void CAWBAFE::ComputeChannelGainsfromHistWP() {
    float gR = 0;
    float gB = 0;
    ComputeChannelGainsfromHistWP(m_wp.x, m_wp.y, &gR, &gB);
    // The lower limit of 2048 keeps red and blue at half of green or more.
    ClampedGains(gR, gB, 2048);
}

uint32_t CAWBAFE::GetCCTFromColorRatio(float x) const {
    return GetCCTFromColorRatio(x, m_x2Cct, m_x2CctCount);
}

// Limits x to the table's ends and interpolates in mired between them. With entries (300, 2500)
// and (200, 5000), 250 lies halfway between 400 and 200 mired, which gives 3333 and not the 3750
// of a linear mean.
uint32_t CAWBAFE::GetCCTFromColorRatio(float x, const sAWBCctEntry* table, uint32_t n) {
    if (n == 0)
        return 0;
    const auto a = fixed::Truncate<int32_t>(256.0 * x + 0.5);
    if (a >= table[0].x)
        return table[0].cct;
    if (table[n - 1].x >= a)
        return table[n - 1].cct;
    // The end tests above guarantee that an entry with x at or below a exists, so k stays inside
    // the table. They also settle a table of one entry.
    uint32_t k = 1;
    while (k < n && table[k].x > a)
        k++;
    const sAWBCctEntry& j = table[k - 1];
    const sAWBCctEntry& e = table[k];
    // A zero temperature has no mired value, so the entry on the near side is returned instead of
    // dividing by zero.
    if (j.cct == 0 || e.cct == 0)
        return j.cct;
    const double m = 1e6 / j.cct;
    const double fraction = e.x == j.x ? 0 : static_cast<double>(a - j.x) / (e.x - j.x);
    return fixed::Truncate<uint32_t>(1e6 / (m + (1e6 / e.cct - m) * fraction) + 0.5);
}

// The inverse lookup, searching by temperature and returning x out of Q8. With entries (300, 2500)
// and (200, 5000), 4000 is 250 mired, three quarters of the way, so x is 225 / 256. The table must
// hold at least one entry.
float CAWBAFE::GetColorRatioXFromCCT(uint32_t cct) const {
    const uint32_t n = m_x2CctCount;
    if (m_x2Cct[0].cct >= cct)
        return m_x2Cct[0].x / 256.0f;
    if (cct >= m_x2Cct[n - 1].cct)
        return m_x2Cct[n - 1].x / 256.0f;
    uint32_t d = 1;
    while (d < n - 1 && m_x2Cct[d].cct < cct)
        d++;
    const double m0 = 1e6 / m_x2Cct[d - 1].cct;
    const double m1 = 1e6 / m_x2Cct[d].cct;
    const double fraction = m1 == m0 ? 0 : (1e6 / cct - m0) / (m1 - m0);
    return static_cast<float>((m_x2Cct[d - 1].x + (m_x2Cct[d].x - m_x2Cct[d - 1].x) * fraction) /
                              256);
}

// Finds its segment by temperature just as the x lookup does, so x and y belong to the same point
// of the locus. y itself may rise or fall along the table.
float CAWBAFE::GetColorRatioYFromCCT(uint32_t cct) const {
    const uint32_t n = m_x2CctCount;
    if (m_x2Cct[0].cct >= cct)
        return m_x2Cct[0].y / 256.0f;
    if (cct >= m_x2Cct[n - 1].cct)
        return m_x2Cct[n - 1].y / 256.0f;
    uint32_t d = 1;
    while (d < n - 1 && m_x2Cct[d].cct < cct)
        d++;
    const double m0 = 1e6 / m_x2Cct[d - 1].cct;
    const double m1 = 1e6 / m_x2Cct[d].cct;
    const double fraction = m1 == m0 ? 0 : (1e6 / cct - m0) / (m1 - m0);
    return static_cast<float>((m_x2Cct[d - 1].y + (m_x2Cct[d].y - m_x2Cct[d - 1].y) * fraction) /
                              256);
}

// Builds a Q12 colour matrix as a second-order polynomial in the white point, plus a term that the
// lux-driven strength scales. The strength curve is a parameter so that calibration can use a
// fixed one.
void CAWBAFE::InterpCCMfromBases(float x, float y, float lux, int32_t out[9],
                                 const sTuningCurvePoint* curve, const int16_t coef[6][9],
                                 float strength) const {
    float w;
    // The first segment is interpolated here, held at the first point's value below its start and
    // divided by 256 because the curve's y is Q8. A first segment of zero width counts as its end
    // point.
    if (curve->count >= 2 && lux < static_cast<float>(curve->x[1])) {
        const float x0 = static_cast<float>(curve->x[0]);
        const float x1 = static_cast<float>(curve->x[1]);
        float t = x1 == x0 ? 1.0f : (lux - x0) / (x1 - x0);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        w = ((1 - t) * static_cast<float>(curve->y[0]) + t * static_cast<float>(curve->y[1])) / 256;
    } else {
        const uint32_t n = curve->count < 1 ? 1 : (curve->count > 8 ? 8 : curve->count);
        float l = std::round(lux);
        const float lo = static_cast<float>(curve->x[0]);
        const float hi = static_cast<float>(curve->x[n - 1]);
        // Lux is held within the curve's own ends, so the lookup is not asked to extend it.
        l = l < lo ? lo : (l > hi ? hi : l);
        w = TuningCurveValue(*curve, l);
    }
    w *= strength;
    // x and y are divided by 16 for each power, so the squares carry 256. The sixth set is
    // weighted by strength, not by position.
    float e[9];
    for (int k = 0; k < 9; k++)
        e[k] = coef[0][k] + coef[1][k] * x / 16 + coef[2][k] * y / 16 + coef[3][k] * x * x / 256 +
               coef[4][k] * y * y / 256 + w * coef[5][k];
    for (int i = 0; i < 3; i++) {
        // The basis is stored transposed, so column i becomes output row i. Each row is scaled to
        // add up to 4096, which keeps neutral colours neutral: 6, -1, -1 becomes 6144, -1024,
        // -1024. A row that sums to zero becomes all zeros.
        const float sum = e[i] + e[i + 3] + e[i + 6];
        for (int j = 0; j < 3; j++) {
            const float v = sum == 0 ? 0 : e[i + 3 * j] * 4096 / sum;
            // Rounds half away from zero. The cap of 16383, just under 4.0 in Q12, applies to
            // positive values only.
            out[3 * i + j] = v > 0 ? fixed::Truncate<int32_t>((v < 16383 ? v : 16383) + 0.5)
                                   : fixed::Truncate<int32_t>(v - 0.5);
        }
    }
}

// Multiplies the conversion from sRGB onto the left of the matrix in place. sRGB needs no change
// and succeeds at once; an unknown space returns false with the matrix untouched.
bool CAWBAFE::RGBColorSpaceConversion(eAWBColorspace space, int32_t ccm[9]) const {
    if (space == eAWBColorspace::Srgb)
        return true;
    if (space > eAWBColorspace::Rec2020)
        return false;
    const float* a =
        space == eAWBColorspace::DisplayP3 ? _sRGB_to_P3D65_Transform : _sRGB_to_Rec2020_Transform;
    // The product is collected apart because each output element still needs a whole column of the
    // input matrix.
    int32_t out[9];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float v = 0;
            for (int k = 0; k < 3; k++)
                v += a[3 * i + k] * static_cast<float>(ccm[3 * k + j]);
            out[3 * i + j] = v > 0 ? fixed::Truncate<int32_t>((v < 16383 ? v : 16383) + 0.5)
                                   : fixed::Truncate<int32_t>(v - 0.5);
        }
    }
    std::memcpy(ccm, out, sizeof(out));
    return true;
}

// Gives the gamma-coded sRGB colour of a daylight white, scaled so that its brightest channel is
// full. It also updates m_cctDisplay, so it changes what GetMetaData reports.
void CAWBAFE::calculateRGBFromCCT(uint32_t cct, uint16_t out[3]) {
    static constexpr uint32_t kX[3] = {0, 2, 5};
    static constexpr uint32_t kY[3] = {256, 128, 0};
    const float w = TuningCurveValue(3, kX, kY, m_lux);
    // In dim light the temperature is drawn towards 4000: a weight of 0.5 turns 3000 into 3500.
    const float c = w * 4000 + (1 - w) * static_cast<float>(cct);
    m_cctDisplay = fixed::Truncate<uint16_t>(c);
    float mired = 1e6f / (c > 1 ? c : 1);
    // Limits the lookup to 100..500 mired, that is 10000 down to 2000 kelvin. m_cctDisplay was
    // stored before this and is not limited by it.
    mired = mired < 100 ? 100 : (mired > 500 ? 500 : mired);
    size_t k = 1;
    // k can reach 13, so the daylight table needs at least 14 rows, sorted by rising mired.
    while (k < 13 && _CCT2xyDaylightTable[k].mired < mired)
        k++;
    const sAWBMiredXY& a = _CCT2xyDaylightTable[k - 1];
    const sAWBMiredXY& b = _CCT2xyDaylightTable[k];
    const float t = (mired - a.mired) / (b.mired - a.mired);
    const float x = a.x + t * (b.x - a.x);
    const float y = a.y + t * (b.y - a.y);
    const float xyz[3] = {x / y, 1, (1 - x - y) / y};
    float rgb[3];
    float largest = 0;
    for (int i = 0; i < 3; i++) {
        rgb[i] = _XYZ_to_sRGB_Transform[3 * i] * xyz[0] +
                 _XYZ_to_sRGB_Transform[3 * i + 1] * xyz[1] +
                 _XYZ_to_sRGB_Transform[3 * i + 2] * xyz[2];
        largest = rgb[i] > largest ? rgb[i] : largest;
    }
    for (int i = 0; i < 3; i++) {
        // Dividing by the largest channel removes brightness and leaves the hue. A channel outside
        // the sRGB gamut comes out negative and is set to 0.
        float v = largest == 0 ? 0 : rgb[i] / largest;
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        v = std::pow(v, 0.4545f);
        // Full scale would be 65536.5, which does not fit 16 bits, so it is capped at 65535.
        const float scaled = 65536 * v + 0.5f;
        out[i] = static_cast<uint16_t>(scaled < 65535 ? scaled : 65535);
    }
}

namespace {

// Bradford's cone response matrix and its inverse.
constexpr float kBradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f,
                                0.0367f, 0.0389f, -0.0685f, 1.0296f};
constexpr float kBradfordInverse[9] = {0.9869929f, -0.1470543f, 0.1599627f, 0.4323053f, 0.5183603f,
                                       0.0492912f, -0.0085287f, 0.0400428f, 0.9684867f};
constexpr float kD65White[3] = {0.95047f, 1.0f, 1.08883f};

// The product is built in a local array, so out may be the same array as a or b. The adaptation
// code below depends on that.
void Multiply3(const float a[9], const float b[9], float out[9]) {
    float r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::memcpy(out, r, sizeof(r));
}

// The XYZ of the Planckian white at a colour temperature (Y = 1), the chromaticity interpolated
// linearly in mired between the table's rows.
void PlanckianWhite(uint32_t cct, float xyz[3]) {
    constexpr size_t n = sizeof(_CCT2xyTable) / sizeof(_CCT2xyTable[0]);
    const float mired = 1e6f / static_cast<float>(cct);
    size_t k = 1;
    // Stopping at the last row means that a value outside the table extends its end segment. cct
    // must not be zero; the caller here limits it to 2500..6500.
    while (k < n - 1 && _CCT2xyTable[k].mired < mired)
        k++;
    const sAWBMiredXY& a = _CCT2xyTable[k - 1];
    const sAWBMiredXY& b = _CCT2xyTable[k];
    const float t = (mired - a.mired) / (b.mired - a.mired);
    const float x = a.x + t * (b.x - a.x);
    const float y = a.y + t * (b.y - a.y);
    xyz[0] = x / y;
    xyz[1] = 1;
    xyz[2] = (1 - x - y) / y;
}

}  // namespace

// Builds the matrix that carries XYZ colours seen under white src to their look under white dst:
// into cone responses, scaling each cone, and back again.
void CAWBAFE::GetAdaptationMatrix(const float src[3], const float dst[3], float out[9]) {
    float scale[9] = {};
    for (int i = 0; i < 3; i++) {
        const float* row = &kBradford[3 * i];
        const float s = row[0] * src[0] + row[1] * src[1] + row[2] * src[2];
        const float d = row[0] * dst[0] + row[1] * dst[1] + row[2] * dst[2];
        // Each cone is scaled by the ratio of the two whites, held to 0..10 so that a tiny source
        // response cannot blow up the matrix.
        float rho = s == 0 ? 0 : d / s;
        rho = rho < 0 ? 0 : (rho > 10 ? 10 : rho);
        // Index 4 * i walks the diagonal of the 3x3 matrix, elements 0, 4 and 8.
        scale[4 * i] = rho;
    }
    Multiply3(scale, kBradford, out);
    Multiply3(kBradfordInverse, out, out);
}

// Models the path from raw RGB to XYZ at one colour temperature. Read from the right, the result
// is white balance gains, then the colour matrix to sRGB, then sRGB to XYZ, then adaptation from
// D65 to the white at that temperature. The output stays in Q12, the scale of the colour matrix.
void CAWBAFE::GetRawRGBtoXYZCCM(uint32_t cct, int32_t out[9]) const {
    const uint32_t c = cct < 2500 ? 2500 : (cct > 6500 ? 6500 : cct);
    const float x = GetColorRatioXFromCCT(c);
    const float y = GetColorRatioYFromCCT(c);
    float gR = 0;
    float gB = 0;
    ComputeChannelGainsfromHistWP(x, y, &gR, &gB);
    float white[3];
    PlanckianWhite(c, white);
    // The built-in strength curve, not the host's copy: the host calibrates against a fixed model.
    int32_t ccm[9];
    // Strength is taken at the lux clip level and not at the present lux, so the result does not
    // vary with the scene.
    InterpCCMfromBases(x, y, m_ccmLuxClip, ccm, &_defaultCCMStrengthTuningTable, m_ccmCoef, 1.0f);
    float m[9];
    GetAdaptationMatrix(kD65White, white, m);
    Multiply3(m, kAWBSrgbToXyz, m);
    float camera[9];
    for (int i = 0; i < 9; i++)
        camera[i] = static_cast<float>(ccm[i]);
    Multiply3(m, camera, m);
    const float gains[3] = {gR, 1, gB};
    // Index i % 3 is the column, so each gain scales one raw input channel, which applies the
    // gains before the matrix.
    for (int i = 0; i < 9; i++) {
        const float v = m[i] * gains[i % 3];
        out[i] = fixed::RoundAway<int32_t>(v);
    }
}

// Reports the two fixed ends of the calibration model, 2800 and 6500; a consumer can blend between
// the two matrices.
void CAWBAFE::GetCalibrationMatrix(uint32_t* cct1, uint32_t* cct2, int32_t m1[9],
                                   int32_t m2[9]) const {
    GetRawRGBtoXYZCCM(2800, m1);
    GetRawRGBtoXYZCCM(6500, m2);
    *cct1 = 2800;
    *cct2 = 6500;
}

void CAWBAFE::GetNewCSensorCalGains(uint16_t* r, uint16_t* b, uint32_t cct) const {
    InterpolateCalGains(m_calBias, cct, r, b);
}

// Blends linearly between the low set at 2500 and the high set at 5000, holding the nearer set
// outside. At 4000, a low of 17246 and a high of 16384 give (1000 * 17246 + 1500 * 16384) / 2500 =
// 16728.
void CAWBAFE::InterpolateCalGains(const uint16_t bias[4], uint32_t cct, uint16_t* r, uint16_t* b) {
    const uint32_t c = cct < 2500 ? 2500 : (cct > 5000 ? 5000 : cct);
    *r = static_cast<uint16_t>(((5000 - c) * bias[0] + (c - 2500) * bias[2]) / 2500);
    *b = static_cast<uint16_t>(((5000 - c) * bias[1] + (c - 2500) * bias[3]) / 2500);
}

// Publishes the engine's state into the frame's record and, if one is given, the host's block. It
// also refreshes m_calGain, so it is not a pure read.
void CAWBAFE::GetMetaData(sAWBMetaData* m, sCIspMetaDataSharedAWB* host) {
    if (m_manualCalOn) {
        m_calGain[0] = m_manualCalGain[0];
        m_calGain[1] = m_manualCalGain[1];
    } else {
        GetNewCSensorCalGains(&m_calGain[0], &m_calGain[1], m_cct);
        // Mirroring the interpolated gains means that a switch to manual calibration has the last
        // values in use as its base.
        m_manualCalGain[0] = m_calGain[0];
        m_manualCalGain[1] = m_calGain[1];
    }
    // Q12 times Q14, shifted by 14, is Q12 again: 7611 with 17246 gives 8011. A product of
    // 0x40000000 or more would need 17 bits and saturates at 0xFFFF.
    const auto final16 = [](uint32_t gain, uint32_t cal) {
        const uint64_t product = uint64_t{gain} * cal;
        return static_cast<uint16_t>(product >= 0x40000000 ? 0xFFFF : product >> 14);
    };
    const uint16_t fr = final16(m_gain[0], m_calGain[0]);
    const uint16_t fb = final16(m_gain[2], m_calGain[1]);
    const uint16_t fg = static_cast<uint16_t>(m_gain[1]);
    // The factor is the spread between the largest and smallest final gain in Q12. Dividing by it
    // brings the largest down to the smallest: 8192, 4096, 6144 has factor 8192 and normalises to
    // 4096, 2048, 3072.
    const uint32_t largest = fr > fb ? (fr > fg ? fr : fg) : (fb > fg ? fb : fg);
    const uint32_t smallest = fr < fb ? (fr < fg ? fr : fg) : (fb < fg ? fb : fg);
    const uint32_t factor = DivideOrZero(largest * 4096, smallest);
    m->updated = kAWBUpdated;
    m->gains = {static_cast<uint16_t>(m_gain[0]), static_cast<uint16_t>(m_gain[1]),
                static_cast<uint16_t>(m_gain[1]), static_cast<uint16_t>(m_gain[2])};
    m->finalGains = {fr, fg, fg, fb};
    const auto norm = [factor](uint32_t g) {
        return static_cast<uint16_t>(DivideOrZero(g * 4096, factor));
    };
    m->normGains = {norm(fr), norm(fg), norm(fg), norm(fb)};
    m->normFactor = static_cast<uint16_t>(factor > 0xFFFF ? 0xFFFF : factor);
    m->gainUnity = 0x4000;
    m->manualGainTag = m_manualGainTag;
    m->manualCctTag = m_manualCctTag;
    m->colorSpace = static_cast<uint32_t>(m_rgbColorSpace);
    m->altGainsValid = m_spatialCcmOn ? 1 : m_flashWpValid;
    const uint16_t sr = final16(m_skinGain[0], m_calGain[0]);
    const uint16_t sb = final16(m_skinGain[2], m_calGain[1]);
    const auto sg = static_cast<uint16_t>(m_skinGain[1]);
    m->skinFinalGains = {sr, sg, sg, sb};
    m->flashAssist = m_flashWpValid;
    const uint16_t wr = final16(m_flashWpGain[0], m_calGain[0]);
    const uint16_t wb = final16(m_flashWpGain[2], m_calGain[1]);
    const auto wg = static_cast<uint16_t>(m_flashWpGain[1]);
    // Without a valid flash white point these fields keep whatever the record held, so a reader
    // must check flashAssist first.
    if (m_flashWpValid) {
        m->flashValue = fixed::RoundHalfUp<uint32_t>(m_flashValue * 256.0);
        m->flashFinalGains = {wr, wg, wg, wb};
    }
    const fdAWBMetaData& face = m_fdMeta;
    // The index is checked against both the face count and the array size before use; without a
    // valid selection the reported rectangle is all zeros.
    const bool selected = face.faceCount != 0 && face.selectedFace >= 0 &&
                          static_cast<size_t>(face.selectedFace) < kAWBMaxFaces;
    uint32_t faceRect[4] = {};
    if (selected) {
        const sAWBFaceRect& f = face.faces[face.selectedFace];
        faceRect[0] = f.x;
        faceRect[1] = f.y;
        faceRect[2] = f.width;
        faceRect[3] = f.height;
    }
    m->faceHold = static_cast<uint16_t>(face.holdCounter);
    m->faceConfidence = fixed::RoundHalfUp<uint32_t>(face.confidence * 256.0);
    std::memcpy(m->faceRect, faceRect, sizeof(faceRect));
    m->hostFilled = host != nullptr;
    int32_t ccm[9];
    // The colour space conversion works on a copy, so m_ccm stays an sRGB matrix and repeated
    // calls do not convert it twice.
    std::memcpy(ccm, m_ccm, sizeof(ccm));
    RGBColorSpaceConversion(m_rgbColorSpace, ccm);
    for (int i = 0; i < 9; i++)
        m->ccm[i] = platform::SaturateCast<int16_t>(ccm[i]);
    m->cct = m_cct;
    m->cctDisplay = m_cctDisplay;
    m->calGains = {m_calGain[0], m_calGain[1]};
    m->stable = m_stable;
    m->lowStats = m_params.lowStats;
    m->firstStart = m_firstStart;
    m->gainsRgb = {static_cast<uint16_t>(m_gain[0]), static_cast<uint16_t>(m_gain[1]),
                   static_cast<uint16_t>(m_gain[2])};
    m->lux = m_lux;
    m->luxLow = m_luxLow;
    m->luxHigh = m_luxHigh;
    m->flashLux = m_flashLux;
    m->flashStates[0] = m_flashAux[0];
    m->flashStates[1] = m_flashAux[1];
    std::memcpy(m->rawHistMeans, m_rawHistMean, sizeof(m->rawHistMeans));
    m->validBefore = m_params.validBefore;
    m->factors[0] = m->factors[1] = 256;
    m->greyGains = {m_greyGain[0], m_greyGain[1], m_greyGain[2]};
    m->displayRgb = {m_displayRgb[0], m_displayRgb[1], m_displayRgb[2]};
    m->rawWp[0] = fixed::Truncate<uint32_t>(m_params.rawX * 4096.0);
    m->rawWp[1] = fixed::Truncate<uint32_t>(m_params.rawY * 4096.0);
    m->engineFlag = 0;
    if (m_metaData != nullptr)
        m->engineFrameNumber = m_metaData->frameNumber;
    // The stored factors are reciprocals, so inverting them again reports the bias as it was
    // given: 17246 goes back to 15565.
    for (int i = 0; i < 4; i++)
        m->calBias[i] = CalInverse(m_calBias[i]);
    // The frame's record is complete at this point; a null host only skips the second block.
    if (host == nullptr)
        return;
    host->version = 1;
    host->firstStart = m_firstStart;
    host->stable = m_stable;
    host->cct = m_cct;
    host->gains = {static_cast<uint16_t>(m_gain[0]), static_cast<uint16_t>(m_gain[1]),
                   static_cast<uint16_t>(m_gain[2])};
    host->secondGains = {static_cast<uint16_t>(m_secondGain[0]),
                         static_cast<uint16_t>(m_secondGain[1]),
                         static_cast<uint16_t>(m_secondGain[2])};
    // The host gets the matrix before colour space conversion, unlike the frame's record, with the
    // chosen space named beside it in colorSpace.
    for (int i = 0; i < 9; i++)
        host->ccm[i] = platform::SaturateCast<int16_t>(m_ccm[i]);
    host->calGains[0] = m_calGain[0];
    host->calGains[1] = m_calGain[1];
    host->sceneHintOn = m_sceneHintOn;
    host->unused = 0;
    host->relativeEntropy = m_relativeEntropy;
    host->lux = m_lux;
    host->lowStats = m_params.lowStats;
    host->flashLux = m_flashLux;
    host->flashStates[0] = m_flashAux[0];
    host->flashStates[1] = m_flashAux[1];
    std::memcpy(host->rawHistMeans, m_rawHistMean, sizeof(host->rawHistMeans));
    host->validBefore = m_params.validBefore;
    host->factors[0] = host->factors[1] = 256;
    host->greyGains = {m_greyGain[0], m_greyGain[1], m_greyGain[2]};
    host->valid = 1;
    host->luxLow = m_luxLow;
    host->luxHigh = m_luxHigh;
    host->displayRgb = {m_displayRgb[0], m_displayRgb[1], m_displayRgb[2]};
    host->colorSpace = static_cast<uint8_t>(m_rgbColorSpace);
    // Taken from the record filled above, so this part has to stay after it.
    host->rawWp[0] = m->rawWp[0];
    host->rawWp[1] = m->rawWp[1];
    std::memcpy(host->sceneHintRing, m_sceneHintLog, sizeof(host->sceneHintRing));
    host->sceneHintPosition = m_sceneHintCount;
    host->faceHold = m->faceHold;
    host->faceConfidence = m->faceConfidence;
    std::memcpy(host->faceRect, faceRect, sizeof(faceRect));
    // With no face present the skin fields are left as the host's block had them, and faceCount
    // itself is not passed on.
    if (face.faceCount != 0) {
        const auto q8 = [](float v) { return fixed::RoundHalfUp<uint16_t>(v * 256.0); };
        host->faceState = face.state;
        host->faceFrameCount = static_cast<uint16_t>(face.faceFrameCount);
        host->skinPointCount = face.skinPointCount;
        host->skinSpread = q8(face.skinSpread);
        host->skinMinDistance = q8(face.minTableDistance);
        host->skinHitRatio = q8(face.hitRatio);
        host->skinPoint[0] = q8(face.smoothSkin.x);
        host->skinPoint[1] = q8(face.smoothSkin.y);
        host->skinWhitePoint[0] = q8(face.smoothWhite.x);
        host->skinWhitePoint[1] = q8(face.smoothWhite.y);
        host->skinWeight = q8(m_params.skinWeight);
        host->skinFinalGains = {sr, sg, sb};
    }
    host->flickerStatus = m_flickerStatus;
    // Flicker values go out in signed Q16, so 1.5 becomes 98304.
    host->flickerFrequency[0] = fixed::RoundAway<int32_t>(m_flickerValue[0] * 65536.0);
    host->flickerFrequency[1] = fixed::RoundAway<int32_t>(m_flickerValue[1] * 65536.0);
    host->flickerAmplitude = fixed::RoundAway<int32_t>(m_flickerValue[2] * 65536.0);
    if (m_flashWpValid)
        host->flashFinalGains = {wr, wg, wb};
    host->outX = fixed::RoundHalfUp<uint16_t>(m_params.outX * 256.0);
    host->outY = fixed::RoundHalfUp<uint16_t>(m_params.outY * 256.0);
    host->flashAssist = m_flashWpValid;
    host->histIirCoef = fixed::RoundHalfUp<uint16_t>(m_histIirCoef * 256.0);
}

void CAWBAFE::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    // The tile layout is read through the pointer SetStats kept, so the statistics must still be
    // alive when this is printed.
    if (m_stats != nullptr)
        out("  numTilesX=%d, numTilesY=%d, tileW=%d, tileH=%d, windowSize=%d\n",
            m_stats->tileColumns, m_stats->tileRows, m_stats->tileRegionWidth,
            m_stats->tileRegionHeight, m_stats->awbWindowSize[0].Word());
    out("  newCCTEstimate=%d \n", m_cct);
    out(" stable = %s\n", m_stable ? "YES" : "NO");
}
