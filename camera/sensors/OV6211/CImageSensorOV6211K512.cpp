#include "camera/sensors/OV6211/CImageSensorOV6211K512.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

CImageSensorOV6211K512::CImageSensorOV6211K512(const char* name, CObject* parent,
                                               CSMBusController* bus,
                                               const sSensorModuleDeviceData* moduleData,
                                               bool simulated)
    : CImageSensorOV6211(name, parent, bus, moduleData, simulated) {
    CLogger::Print("%s OV6211 on K512\n", Name());
    m_lineLength = 572;
    m_frameLength = 409;
    m_configs = ov6211::kConfigsK512;
    m_configCount = ov6211::kConfigsK512.size();
    m_lineClockDivisor = 1;
}

void CImageSensorOV6211K512::SiblingSensorSet(CImageSensor* sensor) {
    m_sibling = sensor;
    CLogger::Print("OV6211 %s: %p\n", "SiblingSensorSet", static_cast<void*>(sensor));
}

CPeripheralBus* CImageSensorOV6211K512::MirrorBus() const {
    return CurrentIndex() == ov6211::kPairedConfig && m_sibling != nullptr &&
                   !m_sibling->IsStreamingGet()
               ? m_sibling->BusGet()
               : nullptr;
}

uint32_t CImageSensorOV6211K512::IsValidConfig(int config) {
    if (config != ov6211::kPairedConfig) {
        return 1;
    }
    if (m_sibling == nullptr) {
        KFX_ERROR("%s: no paired sensor to enable cfg 0\n", Name());
        return 0;
    }
    if (m_sibling->IsStreamingGet()) {
        KFX_ERROR("%s: paired sensor %s is streaming\n", Name(), m_sibling->Name());
        return 0;
    }
    return 1;
}

uint64_t CImageSensorOV6211K512::SpecialFn(uint64_t code, uint64_t reg, uint64_t value,
                                           uint64_t extra) {
    if (code != 0) {
        return CImageSensorOV6211::SpecialFn(code, reg, value, extra);
    }
    const size_t used = OverrideCountGet();
    if (used >= m_overrides.size() - 1) {
        KFX_ERROR("override reg buffer over flow!\n");
        return 0;
    }
    m_overrides[used] = {static_cast<uint16_t>(reg), static_cast<uint8_t>(value & 0xFF)};
    CLogger::Print("override[%02zd]: 0x%04x, 0x%02x\n", used, static_cast<unsigned>(reg),
                   static_cast<unsigned>(value & 0xFF));
    return 0;
}

size_t CImageSensorOV6211K512::OverrideCountGet() const {
    size_t used = 0;
    while (used < m_overrides.size() && m_overrides[used].address != 0) {
        used++;
    }
    return used;
}

int CImageSensorOV6211K512::InitSettingsSet(uint32_t set) {
    CLogger::Print("OV6211 %s InitSettingsSet: cfg%d (sibling %p stream %d)\n", Name(),
                   static_cast<int>(set), static_cast<void*>(m_sibling),
                   m_sibling != nullptr ? static_cast<int>(m_sibling->IsStreamingGet()) : 0);
    // The lists go out through the byte operation, which repeats each write on an idle sibling.
    ListSend(ov6211::kCommonK512);
    const size_t overrides = OverrideCountGet();
    for (size_t i = 0; i < overrides; i++) {
        CLogger::Print("OV6211 override[%02d]: 0x%04x, 0x%02x\n", static_cast<int>(i),
                       m_overrides[i].address, m_overrides[i].value);
    }
    // The overrides are this sensor's alone.
    if (overrides != 0) {
        sendSensorConfig({m_overrides.data(), overrides});
    }
    switch (set) {
    case 0:
        return ListSend(ov6211::kSet0);
    case 1:
        return ListSend(ov6211::kSet1);
    case 3:
        return ListSend(ov6211::kSet3);
    default:
        return 0;
    }
}

int CImageSensorOV6211K512::PowerOn() {
    if (MirrorBus() != nullptr) {
        PowerOnSequence(m_rails);
    }
    return PowerOnSequence(m_rails);
}

int CImageSensorOV6211K512::PowerOff() {
    if (MirrorBus() != nullptr) {
        PowerOffSequence(m_rails);
    }
    return PowerOffSequence(m_rails);
}

int CImageSensorOV6211K512::RegOneByteUpdate(uint16_t reg, uint8_t value) {
    if (CPeripheralBus* sibling = MirrorBus()) {
        ByteWrite(sibling, reg, value);
    }
    return CImageSensorOV6211::RegOneByteUpdate(reg, value);
}

int CImageSensorOV6211K512::RegOneWordUpdate(uint16_t reg, uint16_t value) {
    if (CPeripheralBus* sibling = MirrorBus()) {
        WordWrite(sibling, reg, value);
    }
    return CImageSensorOV6211::RegOneWordUpdate(reg, value);
}

int CImageSensorOV6211K512::OneByteUpdateQueue(uint16_t reg, uint8_t value) {
    if (CPeripheralBus* sibling = MirrorBus()) {
        Queue(sibling, reg, value, 1);
    }
    return CImageSensorOV6211::OneByteUpdateQueue(reg, value);
}

int CImageSensorOV6211K512::OneWordUpdateQueue(uint16_t reg, uint16_t value) {
    if (CPeripheralBus* sibling = MirrorBus()) {
        Queue(sibling, reg, value, 2);
    }
    return CImageSensorOV6211::OneWordUpdateQueue(reg, value);
}

int CImageSensorOV6211K512::TripleBytesUpdateQueue(uint16_t reg, uint32_t value) {
    if (CPeripheralBus* sibling = MirrorBus()) {
        Queue(sibling, reg, value, 3);
    }
    return CImageSensorOV6211::TripleBytesUpdateQueue(reg, value);
}

int CImageSensorOV6211K512::TriggerSMB(bool checkTime, eImageSensorUpdateType type) {
    if (CPeripheralBus* sibling = MirrorBus()) {
        Trigger(sibling, checkTime, type);
    }
    return CImageSensorOV6211::TriggerSMB(checkTime, type);
}
