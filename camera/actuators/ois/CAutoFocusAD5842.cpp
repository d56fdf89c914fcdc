// The AD5842: probe, reset with its extended registers, the focus word with its PWM bits, the
// sensor biases and ringing control, the combined hall and focus-sensor frame, and the stage.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "camera/actuators/ois/data/ad5842_access_code.h"
#include "camera/bases/driver_board.h"
#include "camera/common/util/chip_id.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

using namespace ad584x;

namespace {

constexpr uint8_t kControl = 0x02;
constexpr uint8_t kStart = 0x03;
constexpr uint8_t kOisDriveX = 0x04;
constexpr uint8_t kFocus = 0x06;
constexpr uint8_t kRinging = 0x0F;
constexpr uint8_t kCoilResistance = 0x1D;
constexpr uint8_t kExtendedAccess = 0xA0;
constexpr uint16_t kOisBiasBits = 0x00A0;
constexpr uint16_t kOisBiasKeep = 0x1F5F;
constexpr uint16_t kApsBiasBits = 0x0110;
constexpr uint16_t kApsBiasKeep = 0x1EEF;
constexpr size_t kFrameBytes = 6;
constexpr float kCodesPerMa = 8.9f;
// Bit 0 of the focus calibration's option byte: leave its stabiliser interaction as measured.
constexpr uint8_t kKeepInteraction = 1 << 0;

// The temperature comes from the lens, not from the frame: the scales are unused.
constexpr sChip kAd5842{"CAutoFocusAD5842", CAutoFocusAD5842::kAddress, {0, 1}, {0, 1}, 255};

}  // namespace

CAutoFocusAD5842::CAutoFocusAD5842(const char* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusAD584x(name, parent, bus, kAd5842), m_accessCode(ad5842_data::kExtendedAccessCode) {
    m_minPosition = m_calibratedDac[0] = m_gravityDac[0] = 0;
    m_maxPosition = m_calibratedDac[1] = m_gravityDac[1] = 1023;
    m_cal.oisFlags = 1 << 2;
    m_cal.emCoupling[0] = m_cal.emCoupling[1] = 61696;
    m_cal.radiansFromXtoH[0] = 3.9269908f;
    m_cal.radiansFromXtoH[1] = 5.4977870f;
    m_coupling[0] = m_coupling[1] = std::numeric_limits<float>::infinity();
    // The focus position model offers the closed loop and the gravity-compensated open loop.
    m_apsAvailable = m_gcolAvailable = true;
    m_closedLoopRange.a = 56320;  // 220 um
    m_closedLoopRange.b = 5120;   // 20 um
    if (Reset() != 0) {
        KFX_ERROR("%s: Init failed\n", Name());
    }
    m_eflTemperatureCoefficient = 1.07f;
}

CAutoFocusAD5842::~CAutoFocusAD5842() {
    Standby(true);
}

CAutoFocusDevice* CAutoFocusAD5842::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo*,
                                               uint64_t) {
    if (bus == nullptr) {
        return nullptr;
    }
    // Only a board has buses to swap: the chip's generation is read only then.
    if (CDriverBoardView::Provider() != nullptr) {
        bus = ProbeBus(ChipIDGet(), bus);
    }
    uint8_t bytes[2] = {};
    if (bus == nullptr) {
        return nullptr;
    }
    if (bus->Read(kAddress, &kIdentityRegister, 1, bytes, 2, kBusTimeout) != SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    if (bytes[1] < 2 || bytes[1] > 4) {
        return nullptr;
    }
    return new CAutoFocusAD5842(name, parent, bus);
}

CSMBusController* CAutoFocusAD5842::ProbeBus(uint32_t chip, CSMBusController* bus) {
    constexpr uint32_t kSwappedBusGeneration = 5;
    if (chip != kSwappedBusGeneration) {
        return bus;
    }
    CDriverBoardView* board = CDriverBoardView::Provider();
    CLogger::Print("CAutoFocusAD5842::IsAttached:0 smb:%p\n", static_cast<void*>(bus));
    if (board != nullptr && bus == board->SMBInstanceGet(1)) {
        bus = board->SMBInstanceGet(0);
    }
    CLogger::Print("CAutoFocusAD5842::IsAttached:1 smb:%p\n", static_cast<void*>(bus));
    return bus;
}

int CAutoFocusAD5842::Reset() {
    Queue(kControl, 0x0800);
    Trigger();
    RegisterRead(kRevisionRegister, &m_revision);
    if (m_revision == 0) {
        DeprecatedReport();
    } else {
        if (m_revision == 2) {
            Queue(kExtendedAccess, m_accessCode);
            Queue(0xB0, 0x2000);
            Queue(kExtendedAccess, 0x0000);
            Trigger();
        }
        Queue(kRinging, m_arcOn ? m_arcValue : 0);
        Trigger();
        Queue(0x0E, m_frontEndGain);
        Queue(0x09, m_sensorBias);
        Queue(m_revision >= 2 ? 0x08 : 0x07, m_frontEndOffset);
        Trigger();
        Queue(0x0A, 0x1B1B);
        Queue(0x0D, 0x0019);
        Queue(0x10, 0x1DDB);
        Queue(0x13, 0x1DE7);
        Trigger();
        KS_delay(0, 2);
        Queue(kControl, 0x05BF);
        Queue(0x16, 0x0111);
        Queue(0x04, 0x1000);
        Queue(0x05, 0x0000);
        Queue(kFocus, 0x1000);
        Queue(0x0B, 0x0000);
        Trigger();
        if (m_revision >= 2) {
            Queue(kExtendedAccess, m_accessCode);
            Queue(0xE0, 0x00E5);
            Trigger();
            uint16_t c5 = 0;
            RegisterRead(0xC5, &c5);
            Queue(0xC5, static_cast<uint16_t>(c5 | 0x0080));
            Trigger();
            Queue(kExtendedAccess, 0x0000);
            Trigger();
        }
    }
    m_readCounter = 0;
    Queue(m_revision >= 2 ? 0x07 : 0x08,
          static_cast<uint16_t>((m_cal.hallOffsetTrim[1] & 0xFF) << 8 |
                                (m_cal.hallOffsetTrim[0] & 0xFF)));
    Queue(0x0A, m_oisBias);
    int status = Trigger();
    KS_delay(0, 1);
    if (!m_focusEnabled) {
        DacSend(m_holdDac);
    }
    if (!m_apsSensorBias || !m_oisSensorBias) {
        uint16_t control = 0;
        RegisterRead(kControl, &control);
        if (!m_apsSensorBias) {
            control &= kApsBiasKeep;
        }
        if (!m_oisSensorBias) {
            control &= kOisBiasKeep;
        }
        Queue(kControl, control);
        status = Trigger();
    }
    m_resetStatus = static_cast<uint16_t>(status != 0);
    return status;
}

int CAutoFocusAD5842::Start() {
    Queue(kStart, 0x0703);
    return Trigger();
}

int CAutoFocusAD5842::CodeSend(int16_t code) {
    m_lastFocusCode = static_cast<int16_t>(std::clamp<int>(code, -1023, 1023));
    Queue(kFocus, static_cast<uint16_t>(m_apsPwm << 11 | (m_lastFocusCode & 0x7FF)));
    return Trigger();
}

int CAutoFocusAD5842::DacSend(uint16_t dac) {
    return CodeSend(SignedCode(dac, -1023));
}

void CAutoFocusAD5842::FocusPark() {
    if (m_focusEnabled) {
        CAutoFocusAD584x::FocusPark();
    }
}

int CAutoFocusAD5842::ApsSetRawActuatorValue(short code) {
    return CodeSend(code);
}

void CAutoFocusAD5842::ApsSetRawActuatorValueManual(short code) {
    m_lastFocusCode = static_cast<int16_t>(std::clamp<int>(code, -1023, 1023));
}

int CAutoFocusAD5842::FocusEnable(bool enable, uint16_t hold) {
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

// The gravity window is computed again when the lens controller forces it, even for an
// unchanged gravity.
int CAutoFocusAD5842::UpdateZGravity(float gravity, bool send) {
    if (m_gravityUpdatePending) {
        m_gravityUpdatePending = false;
        m_lastGravity = std::numeric_limits<float>::quiet_NaN();
    }
    return CAutoFocusAD584x::UpdateZGravity(gravity, send);
}

// With limiting, the window keeps half the codes between the calibrated peaks and the travel to
// the closest object distance off each end.
void CAutoFocusAD5842::CalibratedLimitsUpdate() {
    const float d = m_apsCal.apsProjectConst;
    if (!m_dacLimiting || d == 0) {
        m_calibratedDac[0] = m_minPosition;
        m_calibratedDac[1] = m_maxPosition;
        return;
    }
    const double f = m_apsCal.aps_EFL != 0 ? m_apsCal.aps_EFL / 65536.0 : 4.0;
    const double v = actuator::SaturatingQuotient(d * f * 1e6, d - f) / 1e6;
    const double umPerCode = m_apsCal.vcmSensitivity / kCodesPerMa;
    const double travel = umPerCode != 0 ? 1000 * std::fabs(v - f) / umPerCode : 0;
    const int32_t e =
        actuator::SaturatingInt((m_apsCal.mcupPeak - travel - m_apsCal.infdPeak) * 0.5 + 0.5);
    m_calibratedDac[0] = static_cast<uint16_t>(
        std::clamp(actuator::SaturatingInt(static_cast<double>(m_minPosition) + e), 0, 1023));
    m_calibratedDac[1] = static_cast<uint16_t>(
        std::clamp(actuator::SaturatingInt(static_cast<double>(m_maxPosition) - e), 0, 1023));
}

int CAutoFocusAD5842::ControlBitsUpdate(uint16_t set, uint16_t keep) {
    uint16_t control = 0;
    RegisterRead(kControl, &control);
    Queue(kControl,
          set != 0 ? static_cast<uint16_t>(control | set) : static_cast<uint16_t>(control & keep));
    return Trigger();
}

void CAutoFocusAD5842::SetOISBias(bool on) {
    if (on == m_oisSensorBias) {
        return;
    }
    m_oisSensorBias = on;
    ControlBitsUpdate(on ? kOisBiasBits : 0, kOisBiasKeep);
}

void CAutoFocusAD5842::SetAPSBias(bool on) {
    if (on == m_apsSensorBias) {
        return;
    }
    m_apsSensorBias = on;
    ControlBitsUpdate(on ? kApsBiasBits : 0, kApsBiasKeep);
}

void CAutoFocusAD5842::SetPWM(signed char ois, signed char aps) {
    m_oisPwm = static_cast<uint8_t>(ois & 3);
    m_apsPwm = static_cast<uint8_t>(aps & 3);
    ApsSetRawActuatorValue(m_lastFocusCode);
    Queue(kOisDriveX, static_cast<uint16_t>(m_oisPwm << 11 | (m_rawDrive[0] & 0x7FF)));
    Trigger();
}

int CAutoFocusAD5842::ARCOnOff(bool on) {
    if (m_driverState != kDriverActive) {
        m_arcOn = on;
        return 0;
    }
    if (m_arcOn == on) {
        return 0;
    }
    Queue(kRinging, on ? m_arcValue : 0);
    const int status = Trigger();
    m_arcOn = on;
    return status;
}

int CAutoFocusAD5842::OisTriggerPositionRead() {
    CSMBusController* bus = Bus();
    if (!bus)
        return SMB_FAILED;
    return bus->ReadAsync(FastAddress(), nullptr, 0, m_frame, kFrameBytes, m_readDone, kBusTimeout);
}

// One call in a thousand, or when asked, also measures the focus coil's resistance, which gives
// its temperature against the calibration's.
void CAutoFocusAD5842::OisGetRawSensorMeasurement(short* x, short* y, bool readNow, short* west,
                                                  short* east) {
    if (m_readCounter > kReadPeriod - 1 || readNow) {
        m_readCounter = 0;
        uint16_t v = 0;
        if (RegisterRead(kCoilResistance, &v) == SMB_OK) {
            m_coilResistance = actuator::SaturatingInt(2.0 * v / 4095 / 14.389051 * 1000 * 65536);
            const double r0 = m_apsCal.coil_res;
            const double t0 = m_apsCal.coil_init_temp;
            m_coilTemperature =
                r0 >= 1 && t0 >= 1
                    ? actuator::SaturatingInt(
                          (m_coilResistance - 256 * r0) / (256 * r0) / 0.004 * 65536 + 256 * t0)
                    : 0;
        }
    } else {
        m_readCounter++;
    }
    m_oisTemperature = std::trunc(m_lensTemperature);
    if (readNow) {
        if (CSMBusController* bus = Bus()) {
            bus->Read(FastAddress(), nullptr, 0, m_frame, kFrameBytes, kBusTimeout);
        }
    }
    *x = SignExtend12(m_frame[0] << 4 | m_frame[1] >> 4);
    *y = SignExtend12((m_frame[1] & 0x0F) << 8 | m_frame[2]);
    if (west != nullptr && east != nullptr) {
        *west = SignExtend12(m_frame[3] << 4 | m_frame[4] >> 4);
        *east = SignExtend12((m_frame[4] & 0x0F) << 8 | m_frame[5]);
    }
}

void CAutoFocusAD5842::ApsGetRawSensorMeasurement(short* west, short* east, int* resistance, bool) {
    short hx = 0;
    short hy = 0;
    OisGetRawSensorMeasurement(&hx, &hy, false, west, east);
    if (resistance != nullptr) {
        *resistance = m_coilResistance;
    }
}

void CAutoFocusAD5842::OisTemperatureGet(uint16_t* temperature) {
    *temperature = static_cast<uint16_t>(actuator::SaturatingInt(m_lensTemperature));
}

// Each hall reading less its own coil's field, scaled and turned into the module's axes.
void CAutoFocusAD5842::OisGetPosition(int* x, int* y, bool readNow) {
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
        u = m_cal.hToMicrons[0] / 256.0f *
            (hx - m_cal.emCoupling[0] / 65536.0f * dx - m_cal.neutralHallPosition[0] / 256.0f);
        v = m_cal.hToMicrons[1] / 256.0f *
            (hy - m_cal.emCoupling[1] / 65536.0f * dy - m_cal.neutralHallPosition[1] / 256.0f);
    } else {
        const float kx = std::trunc(256 - m_cal.emCoupling[0] / 256.0f);
        const float ky = std::trunc(256 - m_cal.emCoupling[1] / 256.0f);
        const float cx = std::isfinite(m_coupling[0]) ? m_coupling[0] * dy * kx : 0.0f;
        const float cy = std::isfinite(m_coupling[1]) ? m_coupling[1] * dx * ky : 0.0f;
        u = (hx - cx - m_cal.neutralHallPosition[0]) * m_hallScale[0];
        v = (hy + cy - m_cal.neutralHallPosition[1]) * m_hallScale[1];
    }
    *x = PositionClamp(std::cos(ax) * u + std::cos(ay) * v);
    *y = PositionClamp(std::sin(ax) * u + std::sin(ay) * v);
}

bool CAutoFocusAD5842::OisGetActuatorIsSaturated() {
    if (CAutoFocusAD584x::OisGetActuatorIsSaturated()) {
        return true;
    }
    return !m_boost && (std::abs(int{m_rawDrive[0]}) > kUnboostedSaturation ||
                        std::abs(int{m_rawDrive[1]}) > kUnboostedSaturation);
}

// With focus held the chip's control register is powered down too.
void CAutoFocusAD5842::OisStandby() {
    OisSetRawActuatorValue(0, 0);
    m_integrator[0] = m_integrator[1] = 0;
    if (!m_focusEnabled) {
        Queue(kControl, 0x0000);
    }
    Trigger();
}

void CAutoFocusAD5842::CalculateOisNeutralPosition(float* x, float* y) const {
    // Negated as floats: the calibration's word may be the most negative 32-bit value.
    const float cx = -static_cast<float>(m_cal.neutralHallPosition[0]) / 256.0f;
    const float cy = -static_cast<float>(m_cal.neutralHallPosition[1]) / 256.0f;
    const float ax = m_cal.radiansFromXtoH[0];
    const float ay = m_cal.radiansFromXtoH[1];
    const float hx = m_cal.hToMicrons[0] / 256.0f;
    const float hy = m_cal.hToMicrons[1] / 256.0f;
    *x =
        static_cast<float>(PositionClamp(hx * std::cos(ax) * cx + hy * std::cos(ay) * cy)) / 256.0f;
    *y =
        static_cast<float>(PositionClamp(hx * std::sin(ax) * cx + hy * std::sin(ay) * cy)) / 256.0f;
}

void CAutoFocusAD5842::OisCalibrationDataSet(const sOisCalData* data) {
    CalibrationCommon(data);
    const auto safe = [](double a, double b) {
        return b != 0 ? a / b : std::numeric_limits<double>::infinity();
    };
    if (!NewCalculation()) {
        for (int axis = 0; axis < 2; ++axis) {
            const double scale = safe(m_cal.hToMicrons[axis], m_cal.emCoupling[axis] / 256.0);
            m_hallScale[axis] = std::isfinite(scale) ? static_cast<float>(scale) : 0.0f;
        }
        m_coupling[0] =
            static_cast<float>(safe(safe(256.0, m_cal.micronsToB[1]), m_cal.hToMicrons[0] / 256.0));
        m_coupling[1] =
            static_cast<float>(safe(safe(256.0, m_cal.micronsToB[0]), m_cal.hToMicrons[1] / 256.0));
    }
    StrokesFromHardStops();
    switch (m_cal.focusActuatorID >> 5) {
    case 1:
        m_arcValue = 884;
        break;
    case 2:
        m_arcValue = 900;
        break;
    default:
        m_arcValue = 0;
        KFX_ERROR("%s: Invalid Actuator\n", Name());
        break;
    }
    CalibratedLimitsUpdate();
    Reset();
    OisStandby();
    CalculateOisNeutralPosition(&m_oisNeutral[0], &m_oisNeutral[1]);
    // The stabiliser drive's coupling folds into the focus sensor's interaction terms, unless the
    // focus calibration asks to keep them as measured.
    if ((m_apsCal.apsCalibrationOption & kKeepInteraction) == 0) {
        APSInteractionEMCoefficientReconstruct();
    }
}

void CAutoFocusAD5842::Info() const {
    CAutoFocusAD584x::Info();
    const InfoOutputter out = InfoOut();
    out("CAutoFocusAD5842::Ois Calibration Data: \n");
    out("  flags 0x%02x hToMicrons %d %d emCoupling %d %d neutralHallPosition %d %d\n",
        m_cal.oisFlags, m_cal.hToMicrons[0], m_cal.hToMicrons[1], m_cal.emCoupling[0],
        m_cal.emCoupling[1], m_cal.neutralHallPosition[0], m_cal.neutralHallPosition[1]);
    out("  micronsToB %d %d radiansFromXtoH %f %f radiansFromXtoB %f %f\n", m_cal.micronsToB[0],
        m_cal.micronsToB[1], static_cast<double>(m_cal.radiansFromXtoH[0]),
        static_cast<double>(m_cal.radiansFromXtoH[1]),
        static_cast<double>(m_cal.radiansFromXtoB[0]),
        static_cast<double>(m_cal.radiansFromXtoB[1]));
    out("CAutoFocusAD5842::APS Calibration Data: \n");
    out("  revision %u, focus code %d, ARC %u (%s), PWM ois %u aps %u\n", m_revision,
        m_lastFocusCode, m_arcValue, m_arcOn ? "on" : "off", m_oisPwm, m_apsPwm);
    out("  registers gain 0x%04x bias 0x%04x offset 0x%04x ois bias 0x%04x\n", m_frontEndGain,
        m_sensorBias, m_frontEndOffset, m_oisBias);
    out("  peaks inf %u macro %u, calibrated DAC %u..%u, gravity DAC %u..%u\n", m_apsCal.infdPeak,
        m_apsCal.mcupPeak, m_calibratedDac[0], m_calibratedDac[1], m_gravityDac[0],
        m_gravityDac[1]);
    out("  OIS neutral %f, %f um; coil %d (temperature %d)\n", static_cast<double>(m_oisNeutral[0]),
        static_cast<double>(m_oisNeutral[1]), m_coilResistance, m_coilTemperature);
    const sApsCalData& c = m_apsCal;
    const auto words = [&out](const char* n, const sApsElementModel& m) {
        out("  APS_%s_C0 %d C1 %d C2 %d C3 %d C4 %d C5 %d\n", n, m.C[0], m.C[1], m.C[2], m.C[3],
            m.C[4], m.C[5]);
        out("  APS_%s_A1 %d A2 %d A3 %d A4 %d A5 %d\n", n, m.A[0], m.A[1], m.A[2], m.A[3], m.A[4]);
    };
    const sApsElementModel& w = c.west;
    const sApsElementModel& e = c.east;
    words("West", w);
    out("  alpha_W %d chi_W %d beta_W %d d2_W %d lambda_W %d rho_W %d ApsInitialTemp_W %d\n",
        w.alpha, w.chi, w.beta, w.d2, w.lambda, w.rho, w.ApsInitialTemp);
    words("East", e);
    out("  alpha_E %d chi_E %d beta_E %d d2_E %d lambda_E %d rho_E %d ApsInitialTemp_E %d\n",
        e.alpha, e.chi, e.beta, e.d2, e.lambda, e.rho, e.ApsInitialTemp);
    out("  b_adc_W %d b_adc_E %d\n", c.apsAdcWords[1], c.apsAdcWords[5]);
    const sApsTorvexCalData* records[4] = {&c.westNeutral, &c.eastNeutral, &c.westMacro,
                                           &c.eastMacro};
    const char* names[4] = {"W", "E", "W_M", "E_M"};
    for (int i = 0; i < 4; ++i) {
        const sApsTorvexCalData& r = *records[i];
        out("  %s ois_inter_c0 %d ois_inter_c1 %d ois_inter_c2 %d ois_inter_c3 %d ois_inter_c4 %d "
            "ois_inter_c5 %d B1 %d B2 %d\n",
            names[i], r.ois_inter_c[0], r.ois_inter_c[1], r.ois_inter_c[2], r.ois_inter_c[3],
            r.ois_inter_c[4], r.ois_inter_c[5], r.B1_emCoupling, r.B2_emCoupling);
    }
    // c1 and c3 as measured, before the stabiliser drive's coupling was folded in.
    out("  W_ois_inter_c1_o %d W_ois_inter_c3_o %d E_ois_inter_c1_o %d E_ois_inter_c3_o %d\n",
        m_interactionOriginal[0][0], m_interactionOriginal[0][1], m_interactionOriginal[1][0],
        m_interactionOriginal[1][1]);
    out("  W_M_ois_inter_c1_o %d W_M_ois_inter_c3_o %d E_M_ois_inter_c1_o %d E_M_ois_inter_c3_o "
        "%d\n",
        m_interactionOriginal[2][0], m_interactionOriginal[2][1], m_interactionOriginal[3][0],
        m_interactionOriginal[3][1]);
    out("  Camera Module 0x%02x Camera Ver 0x%02x Camera Buil 0x%02x apsCalibrationOption 0x%02x\n",
        c.cameraModule, c.cameraVer, c.cameraBuild, c.apsCalibrationOption);
    out("  PFL chart_distance %f EFL %d aps_EFL %d\n", static_cast<double>(c.pflChartDistance),
        m_deltaEfl, c.aps_EFL);
    out("  Using new focus offset value? %d z_offset %d\n", m_newFocusOffset, m_zOffset);
    out("  Using new Beta values %d\n", m_newBeta);
    out("  Using APS RAW offset value %d offsets %d %d\n", m_apsRawOffset, m_apsOffset[0],
        m_apsOffset[1]);
    out("  sysconfig->offset_W %d sysconfig->offset_E %d sysconfig->sensor_temp %f\n",
        m_sysOffset[0], m_sysOffset[1], static_cast<double>(m_sysTemperature));
    out("  enstop offset %f neutral pos %d dual height N %d dual height M %d\n",
        static_cast<double>(m_endStopOffset), m_aps.neutralPosition, m_deltaDualHeight[0],
        m_deltaDualHeight[1]);
    out("  PFL %f Delta PFL %f PFL_Offset(sysconfg+NVM) %d focusOffset %d PFL_Correction from sys "
        "%d\n",
        static_cast<double>(m_pfl), static_cast<double>(m_deltaPfl), m_pflOffset, m_focusOffset,
        m_pflCorrection);
    out("  Bottom endstop %d Infinity focus position %d linearBottom %d linearTop %d\n",
        m_bottomEndStop, m_infinityFocus, m_closedLoopRange.b, m_closedLoopRange.a);
    out("  end-stop clamp mode %d bottom %d top %d\n", m_endStopClamp.Mode(),
        m_endStopClamp.Bottom(), m_endStopClamp.Top());
}
