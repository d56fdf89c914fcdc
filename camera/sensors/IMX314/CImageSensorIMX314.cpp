#include "camera/sensors/IMX314/CImageSensorIMX314.h"
#include "camera/sensors/common/paged_memory.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/arm.h"

namespace {

namespace reg {
constexpr uint16_t kVariant = 0x0002;
constexpr uint16_t kRevision = 0x0008;
constexpr uint16_t kStream = 0x0100;
constexpr uint16_t kSoftwareReset = 0x0103;
constexpr uint16_t kSyncMode = 0x012C;
constexpr uint16_t kTemperatureStart = 0x0140;
constexpr uint16_t kTemperature = 0x0141;
constexpr uint16_t kContextState = 0x0150;
constexpr uint16_t kAnalogGain = 0x0157;
constexpr uint16_t kDigitalGain = 0x0158;
constexpr uint16_t kIntegration = 0x015E;
constexpr uint16_t kFrameLength = 0x0166;
constexpr uint16_t kLineLength = 0x016A;
constexpr uint16_t kStartX = 0x016C;
constexpr uint16_t kStartY = 0x0170;
constexpr uint16_t kOutputWidth = 0x0174;
constexpr uint16_t kOutputHeight = 0x0176;
constexpr uint16_t kPreDivider = 0x0305;
constexpr uint16_t kMultiplier = 0x030C;
constexpr uint16_t kLinkUpdate = 0x0314;
constexpr uint16_t kBlackSingle = 0x041A;
constexpr uint16_t kBlackFour = 0x0422;
constexpr uint16_t kBlackSecondSingle = 0x0442;
constexpr uint16_t kBlackSecondFour = 0x044A;
constexpr uint16_t kPattern = 0x0600;
constexpr uint16_t kPatternRed = 0x0602;
constexpr uint16_t kPatternGreenR = 0x0604;
constexpr uint16_t kPatternBlue = 0x0606;
constexpr uint16_t kPatternGreenB = 0x0608;
constexpr uint16_t kPatternWidth = 0x0624;
constexpr uint16_t kPatternHeight = 0x0626;
constexpr uint16_t kModuleVariant = 0x1007;
constexpr uint16_t kMemoryEnable = 0x3200;
constexpr uint16_t kMemoryPage = 0x3202;
constexpr uint16_t kMemoryWindow = 0x3204;
constexpr uint16_t kSyncEnable = 0x40D5;
constexpr uint16_t kSyncDelay = 0x40D6;
constexpr uint16_t kChargePumpA = 0x452D;
constexpr uint16_t kChargePumpB = 0x4531;
constexpr uint16_t kEs2Setting0 = 0x4D10;
constexpr uint16_t kEs2Setting1 = 0x4E8D;
constexpr uint16_t kEs2Id = 0xD400;
constexpr uint16_t kClampSelect = 0xD584;
constexpr uint16_t kPatternGate = 0xD589;
constexpr uint16_t kClampEnable = 0x617E;
constexpr uint16_t kAccessKey = 0x30EB;
constexpr uint16_t kAccessCode = 0x300A;
}  // namespace reg

constexpr uint8_t kModuleVariantEs1 = 0x10;
constexpr uint8_t kModuleVariantEs2 = 0x16;
constexpr uint8_t kRevisionEs2Found = 3;
constexpr size_t kPageSize = 64;
constexpr size_t kWordRead = 4;
constexpr uint16_t kChargePumpCount = imx314::_IMX314_ChargePump_Freq.size();
constexpr uint16_t kMaxGainCode = 224;  // 8x
constexpr uint16_t kFrameLengthMax = 0xFFFF;
constexpr uint32_t kIntegrationMargin = 8;

int16_t SignedBE(const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
}

}  // namespace

CImageSensor* CImageSensorIMX314::IsFakeAttached(CSMBusController* bus, const char* name,
                                                 CObject* parent,
                                                 const sSensorModuleDeviceData* moduleData,
                                                 uint8_t moduleConfig, uint64_t,
                                                 uint32_t sensorId) {
    if (sensorId != imx314::kSensorId) {
        return nullptr;
    }
    return IsFakeAttached(bus, name, parent, moduleData, moduleConfig);
}

CImageSensor* CImageSensorIMX314::IsFakeAttached(CSMBusController* bus, const char* name,
                                                 CObject* parent,
                                                 const sSensorModuleDeviceData* moduleData,
                                                 uint8_t) {
    if (moduleData == nullptr || moduleData->fakeEnable == 0 ||
        (moduleData->sensorId != imx314::kSensorId && moduleData->sensorId != 0)) {
        return nullptr;
    }
    // The placeholder bus answers for the sensor; discovery hands it in when the board names none.
    CSMBusController* placeholder =
        CSensorBoard::instance != nullptr ? CSensorBoard::instance->PlaceholderBusGet() : nullptr;
    CSMBusController* on = placeholder != nullptr ? placeholder : bus;
    if (on == nullptr) {
        return nullptr;
    }
    return new CImageSensorIMX314(name, parent, on, moduleData, true);
}

CImageSensorIMX314::CImageSensorIMX314(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, bool fake)
    : CImageSensor(name, parent, bus, imx314::kAddress, moduleData, fake) {
    m_lineLength = 4216;
    m_frameLength = 1320;
    m_configCount = imx314::kConfigCount;
    m_quadBayer = false;
    m_streaming = false;
    m_testPatternCount = imx314::kTestPatternCount;
    m_configIndex = 0;
    m_mipiFreqCount = imx314::_IMX314_MIPI_Freq_10.size();
    m_pixFreqCount = 1;
    m_chargePumpCount = kChargePumpCount;
    m_mipiReferenceClock = imx314::kConfigClockHz;
    ModuleMemoryAllocate(imx314::kMemorySize);
}

// ---- Register traffic ---------------------------------------------------------------------------

int CImageSensorIMX314::WriteByte(uint16_t reg, uint8_t value) {
    return m_bus->Write(kAddress, reg, value, kBusTimeout);
}

int CImageSensorIMX314::WriteWord(uint16_t reg, uint16_t value) {
    return m_bus->Write(kAddress, reg, value, kBusTimeout);
}

int CImageSensorIMX314::ReadBytes(uint16_t reg, uint8_t* bytes, size_t count, uint32_t timeout) {
    const auto address = RegisterAddressBytes(reg);
    return m_bus->Read(kAddress, address.data(), address.size(), bytes, count, timeout);
}

int CImageSensorIMX314::QueueByte(uint16_t reg, uint8_t value) {
    return m_bus->EnqueueQuickWrite(kAddress, reg, 2, value, 1, 0);
}

int CImageSensorIMX314::QueueWord(uint16_t reg, uint16_t value) {
    return m_bus->EnqueueQuickWrite(kAddress, reg, 2, value, 2, 0);
}

int CImageSensorIMX314::Trigger(bool checkTime, eImageSensorUpdateType type) {
    return m_bus->Trigger(checkTime, static_cast<eDeviceI2CUpdateType>(type), 0);
}

void CImageSensorIMX314::ManufacturerAccess() {
    WriteByte(reg::kAccessKey, 0x05);
    WriteByte(reg::kAccessKey, 0x0C);
    WriteWord(reg::kAccessCode, 0xFFFF);
}

// ---- Configurations -----------------------------------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX314::ConfigGet(int config) const {
    return IsConfigValid(config) ? &Configs()[static_cast<size_t>(config)] : nullptr;
}

int CImageSensorIMX314::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    m_mipiReferenceClock = m_configClock;
    m_lastGainCode = 0xFFFF;
    return 0;
}

int CImageSensorIMX314::ConfigSet(int config) {
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    const sCImageSensorConfig& c = Configs()[static_cast<size_t>(config)];
    const int status = InitSettingsSet(c.initSettings);
    // The first silicon's lists run one line length (the base list's, or none for the binned
    // configuration) where its rows name their own: the row's is programmed, so the sensor runs
    // the line that the driver reports.
    const int line = IsEs2() ? 0 : WriteWord(reg::kLineLength, c.lineLength);
    return FirstFailure({status, line, OutputSizeSet(c.width, c.height)});
}

int CImageSensorIMX314::InitSettingsSet(uint32_t mode) {
    WriteByte(reg::kSoftwareReset, 0x01);
    kfx::os::TaskDelay(10);
    ManufacturerAccess();
    const unsigned code = ModuleCodeGet();
    int status = 0;
    const auto send = [&](SensorRegisterList list) {
        const int sent = sendSensorConfig(list);
        status = status != 0 ? status : sent;
    };
    if (!IsEs2()) {
        CLogger::Print("XW ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", code, 0, 2, 3,
                       static_cast<int>(mode));
        send(imx314::kEs1Common);
        switch (mode) {
        case 0:
            send(imx314::kEs1Base);
            break;
        case 1:
            send(imx314::kEs1Base);
            send(imx314::kMode1);
            break;
        case 2:
            send(imx314::kEs1Base);
            send(imx314::kMode2);
            break;
        case 3:
            send(imx314::kEs1Base);
            send(imx314::kMode3);
            break;
        case 4:
            send(imx314::kTimingA);
            send(imx314::kTimingB);
            break;
        default:
            break;
        }
    } else {
        CLogger::Print("XW ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", code, 2, 1, 0,
                       static_cast<int>(mode));
        send(imx314::kEs2Common);
        if (mode <= 4) {
            send(imx314::kTimingA);
        }
        if (mode == 1) {
            send(imx314::kMode1);
        } else if (mode == 2) {
            send(imx314::kMode2);
        } else if (mode == 3) {
            send(imx314::kMode3);
        } else if (mode == 4) {
            send(imx314::kTimingB);
        }
        const uint8_t pump =
            imx314::_IMX314_ChargePump_Freq[std::min<uint16_t>(m_chargePumpIndex,
                                                               kChargePumpCount - 1)]
                .value;
        WriteByte(reg::kChargePumpB, pump);
        WriteByte(reg::kChargePumpA, pump);
        if (NvmByte(imx314::nvm::kEs2Settings) == 10) {
            WriteByte(reg::kEs2Setting0, 0x08);
            WriteByte(reg::kEs2Setting1, 0x08);
        }
    }
    imx314::sMipiFreq entry{};
    if (MipiEntryGet(m_mipiFreqIndex, &entry)) {
        WriteByte(reg::kPreDivider, entry.preDivider);
        WriteWord(reg::kMultiplier, entry.multiplier);
    }
    return status;
}

int CImageSensorIMX314::OutputSizeSet(uint16_t width, uint16_t height) {
    return FirstFailure(
        {WriteWord(reg::kOutputWidth, width), WriteWord(reg::kOutputHeight, height)});
}

int CImageSensorIMX314::StartPositionSet(uint16_t x, uint16_t y) {
    return FirstFailure({WriteWord(reg::kStartX, x), WriteWord(reg::kStartY, y)});
}

int CImageSensorIMX314::Reset() {
    WriteByte(reg::kSoftwareReset, 0x01);
    m_streaming = false;
    return 0;
}

int CImageSensorIMX314::Standby(bool) {
    WriteByte(reg::kStream, 0x00);
    m_streaming = false;
    return 0;
}

// ---- Link and charge-pump clocks ----------------------------------------------------------------

bool CImageSensorIMX314::MipiEntryGet(uint16_t index, imx314::sMipiFreq* entry) const {
    const auto format = static_cast<uint32_t>(
        imx314::_IMX314_Configs[static_cast<size_t>(CurrentIndex())].pixelFormat);
    if (format == 1) {
        if (index >= imx314::_IMX314_MIPI_Freq_10.size()) {
            return false;
        }
        *entry = imx314::_IMX314_MIPI_Freq_10[index];
        return true;
    }
    if ((format == 2 || format == 3) && index == 0) {
        *entry = format == 2 ? imx314::_IMX314_MIPI_Freq_12[0] : imx314::_IMX314_MIPI_Freq_14[0];
        return true;
    }
    return false;
}

uint64_t CImageSensorIMX314::MipiFreqGet(uint16_t index) const {
    imx314::sMipiFreq entry{};
    if (!MipiEntryGet(index, &entry) || entry.preDivider == 0) {
        return 0;
    }
    return uint64_t{m_mipiReferenceClock} * entry.multiplier / entry.preDivider;
}

int CImageSensorIMX314::MipiFreqConfigSet(uint16_t index) {
    if (index >= m_mipiFreqCount) {
        return 1;
    }
    if (m_contextState == 1) {
        m_pendingMipiIndex = index;
        return 0;
    }
    int result = 0;
    if (m_streaming && index != m_mipiFreqIndex) {
        imx314::sMipiFreq entry{};
        if (!MipiEntryGet(index, &entry)) {
            return 1;
        }
        QueueByte(reg::kPreDivider, entry.preDivider);
        QueueWord(reg::kMultiplier, entry.multiplier);
        QueueByte(reg::kLinkUpdate, 0x01);
        result = Trigger(false, kSensorUpdateOther);
    }
    m_mipiFreqIndex = index;
    return result;
}

uint32_t CImageSensorIMX314::ChargePumpFreqGet(uint16_t index) const {
    return index < kChargePumpCount ? imx314::_IMX314_ChargePump_Freq[index].hz : 0;
}

int CImageSensorIMX314::ChargePumpFreqConfigSet(uint16_t index) {
    if (index >= kChargePumpCount) {
        return 1;
    }
    int result = 0;
    if (m_streaming) {
        const uint8_t value = imx314::_IMX314_ChargePump_Freq[index].value;
        QueueByte(reg::kChargePumpA, value);
        QueueByte(reg::kChargePumpB, value);
        result = Trigger(false, kSensorUpdateOther);
    }
    m_chargePumpIndex = index;
    return result;
}

// ---- Streaming ----------------------------------------------------------------------------------

void CImageSensorIMX314::MultiDeviceSyncConfig() {
    switch (m_syncMode) {
    case kSensorSyncSlave:
        QueueByte(reg::kSyncMode, 3);
        QueueByte(reg::kSyncEnable, 0);
        break;
    case kSensorSyncMaster:
        QueueByte(reg::kSyncMode, 2);
        QueueByte(reg::kSyncEnable, 1);
        QueueByte(reg::kSyncDelay, 14);
        break;
    default:
        QueueByte(reg::kSyncMode, 0);
        QueueByte(reg::kSyncEnable, 0);
        QueueByte(reg::kSyncDelay, 15);
        break;
    }
    Trigger(false, kSensorUpdateOther);
}

int CImageSensorIMX314::StreamingStart() {
    m_lastGainCode = 0xFFFF;
    m_streaming = true;
    MultiDeviceSyncConfig();
    WriteByte(reg::kStream, 0x01);
    return 0;
}

int CImageSensorIMX314::StreamingStop() {
    const int status = WriteByte(reg::kStream, 0x00);
    m_streaming = false;
    return status;
}

// ---- Exposure, gain and frame timing ------------------------------------------------------------

int CImageSensorIMX314::ExposureUpdate(uint32_t exposure) {
    const int64_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    const int64_t cap =
        int64_t{std::min<uint32_t>(m_frameLength, kFrameLengthMax)} - kIntegrationMargin;
    const int64_t written = std::max<int64_t>(std::min(lines, cap), 1);
    QueueWord(reg::kIntegration, static_cast<uint16_t>(written));
    return Trigger(true, kSensorUpdateExposure);
}

int CImageSensorIMX314::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    // The register holds 16 bits: a longer frame is the longest it can hold.
    const uint32_t length = std::min<uint32_t>(frameLength, kFrameLengthMax);
    QueueWord(reg::kFrameLength, static_cast<uint16_t>(length));
    const int64_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    const int64_t capped = std::min<int64_t>(int64_t{length} - kIntegrationMargin, lines);
    QueueWord(reg::kIntegration, static_cast<uint16_t>(capped > 0 ? capped : 1));
    const int status = Trigger(true, kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = length;
    }
    return status;
}

int CImageSensorIMX314::TotalVSizeSet(uint32_t frameLength) {
    const uint32_t length = std::min<uint32_t>(frameLength, kFrameLengthMax);
    QueueWord(reg::kFrameLength, static_cast<uint16_t>(length));
    const int status = Trigger(true, kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = length;
    }
    return status;
}

uint32_t CImageSensorIMX314::FrameRateSet(uint16_t rate) {
    if (!IsConfigValid(m_configIndex)) {
        return 0;
    }
    const sCImageSensorConfig& c = Configs()[static_cast<size_t>(m_configIndex)];
    const uint32_t clamped = std::clamp<uint32_t>(rate, c.minFrameRate, c.maxFrameRate);
    const uint64_t divisor = uint64_t{clamped} * c.lineLength;
    const uint64_t length = divisor == 0 ? 0 : uint64_t{c.pixelClock} * 256 / divisor;
    m_frameLength = static_cast<uint32_t>(std::min<uint64_t>(length, kFrameLengthMax));
    WriteWord(reg::kFrameLength, static_cast<uint16_t>(m_frameLength));
    return clamped;
}

int CImageSensorIMX314::SensorAnalogGainQuery(uint16_t& gain) const {
    // Below 1x the sensor has nothing to give: 1x.
    const uint32_t asked = std::max<uint32_t>(gain, kUnityGain);
    uint32_t code = std::min<uint32_t>(256 - 65536 / asked, kMaxGainCode);
    uint32_t achieved = 65536 / (256 - code);
    if (achieved > asked && code != 1) {
        code--;
        achieved = 65536 / (256 - code);
    }
    gain = static_cast<uint16_t>(achieved);
    return static_cast<int>(code);
}

int CImageSensorIMX314::AnalogGainUpdate(uint16_t gain) {
    uint16_t achieved = gain;
    const auto code = static_cast<uint16_t>(SensorAnalogGainQuery(achieved));
    if (code == m_lastGainCode) {
        return 0;
    }
    QueueByte(reg::kAnalogGain, static_cast<uint8_t>(code));
    const int status = Trigger(true, kSensorUpdateAnalogGain);
    // A refused batch never reached the sensor: the next update sends the code again.
    if (status == 0) {
        m_lastGainCode = code;
    }
    return status;
}

int CImageSensorIMX314::DigitalGainUpdate(uint16_t gain) {
    QueueWord(reg::kDigitalGain, gain);
    return Trigger(true, kSensorUpdateDigitalGain);
}

int CImageSensorIMX314::InverseBinningGainFactorSet(uint16_t factor) {
    if (factor == 256) {
        m_inverseBinningGain = 256;
        m_binningFactor = 1;
    } else if (factor == 64) {
        m_inverseBinningGain = 1024;
        m_binningFactor = 2;
    } else {
        m_binningFactor = 1;
    }
    return 0;
}

// ---- Context switch -----------------------------------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX314::ContextSensorConfigGet(
    int config, eContextSwitchConfiguration kind) const {
    if (kind == 4) {
        const uint32_t partner = ContextSwitchConfigGet(config);
        // Without a partner the configuration stands for itself.
        return partner == kNoContextSwitch ? ConfigGet(config)
                                           : ConfigGet(static_cast<int>(partner));
    }
    return ConfigGet(config);
}

uint32_t CImageSensorIMX314::IsContextSwitchRequired(eContextSwitchConfiguration from,
                                                     eContextSwitchConfiguration to,
                                                     eContextSwitchConfiguration* result) {
    if ((from == 0 && to == 4) || (from == 4 && to == 0)) {
        *result = to;
        return static_cast<uint32_t>(CurrentIndex());
    }
    *result = from;
    return kNoContextSwitch;
}

int CImageSensorIMX314::ContextSwitch(int config) {
    const uint32_t partner = ContextSwitchConfigGet(config);
    // A switch needs a partner configuration; this sensor names none.
    if (!IsConfigValid(config) || partner == kNoContextSwitch ||
        !IsConfigValid(static_cast<int>(partner))) {
        return 1;
    }
    const sCImageSensorConfig& a = imx314::_IMX314_Configs[static_cast<size_t>(config)];
    const sCImageSensorConfig& b = imx314::_IMX314_Configs[partner];
    ConfigUpdate(static_cast<int>(partner));
    const uint8_t before = m_contextState;
    m_contextState = before == 0 ? 1 : 0;
    if (before != 0) {
        if (m_pendingMipiIndex == 0xFFFF) {
            WriteByte(reg::kContextState, 0);
        } else {
            imx314::sMipiFreq entry{};
            if (MipiEntryGet(m_pendingMipiIndex, &entry)) {
                m_mipiFreqIndex = m_pendingMipiIndex;
                WriteByte(reg::kPreDivider, entry.preDivider);
                WriteWord(reg::kMultiplier, entry.multiplier);
            }
            WriteByte(reg::kContextState, m_contextState);
        }
    } else if (a.pixelFormat == b.pixelFormat) {
        m_pendingMipiIndex = 0xFFFF;
        WriteByte(reg::kContextState, 1);
    } else {
        m_pendingMipiIndex = m_mipiFreqIndex;
        m_mipiFreqIndex = 0;
        const auto format = static_cast<uint32_t>(CurrentConfig().pixelFormat);
        const bool deep = format == 2 || format == 3;
        WriteByte(reg::kPreDivider, deep ? 11 : 12);
        WriteWord(reg::kMultiplier, deep ? 1464 : 1555);
        WriteByte(reg::kContextState, m_contextState);
    }
    m_streaming = true;
    return 0;
}

// ---- Test patterns, temperature, black level ----------------------------------------------------

int CImageSensorIMX314::TestPatternSet(uint32_t type, bool enable) {
    if (!enable || type > 6) {
        ManufacturerAccess();
        WriteByte(reg::kPatternGate, 0x1F);
        return WriteWord(reg::kPattern, 0);
    }
    if (!IsConfigValid(m_configIndex)) {
        return 1;
    }
    WriteWord(reg::kPatternWidth, 3856);
    WriteWord(reg::kPatternHeight, Configs()[static_cast<size_t>(m_configIndex)].height);
    if (!IsEs2()) {
        ManufacturerAccess();
        WriteByte(reg::kPatternGate, 0x19);
    }
    constexpr uint16_t kFull = 0x3FF;
    // Red, Gr, blue, Gb levels of a solid pattern.
    const auto solid = [&](uint16_t r, uint16_t gr, uint16_t b, uint16_t gb) {
        WriteWord(reg::kPatternRed, r);
        WriteWord(reg::kPatternGreenR, gr);
        WriteWord(reg::kPatternBlue, b);
        WriteWord(reg::kPatternGreenB, gb);
    };
    uint16_t mode = 0;
    switch (type) {
    case 0:
        mode = 2;
        break;
    case 1:
        solid(0x200, 0x200, 0x200, 0x200);
        mode = 1;
        break;
    case 2:
        solid(kFull, 0, 0, 0);
        mode = 1;
        break;
    case 3:
        solid(0, kFull, 0, kFull);
        mode = 1;
        break;
    case 4:
        solid(0, 0, kFull, 0);
        mode = 1;
        break;
    case 5:
        mode = 4;
        break;
    default:
        mode = 9;
        break;
    }
    return WriteWord(reg::kPattern, mode);
}

float CImageSensorIMX314::SensorTemperatureReadGet() {
    if (m_streaming) {
        uint8_t raw = 0;
        if (ReadBytes(reg::kTemperature, &raw, 1, kTemperatureTimeout) == 0) {
            TemperatureStore(static_cast<float>(int{raw} * 105 / 254 - 9));
        }
        WriteByte(reg::kTemperatureStart, 0x01);
    }
    return m_temperature;
}

int CImageSensorIMX314::BlackLevelClampEnable(bool on) {
    QueueByte(reg::kClampSelect, 0x1F);
    QueueByte(reg::kClampEnable, on ? 1 : 0);
    return Trigger(false, kSensorUpdateOther);
}

void CImageSensorIMX314::ReadBlackLevel(int* first, int* second, bool readSingle, bool readFour,
                                        bool readSecond) {
    const auto four = [&](uint16_t reg, int* out) {
        uint8_t bytes[14] = {};
        ReadBytes(reg, bytes, sizeof bytes);
        out[0] = SignedBE(&bytes[4]);
        out[1] = SignedBE(&bytes[0]);
        out[2] = SignedBE(&bytes[12]);
        out[3] = SignedBE(&bytes[8]);
    };
    const auto single = [&](uint16_t reg) {
        uint8_t bytes[2] = {};
        ReadBytes(reg, bytes, sizeof bytes);
        return int{SignedBE(bytes)};
    };
    std::fill_n(first, kBlackLevelCount, 0);
    std::fill_n(second, kBlackLevelCount, 0);
    if (readSingle) {
        first[4] = single(reg::kBlackSingle);
    }
    if (readFour) {
        four(reg::kBlackFour, first);
    }
    if (readSecond) {
        second[4] = single(reg::kBlackSecondSingle);
        four(reg::kBlackSecondFour, second);
    }
}

void CImageSensorIMX314::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    const std::span<const imx314::sReadout> readouts = Readouts();
    if (m_configIndex >= 0 && static_cast<size_t>(m_configIndex) < readouts.size()) {
        *x = readouts[static_cast<size_t>(m_configIndex)].cropX;
        *y = readouts[static_cast<size_t>(m_configIndex)].cropY;
        return;
    }
    *x = *y = 0;
    if (DbgLevelGet() >= 10) {
        CLogger::Print("Sensor readout info not available (confg = %d)!\n",
                       static_cast<int>(m_configIndex));
    }
}

// ---- What the sensor tells
// -----------------------------------------------------------------------

void CImageSensorIMX314::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = kAddress;
    info->busSpeed = 400000;
    info->testPatternCount = m_testPatternCount;
    info->firstPixel = static_cast<eFEFirstPixelType>(1);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 1000000;
    info->module = m_moduleInfo;
    info->hostValueC = 372;
    info->hostValueD = 256;
    info->hostValueE = 0;
}

void CImageSensorIMX314::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                            bool* third) const {
    *first = false;
    *second = true;
    *type = kSensorTypeColor;
    *third = false;
}

// ---- Calibration memory
// --------------------------------------------------------------------------

uint8_t CImageSensorIMX314::NvmByte(size_t entry, size_t plus) const {
    const size_t at = size_t{m_nvmMap[entry]} + plus;
    return m_data != nullptr && at < m_dataSize ? m_data[at] : 0;
}

uint16_t CImageSensorIMX314::ModuleCodeGet() const {
    return static_cast<uint16_t>(NvmByte(imx314::nvm::kModuleCodeHigh) << 8 |
                                 NvmByte(imx314::nvm::kModuleCodeLow));
}

int CImageSensorIMX314::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    // A block from the host that carries an image supplies the memory.
    const bool external = m_moduleData != nullptr && m_moduleData->length != 0;
    if (external || m_moduleMemoryLoaded || m_data == nullptr || offset >= m_dataSize) {
        return 0;
    }
    const uint32_t end = std::min(offset + std::min(length, m_dataSize), m_dataSize);
    int status = WriteByte(reg::kMemoryEnable, 0x01);
    kfx::os::TaskDelay(2);
    const auto page = [this](uint32_t index) {
        return WriteByte(reg::kMemoryPage, static_cast<uint8_t>(index));
    };
    const auto read = [this](uint32_t window, uint32_t at, uint32_t count) {
        return ReadBytes(static_cast<uint16_t>(reg::kMemoryWindow + window), m_data + at, count);
    };
    status = FirstFailure({status, sensor_memory::Read({.pageSize = kPageSize, .group = kWordRead},
                                                       offset, end - offset, page, read)});
    // Memory read with a failed transfer is not taken as loaded.
    m_moduleMemoryLoaded = status == 0 && offset == 0 && end == m_dataSize;
    return status;
}

void CImageSensorIMX314::NVMSetMap(uint8_t layout) {
    if (layout == imx314::kLayoutV3) {
        m_nvmMap = imx314::kNvmMapV3;
    } else if (layout >= imx314::kLayoutF0) {
        m_nvmMap = imx314::kNvmMapF0;
    } else {
        const auto at = [&](size_t i) { return i < m_dataSize ? unsigned{m_data[i]} : 0u; };
        CLogger::Print("IMX314 NVM: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", at(0), at(1), at(2),
                       at(3), at(4));
    }
}

int CImageSensorIMX314::ModuleInfoGet() {
    uint8_t byte = 0;
    ReadBytes(reg::kVariant, &byte, 1);
    m_revisionByte2 = byte & 0x0F;
    byte = 0;
    ReadBytes(reg::kRevision, &byte, 1);
    m_revision = byte & 0x0F;
    uint8_t variant = 0;
    ReadBytes(reg::kModuleVariant, &variant, 1);
    if (variant == kModuleVariantEs1) {
        CLogger::Print("%s: IMX314 ES1 module identified\n", Name());
    } else if (variant == kModuleVariantEs2) {
        ManufacturerAccess();
        uint8_t id[2] = {};
        ReadBytes(reg::kEs2Id, id, sizeof id);
        if (id[0] == 0x03 && id[1] == 0x14) {
            CLogger::Print("%s: IMX314 ES2 module identified, ES2 selected\n", Name());
            m_revision = kRevisionEs2Found;
        }
    }
    byte = 0;
    ReadBytes(reg::kVariant, &byte, 1);
    m_moduleInfo.sensorVersion = static_cast<uint16_t>(m_revision | byte << 8);
    ModuleMemoryInfoLoad();
    return 0;
}

void CImageSensorIMX314::ModuleMemoryInfoLoad() {
    NVMDataLoadFromSensor(0, imx314::kMemorySize);
    NVMSetMap(m_dataSize != 0 ? m_data[0] : 0);

    using namespace imx314::nvm;
    sCImageSensorModuleInfo& info = m_moduleInfo;
    info.actuatorPresent = 0;
    info.lensPresent = 1;
    info.moduleLensID = NvmByte(kLens) >> 5;
    info.irFilterPresent = 1;
    info.moduleIRFilterID = NvmByte(kIrFilter);
    info.focusPresent = 0;
    info.ledPresent = 1;
    info.ledId = 1;
    const uint8_t moduleConfig = NvmByte(kModuleConfig);
    info.moduleIntegrator = moduleConfig >> 3;
    const uint16_t code = ModuleCodeGet();
    info.colorCalKind = code != 0 ? 1 : 0;
    info.moduleBuild = code;
    info.buildIdentification[0] = moduleConfig;
    for (size_t k = 0; k < 7; k++) {
        info.buildIdentification[k + 1] = NvmByte(kSerial, k);
    }

    const size_t set = (NvmByte(kColorSelector) & 0x0F) != 0 ? kColorSecond : kColorFirst;
    const bool lowFirst =
        m_nvmMap == imx314::kNvmMapV3 || (moduleConfig == 0x49 && NvmByte(kModuleCodeHigh) == 0x50);
    uint16_t values[4] = {};
    for (size_t k = 0; k < 4; k++) {
        const uint8_t a = NvmByte(set, 2 * k);
        const uint8_t b = NvmByte(set, 2 * k + 1);
        const uint16_t v =
            lowFirst ? static_cast<uint16_t>(b << 8 | a) : static_cast<uint16_t>(a << 8 | b);
        values[k] = static_cast<uint16_t>((v & 0x0FFF) * 8);
    }
    info.colorCal[1] = {values[0], values[1], values[2], values[3]};

    getSensorSerialNumString();
    const char* serial = info.moduleSerialNumString;
    info.moduleYear = serial[3] & 0x0F;
    info.moduleWorkWeek = static_cast<uint16_t>((serial[4] & 0x0F) * 10 + (serial[5] & 0x0F));
    info.moduleDayofWeek = serial[6] & 0x0F;

    LoadDefectTable();
}

int CImageSensorIMX314::getSensorSerialNumString() {
    uint8_t packed[kPackedSerialNumberSize] = {};
    for (size_t k = 0; k < kPackedSerialNumberSize; k++) {
        packed[k] = NvmByte(imx314::nvm::kSerial, k);
    }
    char* text = m_moduleInfo.moduleSerialNumString;
    const int valid = Base34SNString(packed, text, static_cast<int32_t>(kSerialNumberTextSize));
    return valid == 1 ? 0 : 1;
}

void CImageSensorIMX314::LoadDefectTable() {
    const std::span<const uint8_t> image = ModuleMemory();
    const bool alternate =
        image.size() > imx314::kLayoutSelectByte && (image[imx314::kLayoutSelectByte] & 0x07) == 1;
    std::array<sDefectGroup, imx314::kDefectGroups.size()> groups = imx314::kDefectGroups;
    size_t count = groups.size();
    if (alternate) {
        count--;  // the seventh group is absent
        for (sDefectGroup& g : groups) {
            g.countOffset -= imx314::kAlternateShift;
            g.streamByte -= imx314::kAlternateShift;
        }
    }
    DefectsDecode(image, std::span(groups).first(count), 0, imx314::kDefectColumnOrigin,
                  imx314::kDefectRowOrigin, &m_defects);
    const size_t pixels = m_defects.Pixels().size();
    // One more word for the marker before the rows of the second half.
    m_defectTable = pixels == 0 ? HeapArray<uint32_t>() : HeapArray<uint32_t>(pixels + 1);
}

int CImageSensorIMX314::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    if (!IsConfigValid(config)) {
        if (count != nullptr) {
            *count = 0;
        }
        return 1;
    }
    const std::span<const imx314::sReadout> readouts = Readouts();
    const imx314::sReadout& e0 = readouts[0];
    const imx314::sReadout& ei = readouts[static_cast<size_t>(config)];
    const sCImageSensorConfig& c = Configs()[static_cast<size_t>(config)];
    const sDefectWindow window{ei.firstRow - e0.firstRow - e0.cropY,
                               ei.firstColumn - e0.firstColumn - e0.cropX,
                               ei.cropY,
                               ei.cropX,
                               c.height,
                               c.width,
                               c.IsBinned(),
                               c.binW == 0};
    uint32_t* table = info != nullptr ? m_defectTable.data() : nullptr;
    const uint32_t entries =
        table == nullptr && records == nullptr
            ? StaticDefectTableBuild(m_defects.Pixels(), window, nullptr, nullptr)
            : StaticDefectTableBuild(m_defects.Pixels(), window, table, records);
    if (info != nullptr) {
        *info = {table, size_t{entries} * sizeof(uint32_t), entries};
        if (entries != 0) {
            WriteBackDataCacheRange(table, size_t{entries} * sizeof(uint32_t));
        }
    }
    if (count != nullptr) {
        *count = entries;
    }
    return 0;
}

void CImageSensorIMX314::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = imx314::kLscColumns;
    *rows = imx314::kLscRows;
    *size = imx314::kLscSize;
}

void CImageSensorIMX314::PerModuleLSCGet(uint8_t* valid, uint8_t* grid, float* x, float* y) {
    using namespace imx314::nvm;
    constexpr size_t kChannel = size_t{imx314::kLscColumns} * imx314::kLscRows;
    const size_t base = m_nvmMap[kLsc];
    *valid = 0;
    // The block is its info byte, two bytes, the grid and its checksum byte.
    if (m_data == nullptr || base + 3 + imx314::kLscSize + 1 > m_dataSize) {
        std::memset(grid, 0, imx314::kLscSize);
        PerModuleComputeUniformLSCGridPos(imx314::kLscColumns, imx314::kLscRows, 0.01f, 0.99f,
                                          0.01f, 0.99f, x, y);
        return;
    }
    std::memcpy(grid, m_data + base + 3, imx314::kLscSize);
    PerModuleComputeUniformLSCGridPos(imx314::kLscColumns, imx314::kLscRows, 0.01f, 0.99f, 0.01f,
                                      0.99f, x, y);
    const uint16_t code = ModuleCodeGet();
    const bool excluded = NvmByte(kLscExclusion) == 21 && (NvmByte(kModuleConfig) & 0xF8) == 0x48 &&
                          NvmByte(kEs2Settings) == 12 && (code == 0x4080 || code == 0x4060);
    const uint8_t blockInfo = m_data[base];
    if (!excluded && (blockInfo & 0x03) == 0x03) {
        uint8_t sum = 0;
        for (size_t k = 0; k < imx314::kLscSize; k++) {
            sum = static_cast<uint8_t>(sum + grid[k]);
        }
        if (m_data[0] >= imx314::kLayoutF0) {
            sum = static_cast<uint8_t>(sum + blockInfo + m_data[base + 1] + m_data[base + 2]);
        }
        *valid = static_cast<uint8_t>(sum + m_data[base + 3 + imx314::kLscSize]) == 0 ? 1 : 0;
    }
    // The corners of a version 3 or 4 grid, valid or not, come from their row neighbours.
    const unsigned version = blockInfo >> 2;
    if (version != 3 && version != 4) {
        return;
    }
    const int near = version == 3 ? 164 : 62;
    const int far = 336;
    const int span = version == 3 ? 172 : 274;
    for (size_t ch = 0; ch < 4; ch++) {
        uint8_t* p = grid + ch * kChannel;
        const auto v = [&](size_t i) { return int{p[i]}; };
        p[0] = static_cast<uint8_t>(v(0) + (v(0) - v(1)) * near / span);
        p[12] = static_cast<uint8_t>(v(11) + (v(12) - v(11)) * far / span);
        p[104] = static_cast<uint8_t>(v(104) + (v(104) - v(105)) * near / span);
        p[116] = static_cast<uint8_t>(v(115) + (v(116) - v(115)) * far / span);
    }
}
