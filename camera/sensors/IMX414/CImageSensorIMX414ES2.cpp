#include "camera/sensors/IMX414/CImageSensorIMX414ES2.h"

#include <algorithm>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

constexpr uint16_t kFuseType = 0x1303;
constexpr uint16_t kRevision0 = 0xFFC9;
constexpr uint16_t kRevision1 = 0xFFCE;
constexpr uint16_t kChargePumpA = 0x060D;
constexpr uint16_t kChargePumpB = 0x0611;
constexpr uint16_t kPatternSelect = 0x099C;

}  // namespace

CImageSensorIMX414ES2::CImageSensorIMX414ES2(const char* name, CObject* parent,
                                             CSMBusController* bus,
                                             const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX414(name, parent, bus, moduleData) {
    if (RegistersRead(kFuseType, {&m_fuseType, 1}) != 0) {
        KFX_ERROR("IMX414ES2: ERROR read fuse type\n");
    }
    if (RegistersRead(kRevision0, {&m_revision0, 1}) != 0) {
        KFX_ERROR("IMX414ES2: ERROR read frev0\n");
    }
    if (RegistersRead(kRevision1, {&m_revision1, 1}) != 0) {
        KFX_ERROR("IMX414ES2: ERROR read frev1\n");
    }
    const uint8_t r0 = m_revision0;
    if (m_revision1 == 1 && (r0 == 0x1A || r0 == 0x22 || r0 == 0x2A || r0 == 0x32)) {
        m_kind = 1;
    } else if (m_revision1 == 1 && (r0 == 0xF2 || r0 == 0xEA)) {
        m_kind = 0;
    } else {
        KFX_ERROR("IMX414ES2: ERROR fref %02x%02x KZ\n", m_revision0, m_revision1);
    }
    if (!IsExternalNVMDataLoaded()) {
        UniqueIdRead();
    }
    const auto id = std::span<const uint8_t>(m_data, m_dataSize).subspan(kUniqueIdOffset, 16);
    m_provisioned = std::any_of(id.begin(), id.end(), [](uint8_t b) { return b != 0; });
    CLogger::Print("IMX414ES2: fuse %02x ref %02x%02x %s, %s\n", m_fuseType, m_revision0,
                   m_revision1, m_kind == 1 ? "KZ" : "KJ",
                   m_provisioned ? "Provisioned" : "non-Provisioned");
}

int CImageSensorIMX414ES2::Reset() {
    HWReset();
    SensorRegisterList list;
    if (m_fuseType == 8) {
        list =
            m_kind == 1 ? SensorRegisterList(imx414::kBootB1) : SensorRegisterList(imx414::kBootB0);
    } else if (m_fuseType == 4) {
        list =
            m_kind == 1 ? SensorRegisterList(imx414::kBootA1) : SensorRegisterList(imx414::kBootA0);
    } else {
        KFX_ERROR("unrecognized fuse type %x\n", m_fuseType);
        return 1;
    }
    const int status = sendInit(list);
    ISP_delay(25);
    m_streaming = false;
    m_training1 = imx414::IMX414_Link_Training_3;
    m_training2 = imx414::kLinkStart;
    return status;
}

int CImageSensorIMX414ES2::InitSettingsSet(uint32_t index) {
    // A sensor that did not boot takes no settings: it is switched off and the configuration
    // refused.
    if (BootSequence(0) != 1) {
        PowerOff();
        return 1;
    }
    const uint16_t version = static_cast<uint16_t>(MemoryByte(0x204) << 8 | MemoryByte(0x205));
    CLogger::Print("YO ES2 Sensor C%04x Config FW Ver: %x.%x.%x, Cfg#: %d\n", version, 0, 1, 2,
                   static_cast<int>(index));
    int status = 0;
    if (index < imx414::kConfigCount) {
        status = sendSensorConfig(imx414::Es2For(index));
        m_sifrActive = index >= 4 && index <= 6;
    }
    const auto pump = static_cast<uint8_t>(
        imx414::IMX414_ChargePump_Freq[std::min<size_t>(m_chargePumpIndex, 2)].value);
    Queue8(kChargePumpA, pump);
    Queue8(kChargePumpB, pump);
    TriggerNow();
    SetHSOutputReg(m_hsOutputLevel);
    return FirstFailure({status, LinkRateProgram()});
}

int CImageSensorIMX414ES2::TestPatternSet(uint32_t pattern, bool on) {
    CLogger::Print("IMX414 ES2: TestPatternSet idx %d - %d\n", static_cast<int>(pattern),
                   on ? 1 : 0);
    if (on && (pattern == 7 || pattern == 8)) {
        if (!m_streaming) {
            m_pendingPattern = static_cast<uint16_t>(pattern);
            return 0;
        }
        ISP_delay(320);
        return RegWrite8(kPatternSelect, pattern == 7 ? 1 : 2);
    }
    return CImageSensorIMX414::TestPatternSet(pattern, on);
}
