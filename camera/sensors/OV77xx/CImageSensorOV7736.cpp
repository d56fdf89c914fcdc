#include "camera/sensors/OV77xx/CImageSensorOV7736.h"

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"

namespace {

constexpr int32_t kResetMs = 25;
constexpr uint32_t kPlatformAlternative = 7;
constexpr size_t kLensByte = 10;
constexpr size_t kFilterByte = 13;
constexpr size_t kAlternativeCalibration = 14;
constexpr uint8_t kAlternativeSelect = 0x80;

}  // namespace

CImageSensorOV7736::CImageSensorOV7736(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorOV7739(name, parent, bus, moduleData) {
    m_configs = ov77xx::kConfigsOV7736;
    m_lineLength = ov77xx::kResetLineLength;
    m_frameLength = ov77xx::kResetFrameLength;
    m_configCount = ov77xx::kConfigsOV7736.size();
    // The module memory says where its calibration words are: the alternative bytes when the
    // platform's selection byte has its top bit set.
    const uint8_t* d = m_data;
    if (d != nullptr) {
        const size_t select = Platform() == kPlatformAlternative ? kLensByte : kFilterByte;
        if ((d[select] & kAlternativeSelect) != 0) {
            CalibrationWordsSet(d[kAlternativeCalibration], d[kAlternativeCalibration + 1]);
        }
    }
}

CImageSensor* CImageSensorOV7736::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != ov77xx::kChipIdOV7736) {
        return nullptr;
    }
    uint8_t id[2] = {};
    if (!ChipIdRead(bus, id) || id[0] != 0x77) {
        return nullptr;
    }
    if (id[1] != 0x36 && !(id[1] == 0x39 && CompatibilityRead(bus) == 1)) {
        return nullptr;
    }
    auto* sensor = new CImageSensorOV7736(name, parent, bus, moduleData);
    if (sensor != nullptr) {
        sensor->ChannelWordSet(channel);
    }
    return sensor;
}

int CImageSensorOV7736::InitSettingsSet(uint32_t skip) {
    RegWrite(ov77xx::reg::kSystemControl, ov77xx::kSoftReset);
    ISP_delay(kResetMs);
    if (skip != 0) {
        return 0;
    }
    const auto& table = Platform() == kPlatformAlternative ? ov77xx::kOV7736InitTablePlatform7
                                                           : ov77xx::kOV7736InitTable;
    int status = 0;
    for (const ov77xx::sWordByte& entry : table) {
        status = FirstFailure({status, RegWrite(entry.address, entry.value)});
    }
    return status;
}

int CImageSensorOV7736::ConfigSet(int config) {
    if (config != 0) {
        return 1;
    }
    const sCImageSensorConfig& c = ov77xx::kConfigsOV7736[0];
    m_configIndex = 0;
    m_lineLength = c.lineLength;
    m_mainClock = c.pixelClock;
    m_frameLength = c.frameLength;
    m_lineTime = static_cast<float>(c.lineLength) * 1'000'000.0f / static_cast<float>(c.pixelClock);
    InitSettingsSet(0);
    OutputSizeSet(c.width, c.height);
    return 0;
}

int CImageSensorOV7736::StreamingStart() {
    using namespace ov77xx;
    for (const sSensorRegister& write : {
             sSensorRegister{reg::kGroupHold, 0},
             {reg::kPowerA, 0x50},
             {reg::kMipiTiming, 0x33},
             {reg::kGroupHold, 0x10},
             {reg::kGroupHold, 0xA0},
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

int CImageSensorOV7736::AnalogGainUpdate(uint16_t gain) {
    const int code = SensorAnalogGainQuery(gain);
    Queue(ov77xx::reg::kAnalogGain, static_cast<uint32_t>(code), 1);
    return TriggerInBlanking(kSensorUpdateOther);
}
