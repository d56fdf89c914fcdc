#include "camera/sensors/IMX229/CImageSensorIMX229.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/common/rails.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/arm.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr uint32_t kMinExposureLines = 2;
constexpr uint16_t kMaxGainCode = 224;
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr uint32_t kBase = 34;
constexpr uint32_t kLargestGroup = 1'590'239'840;
constexpr uint16_t kDefectColumns = 3307;
constexpr uint16_t kDefectRows = 2507;
constexpr size_t kDefectsA = 10;
constexpr size_t kDefectsB = 40;
constexpr uint32_t kMarker = 0xFFFFFF;
constexpr size_t kShadingFlags = 96;
constexpr size_t kShadingTable = 99;
constexpr uint16_t kShadingBytes = 396;
constexpr size_t kShadingCheck = 495;

// `digits` base-34 digits of `value`, most significant first; a group too large stays empty.
void GroupWrite(uint32_t value, char* text, int digits) {
    if (value >= kLargestGroup) {
        return;
    }
    for (int i = digits - 1; i >= 0; i--) {
        text[i] = kAlphabet[std::min<uint32_t>(value % kBase, kBase - 1)];
        value /= kBase;
    }
}

}  // namespace

CImageSensorIMX229::CImageSensorIMX229(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX229(
          name, parent, bus, moduleData,
          {imx229::kChipId, imx229::kAddress, imx229::kConfigs, imx229::kMemorySize, 6}) {
    m_frameLength = 2720;
    m_mipiFreqCount = imx229::_IMX229_W46x_MIPI_Freq.size();
}

CImageSensorIMX229::CImageSensorIMX229(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const sModel& model)
    : CImageSensor(name, parent, bus, model.address, moduleData, false),
      m_configs(model.configs),
      m_row(model) {
    m_lineLength = model.configs[0].lineLength;
    m_frameLength = model.configs[0].frameLength;
    m_requestedHdrRatio = 1024;
    m_appliedHdrRatio = 1024;
    m_configIndex = 0;
    m_mipiFreqIndex = 0;
    m_pixFreqIndex = 0;
    m_pixFreqCount = 1;
    m_mipiFreqCount = 1;
    m_configCount = model.configs.size();
    m_testPatternCount = model.testPatterns;
    ModuleMemoryAllocate(model.memorySize);
}

CImageSensorIMX229::~CImageSensorIMX229() = default;

void CImageSensorIMX229::PowerOnSequence(const sPowerRailInfo& rails) {
    sensor_power::Run(imx229::kPowerUp, rails);
}

void CImageSensorIMX229::PowerOffSequence(const sPowerRailInfo& rails) {
    sensor_power::Run(imx229::kPowerDown, rails);
}

int CImageSensorIMX229::PowerOn() {
    PowerOnSequence(m_rails);
    return 0;
}

int CImageSensorIMX229::PowerOff() {
    PowerOffSequence(m_rails);
    return 0;
}

int CImageSensorIMX229::ChipIdRead(CSMBusController* bus, uint8_t address, uint8_t (&id)[2]) {
    const auto reg = RegisterAddressBytes(imx229::reg::kChipId);
    if (bus->Read(address, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        return 1;
    }
    return 0;
}

CImageSensor* CImageSensorIMX229::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails);
    }
    uint8_t id[2] = {};
    if (ChipIdRead(bus, imx229::kAddress, id) != 0 || (id[0] & 0x0F) != 2 || id[1] != 0x29) {
        PowerOffSequence(rails);
        return nullptr;
    }
    auto* sensor = new CImageSensorIMX229(name, parent, bus, moduleData);
    if (sensor != nullptr) {
        sensor->ChannelWordSet(channel);
        sensor->PowerRailUpdate(&rails);
    }
    return sensor;
}

void CImageSensorIMX229::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = m_i2cAddress;
    info->busSpeed = 400'000;
    info->testPatternCount = 6;
    info->firstPixel = static_cast<eFEFirstPixelType>(2);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 1'000'000;
    info->module = m_moduleInfo;
    info->module.focusPresent = 1;
    std::memcpy(info->module.moduleSerialNumString, m_serial, sizeof(m_serial));
    info->hostValueC = 364;
    info->hostValueE = 0;
}

void CImageSensorIMX229::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                            bool* third) const {
    if (!m_row.moduleFlags) {
        CImageSensor::GetBasicModuleInfo(first, second, type, third);
        return;
    }
    static constexpr uint32_t kBoards[] = {35, 36, 44, 45, 56, 57, 59, 60, 61, 62};
    *first = true;
    *second = std::find(std::begin(kBoards), std::end(kBoards), Platform()) == std::end(kBoards);
    *type = kSensorTypeColor;
    *third = false;
}

// ---- Register access -----------------------------------------------------------------------

int CImageSensorIMX229::RegWrite(uint16_t reg, uint8_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

int CImageSensorIMX229::RegWordWrite(uint16_t reg, uint16_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

void CImageSensorIMX229::Queue(uint16_t reg, uint32_t value, size_t bytes) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, bytes, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

// ---- Configurations and streaming ----------------------------------------------------------

int CImageSensorIMX229::Reset() {
    RegWrite(imx229::reg::kSoftwareReset, 1);
    m_streaming = false;
    return 0;
}

int CImageSensorIMX229::Standby(bool) {
    RegWrite(imx229::reg::kStream, 0);
    m_streaming = false;
    return 0;
}

int CImageSensorIMX229::StreamingStart() {
    m_streaming = true;
    RegWrite(imx229::reg::kStream, 1);
    return 0;
}

int CImageSensorIMX229::StreamingStop() {
    const int status = RegWrite(imx229::reg::kStream, 0);
    m_streaming = false;
    return status;
}

void CImageSensorIMX229::AccessOpen() {
    RegWrite(imx229::reg::kStream, 0);
    RegWrite(imx229::reg::kSoftwareReset, 1);
    m_streaming = false;
    ISP_delay(2);
    RegWrite(imx229::kAccessSequence[0].address, imx229::kAccessSequence[0].value);
}

int CImageSensorIMX229::InitSettingsSet(uint32_t list) {
    AccessOpen();
    ISP_delay(20);
    RegWrite(imx229::kAccessSequence[1].address, imx229::kAccessSequence[1].value);
    ISP_delay(2);
    sendSensorConfig(imx229::kCommon);
    CLogger::Print("YX Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
                   static_cast<unsigned>(m_data[16] << 8 | m_data[17]), 1u, 1u, 0u,
                   static_cast<int>(list));
    if (list < imx229::kConfigCount && m_pixFreqIndex == 0) {
        m_mainClock = imx229::kPixelClock;
        sendSensorConfig(list < imx229::kModes.size() ? SensorRegisterList(imx229::kModes[list])
                                                      : SensorRegisterList(imx229::kMode4));
    }
    const imx229::sMipiRate& rate = imx229::_IMX229_W46x_MIPI_Freq[m_mipiFreqIndex];
    const bool binned = list == 2 || list == 3;
    RegWrite(imx229::reg::kOrientation, 3);
    RegWrite(imx229::reg::kPreDivider, rate.preDivider);
    RegWordWrite(imx229::reg::kMultiplier, rate.multiplier);
    RegWrite(imx229::reg::kLinkValue, binned ? rate.valueB : rate.valueA);
    RegWrite(0x50C3, 7);
    RegWrite(0x50C2, 7);
    RegWrite(0x50C0, 1);
    RegWrite(0x50C1, 1);
    Queue(imx229::reg::kGainCompensationA, 0x00B100B3, 4);
    Queue(imx229::reg::kGainCompensationB, 0x00FF0000, 4);
    const int status = RegWrite(0x0123, 0x5F);
    m_bank = 0;
    m_hdrWbGains = 0;
    return status;
}

const sCImageSensorConfig* CImageSensorIMX229::ConfigGet(int config) const {
    return config >= 0 && static_cast<size_t>(config) < m_configs.size() ? &m_configs[config]
                                                                         : nullptr;
}

int CImageSensorIMX229::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    const sCImageSensorConfig& c = m_configs[config];
    const uint32_t high = c.clockWord >> 8;
    const uint32_t low = c.clockWord & 0xFF;
    InputClockSet(high == 0 || low == 0 ? 0 : 2'400'000'000u / high / low);
    return 0;
}

int CImageSensorIMX229::ConfigSet(int config) {
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    const sCImageSensorConfig& c = m_configs[config];
    InitSettingsSet(c.initSettings);
    OutputSizeSet(c.width, c.height);
    return 0;
}

int CImageSensorIMX229::OutputSizeSet(uint16_t width, uint16_t height) {
    using namespace imx229::reg;
    return FirstFailure({RegWordWrite(kOutputWidth, width),
                         RegWordWrite(kOutputWidth + imx229::kBankStride, width),
                         RegWordWrite(kOutputHeight, height),
                         RegWordWrite(kOutputHeight + imx229::kBankStride, height)});
}

int CImageSensorIMX229::StartPositionSet(uint16_t x, uint16_t y) {
    using namespace imx229::reg;
    return FirstFailure({RegWordWrite(kStartX, x), RegWordWrite(kStartX + imx229::kBankStride, x),
                         RegWordWrite(kStartY, y), RegWordWrite(kStartY + imx229::kBankStride, y)});
}

bool CImageSensorIMX229::IsBinnedConfig() const {
    return m_configs.size() > 3 && (m_configIndex == 2 || m_configIndex == 3);
}

uint16_t CImageSensorIMX229::FrameLengthValue(uint32_t frameLength) const {
    return static_cast<uint16_t>(IsBinnedConfig() ? (frameLength >> 1) & 0xFFFE
                                                  : frameLength & 0xFFFE);
}

// The lines that the frame-length register runs once `frameLength` is written: even, and in
// pairs of pairs when binned, so that the frame time reported is the one the sensor keeps.
uint32_t CImageSensorIMX229::ProgrammedFrameLength(uint32_t frameLength) const {
    const uint32_t value = FrameLengthValue(frameLength);
    return IsBinnedConfig() ? value * 2 : value;
}

int CImageSensorIMX229::MipiFreqConfigSet(uint16_t index) {
    if (index >= imx229::_IMX229_W46x_MIPI_Freq.size()) {
        return 1;
    }
    m_mipiFreqIndex = index;
    if (!m_streaming) {
        return 0;
    }
    const uint32_t board = Platform();
    const imx229::sMipiRate& rate = imx229::_IMX229_W46x_MIPI_Freq[index];
    if ((board >= 180 && board <= 183) || board == 44 || board == 45) {
        Queue(imx229::reg::kMultiplier, rate.multiplier, 2);
        Queue(imx229::reg::kLinkValue, IsBinnedConfig() ? rate.valueB : rate.valueA, 1);
    }
    Queue(imx229::reg::kLinkApply, 1, 1);
    return TriggerNow();
}

uint64_t CImageSensorIMX229::MipiFreqGet(uint16_t index) const {
    const uint32_t board = Platform();
    const bool listed = (board >= 180 && board <= 183) || board == 44 || board == 45;
    return listed && index < imx229::_IMX229_W46x_MIPI_Freq.size()
               ? imx229::_IMX229_W46x_MIPI_Freq[index].bitsPerSecond
               : 0;
}

uint32_t CImageSensorIMX229::PixFreqGet(uint16_t index) const {
    return index == 0 ? imx229::kPixelClock : 0;
}

// ---- Exposure, frame length and gain -------------------------------------------------------

uint32_t CImageSensorIMX229::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& c = CurrentConfig();
    const uint16_t rate = std::min(std::max(frameRate, c.minFrameRate), c.maxFrameRate);
    const uint64_t divisor = uint64_t{rate} * m_lineLength;
    const uint32_t frameLength =
        divisor == 0 ? 0 : static_cast<uint32_t>(uint64_t{c.pixelClock} * 256 / divisor);
    m_frameLength = ProgrammedFrameLength(frameLength);
    RegWordWrite(Bank(imx229::reg::kFrameLength), FrameLengthValue(frameLength));
    return rate;
}

int CImageSensorIMX229::TotalVSizeSet(uint32_t frameLength) {
    Queue(Bank(imx229::reg::kFrameLength), FrameLengthValue(frameLength), 2);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = ProgrammedFrameLength(frameLength);
    }
    return status;
}

uint32_t CImageSensorIMX229::ExposureLines(uint32_t exposure, uint32_t frameLength) const {
    const uint32_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    const uint32_t f = frameLength & 0xFFFF;
    // Limits that would go below zero on a short frame leave no room rather than wrapping.
    const auto less = [](uint32_t value, uint32_t by) { return value > by ? value - by : 0; };
    uint32_t result = 0;
    if (m_data != nullptr && m_dataSize > 17 && m_data[17] != 0) {
        result =
            IsBinnedConfig() ? std::min(less(f / 2, 4), lines / 2) : std::min(lines, less(f, 1));
    } else {
        result = std::min(less(f, 8), lines);
    }
    return std::max(result, kMinExposureLines);
}

int CImageSensorIMX229::ExposureUpdate(uint32_t exposure) {
    m_exposureLines = ExposureLines(exposure, m_frameLength);
    Queue(Bank(imx229::reg::kExposure), m_exposureLines, 2);
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorIMX229::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    m_exposureLines = ExposureLines(exposure, frameLength);
    if (!m_streaming) {
        return 0;
    }
    Queue(Bank(imx229::reg::kExposure), m_exposureLines, 2);
    Queue(Bank(imx229::reg::kFrameLength), FrameLengthValue(frameLength), 2);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = ProgrammedFrameLength(frameLength);
    }
    return status;
}

int CImageSensorIMX229::SensorAnalogGainQuery(uint16_t& gain) const {
    uint16_t code = gain < kUnityGain ? 0 : static_cast<uint16_t>(256 - 65536 / gain);
    code = std::min(code, kMaxGainCode);
    if (code > 1 && 65536 / (256 - code) > gain) {
        code--;
    }
    gain = static_cast<uint16_t>(65536 / (256 - code));
    return code;
}

int CImageSensorIMX229::AnalogGainUpdate(uint16_t gain) {
    const int code = SensorAnalogGainQuery(gain);
    const bool high = code > 192;
    Queue(Bank(imx229::reg::kAnalogGain), static_cast<uint32_t>(code), 1);
    if (m_row.gainCompensation) {
        Queue(imx229::reg::kGainCompensationA, high ? 0x000000FF : 0x00B100B3, 4);
        Queue(imx229::reg::kGainCompensationB, high ? 0x000000FF : 0x00FF0000, 4);
    }
    return TriggerInBlanking(kSensorUpdateAnalogGain);
}

int CImageSensorIMX229::DigitalGainUpdate(uint16_t gain) {
    Queue(Bank(imx229::reg::kDigitalGain), gain, 2);
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX229::SensorExtraVBGet() const {
    return !m_row.extraBlanking || m_lineLength == 0
               ? 0
               : static_cast<uint32_t>(m_mainClock * 760 / 1'000'000 / m_lineLength);
}

uint32_t CImageSensorIMX229::MinEITGet(int config) const {
    if (!m_row.hdrMinExposure)
        return CImageSensor::MinEITGet(config);
    const sCImageSensorConfig* c = ConfigGet(config);
    return c == nullptr ? 0 : m_requestedHdrRatio / 128u * c->lineLength;
}

int CImageSensorIMX229::TestPatternSet(uint32_t pattern, bool enable) {
    static constexpr uint16_t kModes[] = {2, 4, 1, 3, 5, 6};
    const sCImageSensorConfig& c = CurrentConfig();
    if (enable) {
        RegWordWrite(imx229::reg::kTestWidth, c.width);
        RegWordWrite(imx229::reg::kTestHeight, c.height);
        return RegWordWrite(imx229::reg::kTestPattern,
                            pattern < std::size(kModes) ? kModes[pattern] : 0);
    }
    RegWordWrite(imx229::reg::kTestWidth, c.width);
    RegWordWrite(imx229::reg::kTestPattern, 0);
    return TriggerNow();
}

int CImageSensorIMX229::FlashOutRequest(bool enable) {
    if (enable) {
        const uint64_t delay =
            m_mainClock == 0 ? 1 : uint64_t{m_inputClock} * m_lineLength / m_mainClock + 1;
        Queue(0x0322, static_cast<uint32_t>(delay & 0xFF), 1);
        RegWordWrite(0x0334,
                     static_cast<uint16_t>(m_frameLength * CStrobeDriver::strobe_hi_period_frames));
        Queue(0x032F, 1, 1);
        Queue(0x0338, 1, 1);
        Queue(0x0324, 1, 1);
    }
    Queue(0x0320, enable ? 1 : 0, 1);
    return TriggerNow();
}

int CImageSensorIMX229::BLCUpdateSuspend() {
    if (!m_row.blackLevelControl)
        return CImageSensor::BLCUpdateSuspend();
    Queue(0x4954, 0x60, 1);
    Queue(0x4956, 0x27, 1);
    return TriggerNow();
}

int CImageSensorIMX229::BLCUpdateResume() {
    if (!m_row.blackLevelControl)
        return CImageSensor::BLCUpdateResume();
    Queue(0x4954, 0x63, 1);
    Queue(0x4956, 0x07, 1);
    return TriggerNow();
}

float CImageSensorIMX229::SensorTemperatureReadGet() {
    if (m_streaming) {
        uint8_t reading = 0;
        RegistersRead(imx229::reg::kTemperature, {&reading, 1});
        const int v = reading & 0x7F;
        if (v != 0) {
            m_temperature = static_cast<int16_t>(std::max(v * 105 / 127, 10) - 10);
        }
        RegWrite(imx229::reg::kTemperature, 0x80);
    }
    return m_temperature;
}

void CImageSensorIMX229::BinningModeSupportGet(int config, uint32_t* modes) const {
    *modes = config == 2 || config == 3 ? 4 : 0;
}

// ---- Context switching ---------------------------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX229::ContextSensorConfigGet(
    int config, eContextSwitchConfiguration context) const {
    if (config == 0 && context == 2) {
        return ConfigGet(2);
    }
    if (config == 2 && context == 0) {
        return ConfigGet(0);
    }
    return ConfigGet(config);
}

uint32_t CImageSensorIMX229::IsContextSwitchRequired(eContextSwitchConfiguration from,
                                                     eContextSwitchConfiguration to,
                                                     eContextSwitchConfiguration* result) {
    if (!m_row.contextRemap)
        return CImageSensor::IsContextSwitchRequired(from, to, result);
    uint32_t a = from;
    uint32_t b = to;
    if (a == 2 && b == 1) {
        a = 3;
    } else if (a == 1 && b == 2) {
        b = 1;
    } else if (a == 0 && b == 3) {
        b = UINT32_MAX;
    }
    *result = static_cast<eContextSwitchConfiguration>(b);
    const sCImageSensorConfig* first =
        ContextSensorConfigGet(CurrentIndex(), static_cast<eContextSwitchConfiguration>(a));
    const sCImageSensorConfig* second =
        ContextSensorConfigGet(CurrentIndex(), static_cast<eContextSwitchConfiguration>(b));
    if (first == nullptr || second == nullptr || first->initSettings == second->initSettings) {
        return kNoContextSwitch;
    }
    return second->initSettings;
}

int CImageSensorIMX229::ContextSwitch(int config) {
    // This sensor names no partner configuration: there is nothing to switch to.
    const uint32_t target = ContextSwitchConfigGet(config);
    if (target == kNoContextSwitch || ConfigUpdate(static_cast<int>(target)) != 0) {
        return 1;
    }
    m_bank ^= 1;
    RegWrite(imx229::reg::kBankSelect, static_cast<uint8_t>(m_bank));
    m_streaming = true;
    return 0;
}

// ---- Module memory and information ---------------------------------------------------------

int CImageSensorIMX229::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    if (IsExternalNVMDataLoaded() || m_data == nullptr) {
        return 0;
    }
    const auto& s = imx229::kAccessSequence;
    static constexpr int32_t kWaits[] = {20, 2, 0, 0, 20, 2};
    for (size_t i = 0; i < s.size(); i++) {
        RegWrite(s[i].address, s[i].value);
        if (kWaits[i] != 0) {
            ISP_delay(kWaits[i]);
        }
    }
    RegWrite(imx229::reg::kMemoryLoad, 1);
    // Only whole steps inside the copy are read.
    if (offset + length < offset || offset + length > m_dataSize) {
        return 1;
    }
    int status = 0;
    for (uint32_t step = offset; step + 4 <= offset + length; step += 4) {
        if (step % 64 == 0 || step == offset) {
            RegWrite(imx229::reg::kMemoryPage, static_cast<uint8_t>(step >> 6));
        }
        status = RegistersRead(static_cast<uint16_t>(imx229::reg::kMemoryWindow + (step & 0x3F)),
                               {m_data + step, 4});
    }
    return status;
}

int CImageSensorIMX229::ModuleInfoGet() {
    if (m_data == nullptr || m_dataSize < imx229::kMemoryUsed) {
        return 1;
    }
    const int status = NVMDataLoadFromSensor(0, imx229::kMemoryUsed);
    const uint8_t* d = m_data;
    sCImageSensorModuleInfo& info = m_moduleInfo;
    info.moduleIntegrator = d[2] >> 4;
    info.buildIdentification[1] = d[2] & 0x0F;
    info.actuatorPresent = 1;
    info.actuatorId = d[3] >> 4;
    info.lensPresent = 1;
    info.moduleLensID = d[4] >> 4;
    info.actuatorDriverId = d[5];
    info.focusPresent = 1;
    info.focusId = (d[5] >> 4) == 1 ? 21 : 23;
    info.irFilterPresent = 1;
    info.moduleIRFilterID = d[6];
    info.ledPresent = 0;
    info.ledId = 1;
    info.sensorVersion = d[8];
    info.moduleYear = d[18] & 0x0F;
    info.moduleWorkWeek = d[19] & 0x3F;
    info.moduleDayofWeek = d[20] & 0x07;
    // Build identification bytes 3 to 7 take the date and the first two bytes after it; the
    // record has no ninth byte for the last.
    for (size_t i = 0; 3 + i < std::size(info.buildIdentification); i++) {
        info.buildIdentification[3 + i] = d[18 + i];
    }
    const size_t focus = (d[48] & 1) != 0 ? 49 : 32;
    info.focusInfinityLimit = d[focus];
    info.focusMacroLimit = d[focus + 1] == 0 ? 255 : d[focus + 1];
    const uint8_t* c = d + ((d[48] & 2) != 0 ? 53 : 36);
    info.colorCalKind = 1;
    info.colorCal[1] = {
        static_cast<uint16_t>(c[0] << 7 | ((c[4] >> 1) & 0x78)),
        static_cast<uint16_t>(c[1] << 7 | (c[4] & 0x0F) << 3),
        static_cast<uint16_t>(c[2] << 7 | ((c[5] >> 1) & 0x78)),
        static_cast<uint16_t>(c[3] << 7 | (c[5] & 0x0F) << 3),
    };
    info.focusThirdWord = 0x0202;
    getSensorSerialNumString();
    LoadDefectTable(d + 512, d + 544);
    return status;
}

int CImageSensorIMX229::getSensorSerialNumHex2String(const uint8_t* s, char* text) {
    std::memset(text, 0, kSerialNumberTextSize);
    GroupWrite(static_cast<uint32_t>(s[0] << 24 | s[1] << 16 | s[2] << 8 | s[3]), text, 6);
    GroupWrite(static_cast<uint32_t>(s[4] << 16 | s[5] << 8 | s[6]), text + 6, 5);
    GroupWrite(static_cast<uint32_t>(s[7] << 24 | s[8] << 16 | s[9] << 8 | s[10]), text + 11, 6);
    constexpr int kLast = 16;
    uint32_t sum = 0;
    for (int i = kLast - 1, k = 0; i >= 0; i--, k++) {
        const int value = Base34DigitValue(text[i]);
        if (value < 0) {
            return 1;
        }
        sum += static_cast<uint32_t>(value) * (k % 2 == 0 ? 1 : 3);
    }
    const char check = sum % kBase == 0 ? '0' : kAlphabet[kBase - sum % kBase];
    return text[kLast] == check ? 0 : 1;
}

int CImageSensorIMX229::getSensorSerialNumString() {
    if (m_data == nullptr || m_dataSize < 75) {
        return 1;
    }
    return getSensorSerialNumHex2String(m_data + 64, m_serial);
}

void CImageSensorIMX229::LoadDefectTable(const uint8_t* listA, const uint8_t* listB) {
    m_defectCount = 0;
    const auto take = [this](const uint8_t* list, size_t most) {
        const size_t count = std::min<size_t>(list[0], most);
        for (size_t i = 0; i < count && m_defectCount < m_defects.size(); i++) {
            const uint8_t* e = list + 1 + 3 * i;
            const uint16_t x = static_cast<uint16_t>(e[0] << 4 | e[1] >> 4);
            const uint16_t y = static_cast<uint16_t>((e[1] & 0x0F) << 8 | e[2]);
            if (x > kDefectColumns || y > kDefectRows) {
                continue;
            }
            const std::array<uint16_t, 2> entry = {static_cast<uint16_t>(kDefectRows - y),
                                                   static_cast<uint16_t>(kDefectColumns - x)};
            const auto end = m_defects.begin() + static_cast<ptrdiff_t>(m_defectCount);
            if (std::find(m_defects.begin(), end, entry) == end) {
                m_defects[m_defectCount++] = entry;
            }
        }
    };
    take(listA, kDefectsA);
    take(listB, kDefectsB);
    std::sort(m_defects.begin(), m_defects.begin() + static_cast<ptrdiff_t>(m_defectCount));
}

int CImageSensorIMX229::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    const sCImageSensorConfig* c = ConfigGet(config);
    uint32_t kept = 0;
    if (c != nullptr && !c->IsBinned()) {
        for (size_t i = 0; i < m_defectCount; i++) {
            const int row = m_defects[i][0] - c->readoutOffsetY;
            const int column = m_defects[i][1] - c->readoutOffsetX;
            if (row < 0 || row >= c->height || column < 0 || column >= c->width) {
                continue;
            }
            if (info != nullptr) {
                m_defectWords[kept] = static_cast<uint32_t>(row << 13 | column);
            }
            if (records != nullptr) {
                records[kept] = {
                    static_cast<uint16_t>(column), static_cast<uint16_t>(row), {0, 0xFF, 0xFF}};
            }
            kept++;
        }
    }
    uint32_t reported = kept;
    if (info != nullptr) {
        std::sort(m_defectWords.begin(), m_defectWords.begin() + kept,
                  [](uint32_t a, uint32_t b) { return a < b; });
        const auto high = std::find_if(m_defectWords.begin(), m_defectWords.begin() + kept,
                                       [](uint32_t w) { return (w >> 13) >= 2048; });
        if (high != m_defectWords.begin() + kept) {
            std::copy_backward(high, m_defectWords.begin() + kept,
                               m_defectWords.begin() + kept + 1);
            *high = kMarker;
            reported++;
        }
        for (uint32_t i = 0; i < reported; i++) {
            m_defectWords[i] &= 0xFFFFFF;
        }
        *info = {m_defectWords.data(), reported * sizeof(uint32_t), reported};
        if (reported != 0) {
            WriteBackDataCacheRange(m_defectWords.data(), reported * sizeof(uint32_t));
        }
    }
    if (records != nullptr) {
        std::sort(records, records + kept, [](const auto& a, const auto& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
    }
    if (count != nullptr) {
        *count = reported;
    }
    return 0;
}

void CImageSensorIMX229::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = 11;
    *rows = 9;
    *size = kShadingBytes;
}

void CImageSensorIMX229::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    *valid = 0;
    if (m_data == nullptr || m_dataSize <= kShadingCheck) {
        return;
    }
    const uint8_t* d = m_data;
    if (table != nullptr) {
        std::memcpy(table, d + kShadingTable, kShadingBytes);
    }
    if (x != nullptr && y != nullptr) {
        PerModuleComputeUniformLSCGridPos(11, 9, 0.01f, 0.99f, 0.01f, 0.99f, x, y);
    }
    uint8_t sum = d[kShadingCheck];
    for (size_t i = 0; i < kShadingBytes; i++) {
        sum = static_cast<uint8_t>(sum + d[kShadingTable + i]);
    }
    *valid = (d[kShadingFlags] & 3) == 3 && sum == 0 ? 1 : 0;
}
