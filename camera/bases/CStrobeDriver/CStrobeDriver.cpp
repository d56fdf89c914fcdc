#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"

CStrobeDriver::CStrobeDriver(const char* name, CObject* parent, void*, CPeripheralBus* bus,
                             uint16_t id)
    : CDeviceDriverPeripheral(name, parent, DeviceId{id}) {
    BusAttach(bus);
    std::memset(&m_rails, 0xFF, sizeof(m_rails));
    strobe_hi_period_frames = 2;
}

void CStrobeDriver::AllowOn() {
    if (m_lockState == LockState::kDenied) {
        m_lockState = LockState::kAllowed;
    }
}

void CStrobeDriver::DenyOn() {
    if (m_lockState == LockState::kAllowed) {
        m_lockState = LockState::kDenied;
    }
}

void CStrobeDriver::SetWDTInterval(uint32_t milliseconds) {
    m_watchdogInterval = uint64_t{IspTimestampFrequency() / 1000} * milliseconds;
    ResetWDTimer();
}

void CStrobeDriver::ResetWDTimer() {
    m_watchdogLastReset = IspTimeCodeGet();
}

bool CStrobeDriver::WDTExpired() const {
    return m_watchdogInterval != 0 && m_watchdogLastReset + m_watchdogInterval < IspTimeCodeGet();
}

void CStrobeDriver::GetExtFlashParams(sExternalFlashParams* params) {
    CLogger::Print("CStrobeDriver::GetExtFlashParams: L:%d\n", __LINE__);
    *params = m_externalFlash;
}

void CStrobeDriver::StrobeCurrentSet(uint16_t first, uint16_t second) {
    m_mainFlashCurrents[0] = first;
    m_mainFlashCurrents[1] = second;
}

void CStrobeDriver::StrobeCurrentGet(uint16_t* first, uint16_t* second) const {
    if (m_mainFlashOverride == 0) {
        *first = m_mainFlashCurrents[0];
        *second = m_mainFlashCurrents[1];
        return;
    }
    const uint32_t sum = ((m_mainFlashOverride >> 16) + (m_mainFlashOverride & 0xFFFF)) * 1000;
    *first = static_cast<uint16_t>(sum >> 7);
    *second = static_cast<uint16_t>(sum >> 8);
}

int CStrobeDriver::LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value) {
    if (which == 0) {
        m_mainFlashLimit.limit = uint32_t{value} * 256;
        m_mainFlashLimit.scale = kOne;
    } else if (value >= 17) {
        m_mainFlashLimit.scale = uint32_t{value} * 256;
    }
    return value & 0xFF;
}

int CStrobeDriver::LEDTotalStrobeOverrideSet(uint32_t preFlash, uint32_t mainFlash) {
    m_preFlashOverride = preFlash;
    m_mainFlashOverride = mainFlash;
    return 0;
}

void CStrobeDriver::GetWhitePointProjector(uint32_t, float* x, float* y, eFlashLEDType* type,
                                           sPerModuleLEDCalibData* calibration) const {
    *x = 0;
    *y = 0;
    *type = static_cast<eFlashLEDType>(0);
    *calibration = {};
}

bool CStrobeDriver::IsPDECompatible(ProjectorMode*, eStrobeType* type, uint16_t* first,
                                    uint16_t* second) {
    if (type != nullptr) {
        *type = static_cast<eStrobeType>(0);
    }
    if (first != nullptr) {
        *first = 0;
    }
    if (second != nullptr) {
        *second = 0;
    }
    return false;
}
