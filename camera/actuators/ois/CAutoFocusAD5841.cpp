// The AD5841: probe, reset, the focus word and its hold, boost, and the hall readings' position
// in its old and new calculation.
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

constexpr uint8_t kIdentity = 2;
constexpr uint16_t kSupportedRevision = 1;
constexpr uint8_t kFocusRegister = 0x06;
constexpr uint8_t kArcRegister = 0x0C;
constexpr float kTwoThirds = 0.6666667f;
constexpr int16_t kUnboostedSaturation = 681;

// The temperature word reads 1948 at 0 degrees and 7.2 per degree on this chip, in the long
// decode of a hall read and in the report alike.
constexpr sChip kAd5841{"CAutoFocusAD5841", kRegisterAddress, {1948, 7.2}, {1948, 7.2}, 255};

}  // namespace

CAutoFocusAD5841::CAutoFocusAD5841(const char* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD584x(name, parent, bus, kAd5841) {
    m_minPosition = m_calibratedDac[0] = m_gravityDac[0] = 0;
    m_maxPosition = m_calibratedDac[1] = m_gravityDac[1] = 1023;
    m_cal.oisFlags = 1 << 2;
    m_cal.hToMicrons[0] = m_cal.hToMicrons[1] = 10496;
    m_cal.emCoupling[0] = m_cal.emCoupling[1] = 61696;
    if (Reset() != 0) {
        KFX_ERROR("%s: Init failed\n", Name());
    }
}

CAutoFocusAD5841::~CAutoFocusAD5841() {
    Standby(true);
}

CAutoFocusDevice* CAutoFocusAD5841::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo*,
                                               uint64_t) {
    if (bus == nullptr) {
        return nullptr;
    }
    // The revision read is the first that the chip answers: without a chip it fails, which is
    // no bus fault.
    uint8_t bytes[2] = {};
    if (bus->Read(kRegisterAddress, &kRevisionRegister, 1, bytes, 2, kBusTimeout) != SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    if ((bytes[0] << 8 | bytes[1]) != kSupportedRevision) {
        return nullptr;
    }
    if (bus->Read(kRegisterAddress, &kIdentityRegister, 1, bytes, 2, kBusTimeout) != SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    return bytes[1] == kIdentity ? new CAutoFocusAD5841(name, parent, bus) : nullptr;
}

int CAutoFocusAD5841::Reset() {
    Queue(0x02, 0x0100);
    Trigger();
    RegisterRead(kRevisionRegister, &m_revision);
    if (m_revision == kSupportedRevision) {
        Queue(0x02, 0x0080);
        Queue(kArcRegister, m_arcValue);
        Trigger();
        static constexpr struct {
            uint8_t reg;
            uint16_t value;
        } kSetup[] = {{0x08, 0x1919}, {0x09, 0x009F}, {0x0B, 0x0009},
                      {0x07, 0x8080}, {0x0D, 0x03E9}, {0x11, 0x1DE3},
                      {0x12, 0x1010}, {0x02, 0x00BF}, {0x03, 0xE003}};
        for (const auto& w : kSetup) {
            Queue(w.reg, w.value);
        }
        Trigger();
        KS_delay(0, 2);
        Queue(0x04, 0x1000);
        Queue(0x05, 0x0000);
        Queue(0x06, 0x0000);
        Trigger();
    } else {
        DeprecatedReport();
    }
    m_readCounter = 0;
    Queue(0x07, static_cast<uint16_t>((m_cal.hallOffsetTrim[1] & 0xFF) << 8 |
                                      (m_cal.hallOffsetTrim[0] & 0xFF)));
    const int status = Trigger();
    KS_delay(0, 1);
    if (!m_focusEnabled) {
        DacSend(m_holdDac);
    }
    m_resetStatus = static_cast<uint16_t>(status != 0);
    return status;
}

int CAutoFocusAD5841::DacSend(uint16_t dac) {
    const int16_t s = SignedCode(dac, -1023);
    if (m_revision <= kSupportedRevision) {
        Queue(kFocusRegister, static_cast<uint16_t>(s & 0x7FF));
    }
    return Trigger();
}

void CAutoFocusAD5841::FocusPark() {
    if (m_focusEnabled) {
        CAutoFocusAD584x::FocusPark();
    }
}

int CAutoFocusAD5841::FocusEnable(bool enable, uint16_t hold) {
    m_focusEnabled = enable;
    m_holdDac = hold;
    if (!enable) {
        m_currentDac = hold;
        if (m_driverState != kDriverStandby) {
            DacSend(hold);
        }
    }
    return 0;
}

uint8_t CAutoFocusAD5841::MaxStep() const {
    switch (m_cal.focusActuatorID >> 4) {
    case 1:
        return 230;
    case 2:
        return 170;
    default:
        return 255;
    }
}

bool CAutoFocusAD5841::OisGetActuatorIsSaturated() {
    if (CAutoFocusAD584x::OisGetActuatorIsSaturated()) {
        return true;
    }
    return !m_boost && (std::abs(int{m_rawDrive[0]}) > kUnboostedSaturation ||
                        std::abs(int{m_rawDrive[1]}) > kUnboostedSaturation);
}

void CAutoFocusAD5841::OisGetPosition(int* x, int* y, bool readNow) {
    short hx = 0;
    short hy = 0;
    OisGetRawSensorMeasurement(&hx, &hy, readNow, nullptr, nullptr);
    const float dx = m_rawDrive[0];
    const float dy = m_rawDrive[1];
    const float ax = m_cal.radiansFromXtoH[0];
    const float ay = m_cal.radiansFromXtoH[1];
    float u = 0;
    float v = 0;
    if (NewCalculation()) {
        const float c =
            hx - m_cal.emCoupling[0] / 65536.0f * dy - m_cal.neutralHallPosition[0] / 256.0f;
        const float d =
            hy - m_cal.emCoupling[1] / 65536.0f * dx - m_cal.neutralHallPosition[1] / 256.0f;
        u = m_cal.hToMicrons[0] / 256.0f * c;
        v = m_cal.hToMicrons[1] / 256.0f * d;
    } else {
        const float kx = std::trunc(256 - m_cal.emCoupling[0] / 256.0f);
        const float ky = std::trunc(256 - m_cal.emCoupling[1] / 256.0f);
        u = (hx - m_coupling[0] * dy * kx - m_cal.neutralHallPosition[0]) * m_hallScale[0];
        v = (hy + m_coupling[1] * dx * ky - m_cal.neutralHallPosition[1]) * m_hallScale[1];
    }
    *x = PositionClamp(std::cos(ax) * u + std::cos(ay) * v);
    *y = PositionClamp(std::sin(ax) * u + std::sin(ay) * v);
}

void CAutoFocusAD5841::OisCalibrationDataSet(const sOisCalData* data) {
    CalibrationCommon(data);
    const auto safe = [](double a, double b) { return b != 0 ? a / b : 0.0; };
    if (NewCalculation()) {
        m_micronsToBScaled[0] = m_cal.micronsToB[0];
        m_micronsToBScaled[1] = m_cal.micronsToB[1];
    } else {
        for (int axis = 0; axis < 2; ++axis) {
            m_micronsToBScaled[axis] =
                static_cast<int16_t>(actuator::SaturatingInt(m_cal.micronsToB[axis] * kTwoThirds));
            m_hallScale[axis] =
                static_cast<float>(safe(m_cal.hToMicrons[axis], m_cal.emCoupling[axis] / 256.0));
        }
        m_coupling[0] = static_cast<float>(
            safe(safe(256.0, m_cal.micronsToB[1]), m_cal.hToMicrons[0] / 256.0) * kTwoThirds);
        m_coupling[1] = static_cast<float>(
            safe(safe(256.0, m_cal.micronsToB[0]), m_cal.hToMicrons[1] / 256.0) * kTwoThirds);
    }
    StrokesFromHardStops();
    switch (m_cal.focusActuatorID >> 4) {
    case 1:
        m_arcValue = 671;
        break;
    case 2:
        m_arcValue = 628;
        break;
    default:
        m_arcValue = 0;
        KFX_ERROR("%s: Invalid Actuator\n", Name());
        break;
    }
    CalibratedLimitsUpdate();
    Reset();
}

void CAutoFocusAD5841::Info() const {
    CAutoFocusAD584x::Info();
    const InfoOutputter out = InfoOut();
    out("  micronsToBScaled x = %d, y = %d\n", m_micronsToBScaled[0], m_micronsToBScaled[1]);
    out("  video stroke +X %d -X %d +Y %d -Y %d\n", m_videoStroke[0], m_videoStroke[1],
        m_videoStroke[2], m_videoStroke[3]);
    out("  boost scaling %f, new calculation %s, focus actuator ID 0x%02x\n",
        static_cast<double>(kTwoThirds), NewCalculation() ? "YES" : "NO", m_cal.focusActuatorID);
}
