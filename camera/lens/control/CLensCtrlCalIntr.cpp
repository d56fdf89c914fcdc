// The focus sensor's calibration against the stabiliser's position: the stabiliser's magnets move
// the focus sensor's reading. The focus is held at two heights, the stabiliser visits nine
// positions at each, and a quadratic surface of the reading over the stabiliser's position is
// fitted at each height, then referred to the module's two reference heights. The measurement
// holds the lens controller's task for about 1.5 s.

#include <cmath>
#include <cstdlib>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/math/svd_os.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/calibration_power.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int kPositions = 9;
// The centre, then eight points 85 um out at 45 degree steps (1/256 um).
constexpr int32_t kOisPositions[kPositions][2] = {
    {0, 0},      {21760, 0},       {15360, 15360}, {0, 21760},      {-15360, 15360},
    {-21760, 0}, {-15360, -15360}, {0, -21760},    {15360, -15360},
};
constexpr int kRampSteps = 64;
constexpr int kSamplesPerPosition = 16;
constexpr int kTerms = 6;           // 1, x, x^2, y, xy, y^2
constexpr float kRmsLimit = 10.0f;  // um
constexpr int kSensorSumLimit = 10001;
constexpr uint32_t kFlagRmsSecond = 0x4;
constexpr uint32_t kFlagRmsFirst = 0x8;

struct Height {
    double z[kPositions] = {}, p[kPositions] = {}, x[kPositions] = {}, y[kPositions] = {};
    double rms = 0;
    double c[kTerms] = {};
};

// The least-squares surface z = c0 + c1 x + c2 x^2 + c3 y + c4 xy + c5 y^2 through the nine points,
// from the singular value decomposition of the 9 x 9 matrix padded with zero columns.
void FitSurface(Height* h) {
    constexpr long n = kPositions;
    double a[n * n] = {};
    for (int k = 0; k < kPositions; k++) {
        const double x = h->x[k], y = h->y[k];
        const double row[kTerms] = {1, x, x * x, y, x * y, y * y};
        for (int t = 0; t < kTerms; t++)
            a[t * n + k] = row[t];  // column t, row k
    }
    double u[n * n], s[n], v[n * n];
    if (svd_os(n, a, u, s, v) != 0)
        return;
    double t[n] = {};
    for (int i = 0; i < kTerms; i++) {
        if (s[i] == 0)
            continue;
        for (int k = 0; k < kPositions; k++)
            t[i] += u[i * n + k] * h->z[k];
        t[i] /= s[i];
    }
    for (int r = 0; r < kTerms; r++) {
        h->c[r] = 0;
        for (int i = 0; i < kTerms; i++)
            h->c[r] += v[i * n + r] * t[i];
    }
}

}  // namespace

int CLensCtrlDrv::ApsTvxIntrCalibration(sLCApsTvxIntrCalibration* out) {
    if (!m_pAfDevice->ApsAvailable())
        return 0;
    sLCApsTvxIntrCalibration result{};
    APSTorvexCal(&result);
    *out = result;
    return 0;
}

void CLensCtrlDrv::APSTorvexCal(sLCApsTvxIntrCalibration* result) {
    CAutoFocusDevice* af = m_pAfDevice;
    COisDevice* ois = m_pOisDevice;
    const lens_cal::DevicePower power;
    const float t = CalibrationTemperature(result->moduleId);
    sApsCalData cal{};
    af->APSCalibrationDataGet(&cal);
    ApsRunModeSet(kApsModeOpenLoop2);
    int32_t hN = 0, hM = 0;
    af->ApsDualHeightGet(&hN, &hM);

    Height first, second;
    short w = 0, e = 0;
    bool measured = false;
    if (af->ApsAvailable() && ois) {
        af->SetAPSBias(true);
        af->SetOISBias(true);
        af->Reset();
        af->Start();
        af->ARCModeSet(3);
        ois->TorvexBoostEnable(true);  // left on afterwards
        int dx = 0, dy = 0;
        short drive = 0;
        af->ApsSetRawActuatorValue(drive);
        ois->OisMoveToPosition(0, 0, &dx, &dy);
        kfx::os::TaskDelay(10);
        // One sample: the sensor words with the stabiliser's own position, through the model.
        auto sample = [&](int* ox, int* oy, int* z) {
            short h1 = 0, h2 = 0;
            ois->OisGetRawSensorMeasurement(&h1, &h2, true, &w, &e);
            ois->OisGetPosition(ox, oy, false);
            ois->OisGetLastPositionWoFudge(ox, oy);
            short b1 = 0, b2 = 0;
            ois->OisGetRawActuatorValue(&b1, &b2);
            af->SetAPSRaw(w, e, t);
            af->ApsSetRawActuatorValueManual(drive);
            int p = 0;
            af->APSDeltaGetPosition(&p, *ox, *oy, 0.0f, false, true);
            if (z)
                af->APSDeltaGetTempCorrZ(z);
            return p;
        };
        int x0 = 0, y0 = 0;
        const int z0 = sample(&x0, &y0, nullptr);
        int32_t at[2] = {0, 0};
        auto visit = [&](Height& h, int32_t height, bool reverse) {
            af->APSPositionToDAC(height, z0, &drive);
            af->ApsSetRawActuatorValue(drive);
            kfx::os::TaskDelay(40);
            for (int n = 0; n < kPositions; n++) {
                const int k = reverse ? kPositions - 1 - n : n;
                const int32_t step[2] = {(kOisPositions[k][0] - at[0]) / kRampSteps,
                                         (kOisPositions[k][1] - at[1]) / kRampSteps};
                if (step[0] != 0 || step[1] != 0) {
                    for (int r = 0; r < kRampSteps; r++) {
                        at[0] += step[0], at[1] += step[1];
                        ois->OisMoveToPosition(at[0], at[1], &dx, &dy);
                        kfx::os::TaskDelay(1);
                    }
                }
                double sx = 0, sy = 0, sz = 0, sp = 0;
                for (int m = 0; m < kSamplesPerPosition; m++) {
                    kfx::os::TaskDelay(1);
                    int ox = 0, oy = 0, z = 0;
                    sp += sample(&ox, &oy, &z);
                    sx += ox, sy += oy, sz += z;
                }
                constexpr double kMean = 256.0 * kSamplesPerPosition;
                h.x[k] = sx / kMean, h.y[k] = sy / kMean, h.z[k] = sz / kMean;
                h.p[k] = sp / kMean;
                if (n % 3 == 0 && !CalibrationMotionCheck())
                    return false;
            }
            double mean = 0, sum = 0;
            for (double p : h.p)
                mean += p / kPositions;
            for (double p : h.p)
                sum += (p - mean) * (p - mean);
            h.rms = std::sqrt(sum / kPositions);
            FitSurface(&h);
            return true;
        };
        // Every exit, a module that moved included, leaves the coils undriven (boost stays on).
        auto restore = [&]() {
            ois->OisSetRawActuatorValue(0, 0);
            af->SetAPSBias(false);
            af->SetOISBias(false);
        };
        if (!visit(first, static_cast<int32_t>(hN * 1.05), false) ||
            !visit(second, static_cast<int32_t>(hM * 0.95), true)) {
            restore();
            result->flags = kLensCalMoved;
            return;
        }
        restore();
        measured = true;
    }

    // The coefficients at the two reference heights, from those measured near them.
    const float* q = cal.sensorToPosition;
    auto position = [q](double v) { return q[0] + q[1] * v + q[2] * v * v; };
    const double a = position(first.c[0]), b = position(second.c[0]);
    const double n256 = hN / 256.0, m256 = hM / 256.0;
    const double span = m256 - n256;
    const double wA = span != 0 ? (a - n256) / span : 0;
    const double wB = span != 0 ? (b - n256) / span : 0;
    const double det = wA * (1 - wB) - (1 - wA) * wB;
    for (int i = 1; i < kTerms; i++) {
        // Heights that cannot be told apart refer nothing: the coefficients stay 0.
        if (det == 0 || !std::isfinite(det))
            break;
        result->surfaceN[i - 1] = static_cast<float>((wA * second.c[i] - wB * first.c[i]) / det);
        result->surfaceM[i - 1] =
            static_cast<float>(((1 - wB) * first.c[i] - (1 - wA) * second.c[i]) / det);
    }
    result->constantPosition[0] = static_cast<float>(a * 256);
    result->constantPosition[1] = static_cast<float>(b * 256);
    result->rms[0] = static_cast<float>(first.rms * 256);
    result->rms[1] = static_cast<float>(second.rms * 256);
    uint32_t flags = 0;
    if (second.rms > kRmsLimit)
        flags |= kFlagRmsSecond;
    if (first.rms > kRmsLimit)
        flags |= kFlagRmsFirst;
    if (t > 65.0f || t < 0)
        flags |= kLensCalTemperature;
    const int sum = af->ApsSensorPolarityGet() ? w - e : w + e;
    if (measured && std::abs(sum) > kSensorSumLimit)
        flags |= kLensCalSensorSum;
    result->flags = flags;
}
