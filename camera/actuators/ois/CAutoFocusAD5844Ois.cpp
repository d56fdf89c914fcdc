// The AD5844's stabiliser side: the conversions between hall readings, lens shift and coil drive
// from the module's calibration, the hall read, the open-loop coil drive and the targets of the
// closed on-chip loops, drive limits and saturation.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/ois/CAutoFocusAD5844.h"
#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/COisMetaDataSample.h"
#include "kfx/core/log.h"

using namespace ad5844;

namespace {

constexpr int32_t kShiftLimit = 128000;  // 500 um
constexpr int32_t kTravelLimit = 44800;  // 175 um
constexpr int32_t kStopMargin = 8960;    // 35 um
// The largest code for each coil in open loop without boost; with boost the limit is kCodeLimit.
constexpr short kOpenLoopLimit = 784;
constexpr float kPi = 3.14159265358979f;

// Expects only the low 12 bits to be set: 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFF becomes
// -1.
int16_t SignExtend12(int value) {
    return static_cast<int16_t>((value & 0x800) != 0 ? value - 0x1000 : value);
}

int32_t ClampShift(float value) {
    return actuator::Clamp(actuator::SaturatingInt(value), -kShiftLimit, kShiftLimit);
}

// There is no constant term, so a correction vanishes at zero shift. A pair of 0.01 and 0.001 at u
// = 10 gives 0.1 + 0.1 = 0.2.
float Quadratic(const float pair[2], float u) {
    return pair[0] * u + pair[1] * u * u;
}

// Packs a real number as a 16-bit fixed-point word. A scale of 16384 leaves room from -2 to just
// under 2, and a cosine of 0.5 becomes 8192.
int16_t Word(double value, double scale) {
    return static_cast<int16_t>(actuator::SaturatingInt(value * scale));
}

}  // namespace

CAutoFocusAD5844::Matrix CAutoFocusAD5844::Inverse(const Matrix& a) {
    // Matrices are stored row by row. {2, 0, 0, 4} inverts to {0.5, 0, 0, 0.25}.
    const float det = a.m[0] * a.m[3] - a.m[2] * a.m[1];
    if (det == 0.0f) {
        return {};  // no calibration: nothing may be driven through it
    }
    return {{a.m[3] / det, -a.m[1] / det, -a.m[2] / det, a.m[0] / det}};
}

// Rebuilds everything derived from a calibration record. The copies in m_oisCal and m_micronsToB
// come first because the inner-loop data and the standby write below read them.
void CAutoFocusAD5844::OisCalibrationDataSet(const sOisCalData* data) {
    m_oisCal = *data;
    m_micronsToB[0] = data->micronsToB[0];
    m_micronsToB[1] = data->micronsToB[1];
    const float hx = static_cast<float>(data->hToMicrons[0]) / 256.0f;
    const float hy = static_cast<float>(data->hToMicrons[1]) / 256.0f;
    const double ax = data->radiansFromXtoH[0];
    const double ay = data->radiansFromXtoH[1];
    // Maps hall counts to lens shift in 1/256 um. Each column is the direction of one hall axis
    // scaled by its sensitivity, so a sensor mounted at an angle contributes to both x and y.
    m_p = {{hx * static_cast<float>(std::cos(ax)), hy * static_cast<float>(std::cos(ay)),
            hx * static_cast<float>(std::sin(ax)), hy * static_cast<float>(std::sin(ay))}};
    // A zero micronsToB in a bad calibration saturates rather than divides by zero.
    const float bx = m_micronsToB[0] != 0 ? 65536.0f / m_micronsToB[0] : 0.0f;
    // Shift in 1/256 um per drive code. A micronsToB of 1280 means 5 codes per um and gives 51.2,
    // or 0.2 um per code.
    const float by = m_micronsToB[1] != 0 ? 65536.0f / m_micronsToB[1] : 0.0f;
    const double bxa = data->radiansFromXtoB[0];
    const double bya = data->radiansFromXtoB[1];
    m_d = {{static_cast<float>(std::cos(bxa)) * bx, static_cast<float>(std::cos(bya)) * by,
            static_cast<float>(std::sin(bxa)) * bx, static_cast<float>(std::sin(bya)) * by}};
    // Turns a wanted shift into coil codes. A zero micronsToB leaves a zero column in m_d, so the
    // inverse is all zeros and the open-loop drive stays at 0.
    m_di = Inverse(m_d);
    // The uncorrected matrices are kept so that the quadratic model can start from them at each
    // reading instead of adding to its last correction.
    m_pBase = m_p;
    m_dBase = m_d;

    // The travel kept clear of each stop; calibration memory is outside input, so the sums are
    // taken wide and the limits stay within +-175 um whatever the record holds.
    const bool contact = (data->oisFlags & kOisContactStops) != 0;
    const int32_t stops[4] = {
        contact ? data->contactHardStopPX : data->hardStopPX,
        contact ? data->contactHardStopNX : data->hardStopNX,
        contact ? data->contactHardStopPY : data->hardStopPY,
        contact ? data->contactHardStopNY : data->hardStopNY,
    };
    // In contact mode the record gives the margin in whole micrometres, hence the 256; otherwise
    // it is kStopMargin.
    const int64_t margin =
        contact ? int64_t{static_cast<int32_t>(data->contactStopKind)} * 256 : kStopMargin;
    // Even entries hold the positive stop and odd ones the negative, and the margin moves both
    // inwards. A stop at 51200 (200 um) becomes 42240 (165 um); one at 64000 (250 um) would leave
    // 215 um and is held at 175.
    for (int axis = 0; axis < 2; ++axis) {
        m_hardStops[2 * axis] = stops[2 * axis];
        m_hardStops[2 * axis + 1] = stops[2 * axis + 1];
        m_limitedTravel[2 * axis] = static_cast<int32_t>(
            std::clamp(stops[2 * axis] - margin, int64_t{-kTravelLimit}, int64_t{kTravelLimit}));
        m_limitedTravel[2 * axis + 1] = static_cast<int32_t>(std::clamp(
            stops[2 * axis + 1] + margin, int64_t{-kTravelLimit}, int64_t{kTravelLimit}));
    }
    OisCalibrationInnerLoopDataSet();
    m_hallSpinMode = static_cast<uint8_t>((data->tvx_Hall_Spin_Mode >> 2) & 3);
    Reset();
    OisStandby();
    // The neutral reading is subtracted from the hall values before conversion, so a raw reading
    // of zero corresponds to its negative.
    const float nx = -static_cast<float>(data->neutralHallPosition[0]) / 256.0f;
    const float ny = -static_cast<float>(data->neutralHallPosition[1]) / 256.0f;
    // Stored in micrometres, unlike the other shifts, which are in 1/256 um.
    m_neutralOis[0] = static_cast<float>(ClampShift(m_p.Row0(nx, ny))) / 256.0f;
    m_neutralOis[1] = static_cast<float>(ClampShift(m_p.Row1(nx, ny))) / 256.0f;
}

void CAutoFocusAD5844::OisCalibrationInnerLoopDataSet() {
    const sOisCalData& c = m_oisCal;
    // Adding half a turn negates both the sine and the cosine, which carries a reversed sensor
    // into the geometry words.
    const double ax = c.radiansFromXtoH[0] + (c.signHx[0] == -1 ? kPi : 0.0);
    const double ay = c.radiansFromXtoH[1] + (c.signHx[1] == -1 ? kPi : 0.0);
    // The ratio of the y scale to the x scale. A zero x scale makes both this and its inverse 0,
    // so the terms that use them vanish instead of dividing by zero.
    const double m =
        m_micronsToB[0] != 0 ? static_cast<double>(m_micronsToB[1]) / m_micronsToB[0] : 0.0;
    m_oisGeometry[0] = Word(c.hToBScaling[0], 2048);
    m_oisGeometry[1] = Word(c.hToBScaling[1], 2048);
    m_oisGeometry[2] = Word(c.emCorrection[0], 16384);
    m_oisGeometry[3] = Word(c.emCorrection[1], 16384);
    const double mInverse = m != 0 ? 1.0 / m : 0.0;
    // With the sensors swapped, the two pairs of words change places, so each pair still describes
    // the sensor it is applied to.
    if ((c.oisFlags & kOisHallSwap) != 0) {
        m_oisGeometry[4] = Word(std::cos(ay) * mInverse, 16384);
        m_oisGeometry[5] = Word(std::sin(ay), 16384);
        m_oisGeometry[6] = Word(std::cos(ax), 16384);
        m_oisGeometry[7] = Word(m * std::sin(ax), 16384);
    } else {
        m_oisGeometry[4] = Word(std::cos(ax), 16384);
        m_oisGeometry[5] = Word(m * std::sin(ax), 16384);
        m_oisGeometry[6] = Word(std::cos(ay) * mInverse, 16384);
        m_oisGeometry[7] = Word(std::sin(ay), 16384);
    }
    const double bx = c.radiansFromXtoB[0];
    const double by = c.radiansFromXtoB[1];
    // Equal to sin(by - bx): 1 for perpendicular coil axes and 0 for parallel ones. With bx = 0,
    // by = 90 degrees and equal scales, the four terms form the identity matrix.
    const double k = std::cos(bx) * std::sin(by) - std::cos(by) * std::sin(bx);
    const double e00 = std::sin(by) * k;
    const double e10 = -m * std::sin(bx) * k;
    const double e01 = -std::cos(by) * mInverse * k;
    const double e11 = std::cos(bx) * k;
    m_oisGeometry[8] = Word(e00, 4096);
    m_oisGeometry[9] = Word(e10, 4096);
    m_oisGeometry[10] = Word(e01, 4096);
    m_oisGeometry[11] = Word(e11, 4096);
    const float mbx = m_micronsToB[0] / 256.0f;
    const float mby = m_micronsToB[1] / 256.0f;
    // The same geometry kept as a matrix from micrometres to coil codes. OisMoveToPosition uses
    // it, with its inverse, when the calibration asks for the matrix drive.
    m_mField = {{static_cast<float>(e00) * mbx, static_cast<float>(e01) * mby,
                 static_cast<float>(e10) * mbx, static_cast<float>(e11) * mby}};
    m_mi = Inverse(m_mField);
}

void CAutoFocusAD5844::SensorBlockRead() {
    // One transfer brings in the stabiliser and focus halls together, so a caller that needs both
    // can read once and decode the rest with `refresh` off.
    m_bus->Read(m_portAddress, nullptr, 0, m_sensorBlock, m_sensorBlockBytes, kTimeout);
}

int CAutoFocusAD5844::OisTriggerPositionRead() {
    // Starts the transfer into the same block that the decoders read, with m_readDone passed along
    // for its completion.
    return m_smbus->ReadAsync(m_portAddress, nullptr, 0, m_sensorBlock, m_sensorBlockBytes,
                              m_readDone, kTimeout);
}

void CAutoFocusAD5844::ApsGetRawSensorMeasurement(short* west, short* east, int* temperature,
                                                  bool refresh) {
    if (refresh) {
        SensorBlockRead();
    }
    // Two 12-bit readings are packed into bytes 3 to 5: 0x12, 0x34, 0x56 give west 0x123 = 291 and
    // east 0x456 = 1110.
    const uint8_t* b = m_sensorBlock;
    *west = SignExtend12(b[3] << 4 | b[4] >> 4);
    *east = SignExtend12((b[4] & 0x0F) << 8 | b[5]);
    if (temperature != nullptr) {
        *temperature = (b[7] & 0x0F) << 8 | b[8];
    }
}

// Packs readings the way ApsGetRawSensorMeasurement unpacks them, so a later decode with `refresh`
// off returns these values. The temperature goes to m_lensTemperature and not into the block.
void CAutoFocusAD5844::SetAPSRaw(short west, short east, float temperature) {
    m_sensorBlock[3] = static_cast<uint8_t>(west >> 4);
    m_sensorBlock[4] = static_cast<uint8_t>((west & 0x0F) << 4 | ((east >> 8) & 0x0F));
    m_sensorBlock[5] = static_cast<uint8_t>(east);
    m_lensTemperature = temperature;
}

void CAutoFocusAD5844::OisGetRawSensorMeasurement(short* a, short* b, bool refresh, short* west,
                                                  short* east) {
    // A temperature from calibration memory can be anything a float holds.
    m_oisTemperature = platform::SaturateCast<int16_t>(m_lensTemperature);
    if (refresh) {
        SensorBlockRead();
    }
    const uint8_t* s = m_sensorBlock;
    // The stabiliser pair is packed like the focus pair, but in bytes 0 to 2.
    const short hallA = SignExtend12(s[0] << 4 | s[1] >> 4);
    const short hallB = SignExtend12((s[1] & 0x0F) << 8 | s[2]);
    // The swap is undone first, and each sign then belongs to the resulting axis rather than to
    // the physical sensor.
    const bool swap = (m_oisCal.oisFlags & kOisHallSwap) != 0;
    // The signs are +1 or -1; calibration memory is not trusted to hold only those.
    const int signX = m_oisCal.signHx[0] < 0 ? -1 : 1;
    const int signY = m_oisCal.signHx[1] < 0 ? -1 : 1;
    *a = static_cast<short>((swap ? hallB : hallA) * signX);
    *b = static_cast<short>((swap ? hallA : hallB) * signY);
    // Decodes the focus halls from the block already held, so both pairs belong to the same
    // sample. Both pointers are needed for this.
    if (west != nullptr && east != nullptr) {
        ApsGetRawSensorMeasurement(west, east, nullptr, false);
    }
}

// A negative temperature leaves as its two's complement: -5 becomes 65531.
void CAutoFocusAD5844::OisTemperatureGet(uint16_t* temperature) {
    *temperature = static_cast<uint16_t>(platform::SaturateCast<int16_t>(m_lensTemperature));
}

void CAutoFocusAD5844::OisInternalDataGet(COisMetaDataSample* sample) const {
    const auto q8 = [](float v) { return actuator::SaturatingInt(v * 256.0); };
    // Already in 1/256 units, as OisGetPosition last left them.
    sample->words[0] = m_focusInteraction[0];
    sample->words[1] = m_focusInteraction[1];
    const Matrix* matrices[] = {&m_p, &m_d};
    for (size_t k = 0; k < 2; k++) {
        const float* m = matrices[k]->m;
        // Each matrix goes out column by column, so entries 1 and 2 change places against the row
        // order in memory.
        sample->words[2 + 4 * k] = q8(m[0]);
        sample->words[3 + 4 * k] = q8(m[2]);
        sample->words[4 + 4 * k] = q8(m[1]);
        sample->words[5 + 4 * k] = q8(m[3]);
    }
}

// The share of the stabiliser hall readings caused by the focus coil, as a factor times the last
// focus code. Below the working range the factor is `n`, above it `p`.
void CAutoFocusAD5844::OISGetAFInterOffset(float* x, float* y) {
    const float code = m_lastFocusCode;
    const float low = m_bzLimits[0];
    const float high = m_bzLimits[1];
    float k[2];
    for (int axis = 0; axis < 2; ++axis) {
        const float n = m_oisCal.tvx_BzH_emCoupling_n[axis];
        const float p = m_oisCal.tvx_BzH_emCoupling_p[axis];
        if (code <= low) {
            k[axis] = n;
        } else if (code >= high) {
            k[axis] = p;
        } else {
            // With n = 0.02, p = 0.04 and limits of -400 and 400, code 200 gives 0.035 and so an
            // offset of 7 counts. The two comparisons above also cover equal limits, so the
            // divisor isn't zero here.
            k[axis] = n + (code - low) / (high - low) * (p - n);
            k[axis] = std::clamp(k[axis], std::min(n, p), std::max(n, p));
        }
    }
    *x = k[0] * code;
    *y = k[1] * code;
}

int32_t CAutoFocusAD5844::OisShift(float hallX, float hallY, int32_t* x, int32_t* y) const {
    *x = ClampShift(m_p.Row0(hallX, hallY));
    *y = ClampShift(m_p.Row1(hallX, hallY));
    return 0;
}

// Rebuilds m_p from m_pBase for a lens shift in micrometres. The first row is corrected by the x
// shift and the second by the y shift.
void CAutoFocusAD5844::QuadraticUpdate(float ux, float uy) {
    const sOisCalData& c = m_oisCal;
    m_p.m[0] = m_pBase.m[0] + Quadratic(c.tvx_H0_quad_x, ux);
    m_p.m[1] = m_pBase.m[1] + Quadratic(c.tvx_H1_quad_x, ux);
    m_p.m[2] = m_pBase.m[2] + Quadratic(c.tvx_H0_quad_y, uy);
    m_p.m[3] = m_pBase.m[3] + Quadratic(c.tvx_H1_quad_y, uy);
}

// Turns hall readings into lens shift in 1/256 um: the coil and focus influences and the neutral
// reading come off in hall counts, then the matrix converts the rest.
void CAutoFocusAD5844::OisGetPosition(int* x, int* y, bool refresh) {
    short a = 0;
    short b = 0;
    OisGetRawSensorMeasurement(&a, &b, refresh, nullptr, nullptr);
    float fx = 0;
    float fy = 0;
    if (!m_oisLoopClosed) {
        // In open loop the coils' own field reaches the halls and is taken off in proportion to
        // the last drive. A coupling of 3277, about 0.05, at code 400 removes 20 counts.
        fx = a - static_cast<float>(m_oisCal.emCoupling[0]) / 65536.0f * m_rawOisX;
        fy = b - static_cast<float>(m_oisCal.emCoupling[1]) / 65536.0f * m_rawOisY;
    } else {
        // In closed loop the readings carry the hToBScaling factor and are divided by it. The
        // scaling belongs to the physical sensor, so a swap takes the other one.
        const bool swap = (m_oisCal.oisFlags & kOisHallSwap) != 0;
        const float sx = m_oisCal.hToBScaling[swap ? 1 : 0];
        const float sy = m_oisCal.hToBScaling[swap ? 0 : 1];
        fx = sx != 0 ? a / sx : 0.0f;
        fy = sy != 0 ? b / sy : 0.0f;
    }
    float ix = 0;
    float iy = 0;
    OISGetAFInterOffset(&ix, &iy);
    m_focusInteraction[0] = actuator::SaturatingInt(ix * 256.0);
    m_focusInteraction[1] = actuator::SaturatingInt(iy * 256.0);
    const float px = fx - ix - static_cast<float>(m_oisCal.neutralHallPosition[0]) / 256.0f;
    const float py = fy - iy - static_cast<float>(m_oisCal.neutralHallPosition[1]) / 256.0f;
    int32_t sx = 0;
    int32_t sy = 0;
    OisShift(px, py, &sx, &sy);
    // An unset factor counts as 1, so the divisions below are defined.
    const float fudge = m_oisCal.calFudgeFactor != 0 ? m_oisCal.calFudgeFactor : 1.0f;
    if ((m_oisCal.oisFlags & kOisQuadraticModel) != 0) {
        // The correction depends on the shift being measured, so the first estimate, made with the
        // matrix left by the last call, corrects the matrix and the shift is computed again.
        QuadraticUpdate(sx / 256.0f / fudge, sy / 256.0f / fudge);
        OisShift(px, py, &sx, &sy);
        const float ux = sx / 256.0f / fudge;
        const float uy = sy / 256.0f / fudge;
        m_d = m_dBase;
        // The drive matrix gets its cross-axis corrections at the refined shift. Its inverse
        // follows, so the next open-loop move uses the gains of the current lens position.
        m_d.m[2] = m_dBase.m[2] + Quadratic(m_oisCal.tvx_B1_quad_y, uy);
        m_d.m[1] = m_dBase.m[1] + Quadratic(m_oisCal.tvx_B2_quad_x, ux);
        // Leaves m_p corrected at the refined shift, as the starting point for the next reading.
        QuadraticUpdate(ux, uy);
        m_di = Inverse(m_d);
    }
    m_lastWoFudge[0] = actuator::SaturatingInt(sx / fudge);
    m_lastWoFudge[1] = actuator::SaturatingInt(sy / fudge);
    m_lastOisPosition[0] = sx;
    m_lastOisPosition[1] = sy;
    *x = sx;
    *y = sy;
}

// Takes a shift in 1/256 um. In open loop it becomes a coil drive; in closed loop it becomes a
// position target for the chip, and the coil drive is then only estimated from it.
void CAutoFocusAD5844::OisMoveToPosition(int x, int y, int* driveX, int* driveY) {
    if (!m_oisLoopClosed) {
        const short limit = m_boost ? kCodeLimit : kOpenLoopLimit;
        int rx = actuator::Clamp(actuator::SaturatingInt(m_di.Row0(x, y)), -int{limit}, int{limit});
        int ry = actuator::Clamp(actuator::SaturatingInt(m_di.Row1(x, y)), -int{limit}, int{limit});
        const int sum = std::abs(rx) + std::abs(ry);
        // Both coils are scaled by the same factor, which keeps the direction of the shift. With a
        // limit of 1000, codes 784 and -600 add up to 1384 and become 566 and -433.
        if (sum > m_oisDriveLimit) {
            rx = rx * m_oisDriveLimit / sum;
            ry = ry * m_oisDriveLimit / sum;
        }
        OisSetRawActuatorValue(static_cast<short>(rx), static_cast<short>(ry));
    } else {
        float vx = static_cast<float>(x);
        float vy = static_cast<float>(y);
        // The matrix drive goes from the shift to coil codes and back to a shift through the
        // inner-loop geometry, so the target is expressed in the axes the chip was given.
        if ((m_oisCal.oisFlags & kOisMatrixDrive) != 0) {
            const float dx = m_di.Row0(vx, vy);
            const float dy = m_di.Row1(vx, vy);
            vx = m_mi.Row0(dx, dy) * 256.0f;
            vy = m_mi.Row1(dx, dy) * 256.0f;
        }
        // A shift of 2560 (10 um) with a micronsToB of 1280 is a target of 50.
        const short cx = Clamp(actuator::SaturatingInt(vx * m_micronsToB[0] / 65536.0f));
        const short cy = Clamp(actuator::SaturatingInt(vy * m_micronsToB[1] / 65536.0f));
        // Compared before the write, because OisDacWrite replaces the last codes with the new
        // ones.
        const bool changed = cx != m_lastOisX || cy != m_lastOisY;
        if (OisDacWrite(cx, cy, false) != 0) {
            KFX_ERROR("%s: %s: Dac write failed!\n", Name(), "OisMoveToPosition");
            return;
        }
        if (changed) {
            // Works back from the clamped targets to the coil codes they stand for, because the
            // saturation test, the current and the coupling correction all read m_rawOisX and
            // m_rawOisY.
            const float ux = m_micronsToB[0] != 0 ? cx * 65536.0f / m_micronsToB[0] : 0.0f;
            const float uy = m_micronsToB[1] != 0 ? cy * 65536.0f / m_micronsToB[1] : 0.0f;
            if ((m_oisCal.oisFlags & kOisMatrixDrive) == 0) {
                m_rawOisX = static_cast<short>(actuator::SaturatingInt(m_di.Row0(ux, uy)));
                m_rawOisY = static_cast<short>(actuator::SaturatingInt(m_di.Row1(ux, uy)));
            } else {
                m_rawOisX =
                    static_cast<short>(actuator::SaturatingInt(m_mField.Row0(ux, uy) / 256));
                m_rawOisY =
                    static_cast<short>(actuator::SaturatingInt(m_mField.Row1(ux, uy) / 256));
            }
        }
    }
    // The shift that the drive amounts to after all limits, which can be less than what was asked
    // for.
    m_lastDrive[0] = actuator::SaturatingInt(m_d.Row0(m_rawOisX, m_rawOisY));
    m_lastDrive[1] = actuator::SaturatingInt(m_d.Row1(m_rawOisX, m_rawOisY));
    *driveX = m_lastDrive[0];
    *driveY = m_lastDrive[1];
}

void CAutoFocusAD5844::OisPositionConstrained(int& x, int& y) {
    // Entry 0 of each pair is the positive limit and entry 1 the negative, so the lower bound
    // comes second in the array.
    x = actuator::Clamp(x, m_limitedTravel[1], m_limitedTravel[0]);
    y = actuator::Clamp(y, m_limitedTravel[3], m_limitedTravel[2]);
}

// Takes coil codes in either mode. In closed loop the chip expects position targets, so the codes
// are first converted to the shift they would cause and then scaled by micronsToB.
void CAutoFocusAD5844::OisSetRawActuatorValue(short x, short y) {
    short cx = x;
    short cy = y;
    if (m_oisLoopClosed) {
        cx = static_cast<short>(actuator::SaturatingInt(
            m_micronsToB[0] * static_cast<float>(actuator::SaturatingInt(m_d.Row0(x, y))) /
            65536.0f));
        cy = static_cast<short>(
            actuator::SaturatingInt(static_cast<float>(actuator::SaturatingInt(m_d.Row1(x, y))) *
                                    m_micronsToB[1] / 65536.0f));
    }
    if (OisDacWrite(cx, cy, false) != 0) {
        KFX_ERROR("%s: %s: Dac write failed!\n", Name(), "OisSetRawActuatorValue");
        return;
    }
    // Stored after the write succeeds, so a failed write leaves the drive that was in force
    // before.
    m_rawOisX = x;
    m_rawOisY = y;
}

int CAutoFocusAD5844::OisDacWrite(short x, short y, bool force) {
    // The chip takes 11 bits: a code beyond them would wrap to a drive of the other sign.
    x = Clamp(x);
    y = Clamp(y);
    int result = 0;
    if (m_revision == 0) {
        CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
    } else if (m_oisPwmChanged || x != m_lastOisX || y != m_lastOisY || force) {
        int status = 0;
        if (!m_oisLoopEnabled || m_oisLoopClosed) {
            // The first byte holds the PWM mode in bits 7-6 and the top three bits of x and y
            // below it. Mode 1 with x = -1 and y = 5 gives 0x78, 0xFF, 0x05.
            const uint8_t word[3] = {
                static_cast<uint8_t>((m_oisPwmMode & 3) << 6 | ((x >> 8) & 7) << 3 |
                                     ((y >> 8) & 7)),
                static_cast<uint8_t>(x),
                static_cast<uint8_t>(y),
            };
            status = m_bus->EnqueueWrite(m_portAddress, nullptr, 0, word, sizeof(word), 0);
        } else {
            // Here each axis has a 16-bit half, x in the upper one with the PWM mode just above
            // its 11 bits.
            const uint32_t pair = static_cast<uint32_t>((x & 0x7FF) | (m_oisPwmMode & 3) << 11)
                                      << 16 |
                                  static_cast<uint32_t>(y & 0x7FF);
            status = m_bus->EnqueueQuickWrite(m_address, reg::kOisDriveX, 1, pair, 4, 0);
        }
        if (status != 0) {
            KFX_ERROR("%s: %s: I2C enqueue fail, dac1 %u dac2 %u PWMMode %u ILen %u ILcl %u",
                      Name(), "OisDacWrite", x & 0x7FF, y & 0x7FF, m_oisPwmMode, m_oisLoopEnabled,
                      m_oisLoopClosed);
            result = status;
        } else if ((status = Trigger()) != 0) {
            const double ms =
                ClockToMicroSecondConvert(static_cast<uint32_t>(IspTimeCodeGet())) / 1000.0;
            CLogger::Print(
                "%s: %s [%.2f ms]: I2C trigger fail! INNER %s, %8.8d, %8.8d, x msb:0x%03x, "
                "y msb:0x%03x\n",
                Name(), "OisDacWrite", ms, m_oisLoopClosed ? "CLOSE" : "OPEN", x & 0x7FF, y & 0x7FF,
                static_cast<unsigned>(x & 0xFFFF), static_cast<unsigned>(y & 0xFFFF));
            result = status;
        } else {
            // Remembered only once both the queueing and the trigger have succeeded, so a repeat
            // of a failed request isn't skipped as unchanged.
            m_oisPwmChanged = false;
            m_lastOisX = x;
            m_lastOisY = y;
        }
    }
    // The counters follow the coil load whether or not anything was sent.
    short* counters[2] = {&m_oisSaturationX, &m_oisSaturationY};
    // These are the loads from before this call, since the callers store the new ones after the
    // write returns.
    const short raws[2] = {m_rawOisX, m_rawOisY};
    for (int axis = 0; axis < 2; ++axis) {
        // Each counter moves by at most one per call and so averages the load over many writes. At
        // a steady 100 it climbs to 800 and then hovers between 799 and 800.
        if (*counters[axis] < 8 * std::abs(raws[axis])) {
            ++*counters[axis];
        } else if (*counters[axis] > 0) {
            --*counters[axis];
        }
    }
    return result;
}

void CAutoFocusAD5844::OisStandby() {
    OisSetRawActuatorValue(0, 0);
    // Cleared after the write, as the write itself steps the counters.
    m_oisSaturationX = m_oisSaturationY = 0;
    // The control register is shared with focus, so it is zeroed only when focus isn't in use.
    if (!m_focusEnabled) {
        Queue(reg::kControl, 0x0000);
    }
    Trigger();
}

// Without boost, a coil at the open-loop limit counts as saturated, so x = 784 alone is enough.
// With boost the tests left are codes above 1022 and the sum of both coils.
bool CAutoFocusAD5844::OisGetActuatorIsSaturated() {
    const int x = std::abs(m_rawOisX);
    const int y = std::abs(m_rawOisY);
    return x > 1022 || y > 1022 || x + y >= m_oisDriveLimit ||
           (!m_boost && (x >= kOpenLoopLimit || y >= kOpenLoopLimit));
}

// The saturation counters settle at eight times each coil's load, so their sum scaled down is the
// mean coil current of the recent writes.
uint16_t CAutoFocusAD5844::OisGetMeanTorvexCurrent() {
    // Loads of 300 and 100 settle at 2400 and 800; their sum shifted down by 3 is 400 codes, which
    // gives 39.
    return static_cast<uint16_t>(std::trunc(((m_oisSaturationX + m_oisSaturationY) >> 3) * 0.0977));
}

int CAutoFocusAD5844::OisGetCurrentValue(float* x, float* y) {
    *x = m_rawOisX * kOisMaPerCode;
    *y = m_rawOisY * kOisMaPerCode;
    return 0;
}

void CAutoFocusAD5844::OisGetRawActuatorValue(short* x, short* y) {
    *x = m_rawOisX;
    *y = m_rawOisY;
}

// Worked out by OisMoveToPosition; a drive set directly through OisSetRawActuatorValue doesn't
// refresh them.
void CAutoFocusAD5844::OisGetLastDriveValue(int* x, int* y) {
    *x = m_lastDrive[0];
    *y = m_lastDrive[1];
}

void CAutoFocusAD5844::OisGetLastPositionWoFudge(int* x, int* y) {
    *x = m_lastWoFudge[0];
    *y = m_lastWoFudge[1];
}

// The same conversion that OisGetPosition applies, for a position the caller holds, and with no
// change to the stored one. A factor of 1.25 turns 2560 into 2048.
void CAutoFocusAD5844::OisGetPositionWoFudge(int x, int y, int* outX, int* outY) {
    const float fudge = m_oisCal.calFudgeFactor != 0 ? m_oisCal.calFudgeFactor : 1.0f;
    *outX = actuator::SaturatingInt(x / fudge);
    *outY = actuator::SaturatingInt(y / fudge);
}

void CAutoFocusAD5844::GetNeutralOisPosition(float* x, float* y) {
    *x = m_neutralOis[0];
    *y = m_neutralOis[1];
}

void CAutoFocusAD5844::OisHardStopPositionsGet(int* positiveX, int* negativeX, int* positiveY,
                                               int* negativeY, bool video, bool) {
    // Video gets the travel with the margin taken off and held within 175 um; otherwise the stops
    // are returned as the calibration gives them.
    const int32_t* limits = video ? m_limitedTravel : m_hardStops;
    *positiveX = limits[0];
    *negativeX = limits[1];
    *positiveY = limits[2];
    *negativeY = limits[3];
}
