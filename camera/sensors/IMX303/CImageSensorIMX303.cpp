#include "camera/sensors/IMX303/CImageSensorIMX303.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "camera/abi/sDistortionCalData.h"
#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX303/CSensorIMX303NvmParser.h"
#include "camera/sensors/common/paged_memory.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/arm.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr size_t kPageSize = 64;

// Registers.
constexpr uint16_t kRegRevision = 0x0008;
constexpr uint16_t kRegSecondRevision = 0x0002;
constexpr uint16_t kRegStream = 0x0100;
constexpr uint16_t kRegSoftwareReset = 0x0103;
constexpr uint16_t kRegCoarse = 0x014E;
constexpr uint16_t kRegFrameLength = 0x0156;
constexpr uint16_t kRegAnalogGain = 0x0149;
constexpr uint16_t kRegDigitalGain = 0x014B;
constexpr uint16_t kRegSifrAnalogGain = 0x0191;
constexpr uint16_t kRegSifrDigitalGain = 0x0193;
constexpr uint16_t kRegSifrShort = 0x0196;
constexpr uint16_t kRegTemperature = 0x0129;
constexpr uint16_t kRegTemperatureEnable = 0x0128;
constexpr uint16_t kRegLinkRate = 0x0528;
constexpr uint16_t kRegRetimingApply = 0x0525;
constexpr uint16_t kRegMemoryEcc = 0x3300;
constexpr uint16_t kRegMemoryLoad = 0x3200;
constexpr uint16_t kRegMemoryStatus = 0x3201;
constexpr uint16_t kRegMemoryPage = 0x3202;
constexpr uint16_t kRegMemoryWindow = 0x3204;
constexpr uint16_t kRegTrainingResult = 0x05C4;

// The AUX bridge moves at most this many data bytes in a transaction.
constexpr size_t kAuxDataBytes = 15;
// Polls of the bridge's ready flag once a transaction has started; the sensor answers within a
// few. A bridge that never does fails the transaction.
constexpr uint32_t kAuxPolls = 1002;
constexpr uint32_t kDpcdLaneStatus = 0x00202;
constexpr int kTrainingPolls = 102;

constexpr uint32_t kFloorConfig7 = 6384;
constexpr size_t kDefectCapacity = 308;
constexpr uint16_t kLscOffset = 96;
constexpr uint16_t kLscTableSize = 660;

constexpr std::array<uint16_t, 9> kOutputLevels = {200, 225, 250, 275, 300, 325, 350, 375, 400};

uint32_t InputClockFromWord(uint32_t word) {
    const uint32_t low = word & 0xFF;
    const uint32_t second = (word >> 8) & 0xFF;
    if (low == 0 || second == 0) {
        return 0;
    }
    const uint32_t top = word >> 24;
    const uint32_t base = top == 1 || top == 2 ? 1'056'000'000u : 1'600'000'000u;
    return base / second / low;
}

}  // namespace

// ---- Construction and probe ------------------------------------------------------------------

CImageSensorIMX303::CImageSensorIMX303(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, bool fake)
    : CImageSensor(name, parent, bus, imx303::kAddress, moduleData, fake),
      m_ois(new sOisCalData{}),
      m_distortion(new sDistortionCalData{}),
      m_snapshot(80) {
    ModuleMemoryAllocate(imx303::kMemorySize);
    m_lineLength = 4096;
    m_frameLength = 3072;
    m_requestedHdrRatio = 2048;
    m_appliedHdrRatio = 2048;
    m_auxiliaryIndex = 14;
    m_testPatternCount = 9;
    m_syncParameter = 40;
    m_streaming = false;
    m_configCount = imx303::kConfigCount;
    m_streamInfo.streams[0].enabled = true;
    m_streamInfo.streams[1].dataType = 11;
    m_streamInfo.streams[2].dataType = 15;
    instance = this;
}

CImageSensorIMX303::~CImageSensorIMX303() {
    delete m_ois;
    delete m_distortion;
    if (instance == this) {
        instance = nullptr;
    }
}

CImageSensor* CImageSensorIMX303::IsFakeAttached(CSMBusController*, const char* name,
                                                 CObject* parent,
                                                 const sSensorModuleDeviceData* moduleData, uint8_t,
                                                 uint64_t, uint32_t sensorId) {
    if (moduleData == nullptr || sensorId != imx303::kChipId || moduleData->fakeEnable == 0 ||
        (moduleData->sensorId != imx303::kChipId && moduleData->sensorId != 0)) {
        return nullptr;
    }
    // The board's placeholder bus: writes vanish and reads give zeros.
    CSMBusController* placeholder =
        CSensorBoard::instance != nullptr ? CSensorBoard::instance->PlaceholderBusGet() : nullptr;
    if (placeholder == nullptr) {
        return nullptr;
    }
    auto* sensor = new CImageSensorIMX303(name, parent, placeholder, moduleData, true);
    if (sensor != nullptr) {
        sensor->ModuleInfoGet();
    }
    return sensor;
}

void CImageSensorIMX303::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                            bool* third) const {
    *first = true;
    *second = true;
    *type = static_cast<eSensorType>(0);
    *third = false;
}

void CImageSensorIMX303::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = imx303::kAddress;
    info->busSpeed = 1'000'000;
    info->testPatternCount = m_testPatternCount;
    info->firstPixel = static_cast<eFEFirstPixelType>(1);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 1'000'000;
    info->module = m_moduleInfo;
    info->hostValueC = 376;
    info->hostValueD = 312;
    info->hostValueE = 0;
}

// ---- Register access -----------------------------------------------------------------------

void CImageSensorIMX303::RegOneByteUpdate(uint16_t reg, uint8_t value) {
    m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX303::RegOneWordUpdate(uint16_t reg, uint16_t value) {
    m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX303::Queue(uint16_t reg, uint32_t value, size_t bytes) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, bytes, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

int CImageSensorIMX303::RegRead(uint16_t reg, size_t bytes, uint32_t* value) {
    uint8_t raw[4] = {};
    const int status = RegistersRead(reg, {raw, bytes});
    uint32_t assembled = 0;
    for (size_t i = 0; i < bytes; i++) {
        assembled = assembled << 8 | raw[i];
    }
    *value = status == 0 ? assembled : 0;
    return status;
}

// ---- Configurations and streaming ------------------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX303::ConfigGet(int config) const {
    return IsConfigValid(config) ? &Table()[static_cast<size_t>(config)] : nullptr;
}

int CImageSensorIMX303::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& entry = Table()[static_cast<size_t>(config)];
    m_configIndex = static_cast<int16_t>(config);
    m_lineLength = entry.lineLength;
    m_mainClock = entry.pixelClock;
    m_frameLength = entry.frameLength;
    m_lineTime = entry.pixelClock == 0 ? 0.0f
                                       : static_cast<float>(entry.lineLength) * 1'000'000.0f /
                                             static_cast<float>(entry.pixelClock);
    m_lastGainCode = -1;
    m_readoutFirst = -1;
    m_readoutLast = -1;
    m_inputClock = InputClockFromWord(entry.clockWord);
    return 0;
}

int CImageSensorIMX303::ConfigSet(int config) {
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    const sCImageSensorConfig& entry = CurrentConfig();
    InitSettingsSet(entry.initSettings);
    OutputSizeSet(entry.width, entry.height);
    m_sifrMode = config == 4 || (config == 7 && !IsEs1());
    m_streamInfo.streams[1].enabled = m_sifrMode;
    m_streamInfo.streams[2].enabled = m_sifrMode;
    ThumbnailSet(m_thumbnailH, m_thumbnailV);
    const uint64_t clocks = uint64_t{entry.lineLength} * m_inputClock;
    RegOneByteUpdate(0x0347,
                     static_cast<uint8_t>((clocks + entry.pixelClock - 1) / entry.pixelClock));
    MultiDeviceSyncConfig();
    return 0;
}

int CImageSensorIMX303::InitSettingsSet(uint32_t mode) {
    Reset();
    if (IsEs1()) {
        sendSensorConfig(imx303::kCommonEs1);
        RetimingReset();
        m_retiming.fourth = 1;
        if (mode == 7) {
            CLogger::Print("IMX303 SIFR-S mode not supported with ES1 Revision sensors\n");
        }
        if (mode < imx303::kConfigCount) {
            sendSensorConfig(imx303::kModesEs1[mode]);
        }
        if (mode == 3) {
            m_retiming.width = 44;
        } else if (mode == 4) {
            m_retiming.width = 16;
        }
        sendSensorConfig(imx303::kTailEs1);
    } else {
        UpdateLpdpOutPatch();
        sendSensorConfig(imx303::kCommon);
        RetimingReset();
        m_retiming.fourth = 1;
        if (mode < imx303::kConfigCount) {
            sendSensorConfig(imx303::kModes[mode]);
        }
        if (mode == 3) {
            m_retiming.fourth = 0;
            m_retiming.width = 46;
        } else if (mode == 6) {
            m_retiming.fourth = 0;
        }
    }
    const uint16_t index = m_mipiFreqIndex;
    m_mipiFreqIndex = 0xFFFF;  // so that the current index is taken afresh
    MipiFreqConfigSet(index);
    m_mipiFreqIndex = index;
    RegOneWordUpdate(kRegLinkRate,
                     imx303::IMX303_ALPDP_Freq[index % imx303::IMX303_ALPDP_Freq.size()]);
    uint32_t first = 0;
    uint32_t last = 0;
    RegRead(0x018D, 3, &m_readoutX);
    RegRead(0x0162, 2, &last);
    RegRead(0x0160, 2, &first);
    m_readoutY = last - first + 1;
    return 0;
}

int CImageSensorIMX303::Reset() {
    RegOneByteUpdate(0x0510, 0);
    RegOneByteUpdate(0x0500, 0);
    RegOneByteUpdate(kRegSoftwareReset, 1);
    kfx::os::TaskDelay(2);
    RegOneByteUpdate(kRegSoftwareReset, 0);
    kfx::os::TaskDelay(2);
    for (const sSensorRegister& r : imx303::kAccessSequence) {
        RegOneByteUpdate(r.address, r.value);
    }
    return 0;
}

int CImageSensorIMX303::Standby(bool) {
    RegOneByteUpdate(0xD540, 1);
    RegOneByteUpdate(0x0510, 0);
    RegOneByteUpdate(0x0500, 0);
    return 0;
}

int CImageSensorIMX303::StreamingStop() {
    Standby(true);
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint64_t frameMs = entry.pixelClock == 0 ? 0
                                                   : (uint64_t{m_frameLength} + entry.height) *
                                                         m_lineLength * 1000 / entry.pixelClock;
    kfx::os::TaskDelay(static_cast<int>(frameMs + 1));
    m_streaming = false;
    m_lastGainCode = -1;
    return 0;
}

int CImageSensorIMX303::StreamingStart() {
    RegOneByteUpdate(kRegStream, 1);
    m_streaming = true;
    return 0;
}

int CImageSensorIMX303::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    ExposureWithTotalVUpdate(frameLength, exposure);
    AnalogGainUpdate(static_cast<uint16_t>(gain));
    return StreamingStart();
}

int CImageSensorIMX303::OutputSizeSet(uint16_t width, uint16_t height) {
    RegOneWordUpdate(0x0178, width);
    RegOneWordUpdate(0x017A, height);
    m_streamInfo.streams[0].width = width;
    m_streamInfo.streams[0].height = height;
    m_streamInfo.streams[0].enabled = true;
    return 0;
}

int CImageSensorIMX303::StartPositionSet(uint16_t x, uint16_t y) {
    RegOneWordUpdate(0x015C, x);
    RegOneWordUpdate(0x0164, y);
    return 0;
}

int CImageSensorIMX303::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t, bool shortReadout) {
    const sCImageSensorConfig& entry = CurrentConfig();
    if ((firstRow == m_readoutFirst && lastRow == m_readoutLast) || entry.IsBinned()) {
        return 0;
    }
    uint32_t rows = 0;
    if (window) {
        rows = lastRow >= firstRow ? lastRow - firstRow + 1u : 0u;
        Queue(0x0164, firstRow, 2);
        Queue(0x0166, lastRow, 2);
        Queue(0x017A, rows, 2);
    } else {
        rows = entry.height;
        Queue(0x0164, entry.readoutOffsetY, 2);
        Queue(0x0166, entry.readoutOffsetY + entry.height - 1u, 2);
        Queue(0x017A, entry.height, 2);
    }
    const uint32_t s = entry.initSettings;
    uint32_t m = 0;
    if (shortReadout) {
        m = s == 3 ? 4 : 2;
    } else {
        const uint32_t y = m_readoutY;
        const uint32_t half = (y - ((y - rows) >> 1)) >> (s == 3 ? 1 : 0);
        m = (s == 7 ? m_readoutX : 0) + (s == 3 ? 120 : (s == 7 ? 113 : 97)) + half;
    }
    Queue(0x0369, m, 3);
    const int status = TriggerInBlanking();
    m_readoutFirst = firstRow;
    m_readoutLast = lastRow;
    return status;
}

void CImageSensorIMX303::MultiDeviceSyncConfig() {
    switch (m_syncMode) {
    case kSensorSyncSlave:
        Queue(0x0108, 0x03, 1);
        Queue(0x0109, 0x00, 1);
        Queue(0x0151, 0, 3);
        Queue(0x4125, 0x00, 1);
        break;
    case kSensorSyncMaster:
        Queue(0x0108, 0x02, 1);
        Queue(0x0109, 0x01, 1);
        Queue(0x0151, m_syncParameter, 3);
        Queue(0x4125, 0x01, 1);
        Queue(0x4126, 0x0E, 1);
        break;
    default:
        Queue(0x0108, 0x00, 1);
        Queue(0x0109, 0x00, 1);
        Queue(0x0151, 0, 3);
        Queue(0x4125, 0x00, 1);
        Queue(0x4126, 0x0F, 1);
        break;
    }
    TriggerNow();
}

int CImageSensorIMX303::FlashOutRequest(bool on) {
    if (on) {
        Queue(0x0347, 0x00, 1);
        const double pulse =
            static_cast<double>(m_frameLength) * 1.2 * CStrobeDriver::strobe_hi_period_frames;
        Queue(0x0359, static_cast<uint32_t>(pulse), 3);
        Queue(0x012F, 1, 1);
        Queue(0x034F, 1, 1);
        Queue(0x0360, 1, 1);
        Queue(0x0348, 1, 1);
        Queue(0x0340, 1, 1);
    } else {
        Queue(0x012F, 0, 1);
        Queue(0x0340, 0, 1);
        Queue(0x0348, 0, 1);
    }
    return TriggerNow();
}

void CImageSensorIMX303::BinningModeSupportGet(int config, uint32_t* modes) const {
    const sCImageSensorConfig* entry = ConfigGet(config);
    *modes = entry != nullptr && entry->IsBinned() ? 3 : 0;
}

eSensorInterfaceType CImageSensorIMX303::InterfaceType() const {
    return static_cast<uint32_t>(ChipIDGet()) == 5 ? kSensorInterfaceMipi : kSensorInterfaceLpdp;
}

// ---- Exposure, gain and frame timing ---------------------------------------------------------

uint32_t CImageSensorIMX303::ExposureLines(uint32_t exposure, uint32_t frameLines) const {
    uint32_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    // A frame too short for the margin leaves the least exposure, not a wrapped one.
    lines = std::min(lines, frameLines > 14 ? frameLines - 14 : 0u);
    if (lines < 3) {
        lines = 2;
    }
    return lines;
}

void CImageSensorIMX303::SifrShortQueue(uint32_t lines) {
    const uint32_t ratio = m_requestedHdrRatio;
    uint32_t shortLines = ratio == 0 ? 0 : (lines * 256 + ratio - 1) / ratio;
    shortLines = std::min(shortLines, 408u);
    m_appliedHdrRatio = static_cast<uint16_t>(shortLines == 0 ? 0 : lines * 256 / shortLines);
    Queue(kRegSifrShort, shortLines, 2);
}

int CImageSensorIMX303::ExposureUpdate(uint32_t exposure) {
    const uint32_t frameLines = RowsOfTwoLines() ? (m_frameLength >> 1) & 0x7FFF : m_frameLength;
    const uint32_t lines = ExposureLines(exposure, frameLines);
    Queue(kRegCoarse, lines & ~1u, 2);
    if (m_sifrMode) {
        SifrShortQueue(lines);
    }
    return TriggerInBlanking(kSensorUpdateExposure);
}

uint32_t CImageSensorIMX303::RowsRegister(uint32_t rows) {
    const uint64_t f = 2 * uint64_t{rows};
    return static_cast<uint32_t>(f < 6386 ? kFloorConfig7 : std::min<uint64_t>(f, 0xFFFF));
}

int CImageSensorIMX303::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    uint32_t f = std::min(frameLength, 0xFFFFu);
    uint32_t frameLines = frameLength;
    if (RowsOfTwoLines()) {
        f = RowsRegister(frameLength);
        frameLines = (f >> 1) & 0x7FFF;
    }
    const uint32_t lines = ExposureLines(exposure, frameLines);
    Queue(kRegCoarse, lines & ~1u, 2);
    if (m_sifrMode) {
        SifrShortQueue(lines);
    }
    Queue(kRegFrameLength, f, 2);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        // The rows the register runs, where the SIFR-S floor or the register's width bound it.
        m_frameLength = RowsOfTwoLines() ? f >> 1 : frameLength;
    }
    return status;
}

int CImageSensorIMX303::TotalVSizeSet(uint32_t frameLength) {
    const uint32_t f =
        RowsOfTwoLines() ? RowsRegister(frameLength) : std::min(frameLength, 0xFFFFu);
    Queue(kRegFrameLength, f, 2);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = RowsOfTwoLines() ? f >> 1 : frameLength;
    }
    return status;
}

uint32_t CImageSensorIMX303::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint16_t rate = std::clamp(frameRate, entry.minFrameRate, entry.maxFrameRate);
    if (RowsOfTwoLines()) {
        // The rate does not set the SIFR-S frame: it keeps its rows, at least the floor's.
        const uint32_t f = RowsRegister(m_frameLength);
        RegOneWordUpdate(kRegFrameLength, static_cast<uint16_t>(f));
        m_frameLength = f >> 1;
        return rate;
    }
    const uint64_t divisor = uint64_t{rate} * m_lineLength;
    const uint32_t frameLength =
        divisor == 0
            ? 0
            : static_cast<uint32_t>(std::min<uint64_t>(m_mainClock * 256 / divisor, 0xFFFF));
    RegOneWordUpdate(kRegFrameLength, static_cast<uint16_t>(frameLength));
    m_frameLength = frameLength;
    return rate;
}

int CImageSensorIMX303::SensorAnalogGainQuery(uint16_t& gain) const {
    // Below unity the formula wraps to a high gain: the sensor's least gain is unity.
    const uint32_t wanted = std::max<uint32_t>(gain, kUnityGain);
    uint32_t code = (256 - 65536 / wanted) & 0xFFFF;
    code = std::min(code, 224u);
    uint32_t applied = 65536 / (256 - code);
    if (applied > wanted && code != 1 && code != 0) {
        code--;
        applied = 65536 / (256 - code);
    }
    gain = static_cast<uint16_t>(applied);
    return static_cast<int>(code);
}

int CImageSensorIMX303::AnalogGainUpdate(uint16_t gain) {
    const int code = SensorAnalogGainQuery(gain);
    if (code == m_lastGainCode) {
        return 0;
    }
    Queue(kRegAnalogGain, static_cast<uint32_t>(code), 1);
    if (m_sifrMode) {
        Queue(kRegSifrAnalogGain, static_cast<uint32_t>(code), 1);
    }
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    // A refused batch never reached the sensor: the code must go again.
    if (status == 0) {
        m_lastGainCode = code;
    }
    return status;
}

int CImageSensorIMX303::DigitalGainUpdate(uint16_t gain) {
    const uint32_t value = gain < 2047 ? (gain >> 3) & 0xFF : 255;
    Queue(kRegDigitalGain, value, 1);
    if (m_sifrMode) {
        Queue(kRegSifrDigitalGain, value, 1);
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX303::SensorShutterValueQuery(uint32_t exposure) const {
    uint32_t lines = m_lineLength == 0 ? 0 : exposure / m_lineLength;
    const uint32_t step = m_configIndex == 3 ? 4 : 2;
    lines = std::max(lines / step * step, step);
    return lines * m_lineLength;
}

int CImageSensorIMX303::InverseBinningGainFactorSet(uint16_t factor) {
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

float CImageSensorIMX303::SensorTemperatureReadGet() {
    if (!m_streaming && !m_forceTemperatureRead) {
        return m_lastTemperature;
    }
    uint32_t raw = 0;
    // A failed read keeps the last temperature rather than reporting the bus status as degrees.
    if (RegRead(kRegTemperature, 1, &raw) != 0) {
        return m_lastTemperature;
    }
    m_lastTemperature = static_cast<float>(raw) * 105.0f / 254.0f - 9.0f;
    TemperatureStore(m_lastTemperature);
    RegOneByteUpdate(kRegTemperatureEnable, 1);
    return m_lastTemperature;
}

void CImageSensorIMX303::UpdateHdrWB(uint16_t first, uint16_t second) {
    if (!m_sifrMode || first == 0 || second == 0) {
        return;
    }
    const double black = CurrentConfig().blackLevel;
    const double range = (1023.0 - black) * 4096.0;
    Queue(0x01E0, static_cast<uint32_t>(range / first + 0.5 + black), 2);
    Queue(0x01E6, static_cast<uint32_t>(range / second + 0.5 + black), 2);
    if (TriggerNow() != 0) {
        KFX_ERROR("%s: WBClip update failred", Name());
    }
}

// ---- The LPDP link ---------------------------------------------------------------------------

sAuxBridge CImageSensorIMX303::Bridge() const {
    return {m_bus, static_cast<uint8_t>(m_i2cAddress), kAuxBase, kAuxDataBytes, kWait, false};
}

uint32_t CImageSensorIMX303::LPDPAuxWrite(uint32_t address, size_t length, const uint8_t* data) {
    if (length == 0 || !AuxReady(Bridge(), 1)) {
        KFX_ERROR("LPDP:AUX channel is not ready for aux write! \n");
        return 0xFFFFFFFF;
    }
    // The bridge takes the bytes from its own registers; they are only read from here.
    const sAuxAnswer answer =
        AuxTransfer(Bridge(), address, {const_cast<uint8_t*>(data), length}, true, kAuxPolls);
    // A bridge that never becomes ready again fails the write.
    if (!answer.finished || !answer.Done()) {
        CLogger::Print(
            "CImageSensorIMX303::LPDPAuxWrite: AUX read starting at dpcd address 0x%05x failed,  "
            "status (0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n",
            address, answer.status[0], answer.status[1], answer.status[2]);
        return 0xFFFFFFFF;
    }
    return 0;
}

uint32_t CImageSensorIMX303::LPDPAuxRead(uint32_t address, size_t length, uint8_t* buffer) {
    if (length == 0 || !AuxReady(Bridge(), 1)) {
        KFX_ERROR("LPDP:AUX channel is not ready for aux read! \n");
        return 0xFFFFFFFF;
    }
    const sAuxAnswer answer = AuxTransfer(Bridge(), address, {buffer, length}, false, kAuxPolls);
    if (!answer.finished) {
        KFX_ERROR("LPDP:AUX ready status stuck! \n");
    }
    if (!answer.Done()) {
        CLogger::Print(
            "::LPDPAuxRead2: 0x%05x failed,  status (0x6184-0x6186) --- 0x%02x, "
            "0x%02x, 0x%02x.\n",
            address, answer.status[0], answer.status[1], answer.status[2]);
        return 0xFFFFFFFF;
    }
    return answer.dataLost ? 0xFFFFFFFF : 0;
}

int CImageSensorIMX303::FullLinkTraining() {
    if (m_configIndex == 4) {
        RegOneByteUpdate(0xB000, 1);
        if (!AuxReady(Bridge(), kAuxPolls)) {
            KFX_ERROR("LPDP:AUX channel is not ready for aux write! \n");
            return 1;
        }
        uint8_t answer[4] = {};
        const uint8_t stream1[3] = {1, 1, 58};
        const uint8_t stream2[3] = {2, 59, 5};
        const uint8_t one = 1;
        const int status = FirstFailure({
            static_cast<int>(LPDPAuxWrite(0x1C0, 3, stream1)),
            static_cast<int>(LPDPAuxWrite(0x2C0, 1, &one)),
            static_cast<int>(LPDPAuxRead(0x2C0 + 1, 4, answer)),
            static_cast<int>(LPDPAuxWrite(0x1C0, 3, stream2)),
            static_cast<int>(LPDPAuxWrite(0x2C0, 1, &one)),
            static_cast<int>(LPDPAuxRead(0x2C0 + 59, 4, answer)),
            static_cast<int>(LPDPAuxWrite(0x111, 1, &one)),
        });
        if (status != 0) {
            return 1;
        }
        RegOneByteUpdate(0x0111, 1);
        RegOneByteUpdate(0x0540, 1);
        RegOneByteUpdate(0x0580, 2);
        RegOneByteUpdate(0x0598, 3);
        if (IsEs1()) {
            RegOneByteUpdate(0x05AF, 0x0B);
        }
        RegOneByteUpdate(0x0511, 0x02);
    } else {
        RegOneByteUpdate(0x0511, 0x82);
    }
    RegOneByteUpdate(0xD540, 0);
    RegOneByteUpdate(0x051D, 0);
    RegOneByteUpdate(0x052C, 0x11);
    RegOneByteUpdate(0x0524, 1);
    RegOneByteUpdate(0x0500, 1);
    RegOneByteUpdate(0x0510, 1);
    kfx::os::TaskDelay(2);
    uint8_t lanes[6] = {};
    bool trained = false;
    for (int poll = 0; poll < kTrainingPolls && !trained; poll++) {
        if (LPDPAuxRead(kDpcdLaneStatus, sizeof(lanes), lanes) != 0) {
            CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", kDpcdLaneStatus);
            continue;
        }
        trained = lanes[0] == 0x77;
    }
    if (!trained) {
        KFX_ERROR("LPDP full link training had failed: 0x%02x\n", lanes[0]);
        // An untrained link carries no frames: the caller must hear of it.
        return 1;
    }
    uint8_t result[4] = {};
    RegistersRead(kRegTrainingResult, result);
    if (result[2] == 2 && result[3] == 0 && result[0] == 0x4D) {
        CLogger::Print("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", result[2],
                       result[3], result[0]);
    } else {
        CLogger::Print("LPDP full link training error: 0x%02x%02x  0x%02X\n", result[2], result[3],
                       result[0]);
    }
    return 0;
}

uint16_t CImageSensorIMX303::LinkRate() const {
    if (m_linkOverride != 0) {
        return static_cast<uint16_t>(m_linkOverride);
    }
    return imx303::IMX303_ALPDP_Freq[m_mipiFreqIndex % imx303::IMX303_ALPDP_Freq.size()];
}

void CImageSensorIMX303::RetimingReset() {
    m_retiming.controlA = 0x10;
    m_retiming.controlB = 0x02;
    m_retiming.value0564 = 62;
    m_retiming.wordC = 1000;
    m_retiming.wordD = 1000;
    m_retiming.width = 24;
    m_retiming.fourth = 1;
    m_retiming.apply = 1;
}

void CImageSensorIMX303::RetimingWidthCompute(uint32_t rate) {
    const sCImageSensorConfig& entry = CurrentConfig();
    m_lineTime =
        static_cast<float>(entry.lineLength) * 1'000'000.0f / static_cast<float>(entry.pixelClock);
    if (rate == 0 || m_lineTime <= 0) {
        return;
    }
    const double w = std::trunc(32000.0 / (2.0 * rate / 10000.0) / 100.0 + 62.0);
    const double width = 2.0 * std::ceil(std::min(w, 100.0) / m_lineTime * 0.5);
    m_retiming.width = static_cast<uint8_t>(width);
}

void CImageSensorIMX303::RetimingQueue() {
    Queue(0x0551, m_retiming.controlA, 1);
    Queue(0x0567, m_retiming.controlB, 1);
    Queue(0x0564, m_retiming.value0564, 1);
    Queue(0x0554, m_retiming.wordC, 2);
    Queue(0x0556, m_retiming.wordD, 2);
    Queue(0x055C, m_retiming.width, 1);
    Queue(0x0550, m_retiming.fourth, 1);
    Queue(kRegRetimingApply, m_retiming.apply, 1);
}

int CImageSensorIMX303::MipiFreqConfigSet(uint16_t value) {
    const uint16_t count = IsEs1() ? 1 : 8;
    if (value < count) {
        if (value == m_mipiFreqIndex) {
            return 0;
        }
        if (IsEs1()) {
            RetimingWidthCompute(imx303::IMX303_ALPDP_Freq[value]);
            if (m_streaming) {
                m_retiming.controlA = 0x12;
                m_retimingCountdown = 2;
            } else {
                m_retiming.controlA = 0x00;
            }
        } else if (m_streaming) {
            Queue(kRegLinkRate, imx303::IMX303_ALPDP_Freq[value], 2);
            Queue(kRegRetimingApply, 1, 1);
        }
        m_mipiFreqIndex = value;
        m_linkOverride = 0;
        return 0;
    }
    if (value <= 4096) {
        return 1;
    }
    CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                   static_cast<long long>(value) * 200000);
    if (IsEs1()) {
        m_linkOverride = value;
        RetimingWidthCompute(value);
        if (m_streaming) {
            m_retiming.controlA = 0x02;
            m_retimingCountdown = 2;
        } else {
            m_retiming.controlA = 0x00;
        }
        return 0;
    }
    if (!m_streaming) {
        return 0;
    }
    const bool hadOverride = m_linkOverride != 0;
    const uint32_t reference = hadOverride ? m_linkOverride : LinkRate();
    const uint32_t difference = value > reference ? value - reference : reference - value;
    if (difference * 100 > reference * 5) {
        CLogger::Print(hadOverride ? "New ALPDP change > 5%%, aborting change.\n"
                                   : "ALPDP change > 5%%, aborting change.\n");
        return 1;
    }
    CLogger::Print(
        hadOverride ? "ALPDP updated to %lld, reg= 0x%x\n" : "ALPDP update to %lld, reg= 0x%x\n",
        static_cast<long long>(value) * 200000, value);
    Queue(kRegLinkRate, value, 2);
    Queue(kRegRetimingApply, 1, 1);
    m_linkOverride = value;
    return 0;
}

uint64_t CImageSensorIMX303::MipiFreqGet(uint16_t index) const {
    const uint64_t rate = m_linkOverride != 0
                              ? m_linkOverride
                              : imx303::IMX303_ALPDP_Freq[index % imx303::IMX303_ALPDP_Freq.size()];
    return rate * 100000;
}

int CImageSensorIMX303::SensorAgileMipiTrigger() {
    if (m_retimingCountdown == 0) {
        return 0;
    }
    m_retimingCountdown--;
    if (m_retimingCountdown == 1) {
        Queue(kRegLinkRate, LinkRate(), 2);
        if (IsEs1()) {
            RetimingQueue();
        }
    } else {
        m_retiming.controlA = 0x10;
        m_retiming.value0564 = 62;
        m_retiming.wordC = 1000;
        m_retiming.wordD = 1000;
        if (IsEs1()) {
            RetimingWidthCompute(LinkRate());
            RetimingQueue();
        }
    }
    return TriggerNow();
}

int CImageSensorIMX303::SensorHsOutputLevelSet(uint16_t millivolts) {
    if (millivolts == kDefaultHsOutputLevel) {
        m_outputLevel = Byte(2) == 12 ? 275 : 400;
        CLogger::Print("LPDP output level == 0xFFFF: using default: %d mV.\n", m_outputLevel);
        return 0;
    }
    if (std::find(kOutputLevels.begin(), kOutputLevels.end(), millivolts) == kOutputLevels.end()) {
        CLogger::Print("ERROR: LPDP Illegal Set Output Level: %d mV\n", millivolts);
        return 1;
    }
    m_outputLevel = millivolts;
    return 0;
}

void CImageSensorIMX303::UpdateLpdpOutPatch() {
    sendSensorConfig(imx303::kExtendedAccessSequence);
    bool ready = false;
    for (int poll = 0; poll < 100 && !ready; poll++) {
        uint32_t value = 0;
        RegRead(0xAA33, 1, &value);
        kfx::os::TaskDelay(10);
        ready = value != 0;
    }
    if (!ready) {
        CLogger::Print("TIMEOUT in FW Update ready!\n");
    }
    sendSensorConfig(imx303::kLpdpPatchOpen);
    const auto level = std::find(kOutputLevels.begin(), kOutputLevels.end(), m_outputLevel);
    uint8_t code = 0;
    if (level == kOutputLevels.end()) {
        CLogger::Print("LPDP output swing voltage override voltage not valid: %d mV\n",
                       m_outputLevel);
    } else {
        code = static_cast<uint8_t>((level - kOutputLevels.begin()) * 0x10);
    }
    RegOneByteUpdate(0xC207, code);
    sendSensorConfig(imx303::kLpdpPatchClose);
}

int CImageSensorIMX303::GetLPDPChannelAssignment(int stream) const {
    const uint8_t v = Byte(2);
    const uint8_t s = Byte(5);
    const uint8_t b = Byte(4);
    constexpr int kChannel = 2;
    constexpr int kNone = -1;
    if (v == 12) {
        return stream == 1 ? kChannel : kNone;
    }
    const bool selector = (s == 2 || s == 4 || s == 6 || s == 8 || s == 144) && b == 80;
    if (selector || (s == 0 && stream == 0 && b == 0 && m_revision < 2)) {
        return stream == 1 ? kChannel : kNone;
    }
    return stream == 0 && v == 10 ? kNone : kChannel;
}

// ---- Calibration memory, module information, serial number ----------------------------------

bool CImageSensorIMX303::EccOff() const {
    uint32_t flags = 0;
    if (CEnvironment::instance == nullptr || CEnvironment::instance->BootArg(0, &flags) != 0) {
        return false;
    }
    return (flags & (IDGet() == imx303::kChipId ? 1u : 2u)) != 0;
}

int CImageSensorIMX303::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    if (IsExternalNVMDataLoaded()) {
        return 0;
    }
    if (m_data == nullptr || offset > m_dataSize || length > m_dataSize - offset) {
        return 1;
    }
    const bool eccOff = EccOff();
    if (eccOff) {
        uint32_t flags = 0;
        CEnvironment::instance->BootArg(0, &flags);
        CLogger::Print(IDGet() == imx303::kChipId ? "ECC_OFF camFWArg0 (303): 0x%x\n"
                                                  : "ECC_OFF camFWArg0 (313): 0x%x\n",
                       flags);
    }
    RegOneByteUpdate(kRegMemoryEcc, eccOff ? 0x29 : 0x21);
    const auto pageLoad = [this](uint32_t page) {
        RegOneByteUpdate(kRegMemoryPage, static_cast<uint8_t>(page));
        RegOneByteUpdate(kRegMemoryLoad, 1);
        uint32_t status = 0;
        if (RegRead(kRegMemoryStatus, 1, &status) != 0 || (status & 1) == 0) {
            KFX_ERROR("%s: bad NVM", Name());
            return 1;
        }
        return 0;
    };
    const auto read = [&](uint32_t window, uint32_t at, uint32_t count) {
        const int status =
            RegistersRead(static_cast<uint16_t>(kRegMemoryWindow + window), {m_data + at, count});
        // The first whole page shows a module whose memory was written for the other setting.
        if (status == 0 && at == 0 && count == kPageSize && eccOff && Byte(4) == 0x30 &&
            Byte(5) == 0x40) {
            CLogger::Print("Bad ECC setting module C3040. Setting special mode.\n");
        }
        return status;
    };
    // A read off a page boundary starts on the page already selected.
    return sensor_memory::Read({.pageSize = kPageSize, .selectFirst = false, .stopOnFailure = true},
                               offset, length, pageLoad, read) != 0
               ? 1
               : 0;
}

int CImageSensorIMX303::ModuleInfoGet() {
    uint32_t value = 0;
    RegRead(kRegRevision, 1, &value);
    m_revision = static_cast<uint8_t>(value & 0x0F);
    RegRead(kRegSecondRevision, 1, &value);
    m_secondRevision = static_cast<uint8_t>(value);
    m_moduleInfo.sensorVersion = static_cast<uint16_t>(m_revision + 256 * m_secondRevision);
    const int status = NVMDataLoadFromSensor(0, imx303::kMemorySize);

    m_moduleInfo.moduleBuild = Byte(4);
    if (m_snapshot.data() != nullptr) {
        GetRegisterValues(m_snapshot.data());
    }
    m_mipiFreqCount = IsEs1() ? 1 : 8;
    m_configCount = imx303::kConfigCount;
    m_pixFreqCount = 1;

    m_moduleInfo.moduleIntegrator = Byte(3) >> 3;
    m_moduleInfo.actuatorPresent = 1;
    m_moduleInfo.actuatorId = Byte(9) >> 5;
    m_moduleInfo.lensPresent = 1;
    m_moduleInfo.moduleLensID = Byte(10) >> 5;
    m_moduleInfo.irFilterPresent = 1;
    m_moduleInfo.moduleIRFilterID = Byte(6);
    m_moduleInfo.focusPresent = 1;
    m_moduleInfo.focusId = 0x5842;
    m_moduleInfo.ledPresent = 1;
    m_moduleInfo.ledId = 1;
    m_moduleInfo.actuatorDriverId = Byte(11);
    m_moduleInfo.oisListEnable = 1;

    ModuleInfoGetQK();

    m_moduleInfo.buildIdentification[0] = Byte(3);
    for (size_t k = 0; k < 7; k++) {
        m_moduleInfo.buildIdentification[k + 1] = Byte(19 + k);
    }
    m_moduleInfo.colorCalKind = 1;
    const size_t color = (Byte(80) & 1) != 0 ? 81 : 71;
    uint16_t ratios[4] = {};
    for (size_t k = 0; k < 4; k++) {
        ratios[k] = static_cast<uint16_t>(
            ((Byte(color + 2 * k) & 0x0F) * 256 + Byte(color + 2 * k + 1)) * 8);
    }
    m_moduleInfo.colorCal[1] = {ratios[0], ratios[1], ratios[2], ratios[3]};

    const size_t focus = (Byte(80) & 2) != 0 ? 89 : 64;
    int32_t p = SWord(focus);
    if (Byte(1) == 13 && Byte(2) == 12 && (Byte(3) >> 3) == 2 && Byte(4) == 0x30) {
        const int32_t q = SWord(focus - 6);
        if (p >= q) {
            p = q - (p - q) / 2;
        }
    }
    int32_t m = static_cast<int16_t>(Word(focus + 2) + 1024);
    if ((Byte(4) >> 4) == 5) {
        const int32_t s = static_cast<int8_t>(Byte(1214));
        const int32_t divisor = s / 100 + 2;
        if (divisor != 0) {
            m += 178 / divisor;
        }
        m = std::min(m, 2047);
    }
    m_moduleInfo.focusInfinityLimit = static_cast<uint16_t>(static_cast<int16_t>(p + 1024) / 2);
    m_moduleInfo.focusMacroLimit =
        static_cast<uint16_t>(static_cast<uint16_t>(m + 1) < 3 ? 1023 : m / 2);
    m_moduleInfo.focusThirdWord = 0;

    getSensorSerialNumString();
    const char* serial = m_moduleInfo.moduleSerialNumString;
    m_moduleInfo.moduleYear = serial[3] & 0x0F;
    m_moduleInfo.moduleWorkWeek =
        static_cast<uint16_t>((serial[4] & 0x0F) * 10 + (serial[5] & 0x0F));
    m_moduleInfo.moduleDayofWeek = serial[6] & 0x0F;

    LoadDefectTable();
    m_outputLevel = Byte(2) == 12 ? 275 : 400;
    return status;
}

void CImageSensorIMX303::ModuleInfoGetQK() {
    if (m_ois == nullptr) {
        return;
    }
    m_ois->oisFlags |= kOisNewPositionCalculation;
    if (Byte(4) < 64 || Byte(2) == 10) {
        m_ois->calFudgeFactor =
            (Byte(986) & 4) != 0 ? Byte(1000) / 256.0f + Byte(999) : Byte(903) / 256.0f + Byte(902);
    } else {
        m_ois->calFudgeFactor = 1.0f;
    }
    OisCalDataLoadFromNVM();
    ApsCalDataLoadFromNVM();
    if (m_distortion != nullptr) {
        DistortionCalDataLoadFromNVM();
    }
}

// ---- Focus actuator calibration ---------------------------------------------------------------

void CImageSensorIMX303::ApsCalDataLoadFromNVM() {
    // Module data from the host is only as long as its header says; the rest of the buffer is
    // padding, not calibration.
    const size_t valid =
        m_moduleData != nullptr ? std::min<size_t>(m_moduleData->length, m_dataSize) : m_dataSize;
    m_apsLoaded = false;
    if (m_data == nullptr || valid < imx303_nvm::kApsExtent) {
        KFX_ERROR("%s: focus actuator calibration beyond the module memory", Name());
        return;
    }
    // A blank memory names no project and carries no calibration.
    if (Byte(1) == 0 || Byte(1) == 0xFF) {
        return;
    }
    imx303_nvm::ApsLoad({m_data, valid}, m_apsCal);
    m_apsLoaded = true;
}

int CImageSensorIMX303::ApsCalDataGet(sApsCalData* data) {
    if (data == nullptr || !m_apsLoaded) {
        return 1;
    }
    *data = m_apsCal;
    return EccOff() && Byte(4) == 0x30 && Byte(5) == 0x40 ? 1 : 0;
}

// ---- Distortion calibration -------------------------------------------------------------------

void CImageSensorIMX303::DistortionCalDataLoadFromNVM() {
    using imx303_nvm::DistortionLayout;
    const DistortionLayout layout = imx303_nvm::DistortionLayoutOf(Byte(4), Byte(2));
    if (layout == DistortionLayout::kNone) {
        return;
    }
    // A memory that ends inside the layout is refused whole rather than decoded in part.
    m_distortionTruncated = m_dataSize < imx303_nvm::DistortionExtent(layout);
    if (m_distortionTruncated) {
        KFX_ERROR("%s: distortion calibration beyond the module memory", Name());
        return;
    }
    m_distortion->version = layout == DistortionLayout::kC3 ? kDistortionCalC3 : kDistortionCalC4;
    imx303_nvm::DistortionLoad({m_data, m_dataSize}, layout, GetProjectID(), *m_distortion);
    PostDistortionCaldataLoad();
}

void CImageSensorIMX303::PostDistortionCaldataLoad() {
    // Focus setting 3 of the 1000 mm chart.
    const double t = m_distortion->version == kDistortionCalC3
                         ? double{m_distortion->classic.chart[2].focus_sensor_temp[2]}
                         : double{m_distortion->c4.chart[2].focus_temp[2].sensor_temp};
    m_distortion->temperature = t * 0.4111 - 9.7984;
    const int project = GetProjectID();
    if (project == 14) {
        m_distortion->projectConstant = double{2.55f};
    } else if (project == 13) {
        m_distortion->projectConstant = double{1.07f};
    }
}

int CImageSensorIMX303::DistCalDataGet(sDistortionCalData* data) {
    if (data == nullptr || m_distortion == nullptr || m_distortionTruncated) {
        return 1;
    }
    *data = *m_distortion;
    return EccOff() && Byte(4) == 0x30 && Byte(5) == 0x40 ? 1 : 0;
}

void CImageSensorIMX303::ShowDistortionData() const {
    if (m_distortion == nullptr) {
        return;
    }
    const int project = GetProjectID();
    if (project == 13) {
        CLogger::Print("\nQK Distortion Data:\n");
    } else if (project == 14) {
        CLogger::Print("\nQH Distortion Data:\n");
    }
    const char* prefix = project == 13 ? "qk_dis_" : "qh_dis_";
    const auto* record = reinterpret_cast<const uint8_t*>(m_distortion);
    const bool c3 = m_distortion->version == kDistortionCalC3;
    if (!c3 && m_distortion->version != kDistortionCalC4) {
        return;
    }
    const auto dump = [&](const uint8_t* block, int distance, const char* p) {
        if (c3) {
            DumpDistortionC3(block, distance, p);
        } else {
            DumpDistortionC4(block, distance, p);
        }
    };
    dump(record + offsetof(sDistortionCalData, classic), 0, prefix);
    for (size_t c = 0; c < kDistortionChartCount; c++) {
        const int distance = kDistortionChartDistanceMm[c];
        CLogger::Print("    Chart%d:\n", distance);
        char chartPrefix[20];
        snprintf(chartPrefix, sizeof(chartPrefix), "%schart%d_", prefix, distance);
        const size_t at =
            c3 ? offsetof(sDistortionCalData, classic.chart) + c * sizeof(sDistortionChartC3)
               : offsetof(sDistortionCalData, c4.chart) + c * sizeof(sDistortionChartC4);
        dump(record + at, distance, chartPrefix);
    }
}

void CImageSensorIMX303::DumpDistortionC3(const uint8_t* block, int chartDistance,
                                          const char* prefix) const {
    const bool chart = chartDistance != 0;
    const size_t count = chart ? imx303_nvm::kDistortionChartC3 : imx303_nvm::kDistortionGlobalC3;
    for (size_t k = 0; k < count; k++) {
        char name[40];
        imx303_nvm::DistortionFieldName(imx303_nvm::DistortionLayout::kC3, chart, k, name,
                                        sizeof(name));
        double value = 0;
        std::memcpy(&value, block + k * sizeof(double), sizeof(value));
        CLogger::Print("         %s%s = %.16f\n", prefix, name, value);
    }
}

void CImageSensorIMX303::DumpDistortionC4(const uint8_t* block, int chartDistance,
                                          const char* prefix) const {
    const bool chart = chartDistance != 0;
    const size_t count = chart ? imx303_nvm::kDistortionChartC4 : imx303_nvm::kDistortionGlobalC4;
    for (size_t k = 0; k < count; k++) {
        char name[40];
        imx303_nvm::DistortionFieldName(imx303_nvm::DistortionLayout::kC4, chart, k, name,
                                        sizeof(name));
        float value = 0;
        std::memcpy(&value, block + k * sizeof(float), sizeof(value));
        CLogger::Print("         %s%s = %f\n", prefix, name, static_cast<double>(value));
    }
}

int CImageSensorIMX303::getSensorSerialNumString() {
    uint8_t packed[kPackedSerialNumberSize];
    for (size_t k = 0; k < kPackedSerialNumberSize; k++) {
        packed[k] = Byte(19 + k);
    }
    return getSensorSerialNumStringQK(m_moduleInfo.moduleSerialNumString,
                                      sizeof(m_moduleInfo.moduleSerialNumString), packed);
}

int CImageSensorIMX303::getSensorSerialNumStringQK(char* text, size_t capacity,
                                                   const uint8_t* bytes) {
    // The shared decoder answers 1 for a good check character; this driver's callers take 0.
    return Base34SNString(bytes, text, static_cast<int32_t>(capacity)) == 1 ? 0 : 1;
}

void CImageSensorIMX303::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = 15;
    *rows = 11;
    *size = kLscTableSize;
}

void CImageSensorIMX303::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    static constexpr float kColumns[15] = {0.01f, 0.04f, 0.12f, 0.2f, 0.28f, 0.36f, 0.43f, 0.5f,
                                           0.57f, 0.64f, 0.72f, 0.8f, 0.88f, 0.96f, 0.99f};
    static constexpr float kRows[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f,
                                        0.6f,  0.72f, 0.83f, 0.95f, 0.99f};
    for (size_t k = 0; k < kLscTableSize; k++) {
        table[k] = Byte(kLscOffset + 3 + k);
    }
    if (x != nullptr && y != nullptr) {
        std::copy(std::begin(kColumns), std::end(kColumns), x);
        std::copy(std::begin(kRows), std::end(kRows), y);
    }
    uint8_t sum = 0;
    for (size_t k = 0; k < kLscTableSize; k++) {
        sum = static_cast<uint8_t>(sum + table[k]);
    }
    const uint8_t build = Byte(4);
    const bool header = build == 80 || build >= 96 || ((build >> 4) == 4 && (Byte(3) >> 3) == 3);
    if (header) {
        sum = static_cast<uint8_t>(sum + Byte(kLscOffset) + Byte(kLscOffset + 1) +
                                   Byte(kLscOffset + 2));
    }
    sum = static_cast<uint8_t>(sum + Byte(kLscOffset + 3 + kLscTableSize));
    *valid = (Byte(kLscOffset) & 3) == 3 && sum == 0 ? 1 : 0;
}

// ---- The stabiliser's calibration ------------------------------------------------------------

int CImageSensorIMX303::OisCalDataGet(sOisCalData* data) {
    if (data == nullptr || m_ois == nullptr) {
        return 1;
    }
    *data = *m_ois;
    return 0;
}

int CImageSensorIMX303::OisCalFudgeFactorSet(float factor) {
    if (m_ois == nullptr) {
        return 1;
    }
    m_ois->calFudgeFactor = factor;
    OisCalDataLoadFromNVM();
    return 0;
}

void CImageSensorIMX303::OisCalDataLoadFromNVM() {
    imx303_nvm::OisLoad({m_data, m_dataSize}, *m_ois);
}

// ---- Static defects --------------------------------------------------------------------------

void CImageSensorIMX303::LoadDefectTable() {
    struct sSection {
        uint16_t countByte;
        uint8_t maximum;
        uint16_t data;
        uint8_t firstBit;  // 7 is the most significant
        uint8_t typeBits;
        uint16_t enable;  // 0: always; else bit 0 of that byte
    };
    static constexpr std::array<sSection, 9> kSections = {{
        {0xA80, 8, 0xA81, 7, 2, 0},
        {0xA9C, 2, 0xA9D, 7, 0, 0},
        {0xAA4, 8, 0xAA5, 7, 2, 0},
        {0xAC0, 8, 0xAC1, 7, 1, 0},
        {0xADB, 45, 0xADC, 7, 0, 0},
        {0xB69, 150, 0xB6A, 7, 0, 0},
        {0xD3F, 45, 0xD40, 7, 0, 0},
        {0x303, 6, 0x304, 5, 0, 0x300},
        {0x31A, 6, 0x31B, 5, 0, 0x317},
    }};
    m_defects = HeapArray<std::array<uint16_t, 2>>(kDefectCapacity);
    m_defectCount = 0;
    if (m_defects.data() == nullptr) {
        return;
    }
    const auto add = [this](int32_t row, int32_t column) {
        if (row < 0 || column < 0 || m_defectCount >= kDefectCapacity) {
            return;
        }
        const std::array<uint16_t, 2> pixel = {static_cast<uint16_t>(row),
                                               static_cast<uint16_t>(column)};
        for (size_t k = 0; k < m_defectCount; k++) {
            if (m_defects[k] == pixel) {
                return;
            }
        }
        m_defects[m_defectCount++] = pixel;
    };
    for (size_t s = 0; s < kSections.size(); s++) {
        const sSection& section = kSections[s];
        if (section.enable != 0 && (Byte(section.enable) & 1) == 0) {
            continue;
        }
        const uint32_t count = std::min<uint32_t>(Byte(section.countByte), section.maximum);
        // Bit position from the start of the data byte, most significant bit first.
        size_t bit = static_cast<size_t>(section.data) * 8 + (7 - section.firstBit);
        const auto take = [this, &bit](unsigned bits) {
            uint32_t value = 0;
            for (unsigned k = 0; k < bits; k++, bit++) {
                value = value << 1 | ((Byte(bit / 8) >> (7 - bit % 8)) & 1);
            }
            return value;
        };
        for (uint32_t e = 0; e < count; e++) {
            const int32_t x = static_cast<int32_t>(take(13));
            const int32_t y = static_cast<int32_t>(take(12));
            const uint32_t type = take(section.typeBits);
            const int32_t c = x - 8;
            const int32_t r = y - 12;
            add(r, c);
            if (s == 0 || s == 2) {
                const int32_t d = s == 0 ? 2 : 4;
                static constexpr int32_t kRow[4] = {0, 1, 1, 1};
                static constexpr int32_t kColumn[4] = {1, 1, 0, -1};
                add(r + kRow[type] * d, c + kColumn[type] * d);
            } else if (s == 1) {
                for (int32_t k = 1; k < 8; k++) {
                    add(r + k / 2, c + k % 2);
                }
            }
        }
    }
    if (m_defectCount == 0) {
        return;
    }
    std::make_heap(m_defects.data(), m_defects.data() + m_defectCount);
    std::sort_heap(m_defects.data(), m_defects.data() + m_defectCount);
    // One word more than the defects, for the row marker of the second half of the array.
    m_defectTable = HeapArray<uint32_t>(m_defectCount + 1);
}

std::span<const imx303::sReadoutWindow> CImageSensorIMX303::Windows() const {
    if (IsEs1()) {
        return imx303::kReadoutEs1;
    }
    return imx303::kReadout;
}

int CImageSensorIMX303::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    const std::span<const imx303::sReadoutWindow> windows = Windows();
    const sCImageSensorConfig* k = ConfigGet(config);
    // A configuration without a readout window (ES1's seventh) reports no defects.
    if (k == nullptr || static_cast<size_t>(config) >= windows.size()) {
        if (count != nullptr) {
            *count = 0;
        }
        if (info != nullptr) {
            *info = {m_defectTable.data(), 0, 0};
        }
        return 0;
    }
    const imx303::sReadoutWindow& b = windows[0];
    const imx303::sReadoutWindow& w = windows[static_cast<size_t>(config)];
    uint32_t* table = m_defectTable.data();
    const bool packed = info != nullptr && table != nullptr;
    uint32_t n = 0;
    // The ISP's packed entry holds 11 row bits: rows from 2048 on follow a marker entry, so
    // that they are not folded onto the rows 2048 above them.
    bool marker = false;
    constexpr uint32_t kMarker = 0xFFFFFF;
    const auto pack = [](int32_t r, int32_t c) {
        return static_cast<uint32_t>((r & 0x7FF) << 13 | (c & 0x1FFF));
    };
    uint32_t entries = 0;  // in the packed table, the marker included
    for (size_t d = 0; d < m_defectCount; d++) {
        int32_t r = static_cast<int16_t>(b.yStart + b.cropY + m_defects[d][0] - w.yStart);
        int32_t c = static_cast<int16_t>(b.xStart + b.cropX + m_defects[d][1] - w.xStart);
        if (r < 0 || c < 0) {
            continue;
        }
        if (k->binH != 0) {
            r = 2 * (r / 4) + r % 2;
        }
        if (k->binW != 0) {
            c = 2 * (c / 4) + c % 2;
        }
        r -= w.cropY;
        c -= w.cropX;
        if (r < 0 || r >= k->height || c < 0 || c >= k->width) {
            continue;
        }
        bool repeated = false;
        if (packed) {
            bool high = false;
            for (uint32_t j = 0; j < entries && !repeated; j++) {
                high = high || table[j] == kMarker;
                repeated = table[j] == pack(r, c) && high == (r >= 2048);
            }
        } else if (records != nullptr) {
            for (uint32_t j = 0; j < n && !repeated; j++) {
                repeated = records[j].row == r && records[j].column == c;
            }
        }
        if (repeated) {
            continue;
        }
        if (packed) {
            if (r >= 2048 && !marker) {
                table[entries++] = kMarker;
                marker = true;
            }
            table[entries++] = pack(r, c);
        }
        if (records != nullptr) {
            records[n] = {static_cast<uint16_t>(c), static_cast<uint16_t>(r), {0, 255, 255}};
        }
        n++;
    }
    if (k->IsBinned()) {
        if (packed) {
            // Binned rows stay below 2048: no marker there.
            std::sort(table, table + entries, [](uint32_t a, uint32_t e) { return a < e; });
        }
        if (records != nullptr) {
            std::sort(
                records, records + n, [](const sCIspStaticDPCData& a, const sCIspStaticDPCData& e) {
                    return (uint32_t{a.row} << 16 | a.column) < (uint32_t{e.row} << 16 | e.column);
                });
        }
    }
    if (info != nullptr) {
        *info = {table, size_t{entries} * 4, entries};
        if (entries != 0) {
            WriteBackDataCacheRange(table, size_t{entries} * 4);
        }
    }
    if (count != nullptr) {
        *count = info != nullptr ? entries : n;
    }
    return 0;
}

void CImageSensorIMX303::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    const std::span<const imx303::sReadoutWindow> windows = Windows();
    const size_t config = static_cast<size_t>(CurrentIndex());
    if (config < windows.size()) {
        *x = windows[config].cropX;
        *y = windows[config].cropY;
        return;
    }
    *x = 0;
    *y = 0;
    KFX_ERROR("Sensor readout info not available (confg = %d)!", CurrentIndex());
}

// ---- Test patterns, black level, thumbnails, diagnostics -------------------------------------

int CImageSensorIMX303::TestPatternSet(uint32_t pattern, bool enable) {
    const auto byte = [this](uint16_t reg, uint8_t value) {
        return m_bus->Write(m_i2cAddress, reg, value, kWait);
    };
    const auto word = [this](uint16_t reg, uint16_t value) {
        return m_bus->Write(m_i2cAddress, reg, value, kWait);
    };
    int status = 0;
    if (!enable) {
        status = word(0x0600, 0);
        const uint32_t remembered = m_testPattern;
        if (remembered != 6 && remembered != 7 && remembered != 8) {
            return status;
        }
        if (m_streaming && remembered != 6) {
            CLogger::Print("PRBS7/10.2 deselected.\n");
            byte(0x0550, 1);
            byte(0x0525, 1);
            word(0x0600, 0);
            byte(0xA594, 0);
            byte(0xA707, 15);
            byte(0xA71F, 15);
            byte(0xA0E2, 0);
            byte(0xA0E3, 0);
            byte(0xA509, 0);
            const std::array<std::pair<uint16_t, uint8_t>, 5> spaced = {
                {{0xA543, 0}, {0xA553, 0}, {0xA703, 15}, {0xA544, 0}, {0xA554, 0}}};
            for (size_t k = 0; k < spaced.size(); k++) {
                if (k != 0) {
                    kfx::os::TaskDelay(100);
                }
                status = byte(spaced[k].first, spaced[k].second);
            }
        } else if (m_streaming) {
            CLogger::Print("PN31 deselected.\n");
            kfx::os::TaskDelay(300);
            byte(0xB910, 0);
            byte(0xB911, 0);
            byte(0xB913, 0);
            byte(0xB93B, 0);
            byte(0xB93F, 1);
            status = byte(0xB903, 0);
        }
        m_testPattern = pattern;
        return status;
    }
    if (pattern != 6 && m_testPattern == 6) {
        TestPatternSet(0, false);
        kfx::os::TaskDelay(60);
    }
    const auto solid = [&](uint16_t r, uint16_t gr, uint16_t b, uint16_t gb) {
        word(0x0602, r);
        word(0x0604, gr);
        word(0x0606, b);
        word(0x0608, gb);
        return word(0x0600, 1);
    };
    switch (pattern) {
    case 0:
        status = byte(0x0601, 2);
        break;
    case 1:
        status = solid(512, 512, 512, 512);
        break;
    case 2:
        status = solid(1023, 0, 0, 0);
        break;
    case 3:
        status = solid(0, 1023, 0, 1023);
        break;
    case 4:
        status = solid(0, 0, 1023, 0);
        break;
    case 5:
        status = word(0x0600, 0x0100);
        break;
    case 6:
        if (!m_streaming) {
            CLogger::Print("PN31 Test Pattern not available unless streaming started.\n");
            break;
        }
        CLogger::Print("PN31 selected.\n");
        kfx::os::TaskDelay(300);
        byte(0xB910, 2);
        byte(0xB911, 1);
        byte(0xB913, 1);
        byte(0xB93B, 1);
        byte(0xB93F, 1);
        status = byte(0xB903, 1);
        break;
    case 7:
    case 8: {
        const bool prbs = pattern == 7;
        if (!m_streaming) {
            CLogger::Print(prbs ? "PRBS7 Test Pattern not available unless streaming started.\n"
                                : "D10.2 Test Pattern not available unless streaming started.\n");
            break;
        }
        CLogger::Print(prbs ? "PRBS7 selected. Issue propertywrite (ch) 0x500 0\n"
                            : "D10.2 selected. Issue propertywrite (ch) 0x500 0\n");
        byte(0x0550, 0);
        byte(0x0525, 1);
        word(0x0600, 0x0100);
        byte(0xA594, 1);
        byte(0xA707, 0);
        byte(0xA71F, 0);
        byte(0xA0E2, 7);
        byte(0xA0E3, 0xE0);
        byte(0xA509, prbs ? 15 : 0);
        const uint8_t lane = prbs ? 6 : 1;
        const std::array<std::pair<uint16_t, uint8_t>, 5> spaced = {
            {{0xA543, lane}, {0xA553, lane}, {0xA703, 0}, {0xA544, 1}, {0xA554, 1}}};
        for (size_t k = 0; k < spaced.size(); k++) {
            if (k != 0) {
                kfx::os::TaskDelay(100);
            }
            status = byte(spaced[k].first, spaced[k].second);
        }
        break;
    }
    default:
        status = word(0x0600, static_cast<uint16_t>(pattern));
        break;
    }
    m_testPattern = pattern;
    return status;
}

int CImageSensorIMX303::BlackLevelClampEnable(bool on) {
    Queue(0xD907, 0x76, 1);
    Queue(0x7140, on ? 1 : 0, 1);
    return TriggerNow();
}

void CImageSensorIMX303::ReadBlackLevel(int* first, int* second, bool a, bool b, bool c) {
    const bool es1 = IsEs1();
    const auto signedWord = [](const uint8_t* p) {
        return static_cast<int>(static_cast<int16_t>(p[0] << 8 | p[1]));
    };
    uint8_t bytes[12] = {};
    first[4] = 0;
    if (a && RegistersRead(es1 ? 0x0418 : 0x0400, {bytes, 2}) == 0) {
        first[4] = signedWord(bytes);
    }
    std::fill_n(first, 4, 0);
    if (b && RegistersRead(es1 ? 0x041C : 0x0404, {bytes, 8}) == 0) {
        first[1] = signedWord(bytes);
        first[0] = signedWord(bytes + 2);
        first[3] = signedWord(bytes + 4);
        first[2] = signedWord(bytes + 6);
    }
    std::fill_n(second, 5, 0);
    if (!c) {
        return;
    }
    const auto signMagnitude = [](const uint8_t* p) {
        const int value = p[1] << 8 | p[2];
        return p[0] != 0 ? -value : value;
    };
    if (RegistersRead(es1 ? 0x0471 : 0x04B5, {bytes, 3}) == 0) {
        second[4] = signMagnitude(bytes);
    }
    if (RegistersRead(es1 ? 0x0479 : 0x04BD, {bytes, 12}) == 0) {
        second[1] = signMagnitude(bytes);
        second[0] = signMagnitude(bytes + 3);
        second[3] = signMagnitude(bytes + 6);
        second[2] = signMagnitude(bytes + 9);
    }
}

int CImageSensorIMX303::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    m_thumbnailH = static_cast<uint8_t>(horizontal);
    m_thumbnailV = static_cast<uint8_t>(vertical);
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint32_t f = m_thumbnailH == 0 ? 0 : entry.width / m_thumbnailH;
    const uint32_t g = m_thumbnailV == 0 ? 0 : entry.height / m_thumbnailV;
    for (size_t s = 1; s <= 2; s++) {
        m_streamInfo.streams[s].width = f >> 1;
        m_streamInfo.streams[s].height = g >> 1;
        m_streamInfo.streams[s].size = ((2 * f) & 0x1FFFC) * (g & 0xFFFE);
    }
    const uint32_t decimation = uint32_t{m_thumbnailH} << 8 | m_thumbnailV;
    Queue(0x01D1, decimation, 2);
    Queue(0x01DD, decimation, 2);
    return TriggerInBlanking();
}

void CImageSensorIMX303::ThumbnailGet(int, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                                      size_t* height) const {
    const sCImageSensorConfig& entry = CurrentConfig();
    *horizontal = m_thumbnailH;
    *vertical = m_thumbnailV;
    *width = m_thumbnailH == 0 ? 0 : (entry.width / m_thumbnailH) >> 1;
    *height = m_thumbnailV == 0 ? 0 : (entry.height / m_thumbnailV) >> 1;
}

int CImageSensorIMX303::ThumbnailEnable(eImageSensorDataType stream, bool on) {
    if (stream >= kSensorStreamCount) {
        return 1;
    }
    m_streamInfo.streams[stream].enabled = on;
    if (stream == kSensorStreamSideband1) {
        Queue(0x01D0, on ? 1 : 0, 1);
    } else if (stream == kSensorStreamSideband2) {
        Queue(0x01DC, on ? 1 : 0, 1);
    }
    return TriggerInBlanking();
}

uint32_t CImageSensorIMX303::NonImageDataMaxSizeGet(int type) const {
    if (type != 4 && (type != 7 || IsEs1())) {
        return 0;
    }
    const sCImageSensorConfig& entry = CurrentConfig();
    if (m_thumbnailH == 0 || m_thumbnailV == 0) {
        return 0;
    }
    return ((entry.width / m_thumbnailH) & ~1u) * ((entry.height / m_thumbnailV) & ~1u) * 4;
}

int CImageSensorIMX303::DbgLevelSet(int level) {
    switch (level) {
    case 100:
        if (m_distortion != nullptr) {
            ShowDistortionData();
        }
        break;
    case 101:
    case 102:
    case 103:
        break;
    case 104: {
        const int project = GetProjectID();
        const char* label = project == 13 ? "QK" : (project == 14 ? "QH" : "");
        const size_t focus = (Byte(80) & 2) != 0 ? 89 : 64;
        const int offset = project == 13 ? 1024 : 0;
        const bool known = project == 13 || project == 14;
        CLogger::Print("\n");
        CLogger::Print("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", label,
                       known ? Word(focus) + offset : 0);
        CLogger::Print("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", label,
                       known ? Word(focus + 2) + offset : 0);
        if (m_apsLoaded) {
            CLogger::Print("%s AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        %8d\n",
                           label, m_apsCal.infdPeak);
            CLogger::Print("%s AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             %8d\n",
                           label, m_apsCal.mcupPeak);
        }
        CLogger::Print("\n");
        CLogger::Print("%s APS_sensor_infinity_temp[0x4CE,0x4CF]:                    %8.8f\n",
                       label, SWord(0x4CE) / 256.0);
        CLogger::Print("%s APS_sensor_macro_temp[0x4DA,0x4DB]:                       %8.8f\n",
                       label, SWord(0x4DA) / 256.0);
        CLogger::Print("%s APS_macro_ChartDistance[0x54A,0x54B]:                     %8.8f\n",
                       label, SWord(0x54A) * 0.25);
        CLogger::Print("%s APS_infinity_ChartDistance[0x54C,0x54D]:                  %8.8f\n",
                       label, SWord(0x54C) * 0.25);
        CLogger::Print("\n");
        break;
    }
    case 190:
    case 191:
        m_syncMode = level == 190 ? kSensorSyncMaster : kSensorSyncOff;
        CLogger::Print("%s: SyncMode %d\n", "DbgLevelSet", level == 190 ? 1 : 0);
        break;
    default:
        CImageSensor::DbgLevelSet(level);
        break;
    }
    return DbgLevelGet();
}

void CImageSensorIMX303::GetRegisterValues(uint16_t* snapshot) const {
    static constexpr std::array<sRegSearchEntry, 20> kEntries = {{
        {0x0174, 0x00}, {0x0175, 0x00}, {0x0176, 0x00}, {0x0177, 0x00}, {0x015C, 0x00},
        {0x015D, 0x00}, {0x015E, 0x0F}, {0x015F, 0xFF}, {0x0160, 0x00}, {0x0161, 0x00},
        {0x0162, 0x0B}, {0x0163, 0xFF}, {0x0178, 0x10}, {0x0179, 0x00}, {0x017A, 0x0C},
        {0x017B, 0x00}, {0x0164, 0x00}, {0x0165, 0x00}, {0x0166, 0x0B}, {0x0167, 0xFF},
    }};
    const SensorRegisterList common =
        IsEs1() ? SensorRegisterList(imx303::kCommonEs1) : SensorRegisterList(imx303::kCommon);
    const auto& modes = IsEs1() ? imx303::kModesEs1 : imx303::kModes;
    // The words in the order of the snapshot: 0x0174, 0x0176, 0x015C, 0x015E, 0x0160, 0x0162,
    // 0x0178, 0x017A, 0x0164, 0x0166.
    static constexpr std::array<size_t, 10> kOrder = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18};
    for (size_t k = 0; k < modes.size(); k++) {
        std::array<uint8_t, kEntries.size()> values{};
        RegisterListSearch(kEntries, common, values, true);
        RegisterListSearch(kEntries, modes[k], values, false);
        for (size_t w = 0; w < kOrder.size(); w++) {
            snapshot[k * 10 + w] =
                static_cast<uint16_t>(values[kOrder[w]] << 8 | values[kOrder[w] + 1]);
        }
    }
}
