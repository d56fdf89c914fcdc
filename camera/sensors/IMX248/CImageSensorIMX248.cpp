#include "camera/sensors/IMX248/CImageSensorIMX248.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kExposureMargin = 8;
constexpr uint32_t kMinExposureLines = 1;

}  // namespace

CImageSensorIMX248::CImageSensorIMX248(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX229(name, parent, bus, moduleData,
                         {.chipId = imx248::kChipId,
                          .address = imx248::kAddress,
                          .configs = imx248::_IMX248_Configs,
                          .memorySize = 1,
                          .testPatterns = 7,
                          .moduleFlags = false,
                          .frameCountRegister = kNoFrameCountRegister,
                          .hdrMinExposure = false,
                          .extraBlanking = false,
                          .blackLevelControl = false,
                          .gainCompensation = false,
                          .contextRemap = false}) {}

CImageSensor* CImageSensorIMX248::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData,
                                             uint8_t moduleConfig, uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != imx248::kChipId) {
        return nullptr;
    }
    if (moduleConfig == 0) {
        uint8_t id[2] = {};
        if (ChipIdRead(bus, imx248::kAddress, id) != 0 || (id[0] & 0x0F) != 2 || id[1] != 0x48) {
            return nullptr;
        }
    } else if (moduleConfig != 1 && moduleConfig != 16) {
        return nullptr;
    }
    auto* sensor = new CImageSensorIMX248(name, parent, bus, moduleData);
    if (sensor != nullptr) {
        sensor->ChannelWordSet(channel);
    }
    return sensor;
}

void CImageSensorIMX248::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = imx248::kAddress;
    info->busSpeed = 400'000;
    info->testPatternCount = 7;
    info->firstPixel = static_cast<eFEFirstPixelType>(Platform() == 37 ? 2 : 1);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 1'000'000;
    info->module = m_moduleInfo;
    info->hostValueC = 364;
    info->hostValueE = 0;
}

int CImageSensorIMX248::InitSettingsSet(uint32_t list) {
    m_streaming = false;
    RegWrite(imx229::reg::kStream, 0);
    RegWrite(imx229::reg::kSoftwareReset, 1);
    ISP_delay(10);
    const auto& s = imx229::kAccessSequence;
    for (size_t i = 0; i < 4; i++) {
        RegWrite(s[i].address, s[i].value);
        if (i == 0) {
            ISP_delay(32);
        }
    }
    int status = 0;
    if (list == 0) {
        status = sendSensorConfig(imx248::kInit);
    }
    m_bank = 0;
    m_hdrWbGains = 0;
    ISP_delay(10);
    return status;
}

int CImageSensorIMX248::ConfigUpdate(int config) {
    if (config != 0) {
        return 1;
    }
    TimingAdopt(0);
    InputClockSet(12'000'000);
    return 0;
}

int CImageSensorIMX248::ConfigSet(int config) {
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    InitSettingsSet(0);
    OutputSizeSet(imx248::_IMX248_Configs[0].width, imx248::_IMX248_Configs[0].height);
    return 0;
}

uint32_t CImageSensorIMX248::FrameRateSet(uint16_t frameRate) {
    CLogger::Print("initialFPS = 0x%x\n", static_cast<unsigned>(frameRate));
    const sCImageSensorConfig& c = imx248::_IMX248_Configs[0];
    const uint16_t rate = std::min(std::max(frameRate, c.minFrameRate), c.maxFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * rate;
    m_frameLength = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    RegWordWrite(imx229::reg::kFrameLength, static_cast<uint16_t>(m_frameLength & 0xFFFE));
    return rate;
}

int CImageSensorIMX248::TotalVSizeSet(uint32_t frameLength) {
    Queue(imx229::reg::kFrameLength, frameLength & 0xFFFE, 2);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX248::ExposureUpdate(uint32_t exposure) {
    const uint32_t limit = m_frameLength > kExposureMargin ? m_frameLength - kExposureMargin : 0;
    const uint32_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    m_exposureLines = std::max(std::min(limit, lines), kMinExposureLines);
    Queue(imx229::reg::kExposure, m_exposureLines, 2);
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorIMX248::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    const uint32_t limit = frameLength > kExposureMargin ? frameLength - kExposureMargin : 0;
    const uint32_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    m_exposureLines = std::max(std::min(limit, lines), kMinExposureLines);
    if (!m_streaming) {
        return 0;
    }
    Queue(imx229::reg::kExposure, m_exposureLines, 2);
    Queue(imx229::reg::kFrameLength, frameLength & 0xFFFE, 2);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX248::TestPatternSet(uint32_t pattern, bool enable) {
    static constexpr uint16_t kModes[] = {2, 4, 1, 3, 5, 6, 7};
    RegWordWrite(imx229::reg::kTestPattern,
                 enable && pattern < std::size(kModes) ? kModes[pattern] : 0);
    return TriggerNow();
}

void CImageSensorIMX248::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = 13;
    *rows = 9;
    *size = 468;
}

const sCImageSensorConfig* CImageSensorIMX248::ContextSensorConfigGet(
    int config, eContextSwitchConfiguration context) const {
    return context == 4 ? ConfigGet(static_cast<int>(ContextSwitchConfigGet(config)))
                        : ConfigGet(config);
}
