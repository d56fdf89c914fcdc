// The AD5840: probe, reset, the budgeted focus word, and the hall readings' position.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

using namespace ad584x;

namespace {

constexpr uint8_t kIdentity = 1;
constexpr uint16_t kMinDac = 267;
constexpr uint16_t kMaxDac = 792;
constexpr uint8_t kCrossSwap = 1 << 2;
// Each code of focus current takes 80 / 1023 of the stabiliser's 262-count budget.
constexpr double kBudgetPerCode = 0.07820137;

constexpr sChip kAd5840{
    "CAutoFocusAD5840", kRegisterAddress, {1953.76, 7.1917}, {1953.76, 7.1917}, 255};

}  // namespace

CAutoFocusAD5840::CAutoFocusAD5840(const char* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD584x(name, parent, bus, kAd5840) {
    // The calibrated and gravity limits start at the chip's own range, so they hold usable codes
    // before any calibration data is set.
    m_minPosition = m_calibratedDac[0] = m_gravityDac[0] = kMinDac;
    m_maxPosition = m_calibratedDac[1] = m_gravityDac[1] = kMaxDac;
    m_cal.hToMicrons[0] = m_cal.hToMicrons[1] = 41;
    m_cal.emCoupling[0] = m_cal.emCoupling[1] = 241;
    // A failed reset is logged and kept in m_resetStatus, but the object stays built and
    // IsAttached still returns it.
    if (Reset() != 0) {
        KFX_ERROR("%s: Init failed\n", Name());
    }
}

CAutoFocusAD5840::~CAutoFocusAD5840() {
    Standby(true);
}

CAutoFocusDevice* CAutoFocusAD5840::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo*,
                                               uint64_t) {
    if (bus == nullptr) {
        return nullptr;
    }
    uint8_t bytes[2] = {};
    if (bus->Read(kRegisterAddress, &kIdentityRegister, 1, bytes, 2, kBusTimeout) != SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    // Only the second byte read decides the match; the first is ignored.
    return bytes[1] == kIdentity ? new CAutoFocusAD5840(name, parent, bus) : nullptr;
}

int CAutoFocusAD5840::Reset() {
    // Register 0x0D is where sendBiDirPosition puts the focus code, so the reset begins from code
    // 0.
    Queue(0x0D, 0x0000);
    Trigger();
    KS_delay(0, 20);
    Queue(0x02, 0x0100);
    Trigger();
    RegisterRead(kRevisionRegister, &m_revision);
    if (m_revision >= 2) {
        // Order matters: 0x02 and 0x04 appear twice, and their later values, 0x00BF and 0x003F,
        // are the ones that stay.
        static constexpr struct {
            uint8_t reg;
            uint16_t value;
        } kSetup[] = {{0x02, 0x0000}, {0x04, 0x0020}, {0x05, 0x0000}, {0x06, 0x0000},
                      {0x07, 0x1919}, {0x08, 0x7809}, {0x02, 0x00BF}, {0x03, 0xE003},
                      {0x04, 0x003F}, {0x09, 0xC3CA}, {0x0A, 0x0268}, {0x0B, 0x0000},
                      {0x0C, 0x0000}, {0x0D, 0x0000}};
        for (const auto& w : kSetup) {
            Queue(w.reg, w.value);
        }
        Trigger();
    } else {
        DeprecatedReport();
    }
    // A copy of the table's value for 0x0A, from which sendBiDirPosition keeps the low byte when
    // it changes the high one.
    m_register0A = 0x0268;
    m_readCounter = 0;
    // Trims of 0x12 and 0x34 pack to 0x3412. This replaces the table's value for 0x09, so it must
    // follow the table.
    Queue(0x09, static_cast<uint16_t>((m_cal.hallOffsetTrim[1] & 0xFF) << 8 |
                                      (m_cal.hallOffsetTrim[0] & 0xFF)));
    const int status = Trigger();
    KS_delay(0, 1);
    m_resetStatus = static_cast<uint16_t>(status != 0);
    return status;
}

// The more current the focus coil takes, the less the stabiliser may; a large step of the focus
// code is announced in register 0x0A.
int CAutoFocusAD5840::sendBiDirPosition(uint16_t dac) {
    const int16_t s = SignedCode(dac, -1024);
    // At s = 0 the budget gives 2682 and is capped at 2046; at |s| = 1023 it gives 1863. The cap
    // is twice the 1023 that OisPositionConstrained allows each axis, so the sum of both drives is
    // restricted further only once |s| passes about 795.
    m_driveLimit = static_cast<int16_t>(
        std::min(2046, actuator::SaturatingInt((262 - std::abs(s) * kBudgetPerCode) * 10.24)));
    // m_currentDac must still hold the previous code here. A step of 99 codes sends 0x02 in the
    // high byte, a step of 100 sends 0x03.
    const bool large = std::abs(int{dac} - int{m_currentDac}) >= 100;
    m_register0A = static_cast<uint16_t>((large ? 0x0300 : 0x0200) | (m_register0A & 0xFF));
    Queue(0x0A, m_register0A);
    // From revision 2 the code goes out as 11-bit two's complement, so -5 is 0x7FB. Earlier
    // revisions take the sign in 0x0F first and the low ten bits, 0x3FB, after it.
    if (m_revision >= 2) {
        Queue(0x0D, static_cast<uint16_t>(s & 0x7FF));
    } else {
        Queue(0x0F, s < 0 ? 0xFF : 0x00);
        Queue(0x0D, static_cast<uint16_t>(s & 0x3FF));
    }
    return Trigger();
}

// The hall readings less the coils' fields, scaled to micrometres and turned from the sensors'
// axes into the module's.
void CAutoFocusAD5840::OisGetPosition(int* x, int* y, bool readNow) {
    short hx = 0;
    short hy = 0;
    OisGetRawSensorMeasurement(&hx, &hy, readNow, nullptr, nullptr);
    // A zero divisor yields 0, so a missing calibration word drops its term instead of dividing by
    // zero.
    const auto quotient = [](int64_t a, int64_t b) { return b != 0 ? a / b : 0; };
    const int64_t dx = m_rawDrive[0];
    const int64_t dy = m_rawDrive[1];
    const int64_t emx = m_cal.emCoupling[0];
    const int64_t emy = m_cal.emCoupling[1];
    const int64_t mbx = m_cal.micronsToB[0];
    const int64_t mby = m_cal.micronsToB[1];
    int64_t cx = 0;
    int64_t cy = 0;
    // A coupling of 256 means no coil field in the reading. With emx = 241, dx = 100 and mbx = 50,
    // cx is -15 x 512 = -7680, and hmx = 41 then raises the reading by 187 counts. The swap flag
    // takes each axis's field from the other coil, with the signs reversed.
    if ((m_cal.oisFlags & kCrossSwap) == 0) {
        cx = (emx - 256) * quotient(dx * 256, mbx);
        cy = (256 - emy) * quotient(dy * 256, mby);
    } else {
        cx = (256 - emx) * quotient(dy * 256, mby);
        cy = (emy - 256) * quotient(dx * 256, mbx);
    }
    const int64_t hmx = m_cal.hToMicrons[0];
    const int64_t hmy = m_cal.hToMicrons[1];
    const int64_t hx2 = hx - quotient(cx, hmx);
    const int64_t hy2 = hy - quotient(cy, hmy);
    const auto scale = [](double hm, double em) { return em != 0 ? hm * 256.0 / em : 0.0; };
    const float u = static_cast<float>(scale(static_cast<double>(hmx), static_cast<double>(emx)) *
                                       static_cast<double>(hx2 - m_cal.neutralHallPosition[0]));
    const float v = static_cast<float>(scale(static_cast<double>(hmy), static_cast<double>(emy)) *
                                       static_cast<double>(hy2 - m_cal.neutralHallPosition[1]));
    // The two sensor axes have separate angles and need not be perpendicular; with angles of 0 and
    // a quarter turn, x is u and y is v.
    const float ax = m_cal.radiansFromXtoH[0];
    const float ay = m_cal.radiansFromXtoH[1];
    *x = PositionClamp(std::cos(ax) * u + std::cos(ay) * v);
    *y = PositionClamp(std::sin(ax) * u + std::sin(ay) * v);
}

void CAutoFocusAD5840::DriveOf(int x, int y, float* ux, float* uy) const {
    const float bx = m_cal.radiansFromXtoB[0];
    const float by = m_cal.radiansFromXtoB[1];
    // This solves for the two drives whose axis vectors PositionOf adds up; a zero determinant is
    // replaced by 1 to keep the division finite.
    const float det = m_determinant != 0 ? m_determinant : 1.0f;
    *ux = (std::cos(by) * y - std::sin(by) * x) * m_cal.micronsToB[0] / det / 256.0f;
    *uy = (std::sin(bx) * x - std::cos(bx) * y) * m_cal.micronsToB[1] / det / 256.0f;
}

void CAutoFocusAD5840::PositionOf(float ux, float uy, int* x, int* y) const {
    const float bx = m_cal.radiansFromXtoB[0];
    const float by = m_cal.radiansFromXtoB[1];
    const auto safe = [](float a, float b) { return b != 0 ? a / b : 0.0f; };
    const float mbx = m_cal.micronsToB[0];
    const float mby = m_cal.micronsToB[1];
    *x = actuator::SaturatingInt((safe(std::cos(bx) * ux, mbx) + safe(std::cos(by) * uy, mby)) *
                                 65536.0);
    *y = actuator::SaturatingInt((safe(std::sin(bx) * ux, mbx) + safe(std::sin(by) * uy, mby)) *
                                 65536.0);
}

// A target the drive can reach, in the same direction, inside the stroke.
void CAutoFocusAD5840::OisPositionConstrained(int& x, int& y) {
    float ux = 0;
    float uy = 0;
    DriveOf(x, y, &ux, &uy);
    bool scaled = false;
    const auto scale = [&](float factor) {
        ux *= factor;
        uy *= factor;
        scaled = true;
    };
    if (std::fabs(ux) > 1023) {
        scale(1023 / std::fabs(ux));
    }
    if (std::fabs(uy) > 1023) {
        scale(1023 / std::fabs(uy));
    }
    // This test comes after the per-axis ones because it needs their result: two drives of 1023
    // under a limit of 1863 shrink to 931.5 each. Both are scaled by one factor, which keeps their
    // ratio.
    if (std::fabs(ux) + std::fabs(uy) > m_driveLimit) {
        scale(m_driveLimit / (std::fabs(ux) + std::fabs(uy)));
    }
    // A target within reach skips the conversion back, so it picks up no rounding.
    if (scaled) {
        PositionOf(ux, uy, &x, &y);
    }
    // The clamp treats each axis alone, so it can change the ratio of x to y. Each lower stop must
    // not exceed its upper one, as std::clamp requires.
    x = std::clamp(x, m_limitedStroke[1], m_limitedStroke[0]);
    y = std::clamp(y, m_limitedStroke[3], m_limitedStroke[2]);
}

void CAutoFocusAD5840::OisCalibrationDataSet(const sOisCalData* data) {
    CalibrationCommon(data);
    // The stroke is stored as +x, -x, +y, -y. A hard stop of 30000 is cut to 25600, while 20000
    // stays.
    m_limitedStroke[0] = std::min(m_cal.hardStopPX, 25600);
    m_limitedStroke[1] = std::max(m_cal.hardStopNX, -25600);
    m_limitedStroke[2] = std::min(m_cal.hardStopPY, 25600);
    m_limitedStroke[3] = std::max(m_cal.hardStopNY, -25600);
    CalibratedLimitsUpdate();
    // Reset sends the hall offset trims from m_cal, so it comes after the calibration data is
    // taken in.
    Reset();
}
