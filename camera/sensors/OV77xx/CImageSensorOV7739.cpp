#include "camera/sensors/OV77xx/CImageSensorOV7739.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr int32_t kResetMs = 25;
constexpr int32_t kMemoryLoadMs = 25;
// Lines that the exposure keeps clear of the frame's end.
constexpr uint32_t kExposureMargin = 4;
// The exposure register counts sixteenths of a line in 20 bits.
constexpr uint32_t kExposureFraction = 16;
constexpr uint32_t kExposureMax = 0xFFFFF;
// Module-memory bytes.
constexpr size_t kSerialBytes = 5;
constexpr size_t kDateA = 5;
constexpr size_t kDateB = 6;
constexpr size_t kLensByte = 10;
constexpr size_t kCalibration = 11;
constexpr size_t kFilterByte = 13;
constexpr size_t kAlternativeCalibration = 14;
constexpr uint8_t kAlternativeSelect = 0x80;
constexpr uint32_t kPlatformAlternative = 8;

}  // namespace

CImageSensorOV7739::CImageSensorOV7739(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensor(name, parent, bus, ov77xx::kAddress, moduleData, false),
      m_configs(ov77xx::kConfigsOV7739) {
    m_lineLength = ov77xx::kResetLineLength;
    m_frameLength = ov77xx::kResetFrameLength;
    m_sensorKind = kSensorTypeColor;
    m_configCount = ov77xx::kConfigsOV7739.size();
    ModuleMemoryAllocate(ov77xx::kMemorySize);
    ModuleInfoGet();
}

bool CImageSensorOV7739::ChipIdRead(CSMBusController* bus, uint8_t (&id)[2]) {
    const auto reg = RegisterAddressBytes(ov77xx::reg::kChipId);
    if (bus->Read(ov77xx::kAddress, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        return false;
    }
    return true;
}

int CImageSensorOV7739::CompatibilityRead(CSMBusController* bus) {
    bus->Write(ov77xx::kAddress, ov77xx::reg::kSystemControl, ov77xx::kSoftReset, kWait);
    ISP_delay(kResetMs);
    const auto reg = RegisterAddressBytes(ov77xx::reg::kOV7736Compatible);
    uint8_t flag = 0;
    if (bus->Read(ov77xx::kAddress, reg.data(), reg.size(), &flag, 1, kWait) != 0) {
        bus->ErrorCountAdjust(-1);
        return -1;
    }
    return flag;
}

CImageSensor* CImageSensorOV7739::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != ov77xx::kChipIdOV7739) {
        return nullptr;
    }
    uint8_t id[2] = {};
    if (!ChipIdRead(bus, id) || id[0] != 0x77 || id[1] != 0x39) {
        return nullptr;
    }
    auto* sensor = new CImageSensorOV7739(name, parent, bus, moduleData);
    if (sensor != nullptr) {
        sensor->ChannelWordSet(channel);
    }
    return sensor;
}

void CImageSensorOV7739::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = ov77xx::kAddress;
    info->busSpeed = 400'000;
    info->testPatternCount = 1;
    info->firstPixel = static_cast<eFEFirstPixelType>(2);
    info->maxAnalogGain = 4096;
    info->maxFrameTime = 200'000;
    info->module = m_moduleInfo;
    info->hostValueC = ov77xx::reg::kWidth;
    info->hostValueD = 0;
    info->hostValueE = 0;
}

// ---- Register access -----------------------------------------------------------------------

int CImageSensorOV7739::RegWrite(uint16_t reg, uint8_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

int CImageSensorOV7739::RegWordWrite(uint16_t reg, uint16_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

void CImageSensorOV7739::Queue(uint16_t reg, uint32_t value, size_t bytes) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, bytes, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

// ---- Configurations and streaming ----------------------------------------------------------

int CImageSensorOV7739::Reset() {
    return RegWrite(ov77xx::reg::kSystemControl, ov77xx::kSoftReset);
}

int CImageSensorOV7739::InitSettingsSet(uint32_t type) {
    RegWrite(ov77xx::reg::kSystemControl, ov77xx::kSoftReset);
    ISP_delay(kResetMs);
    switch (type) {
    case 0:
        return sendSensorConfig(Platform() == kPlatformAlternative
                                    ? SensorRegisterList(ov77xx::kInitType0Platform8)
                                    : SensorRegisterList(ov77xx::kInitType0));
    case 1:
        return sendSensorConfig(ov77xx::kInitType1);
    case 2:
        return sendSensorConfig(ov77xx::kInitType2);
    default:
        return 0;
    }
}

const sCImageSensorConfig* CImageSensorOV7739::ConfigGet(int config) const {
    return config >= 0 && static_cast<size_t>(config) < m_configs.size() ? &m_configs[config]
                                                                         : nullptr;
}

int CImageSensorOV7739::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& c = m_configs[config];
    m_configIndex = static_cast<int16_t>(config);
    m_lineLength = c.lineLength;
    m_mainClock = c.pixelClock;
    m_frameLength = c.frameLength;
    m_lineTime = static_cast<float>(c.lineLength) * 1'000'000.0f / static_cast<float>(c.pixelClock);
    InitSettingsSet(c.initSettings);
    OutputSizeSet(c.width, c.height);
    return 0;
}

int CImageSensorOV7739::StreamingStart() {
    using namespace ov77xx;
    // The start answers 0: a part that missed a write shows it in its frames.
    for (const sSensorRegister& write : {
             sSensorRegister{reg::kSystemMode, 0x23},
             {reg::kSystemControl, kRun},
             {reg::kPadOutputA, 0},
             {reg::kPadOutputB, 0},
             {reg::kPadControl, 0x04},
             {reg::kPowerB, 0},
             {reg::kMipiControl, 0x10},
             {reg::kSystemControl, kRun},
             {reg::kSystemMode, 0x20},
         }) {
        RegWrite(write.address, write.value);
    }
    m_streaming = true;
    return 0;
}

int CImageSensorOV7739::Standby(bool on) {
    using namespace ov77xx;
    if (!on) {
        return StreamingStart();
    }
    RegWrite(reg::kOtpLoad, 0);
    RegWrite(reg::kOtpLoad, 1);
    if (IDGet() == kChipIdOV7739) {
        m_memoryLoadTriggered = true;
    }
    const int status = FirstFailure({
        RegWrite(reg::kPadOutputA, 0x9F),
        RegWrite(reg::kPadOutputB, 0xF0),
        RegWrite(reg::kPadControl, 0x14),
        RegWrite(reg::kPowerB, 0x08),
        RegWrite(reg::kMipiControl, 0xD0),
        RegWrite(reg::kSystemControl, kStandby),
    });
    m_streaming = false;
    return status;
}

int CImageSensorOV7739::StreamingStop() {
    return Standby(true);
}

int CImageSensorOV7739::OutputSizeSet(uint16_t width, uint16_t height) {
    using namespace ov77xx;
    return FirstFailure({
        RegWordWrite(reg::kWidth, width),
        RegWordWrite(reg::kOutputWidth, width),
        RegWordWrite(reg::kHeight, height),
        RegWordWrite(reg::kOutputHeight, height),
    });
}

int CImageSensorOV7739::StartPositionSet(uint16_t x, uint16_t y) {
    return FirstFailure({
        RegWordWrite(ov77xx::reg::kStartX, x),
        RegWordWrite(ov77xx::reg::kStartY, y),
    });
}

int CImageSensorOV7739::TestPatternSet(uint32_t, bool enable) {
    Queue(ov77xx::reg::kTestPattern, enable ? 0x80 : 0, 1);
    return TriggerNow();
}

// ---- Exposure, frame length and gain -------------------------------------------------------

uint32_t CImageSensorOV7739::ExposureValue(uint32_t exposure, uint32_t frameLength) const {
    // A frame shorter than the margin leaves no whole line to expose rather than wrapping.
    const uint32_t limit = frameLength > kExposureMargin ? frameLength - kExposureMargin : 0;
    const uint32_t lines = std::min(m_lineLength == 0 ? 0 : exposure / m_lineLength, limit);
    const uint64_t value = lines == 0 ? kExposureFraction : uint64_t{lines} * kExposureFraction;
    return static_cast<uint32_t>(std::min<uint64_t>(value, kExposureMax));
}

int CImageSensorOV7739::ExposureUpdate(uint32_t exposure) {
    const uint32_t value = ExposureValue(exposure, m_frameLength);
    Queue(ov77xx::reg::kExposure, value >> 16, 1);
    Queue(ov77xx::reg::kExposure + 1, value & 0xFFFF, 2);
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorOV7739::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    const uint32_t value = ExposureValue(exposure, frameLength);
    Queue(ov77xx::reg::kExposure, value >> 16, 1);
    Queue(ov77xx::reg::kExposure + 1, value & 0xFFFF, 2);
    Queue(ov77xx::reg::kFrameLength, frameLength, 2);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorOV7739::TotalVSizeSet(uint32_t frameLength) {
    Queue(ov77xx::reg::kFrameLength, frameLength, 2);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

uint32_t CImageSensorOV7739::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& c = CurrentConfig();
    const uint16_t rate = std::max(std::min(frameRate, c.maxFrameRate), c.minFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * rate;
    if (divisor != 0) {
        m_frameLength = static_cast<uint32_t>(m_mainClock * 256 / divisor);
    }
    RegWordWrite(ov77xx::reg::kLineLength, m_lineLength);
    RegWordWrite(ov77xx::reg::kFrameLength, static_cast<uint16_t>(m_frameLength));
    RegWordWrite(ov77xx::reg::kFrameLengthCopy, static_cast<uint16_t>(m_frameLength));
    return rate;
}

int CImageSensorOV7739::SensorAnalogGainQuery(uint16_t& gain) const {
    const auto& table = ov77xx::kAnalogGains;
    for (size_t i = 0; i + 1 < table.size(); i++) {
        if (table[i + 1].gain > gain) {
            gain = table[i].gain;
            return table[i].code;
        }
    }
    gain = ov77xx::kTopGain;
    return ov77xx::kTopGainCode;
}

int CImageSensorOV7739::AnalogGainUpdate(uint16_t gain) {
    const int code = SensorAnalogGainQuery(gain);
    Queue(ov77xx::reg::kAnalogGain, static_cast<uint32_t>(code), 1);
    return TriggerInBlanking(kSensorUpdateAnalogGain);
}

uint32_t CImageSensorOV7739::LatchPointLineCountGet(eImageSensorUpdateType type) const {
    return type >= kSensorUpdateExposure && type <= kSensorUpdateExposureAndFrameLength ? 9 : 0;
}

// ---- Module memory -------------------------------------------------------------------------

int CImageSensorOV7739::NVMDataLoadFromSensor(uint32_t offset, uint32_t count) {
    if (IsExternalNVMDataLoaded() || m_data == nullptr) {
        return 0;
    }
    if (!m_memoryLoadTriggered) {
        for (uint16_t reg = ov77xx::reg::kOtp; reg <= ov77xx::reg::kOtpLoad; reg++) {
            RegWrite(reg, 0);
        }
        RegWrite(ov77xx::reg::kOtpLoad, 1);
    }
    ISP_delay(kMemoryLoadMs);
    // The memory is the 16-byte copy: a range past it is cut short.
    const uint32_t end = offset < m_dataSize ? offset + std::min(count, m_dataSize - offset) : 0;
    int status = 0;
    for (uint32_t at = offset; at < end; at++) {
        const uint16_t reg = static_cast<uint16_t>(ov77xx::reg::kOtp + (at & 0xFF));
        status = RegistersRead(reg, {m_data + at, 1});
    }
    return status;
}

void CImageSensorOV7739::CalibrationWordsSet(uint8_t first, uint8_t second) {
    sModuleColorCal& cal = m_moduleInfo.colorCal[0];
    cal.rgA = static_cast<uint16_t>(first * 128);
    cal.bgA = static_cast<uint16_t>(second * 128);
    cal.rgD50 = static_cast<uint16_t>(first * 128);
    cal.bgD50 = static_cast<uint16_t>(second * 128);
}

int CImageSensorOV7739::ModuleInfoGet() {
    if (m_data == nullptr || m_dataSize < ov77xx::kMemorySize) {
        return 1;
    }
    const int status = NVMDataLoadFromSensor(0, ov77xx::kMemorySize);
    const uint8_t* d = m_data;
    sCImageSensorModuleInfo& info = m_moduleInfo;
    std::memset(info.moduleSerialNumString, 0, sizeof(info.moduleSerialNumString));
    std::memcpy(info.moduleSerialNumString + 3, d, kSerialBytes);
    info.moduleYear = (d[kDateA] >> 1) & 0x0F;
    info.moduleWorkWeek = static_cast<uint16_t>((d[kDateA] & 1) << 5 | d[kDateB] >> 3);
    info.moduleDayofWeek = d[kDateB] & 7;
    info.lensPresent = 1;
    info.moduleIntegrator = d[kLensByte] & 3;
    info.irFilterPresent = 1;
    info.moduleLensID = (d[kLensByte] >> 2) & 3;
    info.moduleBuild = 0;
    info.moduleIRFilterID = d[kFilterByte] & 0x0F;
    const bool alternative =
        Platform() == kPlatformAlternative && (d[kFilterByte] & kAlternativeSelect) != 0;
    const size_t at = alternative ? kAlternativeCalibration : kCalibration;
    CalibrationWordsSet(d[at], d[at + 1]);
    return status;
}
