#include "camera/sensors/OV9762/CImageSensorOV9762.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/common/rails.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/arm.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr uint32_t kExposureMargin = 14;
constexpr uint32_t kExposureFraction = 16;
constexpr uint32_t kExposureMax = 0x3FFF0;
constexpr uint32_t kExposureWithFrameMax = 0x3FFE0;
constexpr int kPairedConfigA = 0;
constexpr int kPairedConfigB = 5;
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr uint32_t kBase = 34;
// The sensor's window: defects outside it are dropped; columns are mirrored.
constexpr uint16_t kFirstColumn = 13;
constexpr uint16_t kLastColumn = 1388;
constexpr uint16_t kFirstRow = 12;
constexpr uint16_t kLastRow = 971;

bool PlatformIn(uint32_t platform, std::initializer_list<uint32_t> ids) {
    return std::find(ids.begin(), ids.end(), platform) != ids.end();
}

// A 12-bit calibration value from a high byte and a nibble, as the record stores it.
uint16_t Word12(uint8_t high, uint8_t nibble) {
    return static_cast<uint16_t>((high << 4 | (nibble & 0x0F)) << 3);
}

}  // namespace

CImageSensorOV9762::CImageSensorOV9762(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensor(name, parent, bus, ov9762::kAddress, moduleData, false) {
    const uint32_t platform = Platform();
    if (platform == 17) {
        m_configs = ov9762::kConfigsB;
        m_links = ov9762::_OV9762_MIPI_Freq_Q27;
        m_platformList = ov9762::kPlatformQ27;
    } else if (platform == 35 || platform == 36) {
        m_configs = ov9762::kConfigsA;
        m_links = ov9762::_OV9762_MIPI_Freq_W58S;
        m_platformList = ov9762::kPlatformW58S;
    } else if (platform == 44 || platform == 45) {
        m_configs = ov9762::kConfigsA;
        m_links = ov9762::_OV9762_MIPI_Freq_W33xa;
        m_platformList = ov9762::kPlatformW33xa;
    } else if (platform == 132) {
        m_configs = ov9762::kConfigsA;
        m_links = ov9762::_OV9762_MIPI_Freq_Q43;
        m_platformList = ov9762::kPlatformW58S;
    } else {
        m_configs = ov9762::kConfigsC;
        m_links = ov9762::_OV9762_MIPI_Freq_W58;
        m_platformList = ov9762::kPlatformOther;
    }
    m_lineLength = 1864;
    m_frameLength = 1074;
    m_configCount = ov9762::kConfigCount;
    m_configIndex = 0;
    m_mipiFreqIndex = 0;
    m_mipiFreqCount = static_cast<uint16_t>(m_links.size());
    m_testPatternCount = 6;
    if (moduleData != nullptr) {
        CLogger::Print("loading customDeviceData\n");
    }
    ModuleMemoryAllocate(ov9762::kMemorySize);
}

void CImageSensorOV9762::PowerUp(const sPowerRailInfo& rails) {
    sensor_power::Run(ov9762::kPowerUp, rails);
}

void CImageSensorOV9762::PowerDown(const sPowerRailInfo& rails) {
    sensor_power::Run(ov9762::kPowerDown, rails);
}

int CImageSensorOV9762::PowerOn() {
    PowerUp(m_rails);
    return 0;
}

int CImageSensorOV9762::PowerOff() {
    PowerDown(m_rails);
    return 0;
}

CImageSensor* CImageSensorOV9762::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerUp(rails);
    }
    const auto reg = RegisterAddressBytes(ov9762::reg::kChipId);
    uint8_t id[2] = {};
    if (bus->Read(ov9762::kAddress, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        PowerDown(rails);
        return nullptr;
    }
    if ((id[0] << 8 | id[1]) != ov9762::kChipId) {
        PowerDown(rails);
        return nullptr;
    }
    auto* sensor = new CImageSensorOV9762(name, parent, bus, moduleData);
    if (sensor != nullptr) {
        sensor->ChannelWordSet(channel);
        sensor->PowerRailUpdate(&rails);
    }
    return sensor;
}

void CImageSensorOV9762::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = ov9762::kAddress;
    info->busSpeed = 400'000;
    info->testPatternCount = 6;
    info->firstPixel = static_cast<eFEFirstPixelType>(2);
    info->maxAnalogGain = 3963;
    info->maxFrameTime = 200'000;
    info->module = m_moduleInfo;
    std::memcpy(info->module.moduleSerialNumString, m_serial, sizeof(m_serial));
    info->hostValueC = ov9762::reg::kOutputWidth;
    info->hostValueD = 0;
    info->hostValueE = 0;
}

void CImageSensorOV9762::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                            bool* third) const {
    *first = false;
    *second = PlatformIn(Platform(), {44, 45, 132});
    *type = kSensorTypeColor;
    *third = false;
}

// ---- Register access -----------------------------------------------------------------------

int CImageSensorOV9762::RegWrite(uint16_t reg, uint8_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

int CImageSensorOV9762::RegWordWrite(uint16_t reg, uint16_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

void CImageSensorOV9762::Queue(uint16_t reg, uint32_t value, size_t bytes) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, bytes, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

// ---- Configurations and streaming ----------------------------------------------------------

int CImageSensorOV9762::Reset() {
    RegWrite(ov9762::reg::kSoftwareReset, 1);
    return 0;
}

int CImageSensorOV9762::Standby(bool on) {
    if (on) {
        RegWrite(ov9762::reg::kStream, 0);
        RegWrite(ov9762::reg::kStandbyControl, 0x0D);
    } else {
        RegWrite(ov9762::reg::kStandbyControl, 0x05);
        RegWrite(ov9762::reg::kStream, 1);
    }
    m_streaming = false;
    return 0;
}

int CImageSensorOV9762::StreamingStart() {
    ISP_delay(6);
    RegWrite(ov9762::reg::kStream, 1);
    m_streaming = true;
    return 0;
}

int CImageSensorOV9762::StreamingStop() {
    const int status = RegWrite(ov9762::reg::kStream, 0);
    m_streaming = false;
    return status;
}

int CImageSensorOV9762::InitSettingsSet(uint32_t set) {
    RegWrite(ov9762::reg::kSoftwareReset, 1);
    ISP_delay(25);
    m_streaming = false;
    m_lastAnalogGain = 0xFFFF;
    ListSend(ov9762::kCommon);
    static constexpr std::array<std::span<const sSensorRegister>, 6> kSets = {
        ov9762::kSet0, ov9762::kSet1, ov9762::kSet2, ov9762::kSet3, ov9762::kSet4, ov9762::kSet5};
    ListSend(set < kSets.size() ? kSets[set] : std::span<const sSensorRegister>(ov9762::kCommon));
    const uint8_t* d = m_data;
    ListSend(d[ov9762::mem::kTemperatureSelect] == 0
                 ? std::span<const sSensorRegister>(ov9762::kTemperatureSetup)
                 : std::span<const sSensorRegister>(ov9762::kTemperatureShort));
    const uint8_t target = d[ov9762::mem::kBlackTarget];
    RegWrite(ov9762::reg::kBlackTarget, target == 0 ? 0x40 : target);
    ListSend(m_platformList);
    const ov9762::sLinkRate& link = m_links[m_mipiFreqIndex];
    RegWrite(ov9762::reg::kLinkClockA, link.clockA);
    RegWrite(ov9762::reg::kLinkClockB, link.clockB);
    return 0;
}

const sCImageSensorConfig* CImageSensorOV9762::ConfigGet(int config) const {
    return config >= 0 && static_cast<size_t>(config) < m_configs.size() ? &m_configs[config]
                                                                         : nullptr;
}

int CImageSensorOV9762::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    return 0;
}

int CImageSensorOV9762::ConfigSet(int config) {
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    const sCImageSensorConfig& c = m_configs[config];
    InitSettingsSet(c.initSettings);
    OutputSizeSet(c.width, c.height);
    return 0;
}

uint32_t CImageSensorOV9762::ContextSwitchConfigGet(int config) const {
    return config == kPairedConfigA
               ? kPairedConfigB
               : (config == kPairedConfigB ? kPairedConfigA : kNoContextSwitch);
}

int CImageSensorOV9762::ContextSwitch(int config) {
    // A configuration without a partner stays as it is.
    const uint32_t partner = ContextSwitchConfigGet(config);
    return partner == kNoContextSwitch ? 1 : ConfigUpdate(static_cast<int>(partner));
}

int CImageSensorOV9762::ContextSwitchStreamingSuspend() {
    const bool wasClear = !m_suspendToggle;
    m_suspendToggle = !m_suspendToggle;
    return RegWrite(ov9762::reg::kGroupHold, static_cast<uint8_t>(0xE0 | (wasClear ? 1 : 0)));
}

int CImageSensorOV9762::ContextSwitchStreamingResume() {
    return RegWrite(ov9762::reg::kStream, 1);
}

int CImageSensorOV9762::OutputSizeSet(uint16_t width, uint16_t height) {
    return FirstFailure({RegWordWrite(ov9762::reg::kOutputWidth, width),
                         RegWordWrite(ov9762::reg::kOutputHeight, height)});
}

int CImageSensorOV9762::StartPositionSet(uint16_t x, uint16_t y) {
    return FirstFailure(
        {RegWordWrite(ov9762::reg::kStartX, x), RegWordWrite(ov9762::reg::kStartY, y)});
}

int CImageSensorOV9762::MipiFreqConfigSet(uint16_t index) {
    if (index >= m_links.size()) {
        return 1;
    }
    const bool changed = index != m_mipiFreqIndex;
    m_mipiFreqIndex = index;
    if (!changed || !m_streaming) {
        return 0;
    }
    const ov9762::sLinkRate& link = m_links[index];
    RegWrite(ov9762::reg::kMipiControl, 0x03);
    RegWrite(ov9762::reg::kLinkIdle, 0xF0);
    RegWrite(ov9762::reg::kGroupHold, 0x00);
    RegWrite(ov9762::reg::kLinkClockA, link.clockA);
    RegWrite(ov9762::reg::kLinkClockB, link.clockB);
    RegWrite(ov9762::reg::kGroupHold, 0x10);
    RegWrite(ov9762::reg::kGroupHold, 0xA0);
    return TriggerNow();
}

uint64_t CImageSensorOV9762::MipiFreqGet(uint16_t index) const {
    return index < m_links.size() ? m_links[index].hz : 0;
}

uint32_t CImageSensorOV9762::PixFreqGet(uint16_t) const {
    const uint32_t platform = Platform();
    if (platform == 17 || platform == 132) {
        return 59'693'878;
    }
    return platform == 44 || platform == 45 ? 60'000'000 : 65'816'327;
}

uint32_t CImageSensorOV9762::LatchPointLineCountGet(eImageSensorUpdateType type) const {
    switch (type) {
    case kSensorUpdateExposure:
    case kSensorUpdateFrameLength:
    case kSensorUpdateExposureAndFrameLength:
        return 11;
    case kSensorUpdateAnalogGain:
        return 19;
    default:
        return 0;
    }
}

int CImageSensorOV9762::TestPatternSet(uint32_t pattern, bool enable) {
    static constexpr uint8_t kModes[] = {0x80, 0x84, 0x88, 0x8C, 0x82, 0x92};
    Queue(ov9762::reg::kTestPattern, enable && pattern < std::size(kModes) ? kModes[pattern] : 0,
          1);
    return TriggerNow();
}

int CImageSensorOV9762::InverseBinningGainFactorSet(uint16_t factor) {
    uint8_t value = 0x84;
    m_binningFactor = 1;
    if (factor == 256) {
        m_inverseBinningGain = 256;
    } else if (factor == 128) {
        m_inverseBinningGain = 512;
        m_binningFactor = 2;
        value = 0x80;
    }
    Queue(ov9762::reg::kBinning, value, 1);
    return TriggerNow();
}

int CImageSensorOV9762::SetBinningMode(eImageSensorBinningType mode) {
    if (mode != 1 && mode != 2) {
        return 1;
    }
    Queue(ov9762::reg::kBinning, mode == 1 ? 0x84 : 0x80, 1);
    return TriggerNow();
}

void CImageSensorOV9762::BinningModeSupportGet(int config, uint32_t* modes) const {
    const sCImageSensorConfig* c = ConfigGet(config);
    *modes = c != nullptr && c->IsBinned() ? 3 : 0;
}

float CImageSensorOV9762::SensorTemperatureReadGet() {
    if (!m_streaming) {
        return m_temperature;
    }
    uint8_t reading = 0;
    RegistersRead(ov9762::reg::kTemperature, {&reading, 1});
    RegWrite(ov9762::reg::kTemperature, 0x80);
    m_temperature = (reading & 0x80) != 0 ? 0 : reading;
    return m_temperature;
}

// ---- Exposure, frame length and gain -------------------------------------------------------

uint32_t CImageSensorOV9762::ExposureValue(uint32_t exposure, uint32_t frameLength,
                                           uint32_t max) const {
    const uint32_t limit = frameLength > kExposureMargin ? frameLength - kExposureMargin : 0;
    const uint32_t lines = std::min(m_lineLength == 0 ? 0 : exposure / m_lineLength, limit);
    return lines == 0 ? kExposureFraction : std::min(lines * kExposureFraction, max);
}

int CImageSensorOV9762::ExposureUpdate(uint32_t exposure) {
    Queue(ov9762::reg::kExposure, ExposureValue(exposure, m_frameLength, kExposureMax), 3);
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorOV9762::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    if (!m_streaming) {
        return 0;
    }
    const uint32_t even = frameLength & 0xFFFE;
    Queue(ov9762::reg::kFrameLength, even, 2);
    Queue(ov9762::reg::kExposure, ExposureValue(exposure, frameLength, kExposureWithFrameMax), 3);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = even;
    }
    return status;
}

int CImageSensorOV9762::TotalVSizeSet(uint32_t frameLength) {
    const uint32_t even = frameLength & 0xFFFE;
    Queue(ov9762::reg::kFrameLength, even, 2);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = even;
    }
    return status;
}

uint32_t CImageSensorOV9762::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& c = CurrentConfig();
    const uint16_t rate = std::min(std::max(frameRate, c.minFrameRate), c.maxFrameRate);
    const uint64_t divisor = uint64_t{rate} * m_lineLength;
    m_frameLength = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    RegWordWrite(ov9762::reg::kFrameLength, static_cast<uint16_t>(m_frameLength));
    return rate;
}

int CImageSensorOV9762::AnalogGainUpdate(uint16_t gain) {
    if (gain == m_lastAnalogGain) {
        return 0;
    }
    const uint8_t code = ov_gain::Query(gain);
    Queue(ov9762::reg::kAnalogGain, code, 1);
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    if (status != 0) {
        return status;
    }
    Queue(ov9762::reg::kGainLatch, 0x82, 1);
    Queue(ov9762::reg::kGainLatch, 0x02, 1);
    const int latched = TriggerInBlanking(kSensorUpdateOther);
    m_lastAnalogGain = gain;
    return latched;
}

// ---- Module memory and information ---------------------------------------------------------

int CImageSensorOV9762::NVMDataLoadFromSensor(uint32_t offset, uint32_t count) {
    if (IsExternalNVMDataLoaded() || m_data == nullptr) {
        return 0;
    }
    uint8_t mode = 0;
    RegistersRead(ov9762::reg::kStream, {&mode, 1});
    if (mode == 0) {
        RegWrite(ov9762::reg::kStream, 1);
        ISP_delay(4);
    }
    int status = 0;
    // A range that wraps or runs past the copy is not read.
    if (count != 0 && offset + count >= offset && offset + count <= m_dataSize) {
        uint32_t page = UINT32_MAX;
        for (uint32_t n = offset; n < offset + count; n++) {
            if (n / 16 != page) {
                page = n / 16;
                RegWrite(ov9762::reg::kOtpPage, static_cast<uint8_t>(0xC0 | page));
                RegWrite(ov9762::reg::kOtpLoad, 1);
            }
            status = RegistersRead(static_cast<uint16_t>(ov9762::reg::kOtp + (n & 0x0F)),
                                   {m_data + n, 1});
        }
    }
    if (mode == 0) {
        RegWrite(ov9762::reg::kStream, 0);
    }
    return status;
}

void CImageSensorOV9762::CalibrationWordsDecode() {
    using namespace ov9762::mem;
    const uint8_t* d = m_data;
    sCImageSensorModuleInfo& info = m_moduleInfo;
    sModuleColorCal& setA = info.colorCal[0];
    sModuleColorCal& setB = info.colorCal[1];
    const uint8_t version = d[kVersion];
    if (version <= 1) {
        const size_t at = d[kCalibrationSelectV1] < 16 ? 32 : 40;
        uint16_t w[4];
        for (size_t i = 0; i < 4; i++) {
            const uint16_t raw = static_cast<uint16_t>(d[at + 2 * i] | d[at + 2 * i + 1] << 8);
            w[i] =
                d[kDigit] == 31 ? static_cast<uint16_t>(raw >> 1) : static_cast<uint16_t>(raw << 3);
        }
        const uint8_t select = d[kCalibrationSelectV1] & 0x0F;
        if (select == 0) {
            setA = {w[0], w[1], w[2], w[3]};
            info.colorCalKind = 0;
        } else {
            setB = select == 1 ? sModuleColorCal{w[0], w[1], w[2], w[3]} : sModuleColorCal{};
            info.colorCalKind = 1;
        }
        return;
    }
    const uint8_t selectByte = d[kCalibrationSelect];
    const size_t block = selectByte < 16 ? 33 : (selectByte >= 240 ? 40 : 0);
    const size_t check = selectByte < 16 ? 39 : 47;
    info.colorCalKind = 1;
    if (block == 0) {
        setB = {};
        return;
    }
    const uint8_t* k = d + block;
    const uint16_t w1 = Word12(k[0], k[4] >> 4);
    const uint16_t w2 = Word12(k[1], k[4]);
    const uint16_t w3 = Word12(k[2], k[5] >> 4);
    const uint16_t w4 = Word12(k[3], k[5]);
    if (version == 2) {
        uint8_t sum = d[check];
        for (size_t i = 0; i < 6; i++) {
            sum = static_cast<uint8_t>(sum + k[i]);
        }
        const uint8_t select = selectByte & 0x0F;
        if (sum == 0 && select == 0) {
            setA = {w1, w2, w3, w4};
            info.colorCalKind = 0;
        } else {
            setB = sum == 0 && select == 1 ? sModuleColorCal{w1, w2, w3, w4} : sModuleColorCal{};
        }
        return;
    }
    const auto nibbles = [](uint8_t a, uint8_t b, uint8_t c) {
        return (a >> 4) + (a & 0x0F) + (b >> 4) + (b & 0x0F) + (c >> 4) + (c & 0x0F);
    };
    const bool firstHolds = (d[check] >> 4) == ((0 - nibbles(k[0], k[1], k[4])) & 0x0F);
    const bool secondHolds = (d[check] & 0x0F) == ((0 - nibbles(k[2], k[3], k[5])) & 0x0F);
    setB = {static_cast<uint16_t>(firstHolds ? w1 : 0), static_cast<uint16_t>(firstHolds ? w2 : 0),
            static_cast<uint16_t>(secondHolds ? w3 : 0),
            static_cast<uint16_t>(secondHolds ? w4 : 0)};
}

int CImageSensorOV9762::ModuleInfoGet() {
    using namespace ov9762::mem;
    if (m_data == nullptr) {
        return 1;
    }
    const int status = NVMDataLoadFromSensor(0, ov9762::kMemoryRead);
    const uint8_t* d = m_data;
    sCImageSensorModuleInfo& info = m_moduleInfo;
    std::memset(info.moduleSerialNumString, 0, 4);
    info.moduleSerialNumString[4] = static_cast<char>(d[kSerialFourth]);
    info.moduleSerialNumString[5] = static_cast<char>(d[kSerial + 2]);
    info.moduleSerialNumString[6] = static_cast<char>(d[kSerial + 1]);
    info.moduleSerialNumString[7] = static_cast<char>(d[kSerial]);
    info.moduleYear = d[kYear] & 0x0F;
    info.moduleWorkWeek = d[kWeek] & 0x3F;
    info.moduleDayofWeek = d[kDay] & 7;
    info.moduleIntegrator = d[kIntegrator];
    info.lensPresent = 1;
    info.moduleLensID = d[kLens];
    info.moduleIRFilterID = d[kFilter];
    info.ledPresent = PlatformIn(Platform(), {44, 45, 132}) ? 1 : 0;
    info.moduleBuild = d[kBuild];
    info.sensorVersion = d[kSensorVersion];
    CalibrationWordsDecode();
    getSensorSerialNumString();
    LoadDefectTable(d + kDefectsA, d + kDefectsB);
    return status;
}

int CImageSensorOV9762::getSensorSerialNumString() {
    using namespace ov9762::mem;
    std::memset(m_serial, 0, sizeof(m_serial));
    if (m_data == nullptr) {
        return 1;
    }
    const uint8_t* d = m_data;
    char* t = m_serial;
    const uint8_t integrator = d[kIntegrator];
    const uint8_t kind = d[kKind];
    const uint8_t filter = d[kFilter] & 0x0F;
    const uint8_t build = d[kBuild];
    const uint8_t digit = d[kDigit];
    const bool buildListed = build == 16 || build == 32 || build == 33 || build == 37;
    const auto put = [](char* at, const char* text) { std::memcpy(at, text, std::strlen(text)); };
    const char* type = nullptr;
    char last = 0;
    switch (integrator) {
    case 'a':
        put(t, "DNM");
        if (kind == 0x21) {
            type = filter == 0 ? "CQN" : (filter == 8 ? "LKF" : nullptr);
        } else {
            type = kind == 0x22 ? (buildListed ? "9V8" : "NQW") : "52P";
        }
        last = static_cast<char>('0' + (digit < 10 ? digit : digit % 10));
        break;
    case 'Q':
        put(t, "F0W");
        if (kind == 0x22) {
            type = buildListed ? "9V9" : "NQY";
        } else if (filter == 0 || filter == 8) {
            type = filter == 0 ? "CQP" : "LKG";
        } else {
            return 1;
        }
        last = static_cast<char>('0' + digit % 10);
        break;
    case 'A':
        put(t, "DN3");
        type = "7YP";
        last = static_cast<char>(0x30 | ((kind == 0x21 ? digit : digit + 2) & 0x0F));
        break;
    default:
        break;
    }
    if (integrator == 'a' || integrator == 'Q' || integrator == 'A') {
        t[11] = 'F';
        if (type != nullptr) {
            put(t + 12, type);
        }
        t[15] = last;
    }
    const uint8_t week = d[kWeek] & 0x3F;
    t[3] = kAlphabet[d[kYear] & 0x0F];
    t[4] = static_cast<char>('0' + week / 10 % 10);
    t[5] = static_cast<char>('0' + week % 10);
    t[6] = kAlphabet[d[kDay] & 0x0F];
    // A number of four digits or more shows its low four.
    uint32_t serial = d[kSerial] | d[kSerial + 1] << 8 | d[kSerial + 2] << 16;
    for (int i = 10; i >= 7; i--) {
        t[i] = kAlphabet[serial % kBase];
        serial /= kBase;
    }
    // The text ends at its first empty character; the check character follows it.
    const size_t length = std::strlen(t);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i++) {
        const int value = Base34DigitValue(t[length - 1 - i]);
        if (value < 0) {
            return 1;
        }
        sum += static_cast<uint32_t>(value) * (i % 2 == 0 ? 3 : 1);
    }
    if (length + 1 < sizeof(m_serial)) {
        t[length] = sum % kBase == 0 ? '0' : kAlphabet[kBase - sum % kBase];
        std::memset(t + length + 1, 0, sizeof(m_serial) - length - 1);
    }
    return 0;
}

void CImageSensorOV9762::LoadDefectTable(const uint8_t* first, const uint8_t* second) {
    m_defectCount = 0;
    const auto keep = [this](uint16_t column, uint16_t row) {
        if (column < kFirstColumn || column > kLastColumn || row < kFirstRow || row > kLastRow) {
            return;
        }
        const std::array<uint16_t, 2> entry = {static_cast<uint16_t>(row - kFirstRow),
                                               static_cast<uint16_t>(kLastColumn - column)};
        const auto end = m_defects.begin() + static_cast<ptrdiff_t>(m_defectCount);
        if (std::find(m_defects.begin(), end, entry) == end && m_defectCount < m_defects.size()) {
            m_defects[m_defectCount++] = entry;
        }
    };
    for (size_t i = 0; i < ov9762::mem::kDefectsACount; i++) {
        const uint8_t* b = first + 3 * i;
        keep(static_cast<uint16_t>(b[1] << 4 | (b[2] & 0x0F)),
             static_cast<uint16_t>(b[0] << 4 | b[2] >> 4));
    }
    for (size_t i = 0; i < ov9762::mem::kDefectsBCount; i++) {
        const uint8_t* b = second + 3 * i;
        keep(static_cast<uint16_t>(((b[0] << 6) & 0x7FF) | b[1] >> 2),
             static_cast<uint16_t>(((b[1] << 8) & 0x3FF) | b[2]));
    }
    std::sort(m_defects.begin(), m_defects.begin() + static_cast<ptrdiff_t>(m_defectCount),
              [](const auto& a, const auto& b) {
                  return (uint32_t{a[0]} << 16 | a[1]) < (uint32_t{b[0]} << 16 | b[1]);
              });
}

int CImageSensorOV9762::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    const sCImageSensorConfig* c = ConfigGet(config);
    uint32_t kept = 0;
    if (c != nullptr && !c->IsBinned()) {
        for (size_t i = 0; i < m_defectCount; i++) {
            const int16_t y = static_cast<int16_t>(m_defects[i][0] - c->readoutOffsetY);
            const int16_t x = static_cast<int16_t>(m_defects[i][1] - c->readoutOffsetX);
            if (y < 0 || y >= c->height || x < 0 || x >= c->width) {
                continue;
            }
            if (info != nullptr) {
                m_defectWords[kept] = static_cast<uint32_t>((y & 0x7FF) << 13 | (x & 0x1FFF));
            }
            if (records != nullptr) {
                records[kept] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), {0, 255, 255}};
            }
            kept++;
        }
    }
    if (info != nullptr) {
        *info = {m_defectWords.data(), kept * sizeof(uint32_t), kept};
        if (kept != 0) {
            WriteBackDataCacheRange(m_defectWords.data(), kept * sizeof(uint32_t));
        }
    }
    if (count != nullptr) {
        *count = kept;
    }
    return 0;
}

void CImageSensorOV9762::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = 13;
    *rows = 9;
    *size = ov9762::mem::kShadingBytes;
}

void CImageSensorOV9762::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    using namespace ov9762::mem;
    *valid = 0;
    if (m_data == nullptr) {
        return;
    }
    const uint8_t* d = m_data;
    if (table != nullptr) {
        std::memcpy(table, d + kShadingGrid, kShadingBytes);
    }
    if (x != nullptr && y != nullptr) {
        PerModuleComputeUniformLSCGridPos(13, 9, 0.01f, 0.99f, 0.01f, 0.99f, x, y);
    }
    uint8_t sum =
        d[kVersion] <= 1 ? static_cast<uint8_t>(d[kShadingSeed] + d[kShadingSeed + 1]) : 0;
    for (size_t i = 0; i < kShadingBytes; i++) {
        sum = static_cast<uint8_t>(sum + d[kShadingGrid + i]);
    }
    sum = static_cast<uint8_t>(sum + d[kShadingCheck]);
    *valid = (d[kShadingFlags] & 3) == 3 && sum == 0 ? 1 : 0;
}
