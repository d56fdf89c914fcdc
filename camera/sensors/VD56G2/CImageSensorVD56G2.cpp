#include "camera/sensors/VD56G2/CImageSensorVD56G2.h"

#include <algorithm>

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/data/vd56g2_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

constexpr uint8_t kStreamStop = 1;
constexpr uint8_t kStreamStart = 2;
constexpr uint8_t kFinalCommand = 0x80;

}  // namespace

CImageSensorVD56G2::CImageSensorVD56G2(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, uint16_t version)
    : CImageSensorVD56G0(name, parent, bus, moduleData, vd56g2::kModel, version) {
    // Its one charge-pump frequency is its own table's, not the model's.
    m_chargePumpCount = static_cast<uint16_t>(vd56g2::kChargePump.size());
}

sBootSequenceCommands CImageSensorVD56G2::BootFileCommands() const {
    // The VD56G2's lists end on its own command register, with its own commands.
    return {m_map.bootCommand, 0x02, 0x04, 0x40};
}

int CImageSensorVD56G2::StreamingStart() {
    if (!m_booted || m_configIndex == kNoConfig) {
        return 1;
    }
    if (m_pendingExposureTime != 0) {
        ExposureTimeUpdate(m_pendingExposureTime);
        m_pendingExposureTime = 0;
    }
    int status = RegisterWordWrite(m_map.exposure, m_pendingExposureLines);
    status = FirstFailure({status, RegisterWrite(m_map.streamStart, m_streamStart)});
    // Synced, the sensor starts on the sync line's first pulse.
    if (m_syncMode == kSensorSyncSlave || m_syncMode == kSensorSyncSlaveExternal) {
        return status;
    }
    status = FirstFailure({status, StartCommand()});
    m_streaming = true;
    return status;
}

int CImageSensorVD56G2::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    if (!m_booted || m_configIndex == kNoConfig) {
        return 1;
    }
    if (m_pendingExposureTime != 0) {
        ExposureTimeUpdate(m_pendingExposureTime);
        m_pendingExposureTime = 0;
    }
    const int status =
        FirstFailure({ExposureWithTotalVUpdate(frameLength, exposure),
                      AnalogGainUpdate(static_cast<uint16_t>(gain)),
                      RegisterWrite(m_map.streamStart, m_streamStart), StartCommand()});
    m_streaming = true;
    return status;
}

int CImageSensorVD56G2::Standby(bool) {
    m_streaming = false;
    return RegisterWrite(m_map.streamCommand, kStreamStop);
}

int CImageSensorVD56G2::StreamingStop() {
    const int status = Standby(true);
    m_pendingExposureLines = 0;
    m_syncMode = kSensorSyncOff;
    m_configIndex = kNoConfig;
    return status;
}

int CImageSensorVD56G2::Reset() {
    m_streaming = false;
    return 0;
}

int CImageSensorVD56G2::Boot() {
    return BootSequence(kBootPartial | kBootNoKeyExchange);
}

int CImageSensorVD56G2::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    // The memory is read again after every boot.
    m_moduleMemoryLoaded = false;
    return CImageSensorVD56G0::NVMDataLoadFromSensor(offset, length);
}

float CImageSensorVD56G2::SensorTemperatureReadGet() {
    if (!m_streaming) {
        RegisterWrite(m_map.temperatureRequest, 2);
    }
    uint8_t bytes[2] = {};
    const auto address = RegisterAddressBytes(m_map.temperature);
    if (m_bus->Read(m_i2cAddress, address.data(), address.size(), bytes, sizeof(bytes), 2) != 0) {
        return m_temperatureValue;
    }
    // Quarter degrees of two's complement: v / 4 in whole degrees and the two fraction bits. The
    // fraction is that of a floor, so it is taken from the whole value, not added to a truncated
    // quotient (which gives -0.25 for -5 quarters).
    const auto value = static_cast<int16_t>(bytes[0] << 8 | bytes[1]);
    TemperatureStore(static_cast<float>(value) * 0.25f);
    return m_temperatureValue;
}

int CImageSensorVD56G2::TestPatternSet(uint32_t pattern, bool enable) {
    static constexpr uint8_t kCodes[] = {0x02, 0x04, 0x06, 0x32, 0x34, 0x36, 0x38};
    if (!enable) {
        return m_streaming ? RegisterWrite(m_map.testPattern, 0) : 0;
    }
    if (pattern >= std::size(kCodes)) {
        return 1;
    }
    int status = m_streaming ? RegisterWrite(m_map.streamCommand, kStreamStop) : 0;
    status = FirstFailure({status, RegisterWrite(m_map.testPattern, kCodes[pattern] | 1)});
    if (m_streaming) {
        status = FirstFailure({status, RegisterWrite(m_map.streamCommand, kStreamStart)});
    }
    return status;
}

int CImageSensorVD56G2::ChargePumpFreqConfigSet(uint16_t index) {
    if (index != 0) {
        return 1;
    }
    if (!m_streaming) {
        return 0;
    }
    const uint8_t code = vd56g2::kChargePump[0].code;
    Queue(vd56_family::reg::kChargePump, static_cast<uint32_t>(code << 8 | code), 2);
    return TriggerNow();
}

uint32_t CImageSensorVD56G2::ChargePumpFreqGet(uint16_t index) const {
    return index == 0 ? vd56g2::kChargePump[0].hz : 0;
}

uint64_t CImageSensorVD56G2::SpecialFn(uint64_t type, uint64_t kind, uint64_t a, uint64_t b) {
    if (type == kSpecialQuery && kind == 2) {
        return 0;
    }
    if (type > kSpecialKeys) {
        return 0;
    }
    return CImageSensorVD56G0::SpecialFn(type, kind, a, b);
}

CImageSensorVD56G2MI::CImageSensorVD56G2MI(const char* name, CObject* parent, CSMBusController* bus,
                                           const sSensorModuleDeviceData* moduleData,
                                           uint16_t version)
    : CImageSensorVD56G2(name, parent, bus, moduleData, version) {
    CLogger::Print("Okapi %04x\n", version);
}

void CImageSensorVD56G2MI::BootListsLoad() {
    m_boot.clock = vd56g2::boot::kClock;
    if (!HostSequenceGiven()) {
        m_boot.certificate = vd56g2::boot::kCertificate;
        m_boot.patch = vd56g2::boot::kPatch;
        m_boot.extra = vd56g2::boot::kExtra;
    }
}

int CImageSensorVD56G2MI::InitSettingsSet(uint32_t initSet) {
    UpdateTimeStamp("InitSettingSet start");
    int status = SensorConfigUpdate(vd56g2::lists::kInit);
    if (initSet != 2) {
        status = FirstFailure({status, SensorConfigUpdate(vd56g2::lists::kNoEmbeddedLine)});
    }
    UpdateTimeStamp("InitSettingSet end");
    return status;
}

int CImageSensorVD56G2MI::BootSequence(unsigned flags) {
    if (m_bus->IsDummy()) {
        return 1;
    }
    CScopedLock lock(m_bootLock);
    UpdateTimeStamp("BootSequence Start");
    if (!ModulePowered()) {
        PowerOn();
    }
    if (!HostSequenceGiven()) {
        if (Provisioned()) {
            m_booted = false;
            return 0;
        }
        BootListsLoad();
    } else if (!Provisioned()) {
        KFX_WARN("attempt to secure boot a non-provisioned sensor!!!\n");
    }
    UpdateTimeStamp("BootSequence 1");
    // The boot waits fixed times instead of polling the sensor, so a failed send is the only
    // failure it can see.
    int status = 0;
    if (!m_boot.clock.empty()) {
        m_sensorKeyRead = false;
        m_secureStream = false;
        status = SensorConfigUpdate(m_boot.clock);
        ISP_delay(20);
    }
    UpdateTimeStamp("BootSequence clk");
    const std::pair<SensorRegisterList, int> steps[] = {
        {m_boot.certificate, 40}, {m_boot.patch, 20}, {m_boot.extra, 40}};
    for (const auto& [list, wait] : steps) {
        if (!list.empty()) {
            status = FirstFailure({status, SensorConfigUpdate(list)});
            ISP_delay(wait);
        }
    }
    UpdateTimeStamp("BootSequence patch");
    if ((flags & kBootNoKeyExchange) == 0) {
        m_secureStream = false;
        PublicKeyExchange(flags);
    }
    if ((flags & kBootPartial) == 0 && status == 0) {
        status = RegisterWrite(m_map.bootCommand, kFinalCommand);
        ISP_delay(20);
        UpdateTimeStamp("BootSequence done");
        if (status == 0) {
            CLogger::Print("VD56G2 successfully boot up. %x\n", flags);
        }
    }
    m_booted = status == 0;
    if (!m_booted) {
        KFX_ERROR("VD56G2 boot up failed. %x\n", flags);
        if ((flags & kBootQuiet) == 0) {
            StatusRegistersDump();
        }
        BootFailed();
    }
    return m_booted ? 1 : 0;
}
