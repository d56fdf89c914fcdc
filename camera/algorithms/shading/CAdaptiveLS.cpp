/*
 * Builds red-plane tables for the reference temperatures and writes the one that suits the current
 * light, or a blend of two, back into the profile. SetParamsFullImage has to come before
 * SetParamsCroppedImage, which measures each grid point's distance from the centre;
 * ReferencesBuild turns those distances into gains. For a frame, UpdateT decides the temperature
 * and whether anything must be redone, then UpdateALS does the work. UpdateALS reads the red plane
 * that it then overwrites, so the caller must pass an uncorrected plane or the correction
 * compounds.
 */
#include "camera/algorithms/shading/CAdaptiveLS.h"

#include <cstring>

#include "kfx/core/CLogger.h"

namespace {

// The default radial polynomials, c4 to c1 (Q47): reference 1 is flat.
constexpr int64_t kDefaultCoefficients[kALSReferences][kALSPolyMaxCoefficients] = {
    {930359, -13792700416, 4221446876930, 0},
    {0, 0, 0, 0},
    {-28745728, 22309400049, -4466321063936, 0},
    {-32765952, 30741199239, -6537030342656, 0},
};

constexpr uint32_t kNeutralCCT = 4000;
// Above this lux level the limits close in on the neutral temperature.
constexpr int64_t kBrightLux = 20000;

int64_t Abs(int64_t v) {
    return v < 0 ? -v : v;
}

}  // namespace

// Tries the bits from high to low, so f ends as the floor of the root; f + bit stays below 2^32
// and its square fits 64 bits. As (f + 0.5)^2 is f * (f + 1) + 0.25, an integer e rounds up
// exactly when it exceeds f * (f + 1): 6 gives 2, 7 gives 3.
uint32_t RoundedSqrt(uint64_t e) {
    uint64_t f = 0;
    for (uint64_t bit = uint64_t{1} << 31; bit != 0; bit >>= 1)
        if ((f + bit) * (f + bit) <= e)
            f += bit;
    return static_cast<uint32_t>(f * (f + 1) < e ? f + 1 : f);
}

CAdaptiveLS::CAdaptiveLS() : pInterpolation(new CInterpolation()) {
    std::memcpy(coeff, kDefaultCoefficients, sizeof(coeff));
}

CAdaptiveLS::~CAdaptiveLS() {
    delete pInterpolation;
}

void CAdaptiveLS::getALS2state(sALS2state* state) {
    std::memset(state->history, 0, sizeof(state->history));
    std::memset(state->ages, 0, sizeof(state->ages));
    state->method = static_cast<uint32_t>(method);
}

void CAdaptiveLS::ALSFastmodeEnable(bool on) {
    CLogger::Print("CAdaptiveLS::%s(%d) line %d: setting fastModeEn = %d \n", "ALSFastmodeEnable",
                   on, 843, on);
    bFastMode = on;
}

// Only the change from off to on forces an update; enabling again while on just sets the method.
// Turning off drops back to the neutral temperature.
void CAdaptiveLS::SetEnable(bool on, eCIspALSMethod m) {
    if (on && !bEnabled)
        bForceUpdate = true;
    bEnabled = on;
    method = m;
    if (!on) {
        bPrevValid = false;
        currentCCT = kNeutralCCT;
    }
}

// SetParamsCroppedImage halves these once more, so a width of 4000 puts the centre at 1000 in grid
// coordinates. The distances are not recomputed here.
void CAdaptiveLS::SetParamsFullImage(uint32_t width, uint32_t height) {
    halfWidth = width >> 1;
    halfHeight = height >> 1;
}

void CAdaptiveLS::SetParamsCroppedImage(const sLSParamsCropped&,
                                        const sLensShadingProfile& profile) {
    gridStartX = profile.gridStartX;
    gridStartY = profile.gridStartY;
    cellWidth = profile.cellWidth;
    cellHeight = profile.cellHeight;
    gridCols = profile.tableWidth < kLSMaxGridColumns ? profile.tableWidth : kLSMaxGridColumns;
    gridRows = profile.tableHeight < kLSMaxGridRows ? profile.tableHeight : kLSMaxGridRows;
    // The distance of each grid point from the optical centre.
    for (uint32_t i = 0; i < gridRows; i++) {
        for (uint32_t j = 0; j < gridCols; j++) {
            const int64_t dy = Abs(int64_t{gridStartY} + int64_t{cellHeight} * i - halfHeight / 2);
            const int64_t dx = Abs(int64_t{gridStartX} + int64_t{cellWidth} * j - halfWidth / 2);
            distanceMap[i][j] =
                static_cast<int32_t>(RoundedSqrt(static_cast<uint64_t>(dx * dx + dy * dy)));
        }
    }
    ReferencesBuild(profile);
    // With no previous valid measurement, UpdateT reports a change even for an equal temperature,
    // so the new grid gets its correction.
    bPrevValid = false;
    currentCCT = kNeutralCCT;
}

void CAdaptiveLS::ReferencesBuild(const sLensShadingProfile& profile) {
    for (uint32_t i = 0; i < gridRows; i++) {
        for (uint32_t j = 0; j < gridCols; j++) {
            const __int128 u = distanceMap[i][j];
            const int64_t g = profile.plane[kLSPlaneRed][i * gridCols + j];
            for (size_t k = 0; k < kALSReferences; k++) {
                // The polynomial's terms reach beyond 64 bits at the corners of a large grid.
                const int64_t* c = coeff[k];
                // The 1 << 59 is the constant term 1.0, since 2^59 >> 47 is 4096, and not a
                // rounding half; all-zero coefficients thus reproduce the red plane. For reference
                // 0 at u = 100 the terms add about 202.6, so p is 4298 and a gain of 8000 becomes
                // 8394.
                const __int128 sum = c[0] * u * u * u * u + c[1] * u * u * u + c[2] * u * u +
                                     c[3] * u + (__int128{1} << 59);
                const auto p = static_cast<int64_t>(sum >> 47);  // 4096 = 1.0
                // Far from the centre a polynomial can fall below 0; no gain is negative.
                const int64_t gain = g * p >> 12;
                refTable[k][i][j] =
                    static_cast<uint16_t>(gain < 0 ? 0 : (gain > 65535 ? 65535 : gain));
            }
        }
    }
}

// A short table replaces only its first entries. UpdateALS searches the temperatures as an
// ascending list.
bool CAdaptiveLS::SetCCTTableForALS(uint8_t count, const uint32_t* ccts) {
    if (count > kALSReferences || (count && !ccts))
        return false;
    for (size_t i = 0; i < count; i++)
        cct[i] = ccts[i];
    return true;
}

bool CAdaptiveLS::SetALSPolynomialTable(uint8_t reference, uint8_t count, uint32_t t,
                                        const int64_t* coefficients) {
    if (reference >= kALSReferences || count > kALSPolyMaxCoefficients || (count && !coefficients))
        return false;
    // One count serves all references, so GetALSPolynomialTable reports the last one set. New
    // coefficients take effect at the next ReferencesBuild.
    polyCount = count;
    cct[reference] = t;
    for (size_t i = 0; i < count; i++)
        coeff[reference][i] = coefficients[i];
    return true;
}

bool CAdaptiveLS::GetALSPolynomialTable(uint8_t reference, uint8_t* count, uint32_t* t,
                                        int64_t* coefficients) const {
    if (reference >= kALSReferences)
        return false;
    *count = polyCount;
    *t = cct[reference];
    for (size_t i = 0; i < polyCount && i < kALSPolyMaxCoefficients; i++)
        coefficients[i] = coeff[reference][i];
    return true;
}

void CAdaptiveLS::SetALSManualCCT(uint32_t enable, uint32_t t) {
    manualEnable = enable;
    manualCCT = t;
}

// Keeps the step in 255ths, rounded down: 1 / 4 becomes 63 / 255. A step below 1 / 255 becomes 0,
// and smoothing then holds the temperature.
bool CAdaptiveLS::SetCCTConvSpeed(uint32_t a, uint32_t b) {
    if (b == 0)
        return false;
    convNum = static_cast<uint32_t>(uint64_t{a} * 255 / b);
    convDen = 255;
    return true;
}

void CAdaptiveLS::SetCCTLimits(uint32_t low, uint32_t high) {
    cctLow = low;
    cctHigh = high;
}

void CAdaptiveLS::EnableHalfALSC(bool on) {
    halfShift = on ? 1 : 0;
    bForceUpdate = true;
}

void CAdaptiveLS::SuspendALSUpdates(bool on) {
    if (bSuspend && !on)
        bForceUpdate = true;
    bSuspend = on;
}

bool CAdaptiveLS::UpdateT(const sLsConfigMeta& meta, uint32_t* t) {
    const int64_t a = *t;
    // The target: the host's temperature, inside its limits.
    int64_t b = kNeutralCCT;
    if (manualEnable != 0) {
        b = manualCCT;
        // A zero in either limit turns limiting off.
        if (cctLow != 0 && cctHigh != 0) {
            int64_t low = cctLow;
            int64_t high = cctHigh;
            const int64_t lux = meta.lux;
            // Linear blend from the set limits at 20000 lux to 4000 for both at 65535. Limits of
            // 3000 and 7000 at 42767 lux become 3499 and 5500.
            if (lux > kBrightLux) {
                const auto close = [&](int64_t x) {
                    return (x * (65535 - lux) + int64_t{kNeutralCCT} * (lux - kBrightLux)) /
                           ((65535 - lux) + (lux - kBrightLux));
                };
                low = close(low);
                high = close(high);
            }
            b = b < low ? low : (b > high ? high : b);
        }
    }
    bool filtered;
    // A forced update runs once and passes over both the suspension and the validity check.
    if (bForceUpdate) {
        bForceUpdate = false;
        filtered = true;
    } else {
        if (bSuspend || meta.cctValid != 1)
            return false;
        // A gap above the threshold is smoothed, while a smaller one goes straight to the target.
        // With a step of 63 / 255, going from 4000 to 5000 first gives 4247.
        const int64_t d = Abs(a - b);
        if (d > cctDeltaThres)
            filtered = true;
        else if (bPrevValid && a == b)
            return false;
        else
            filtered = false;
    }
    int64_t next = b;
    if (filtered && cctFilter == eALSCCCTFilter::Smooth)
        next = (int64_t{convNum} * b + (int64_t{convDen} - convNum) * a) / convDen;
    *t = static_cast<uint32_t>(next);
    bPrevValid = meta.cctValid != 0;
    return true;
}

void CAdaptiveLS::UpdateALS(uint32_t t, sLensShadingProfile* profile) {
    if (!bEnabled)
        return;
    currentCCT = t;
    ReferencesBuild(*profile);
    // The pair of references that the mode uses.
    size_t lowRef = 0;
    size_t highRef = 3;
    const bool pair = opMode != eALSCOpMode::AllReferences;
    if (opMode != eALSCOpMode::AllReferences && opMode != eALSCOpMode::OuterPair) {
        lowRef = 1;
        highRef = 2;
    }
    const int64_t temperature = t;
    size_t copy = kALSReferences;  // a reference taken whole, or none
    size_t upper = 0;              // the interpolation's upper reference
    // At or beyond the end references the table is copied whole; nothing is extrapolated.
    if (temperature <= cct[lowRef]) {
        copy = lowRef;
    } else if (temperature >= cct[highRef]) {
        copy = highRef;
    } else if (pair) {
        upper = highRef;
    } else if (temperature == cct[1] || temperature == cct[2]) {
        copy = temperature == cct[1] ? 1 : 2;
    } else {
        upper = 1;
        while (upper < kALSReferences - 1 && cct[upper] <= temperature)
            upper++;
    }
    // When a reference is copied whole, lower can wrap below 0, but the loop then reads neither
    // lower nor upper.
    const size_t lower = pair ? lowRef : upper - 1;
    const uint32_t adapted = gridCols >> halfShift;
    for (uint32_t i = 0; i < gridRows; i++) {
        uint16_t* row = profile->plane[kLSPlaneRed] + i * gridCols;
        for (uint32_t j = 0; j < adapted; j++) {
            if (copy < kALSReferences) {
                row[j] = refTable[copy][i][j];
                continue;
            }
            // Each reference is weighted by the distance to the other one: 4500 between 4000 and
            // 6000 takes three quarters of the lower table and one quarter of the upper.
            const int64_t toUpper = Abs(int64_t{cct[upper]} - temperature);
            const int64_t toLower = Abs(temperature - int64_t{cct[lower]});
            const int64_t sum = toUpper + toLower;
            row[j] = static_cast<uint16_t>(sum == 0 ? 0
                                                    : (int64_t{refTable[lower][i][j]} * toUpper +
                                                       int64_t{refTable[upper][i][j]} * toLower) /
                                                          sum);
        }
        // In half mode the columns to the right take reference 1 whatever the temperature.
        if (halfShift != 0)
            for (uint32_t j = adapted; j < gridCols; j++)
                row[j] = refTable[1][i][j];
    }
}
