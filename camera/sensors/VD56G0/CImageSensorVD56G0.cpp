#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/focus/pdaf/engine/pdaf_isp.h"
#include "camera/sensors/VD56G2/CImageSensorVD56G2.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/data/vd56g0_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

namespace reg = vd56_family::reg;
constexpr uint32_t kWait = CIOController::kWaitForever;

constexpr size_t kReadPiece = 64;
constexpr int kMemoryReadyPolls = 200;
constexpr uint8_t kMemoryReadyBit = 0x04;
// Every register list entry costs the sensor 25 us to take in.
constexpr uint32_t kEntryNanoseconds = 25'000;
constexpr uint32_t kTickNanoseconds = 1'000'000;

// The module memory.
constexpr size_t kSensorSerial = 212;
constexpr size_t kMemoryVersion = 412;
constexpr size_t kIntegrator = 415;
constexpr size_t kModuleBuild = 416;
constexpr size_t kIrFilter = 418;
constexpr size_t kSensorVersion = 420;
constexpr size_t kLens = 422;
constexpr size_t kModuleSerial = 431;
constexpr size_t kShadingRevisionNew = 448;
constexpr size_t kShadingRevisionOld = 451;
constexpr size_t kBarCode = 452;
constexpr size_t kOpticalCentre = 462;
constexpr size_t kGridOld = 467;  // 11 rows of 9
constexpr size_t kGridNew = 485;  // 9 rows of 9
constexpr size_t kGridChecksum = 566;
constexpr size_t kPhaseMarker = 1015;
// The phase-detection calibration: the gain block, then the crosstalk block 384 bytes on.
constexpr size_t kPhaseGain = 567;
constexpr size_t kPhaseXtalk = 951;
constexpr size_t kPresetWork = 256;  // the builder's scratch, in 16-bit values
constexpr uint16_t kBuildWithoutBarCode = 80;
constexpr uint16_t kBuildWithOpticalCentre = 64;

uint64_t Microseconds() {
    return IspTimeCodeGet() / 6;
}

uint32_t Saturating(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

const sVD56SecureDefaults* CImageSensorVD56G0::s_defaults = nullptr;

CImageSensorVD56G0::CImageSensorVD56G0(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const vd56_family::sModel& model, uint16_t version)
    : CImageSensor(name, parent, bus, kAddress, moduleData, false),
      m_model(model),
      m_map(model.map),
      m_streamStart(model.streamStart),
      m_version(version) {
    m_sensorKind = kSensorTypeInfrared;
    m_lineLength = model.lineLength;
    m_frameLength = model.frameLength;
    m_mainClock = model.pixelClock;
    m_lineTime =
        static_cast<float>(model.lineLength) * 1'000'000.0f / static_cast<float>(model.pixelClock);
    m_configCount = model.configs.size();
    m_mipiFreqCount = static_cast<uint16_t>(model.linkRates.size());
    m_chargePumpCount = static_cast<uint16_t>(model.chargePumps.size());
    m_exposureMargin = static_cast<uint16_t>(model.exposureMargin);
    m_testPatternCount = 8;
    FrameTimeUpdate();
    ModuleMemoryAllocate(vd56_family::kMemorySize);
}

CImageSensorVD56G0::~CImageSensorVD56G0() = default;

CImageSensor* CImageSensorVD56G0::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails, vd56g0::kModel);
    }
    // A failed probe leaves the channel as it found it, so that the next probe starts cold.
    const auto decline = [&rails]() -> CImageSensor* {
        PowerOffSequence(rails, vd56g0::kModel);
        return nullptr;
    };
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kId) {
        return decline();
    }
    ISP_delay(1);
    const auto address = RegisterAddressBytes(reg::kDeviceId);
    uint8_t id[4] = {};
    if (bus->Read(kAddress, address.data(), address.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        return decline();
    }
    const uint16_t device = static_cast<uint16_t>(id[0] << 8 | id[1]);
    const uint16_t version = static_cast<uint16_t>(id[2] << 8 | id[3]);
    const uint8_t major = id[2];
    const uint8_t minor = id[3];
    if (device < kDeviceB || device > kDeviceG2) {
        CLogger::Print("VD56G0: UNRECOGNIZED DID %04x\n", device);
        return decline();
    }
    CImageSensorVD56G0* sensor = nullptr;
    if (major == 0x0A) {
        sensor = minor > 15 ? new CImageSensorVD56G0A4(name, parent, bus, moduleData, version)
                            : new CImageSensorVD56G0A0(name, parent, bus, moduleData, version);
    } else if (major == 0x0B && device == kDeviceG2) {
        if ((version & 0xFFF0) != 0x0B00) {
            CLogger::Print("VD56G0: UNRECOGNIZED OKAPI VERSION! %04x", version);
            return decline();
        }
        sensor = new CImageSensorVD56G2MI(name, parent, bus, moduleData, version);
    } else if (major == 0x0B && device == kDeviceBA) {
        if ((version & 0xFFF0) != 0x0BA0) {
            CLogger::Print("VD56G0: UNRECOGNIZED DUGONG VERSION! %04x\n", version);
            return decline();
        }
        sensor = new CImageSensorVD56G0BA(name, parent, bus, moduleData, version);
    } else if (major == 0x0B) {
        sensor = minor > 15 ? new CImageSensorVD56G0B2(name, parent, bus, moduleData, version)
                            : new CImageSensorVD56G0B0(name, parent, bus, moduleData, version);
    } else {
        CLogger::Print("VD56G0: UNRECOGNIZED SENSOR VERSION! %02x%02x\n", major, minor);
        return decline();
    }
    if (sensor == nullptr) {
        return decline();
    }
    sensor->ChannelWordSet(channel);
    sensor->PowerRailUpdate(&rails);
    return sensor;
}

int CImageSensorVD56G0::PowerOnSequence(const sPowerRailInfo& rails,
                                        const vd56_family::sModel& model) {
    return sensor_power::Run(model.powerUp, rails);
}

int CImageSensorVD56G0::PowerOffSequence(const sPowerRailInfo& rails,
                                         const vd56_family::sModel& model) {
    const uint32_t platform =
        CEnvironment::instance != nullptr ? CEnvironment::instance->PlatformId() : 0;
    return sensor_power::Run((platform & ~1u) == 0xAC ? model.powerDownSettled : model.powerDown,
                             rails);
}

int CImageSensorVD56G0::PowerOn() {
    const int status = PowerOnSequence(m_rails, m_model);
    ModulePowerChanged(true);
    return status;
}

int CImageSensorVD56G0::PowerOff() {
    const int status = PowerOffSequence(m_rails, m_model);
    ModulePowerChanged(false);
    return status;
}

int CImageSensorVD56G0::RegisterWrite(uint16_t reg, uint8_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

int CImageSensorVD56G0::RegisterWordWrite(uint16_t reg, uint16_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

void CImageSensorVD56G0::Queue(uint16_t reg, uint32_t value, size_t bytes) {
    EventLog(kSensorEventI2CWrite, reg, value);
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, bytes, kWait);
}

int CImageSensorVD56G0::SensorConfigUpdate(SensorRegisterList list) {
    const int status = sendSensorConfig(list);
    const auto ticks = static_cast<int>(list.size() * kEntryNanoseconds / kTickNanoseconds);
    if (ticks > 0) {
        kfx::os::TaskDelay(ticks);
    }
    return status;
}

bool CImageSensorVD56G0::WaitForState(uint16_t reg, uint8_t expected, uint8_t mask, int count,
                                      uint8_t* out) {
    uint8_t value = 0;
    for (int i = 0; i < count; i++) {
        if (RegistersRead(reg, {&value, 1}) != 0) {
            if (out != nullptr) {
                *out = value;
            }
            return false;
        }
        if (m_debugFlags < 0) {
            CLogger::Print(m_model.texts.statePoll, reg, value,
                           static_cast<unsigned long long>(Microseconds()));
        }
        if ((value & mask) == expected) {
            if (out != nullptr) {
                *out = value;
            }
            return true;
        }
        ISP_delay(1);
    }
    if (out != nullptr) {
        *out = value;
    }
    return false;
}

// Configurations.

const sCImageSensorConfig* CImageSensorVD56G0::ConfigGet(int config) const {
    return IsConfigValid(config) ? &m_model.configs[static_cast<size_t>(config)] : nullptr;
}

void CImageSensorVD56G0::FrameTimeUpdate() {
    m_frameTime = m_lineTime * static_cast<float>(m_frameLength);
}

int CImageSensorVD56G0::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    FrameTimeUpdate();
    return 0;
}

int CImageSensorVD56G0::ConfigSet(int config) {
    UpdateTimeStamp("ConfigSet start");
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    // A module without power keeps nothing written to it, and its bus stalls on the lists: the
    // configuration waits for the start, which programs it once the module is up.
    if (!m_bus->IsDummy() && ConfigKeptForPowerUp(config)) {
        return 0;
    }
    if (m_bus->IsDummy()) {
        m_booted = true;
    } else {
        BootSequence(config == 2 ? 0 : kBootNoKeyExchange);
        if (!m_booted) {
            return 1;
        }
    }
    const sCImageSensorConfig& row = CurrentConfig();
    // The lists program the longest frame; the row's own length follows them.
    const int status =
        FirstFailure({InitSettingsSet(row.initSettings),
                      RegisterWordWrite(m_map.frameLength, static_cast<uint16_t>(m_frameLength))});
    OutputSizeSet(row.width, row.height);
    UpdateTimeStamp("ConfigSet end");
    return status == 0 ? 0 : 1;
}

void CImageSensorVD56G0::ImageDataRegionGet(int config, sBTRect* region) const {
    CImageSensor::ImageDataRegionGet(config, region);
    if (config == 2) {
        // Three lines of embedded data: two above the picture, one below.
        region->y = 2;
        region->height = static_cast<uint16_t>(ConfigGet(2)->height - 3);
    }
}

int CImageSensorVD56G0::ValidateConfig() {
    uint8_t bytes[2] = {};
    if (RegistersRead(m_map.frameLength, bytes) != 0) {
        return 1;
    }
    const uint32_t frameLength = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
    if (frameLength != m_frameLength) {
        InfoOut()(m_model.texts.frameRateCheck, m_frameLength, frameLength);
        return 1;
    }
    if (RegistersRead(m_map.exposure, bytes) != 0) {
        return 2;
    }
    const uint32_t lines = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
    if (lines != m_pendingExposureLines) {
        InfoOut()(m_model.texts.exposureCheck, m_pendingExposureLines, lines);
        return 2;
    }
    return 0;
}

void CImageSensorVD56G0::ApplyMiscSettings(uint32_t initSet) {
    if (initSet == 0 || initSet == 2) {
        Queue(reg::kModeSelect, 0x0A, 1);
    } else if (initSet == 1) {
        Queue(reg::kModeSelect, 0x08, 1);
    }
    Queue(reg::kOutputOption, m_outputOption | (m_syncMode == 2 ? 1u : 0u), 1);
}

// Clocks.

int CImageSensorVD56G0::UpdateClockConfig() {
    const auto& word = m_model.linkRates[m_linkRateIndex].word;
    const std::array<sSensorRegister, 4> list = {{
        {reg::kPll, word[1]},
        {reg::kPll + 1, word[2]},
        {reg::kPll + 2, word[3]},
        {reg::kPll + 3, 1},
    }};
    return SensorConfigUpdate(list);
}

int CImageSensorVD56G0::MipiFreqConfigSet(uint16_t index) {
    if (index >= m_model.linkRates.size()) {
        return 1;
    }
    m_linkRateIndex = index;
    m_mipiFreqIndex = index;
    return m_streaming ? UpdateClockConfig() : 0;
}

uint64_t CImageSensorVD56G0::MipiFreqGet(uint16_t index) const {
    return index < m_model.linkRates.size() ? m_model.linkRates[index].hz : 0;
}

int CImageSensorVD56G0::ChargePumpFreqConfigSet(uint16_t index) {
    if (index >= m_model.chargePumps.size()) {
        return 1;
    }
    int status = 0;
    if (m_streaming) {
        const uint8_t code = m_model.chargePumps[index].code;
        Queue(reg::kChargePump, static_cast<uint32_t>(code << 8 | code), 2);
        status = TriggerNow();
    }
    m_chargePumpIndex = index;
    return status;
}

uint32_t CImageSensorVD56G0::ChargePumpFreqGet(uint16_t index) const {
    return index < m_model.chargePumps.size() ? m_model.chargePumps[index].hz : 0;
}

// Streaming.

int CImageSensorVD56G0::StartCommand() {
    if (m_configIndex == 2 && m_secureStream) {
        return SecureStreamingStart();
    }
    CLogger::Print(m_model.texts.streamingOn, 'N', static_cast<unsigned long long>(Microseconds()));
    return RegisterWrite(m_map.streamCommand, 2);
}

int CImageSensorVD56G0::StreamingStart() {
    if (!m_booted || m_configIndex == kNoConfig) {
        return 1;
    }
    m_streaming = true;
    if (m_pendingExposureTime != 0) {
        ExposureTimeUpdate(m_pendingExposureTime);
        m_pendingExposureTime = 0;
    }
    int status = 0;
    if (m_pendingExposureLines != 0) {
        status = RegisterWordWrite(m_map.exposure, m_pendingExposureLines);
    }
    status = FirstFailure({status, RegisterWrite(m_map.streamStart, m_streamStart)});
    status = FirstFailure({status, StartCommand()});
    if (status != 0) {
        m_streaming = false;
    }
    return status;
}

int CImageSensorVD56G0::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    if (!m_booted || m_configIndex == kNoConfig) {
        return 1;
    }
    m_streaming = true;
    if (m_pendingExposureTime != 0) {
        ExposureTimeUpdate(m_pendingExposureTime);
        m_pendingExposureTime = 0;
    }
    const int status =
        FirstFailure({ExposureWithTotalVUpdate(frameLength, exposure),
                      AnalogGainUpdate(static_cast<uint16_t>(gain)),
                      RegisterWrite(m_map.streamStart, m_streamStart), StartCommand()});
    if (status != 0) {
        m_streaming = false;
    }
    return status;
}

int CImageSensorVD56G0::Standby(bool enter) {
    if (enter) {
        if (!m_streaming) {
            return 1;
        }
        CLogger::Print(m_model.texts.streamingOff, static_cast<unsigned long long>(Microseconds()));
        return RegisterWrite(m_map.streamCommand, 1);
    }
    if (!m_streaming || m_configIndex == kNoConfig) {
        return 1;
    }
    return StartCommand();
}

int CImageSensorVD56G0::StreamingStop() {
    const int status = Standby(true);
    m_streaming = false;
    m_pendingExposureLines = 0;
    m_syncMode = kSensorSyncOff;
    return status;
}

int CImageSensorVD56G0::Reset() {
    m_hostKeyGiven = false;
    m_streaming = false;
    m_booted = false;
    m_configIndex = kNoConfig;
    // The sensor boots and is programmed again from nothing: a warm start must not take the
    // configuration as held.
    m_settingsLost = true;
    return 0;
}

uint32_t CImageSensorVD56G0::GetFrameCount() {
    uint8_t bytes[2] = {};
    if (RegistersRead(m_map.frameCount, bytes) != 0) {
        return kNoValue;
    }
    return static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
}

int CImageSensorVD56G0::GetSysModeStatus(uint8_t* out) {
    return RegistersRead(m_map.systemState, {out, 1});
}

// Exposure and gain.

uint16_t CImageSensorVD56G0::ExposureLines(uint32_t exposure, uint32_t frameLength) const {
    // Saturated, not wrapped: a long request gets the longest exposure the frame allows and a
    // frame shorter than the margin still exposes one line.
    const uint64_t lines = (uint64_t{exposure} + m_lineLength / 2u) / m_lineLength;
    const uint32_t limit = std::max<uint32_t>(Saturating(frameLength, m_model.exposureMargin), 1);
    return static_cast<uint16_t>(std::clamp<uint64_t>(lines, 1, std::min<uint32_t>(limit, 0xFFFF)));
}

int CImageSensorVD56G0::ExposureTimeUpdate(uint32_t microseconds) {
    if (m_configIndex == kNoConfig) {
        m_pendingExposureTime = microseconds;
        return 0;
    }
    return ExposureUpdate(static_cast<uint32_t>(
        std::min<uint64_t>(m_mainClock * microseconds / 1'000'000u, UINT32_MAX)));
}

int CImageSensorVD56G0::ExposureUpdate(uint32_t exposure) {
    m_pendingExposureLines = ExposureLines(exposure, m_frameLength);
    if (!m_streaming) {
        return 0;
    }
    Queue(m_map.exposure, m_pendingExposureLines, 2);
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorVD56G0::FrameLengthAdopt(uint32_t frameLength, int status) {
    if (status != 0) {
        CLogger::Print("Frame VSize update FAILED.\n");
        return status;
    }
    m_frameLength = frameLength;
    FrameTimeUpdate();
    return 0;
}

int CImageSensorVD56G0::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    frameLength = std::min<uint32_t>(frameLength, 0xFFFF);
    m_pendingExposureLines = ExposureLines(exposure, frameLength);
    if (m_streaming) {
        Queue(m_map.exposure, m_pendingExposureLines, 2);
    }
    Queue(m_map.frameLength, frameLength, 2);
    return FrameLengthAdopt(frameLength, TriggerInBlanking(kSensorUpdateExposureAndFrameLength));
}

int CImageSensorVD56G0::TotalVSizeSet(uint32_t frameLength) {
    frameLength = std::min<uint32_t>(frameLength, 0xFFFF);
    if (frameLength == m_frameLength) {
        return 0;
    }
    Queue(m_map.frameLength, frameLength, 2);
    return FrameLengthAdopt(frameLength, TriggerInBlanking(kSensorUpdateFrameLength));
}

uint32_t CImageSensorVD56G0::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& row = CurrentConfig();
    const uint32_t rate =
        std::max<uint32_t>(std::min(frameRate, row.maxFrameRate), row.minFrameRate);
    const uint64_t lines = uint64_t{row.pixelClock} * 256 / (uint64_t{rate} * m_lineLength);
    m_frameLength = static_cast<uint32_t>(std::min<uint64_t>(lines, 0xFFFF));
    Queue(m_map.frameLength, m_frameLength, 2);
    FrameTimeUpdate();
    return rate;
}

int CImageSensorVD56G0::SensorAnalogGainQuery(uint16_t& gain) const {
    // Codes 0 to 31 give 32 / (32 - code); below unity the sensor has only unity.
    if (gain <= kUnityGain) {
        gain = kUnityGain;
        return 0;
    }
    const int code = static_cast<int>(32.0 * (1.0 - 256.0 / gain));
    gain = static_cast<uint16_t>(8192 / (32 - code));
    return code;
}

int CImageSensorVD56G0::AnalogGainUpdate(uint16_t gain) {
    const int code = SensorAnalogGainQuery(gain);
    Queue(m_map.analogGain, static_cast<uint8_t>(code), 1);
    return TriggerInBlanking(kSensorUpdateAnalogGain);
}

int CImageSensorVD56G0::DigitalGainUpdate(uint16_t gain) {
    Queue(m_map.digitalGain, gain, 2);
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

uint32_t CImageSensorVD56G0::SensorShutterValueQuery(uint32_t exposure) const {
    uint64_t lines = (uint64_t{exposure} + m_lineLength / 2u) / m_lineLength;
    lines = std::min<uint64_t>(lines, Saturating(m_frameLength, m_model.exposureMargin));
    lines = std::max<uint64_t>(lines, 2) & ~uint64_t{1};
    return static_cast<uint32_t>(lines * m_lineLength);
}

uint32_t CImageSensorVD56G0::MinEITGet(int config) const {
    const sCImageSensorConfig* row = ConfigGet(config);
    return row == nullptr ? 0 : row->pixelClock / 5000;
}

uint32_t CImageSensorVD56G0::LatchPointLineCountGet(eImageSensorUpdateType type) const {
    return type >= kSensorUpdateExposure && type <= kSensorUpdateExposureAndFrameLength ? 9 : 0;
}

// Test patterns, temperature and the embedded data.

int CImageSensorVD56G0::TestPatternSet(uint32_t pattern, bool enable) {
    static constexpr uint8_t kCodes[] = {0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x14, 0x01};
    if (enable && pattern >= std::size(kCodes)) {
        return 1;
    }
    const bool companion = (m_chipStatus >> 24 & 0xB2) == 0xB2;
    if (enable) {
        Queue(m_map.testPattern, 0x0100u | kCodes[pattern], 2);
        if (companion) {
            Queue(reg::kTestPatternFlag, 1, 1);
        }
    } else if (m_streaming) {
        Queue(m_map.testPattern, 0, 1);
        if (companion) {
            Queue(reg::kTestPatternFlag, 0, 1);
        }
    }
    return TriggerNow();
}

float CImageSensorVD56G0::SensorTemperatureReadGet() {
    if (!m_streaming) {
        RegisterWrite(m_map.temperatureRequest, 2);
    }
    uint8_t bytes[2] = {};
    const auto address = RegisterAddressBytes(m_map.temperature);
    if (m_bus->Read(m_i2cAddress, address.data(), address.size(), bytes, sizeof(bytes), 5) != 0) {
        return m_temperatureValue;
    }
    // Ten bits of two's complement in half degrees.
    uint8_t high = bytes[0];
    if (high & 0x02) {
        high |= 0xFC;
    }
    const auto value = static_cast<int16_t>(high << 8 | bytes[1]);
    TemperatureStore(static_cast<float>(value) * 0.5f);
    return m_temperatureValue;
}

int CImageSensorVD56G0::EmbeddedDataSet(eImageSensorEmbeddedDataType kind, void* data,
                                        uint32_t size) {
    if (kind == 0 && data != nullptr && size >= sizeof(m_streamNonce)) {
        std::memcpy(&m_streamNonce, data, sizeof(m_streamNonce));
    }
    return 1;
}

// Identity.

void CImageSensorVD56G0::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = kAddress;
    info->busSpeed = BusClockGet();
    info->testPatternCount = 8;
    info->firstPixel = static_cast<eFEFirstPixelType>(0);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 200000;
    info->module = m_moduleInfo;
    info->hostValueC = 0xFFFF;
    info->hostValueD = 0x02CC;
    info->hostValueE = 1;
}

void CImageSensorVD56G0::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                            bool* third) const {
    *first = false;
    *second = true;
    *type = kSensorTypeInfrared;
    *third = true;
}

// The module memory.

void CImageSensorVD56G0::MemoryCheckPhaseSection() const {
    const std::span<const uint8_t> memory = ModuleMemory();
    if (memory.size() < kPhaseMarker + 4 ||
        std::any_of(memory.begin() + kPhaseMarker, memory.begin() + kPhaseMarker + 4,
                    [](uint8_t b) { return b == 0; })) {
        CLogger::Print("%s", m_model.texts.phaseSection);
    }
}

int CImageSensorVD56G0::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    if (IsExternalNVMDataLoaded()) {
        MemoryCheckPhaseSection();
        return 0;
    }
    if (offset > m_dataSize || length > m_dataSize - offset) {
        return 1;
    }
    UpdateTimeStamp("NVMDataLoadFromSensor start");
    if (BootSequence(kBootQuiet) == 0) {
        m_moduleMemoryLoaded = false;
        return 1;
    }
    UpdateTimeStamp("NVMDataLoadFromSensor BootSequence done");
    if (m_moduleMemoryLoaded) {
        return 0;
    }
    // A memory that never comes ready is not read: its window holds nothing of the module's.
    if (!WaitForState(m_map.memoryReady, kMemoryReadyBit, kMemoryReadyBit, kMemoryReadyPolls,
                      nullptr)) {
        CLogger::Print("%s", m_model.texts.memoryTimeOut);
        return 1;
    }
    UpdateTimeStamp("NVMDataLoadFromSensor ready");
    for (uint32_t at = offset; at < offset + length; at += kReadPiece) {
        const uint32_t piece = std::min<uint32_t>(kReadPiece, offset + length - at);
        if (RegistersRead(static_cast<uint16_t>(m_map.memory + at), {m_data + at, piece}) != 0) {
            return 1;
        }
    }
    TraceEvent(FWMARK_EVENT_IC_SensorNVMLoadDone);
    UpdateTimeStamp("NVMDataLoadFromSensor done.");
    MemoryCheckPhaseSection();
    m_moduleMemoryLoaded = length == m_dataSize;
    return 0;
}

int CImageSensorVD56G0::ModuleInfoGet() {
    const int status = NVMDataLoadFromSensor(0, vd56_family::kMemorySize);
    if (status != 0) {
        return status;
    }
    const std::span<const uint8_t> m = ModuleMemory();
    sCImageSensorModuleInfo& info = m_moduleInfo;
    std::array<uint8_t, kPackedSerialNumberSize> packed{};
    std::copy_n(m.begin() + kModuleSerial, packed.size(), packed.begin());
    char text[kSerialNumberTextSize] = {};
    Base34SNString(packed.data(), text, sizeof(text));
    std::memcpy(info.moduleSerialNumString, text, sizeof(info.moduleSerialNumString));
    const auto c = [&text](size_t i) { return static_cast<int>(static_cast<uint8_t>(text[i])); };
    info.moduleYear = static_cast<uint16_t>(c(3) + 1962);
    info.moduleWorkWeek = static_cast<uint16_t>(10 * c(4) + c(5) - 528);
    info.moduleDayofWeek = static_cast<uint16_t>(c(6) - 48);
    info.moduleIntegrator = m[kIntegrator] >> 2;
    info.actuatorPresent = 1;
    info.actuatorId = 0;
    info.lensPresent = m[kLens] > 31;
    info.moduleLensID = m[kLens] >> 5;
    info.irFilterPresent = m[kIrFilter] > 31;
    info.moduleIRFilterID = m[kIrFilter] >> 5;
    info.focusPresent = 0;
    info.focusId = 0;
    info.ledPresent = 1;
    info.ledId = 1;
    info.sensorVersion = (m[kSensorVersion] >> 2) & 7;
    info.moduleBuild = m[kModuleBuild];
    std::copy_n(m.begin() + kSensorSerial, sizeof(info.buildIdentification),
                info.buildIdentification);
    m_shadingRevision =
        (m[kMemoryVersion] & 0x0E) >= 10 ? m[kShadingRevisionNew] : m[kShadingRevisionOld];
    info.lscRevision = m_shadingRevision;
    // The phase-detection preset from the module's gain and crosstalk blocks, when this silicon
    // keeps one. The blocks' sizes are what the memory holds of them, so that a short memory
    // leaves the preset without tables rather than being read past.
    if (!m_preset.empty()) {
        static_assert(sizeof(PDAF::ISP::PDP) == kPresetBytes);
        const auto available = [&m](size_t at) {
            return static_cast<uint32_t>(m.size() > at ? m.size() - at : 0);
        };
        int16_t work[kPresetWork] = {};
        PDAF::ISP::GetPDPPreset_VQ_VD56G0_1x1HV(
            m.data() + std::min(kPhaseGain, m.size()), available(kPhaseGain),
            m.data() + std::min(kPhaseXtalk, m.size()), available(kPhaseXtalk), 0, work,
            reinterpret_cast<PDAF::ISP::PDP*>(m_preset.data()));
    }
    return 0;
}

uint64_t CImageSensorVD56G0::PDPPresetGet(int) const {
    return reinterpret_cast<uintptr_t>(PresetBufferGet());
}

void CImageSensorVD56G0::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    if (m_shadingRevision >= 2) {
        *columns = 9;
        *rows = 9;
        *size = 324;
    } else if (m_moduleInfo.moduleBuild < kBuildWithoutBarCode) {
        *columns = 9;
        *rows = 11;
        *size = 396;
    }
}

void CImageSensorVD56G0::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    CLogger::Print(m_model.texts.shadingRevision, "PerModuleLSCGet", m_shadingRevision);
    const std::span<const uint8_t> m = ModuleMemory();
    const bool old = m_shadingRevision < 2;
    if (old && m_moduleInfo.moduleBuild >= kBuildWithoutBarCode) {
        *valid = 0;
        return;
    }
    const size_t first = old ? kGridOld : kGridNew;
    const size_t length = old ? 99 : 81;
    std::copy_n(m.begin() + first, length, table);
    if (old) {
        static constexpr float kX[] = {0.005f,  0.1288f, 0.2525f, 0.3763f, 0.5f,
                                       0.6238f, 0.7475f, 0.8713f, 0.995f};
        static constexpr float kY[] = {0.005f, 0.104f, 0.203f, 0.302f, 0.401f, 0.5f,
                                       0.599f, 0.698f, 0.797f, 0.896f, 0.995f};
        if (x != nullptr && y != nullptr) {
            std::copy(std::begin(kX), std::end(kX), x);
            std::copy(std::begin(kY), std::end(kY), y);
        }
        // The end values of the outer rows lie beyond the measured field; each is carried out
        // from its neighbouring row.
        const auto end = [&](size_t row, size_t neighbour, size_t column, size_t inner) {
            const uint8_t* n = &m[first + 9 * neighbour];
            const float f = static_cast<float>(n[column] - n[inner]) * 0.0248f / 0.1238f +
                            static_cast<float>(n[inner]);
            const float stored = m[first + 9 * row + column];
            table[9 * row + column] =
                static_cast<uint8_t>(static_cast<int>((stored - f) * 0.099f / 0.0792f + f + 0.5f));
        };
        end(0, 1, 0, 1);
        end(0, 1, 8, 7);
        end(10, 9, 0, 1);
        end(10, 9, 8, 7);
    } else {
        static constexpr float kXY[] = {0.005f,   0.12875f, 0.2525f,  0.37625f, 0.5f,
                                        0.62375f, 0.7475f,  0.87125f, 0.995f};
        if (x != nullptr && y != nullptr) {
            std::copy(std::begin(kXY), std::end(kXY), x);
            std::copy(std::begin(kXY), std::end(kXY), y);
        }
        // Corner, then its diagonal inner neighbour, as module memory offsets.
        static constexpr std::array<std::array<size_t, 2>, 4> kCorners = {
            {{485, 495}, {493, 501}, {557, 549}, {565, 555}}};
        for (const auto& [corner, inner] : kCorners) {
            const double d = m[inner];
            const double value = (m[corner] - d) * 0.1238 / 0.104 + d + 0.5;
            table[corner - first] = static_cast<uint8_t>(static_cast<int>(value));
        }
    }
    for (size_t copy = 1; copy < 4; copy++) {
        std::copy_n(table, length, table + copy * length);
    }
    uint8_t sum = m[kGridChecksum];
    for (size_t i = 0; i < length; i++) {
        sum = static_cast<uint8_t>(sum + m[first + i]);
    }
    *valid = sum == 0;
}

// The debug entry.

void CImageSensorVD56G0::ModuleDump() const {
    const std::span<const uint8_t> m = ModuleMemory();
    const sCImageSensorModuleInfo& info = m_moduleInfo;
    InfoOut()("nvm version: %x\n", m[kMemoryVersion]);
    InfoOut()("moduleSerialNumString: %17s\n", info.moduleSerialNumString);
    InfoOut()("moduleYear: %d\n", info.moduleYear);
    InfoOut()("moduleWorkWeek: %02d\n", info.moduleWorkWeek);
    InfoOut()("moduleDayofWeek: %d\n", info.moduleDayofWeek);
    InfoOut()("moduleIRFilterID: 0x%04x\n", info.moduleIRFilterID);
    InfoOut()("moduleIntegrator: 0x%04x\n", info.moduleIntegrator);
    InfoOut()("moduleLensID: 0x%04x\n", info.moduleLensID);
    InfoOut()("moduleBuild: 0x%04x\n", info.moduleBuild);
    InfoOut()("sensor ver: 0x%04x\n", info.sensorVersion);
    char serial[17] = {};
    for (size_t i = 0; i < 8; i++) {
        snprintf(serial + 2 * i, 3, "%02x", m[kSensorSerial + i]);
    }
    InfoOut()("sensor SN: %s\n", serial);
    if (info.moduleBuild == kBuildWithoutBarCode) {
        return;
    }
    if (info.moduleBuild == kBuildWithOpticalCentre) {
        const uint8_t* b = &m[kOpticalCentre];
        InfoOut()("optical center: %d, %d\n", b[0] << 4 | b[1] >> 4, (b[1] & 0x0F) << 8 | b[2]);
        InfoOut()("EFL: %d\n", b[3] << 2 | ((b[4] >> 6) & 2) | b[5] >> 7);
        InfoOut()("sensor cal temp: %d\n", b[4] & 0x7F);
        InfoOut()("lens cal temp: %d\n", b[5] & 0x7F);
    }
    char code[9] = {};
    for (size_t i = 0; i < 4; i++) {
        snprintf(code + 2 * i, 3, "%02x", m[kBarCode + i]);
    }
    InfoOut()("bar code: %s\n", code);
}

uint64_t CImageSensorVD56G0::SpecialFn(uint64_t type, uint64_t kind, uint64_t a, uint64_t) {
    if (type == kSpecialStatusDump) {
        StatusRegistersDump();
        return 0;
    }
    if (type == kSpecialControl) {
        switch (kind) {
        case 0:
            m_syncMode = kSensorSyncSlave;
            break;
        case 1:
            m_syncMode = kSensorSyncOff;
            break;
        case 2:
        case 3:
        case 4:
            m_outputOption = static_cast<uint8_t>((kind - 2) * 0x10);
            break;
        case 16:
            m_streamStart = static_cast<uint8_t>(a & 3);
            break;
        case 32:
        case 33:
            ChargePumpFreqConfigSet(static_cast<uint16_t>(kind - 32));
            break;
        case 240:
        case 241: {
            const bool on = kind == 240;
            const std::array<sSensorRegister, 4> list = {{
                {0x0125, static_cast<uint8_t>(on ? 0x0F : 0)},
                {0x0126, static_cast<uint8_t>(on ? 0xFF : 0)},
                {0x0127, static_cast<uint8_t>(on ? 0x8F : 0)},
                {0x0128, static_cast<uint8_t>(on ? 0xFF : 0)},
            }};
            sendSensorConfig(list);
            break;
        }
        default:
            break;
        }
        return 0;
    }
    if (type == kSpecialQuery) {
        if (kind == 0) {
            ModuleDump();
            if (m_moduleInfo.moduleBuild == kBuildWithoutBarCode) {
                return 0;
            }
            const std::span<const uint8_t> m = ModuleMemory();
            return uint64_t{m[kBarCode]} << 24 | m[kBarCode + 1] << 16 | m[kBarCode + 2] << 8 |
                   m[kBarCode + 3];
        }
        if (kind == 1) {
            return static_cast<uint64_t>(m_lineTime * static_cast<float>(m_pendingExposureLines));
        }
        if (kind == 2) {
            CLogger::Print("%s %d backdoor fn deprecated!\n", Name(), __LINE__);
        }
        return 0;
    }
    if (type == kSpecialKeys) {
        if (kind == kKeyPrintSelector) {
            std::array<uint8_t, vd56_family::kKeyBytes> key{};
            std::array<uint8_t, 8> kcv{};
            PublicKeyGet(key.data(), key.size(), kcv.data(), kcv.size());
            InfoOut()("%s", m_model.texts.keysTitle);
            for (size_t at = 0; at < key.size(); at += 8) {
                InfoOut()("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x\n",
                          static_cast<unsigned>(at), key[at], key[at + 1], key[at + 2], key[at + 3],
                          key[at + 4], key[at + 5], key[at + 6], key[at + 7]);
            }
            InfoOut()(m_model.texts.kcvStatus, m_kcvStatus[0], m_kcvStatus[1], m_kcvStatus[2],
                      m_kcvStatus[3]);
        } else if (kind == kKeyReloadSelector) {
            std::array<uint8_t, vd56_family::kKeyBytes> key = m_sensorKey;
            PublicKeySet(key.data(), key.size(), kKeyReloadNonce, nullptr, 0);
        } else if (kind == 255) {
            m_debugFlags = static_cast<int16_t>(a);
        }
        return 0;
    }
    if (type == kSpecialMode && kind == 2) {
        uint8_t state = 0;
        if (GetSysModeStatus(&state) != 0) {
            KFX_WARN("Failed to get Finch System Mode Status register.\n");
            return 0xF0;
        }
        return state;
    }
    return 0;
}

void CImageSensorVD56G0::StatusRegistersDump() {
    static constexpr uint16_t kStatus[] = {
        0x0000, 0x0020, 0x00A0, 0x00A8, 0x00B0, 0x00B8, 0x00F0, 0x0008, 0x0010,
        0x0018, 0x0028, 0x0030, 0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060,
        0x0068, 0x0070, 0x0078, 0x0080, 0x0088, 0x0090, 0x0098, 0x00C0, 0x00C8,
    };
    int lines = 0;
    const auto line = [&](uint16_t at, const uint8_t* b) {
        InfoOut()("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", at, b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7]);
        if (++lines % 4 == 0) {
            kfx::os::TaskDelay(5);
        }
    };
    uint8_t bytes[64] = {};
    for (const uint16_t at : kStatus) {
        if (RegistersRead(at, {bytes, 8}) == 0) {
            line(at, bytes);
        }
    }
    for (uint16_t at = 0; at < 0x100; at += 32) {
        if (RegistersRead(at, {bytes, 32}) == 0) {
            for (uint16_t k = 0; k < 32; k += 8) {
                line(static_cast<uint16_t>(at + k), bytes + k);
            }
        }
    }
    if (RegistersRead(reg::kStatusBlock, {bytes, 64}) == 0) {
        for (uint16_t k = 0; k < 64; k += 8) {
            line(static_cast<uint16_t>(reg::kStatusBlock + k), bytes + k);
        }
    }
}
