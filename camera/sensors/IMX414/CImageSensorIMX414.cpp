#include "camera/sensors/IMX414/CImageSensorIMX414.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX414/CImageSensorIMX414ES2.h"
#include "camera/sensors/common/paged_memory.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/common/rails.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/arm.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;

// The sensor's registers.
namespace reg {
constexpr uint16_t kStream = 0x0100;
constexpr uint16_t kSync = 0x0108;
constexpr uint16_t kStreamControl = 0x012C;  // 16 bits
constexpr uint16_t kTemperature = 0x012E;    // 16 bits
constexpr uint16_t kAnalogGain = 0x0149;
constexpr uint16_t kDigitalGain = 0x014A;  // 16 bits
constexpr uint16_t kCoarse = 0x014D;       // 24 bits
constexpr uint16_t kFrameLength = 0x0155;  // 24 bits
constexpr uint16_t kStartX = 0x015C;
constexpr uint16_t kStartY = 0x0164;
constexpr uint16_t kOutputWidth = 0x0178;
constexpr uint16_t kOutputHeight = 0x017A;
constexpr uint16_t kClampOff = 0x0180;
constexpr uint16_t kClampOn = 0x0181;
constexpr uint16_t kSecondSkip = 0x018A;
constexpr uint16_t kSecondFrameLength = 0x018D;  // 24 bits
constexpr uint16_t kSecondAnalogGain = 0x0191;
constexpr uint16_t kSecondDigitalGain = 0x0192;  // 16 bits
constexpr uint16_t kSecondCoarse = 0x0195;       // 24 bits
constexpr uint16_t kBlackCommon = 0x0400;
constexpr uint16_t kBlackChannels = 0x0404;
constexpr uint16_t kBlackSecondCommon = 0x04B5;
constexpr uint16_t kBlackSecondChannels = 0x04DD;
constexpr uint16_t kLinkEnable = 0x0500;
constexpr uint16_t kLinkPower = 0x0510;
constexpr uint16_t kLanes = 0x0511;
constexpr uint16_t kSwing0 = 0x0518;
constexpr uint16_t kSwing1 = 0x0519;
constexpr uint16_t kRateApply = 0x0525;  // 16 bits: 0x0525 and 0x0526
constexpr uint16_t kLinkRate = 0x0528;   // 16 bits, 100 kHz units
constexpr uint16_t kRateControl = 0x0550;
constexpr uint16_t kLinkMode = 0x0658;
constexpr uint16_t kTrainingResult = 0x05C4;
constexpr uint16_t kAuxAddress = 0x05E0;  // 3 bytes
constexpr uint16_t kAuxCommand = 0x05E3;
constexpr uint16_t kAuxStatus = 0x05E4;  // 3 bytes
constexpr uint16_t kAuxReady = 0x05E8;
constexpr uint16_t kAuxData = 0x05F0;
constexpr uint16_t kPatternMode = 0x0600;
constexpr uint16_t kPatternLevels = 0x0602;  // four 16-bit levels
constexpr uint16_t kPatternWindow = 0x0620;  // x, y, width, height, 16 bits each
constexpr uint16_t kChargePumpA = 0x060D;
constexpr uint16_t kChargePumpB = 0x0611;
constexpr uint16_t kPatternDisable = 0xD589;
constexpr uint16_t kStatus = 0x1300;
constexpr uint16_t kOperationMode = 0x1304;
constexpr uint16_t kUniqueId = 0x1310;
constexpr uint16_t kBootState = 0x1330;
constexpr uint16_t kSensorKeyLow = 0x1380;
constexpr uint16_t kSensorKeyHigh = 0x13C0;
constexpr uint16_t kNvmLoad = 0xE000;
constexpr uint16_t kNvmStatus = 0xE001;
constexpr uint16_t kNvmPage = 0xE002;
constexpr uint16_t kNvmWindow = 0xE004;
constexpr uint16_t kNvmMode = 0xE100;
constexpr uint16_t kReset = 15;  // the board GPIO of the sensor's reset line
}  // namespace reg

constexpr uint32_t kPageSize = 64;
constexpr int kAuxPolls = 1002;
constexpr int kDpcdPolls = 1002;
constexpr uint32_t kDpcdLaneStatus = 0x00202;
constexpr int kNvmPolls = 20;
constexpr int kBootPolls = 101;
constexpr uint32_t kBootedProvisioned = 0x213;
constexpr uint32_t kBootedPlain = 0x210;
constexpr uint64_t kAlreadyBooted = uint64_t{1} << 49;
constexpr uint16_t kMaxDigitalGain = 4095;

// The memory's layout (the one whose byte 0x200 is 0xF2 or 0xF3).
namespace nvm {
constexpr size_t kLayout = 0x200;
constexpr size_t kActuator = 0x201;
constexpr size_t kModuleByteA = 0x203;
constexpr size_t kVersion = 0x204;
constexpr size_t kIrFilter = 0x206;
constexpr size_t kActuatorId = 0x209;
constexpr size_t kLensId = 0x20A;
constexpr size_t kSerial = 0x23A;
constexpr size_t kColourFirst = 0x247;
constexpr size_t kColourSelector = 0x250;
constexpr size_t kColourSecond = 0x251;
constexpr size_t kShadingHeader = 0x260;
constexpr size_t kShading = 0x263;
constexpr size_t kShadingChecksum = 0x4F7;
constexpr size_t kShadingSize = 660;
constexpr size_t kColourFilter = 0x13C9;
}  // namespace nvm

// Where the points of the module's 15 x 11 shading grid lie, as fractions of the image.
constexpr std::array<float, 15> kGridX = {0.01f,  0.04f,  0.092f, 0.173f, 0.255f,
                                          0.337f, 0.418f, 0.5f,   0.582f, 0.663f,
                                          0.745f, 0.827f, 0.908f, 0.96f,  0.99f};
constexpr std::array<float, 11> kGridY = {0.01f,  0.05f,  0.133f, 0.255f, 0.378f, 0.5f,
                                          0.623f, 0.745f, 0.868f, 0.95f,  0.99f};

}  // namespace

bool CImageSensorIMX414::Probe(const imx414_family::sModel& model, CSMBusController* bus,
                               const sSensorModuleDeviceData* moduleData, uint64_t channel,
                               sPowerRailInfo& rails, uint8_t (&block)[8]) {
    std::memset(&rails, 0xFF, sizeof rails);
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        sensor_power::Run(model.powerUp, rails);
    }
    // A probe that finds no member leaves the rails as it found them: no driver would own them.
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != model.sensorId) {
        CLogger::Print(model.texts.invalidId, moduleData->sensorId);
        sensor_power::Run(model.powerDown, rails);
        return false;
    }
    if (model.texts.query != nullptr) {
        CLogger::Print(model.texts.query, bus->Name(), static_cast<void*>(bus));
    }
    const auto id = RegisterAddressBytes(kIdBlock);
    std::memset(block, 0, sizeof block);
    if (bus->Read(kAddress, id.data(), id.size(), block, sizeof block, kWait) != 0) {
        bus->ErrorCountAdjust(-1);
        sensor_power::Run(model.powerDown, rails);
        return false;
    }
    if (model.texts.ids != nullptr) {
        CLogger::Print(model.texts.ids, block[0], block[1], block[2], block[7]);
    }
    if (block[0] != model.chipId[0] || block[1] != model.chipId[1] ||
        !NVMDataAccessible(bus, kAddress)) {
        sensor_power::Run(model.powerDown, rails);
        return false;
    }
    return true;
}

CImageSensor* CImageSensorIMX414::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    sPowerRailInfo rails;
    uint8_t block[8];
    if (!Probe(imx414::kModel, bus, moduleData, channel, rails, block)) {
        return nullptr;
    }
    CImageSensorIMX414* sensor = block[7] == 1
                                     ? new CImageSensorIMX414ES2(name, parent, bus, moduleData)
                                     : new CImageSensorIMX414(name, parent, bus, moduleData);
    if (sensor == nullptr) {
        return nullptr;
    }
    sensor->ChannelWordSet(channel);
    sensor->PowerRailUpdate(&rails);
    return sensor;
}

uint32_t CImageSensorIMX414::CoarseCode(uint32_t exposure, uint32_t lineLength, int64_t limit) {
    int64_t lines = lineLength == 0 ? 0 : exposure / lineLength;
    lines = std::min(lines, limit);
    const uint32_t code = lines < 3 ? 2 : static_cast<uint32_t>(lines);
    return code & 0x3FFFE;
}

bool CImageSensorIMX414::NVMDataAccessible(CSMBusController* bus, uint8_t address) {
    static constexpr sSensorRegister kWrites[] = {{reg::kLinkPower, 0},
                                                  {reg::kLinkEnable, 0},
                                                  {0x0101, 0},
                                                  {reg::kNvmPage, 0},
                                                  {reg::kNvmLoad, 1}};
    for (const sSensorRegister& w : kWrites) {
        if (bus->Write(address, w.address, w.value, kWait) != 0) {
            CLogger::Print("Sensor NVM Data not accessible\n");
            return false;
        }
    }
    return true;
}

CImageSensorIMX414::CImageSensorIMX414(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX414(name, parent, bus, moduleData, imx414::kModel) {}

CImageSensorIMX414::CImageSensorIMX414(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx414_family::sModel& model)
    : CImageSensor(name, parent, bus, kAddress, moduleData, false),
      m_model(model),
      m_sifrConfigs(model.sifrConfigs) {
    m_lineLength = model.lineLength;
    m_frameLength = model.frameLength;
    m_exposureMargin = model.exposureMargin;
    m_configCount = imx414::kConfigCount;
    m_configIndex = 0;
    m_mipiFreqCount = model.linkRates.size();
    m_chargePumpCount = static_cast<uint16_t>(model.chargePumps.size());
    m_pixFreqCount = 1;
    m_auxiliaryIndex = 3;
    m_chargePumpIndex = model.chargePumpIndex;
    m_inputClock = 8'800'000;
    m_testPatternCount = 9;
    m_requestedHdrRatio = 1024;
    m_appliedHdrRatio = 1024;
    m_sifrSkipRatio = kNoValue;
    m_training1 = imx414::IMX414_Link_Training_3;
    m_training2 = imx414::kLinkStart;
    ModuleMemoryAllocate(kModuleCopySize);
}

CImageSensorIMX414::~CImageSensorIMX414() = default;

// Register access. Every write is logged, whatever the bus answers.
int CImageSensorIMX414::RegWrite8(uint16_t r, uint8_t value) {
    EventLog(kSensorEventI2CWrite, r, value);
    return m_bus->Write(m_i2cAddress, r, value, kWait);
}

int CImageSensorIMX414::RegWrite16(uint16_t r, uint16_t value) {
    EventLog(kSensorEventI2CWrite, r, value);
    return m_bus->Write(m_i2cAddress, r, value, kWait);
}

void CImageSensorIMX414::Queue8(uint16_t r, uint8_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, r, 2, value, 1, kWait);
    EventLog(kSensorEventI2CWrite, r, value);
}

void CImageSensorIMX414::Queue16(uint16_t r, uint16_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, r, 2, value, 2, kWait);
    EventLog(kSensorEventI2CWrite, r, value);
}

void CImageSensorIMX414::Queue24(uint16_t r, uint32_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, r, 2, value & 0xFFFFFF, 3, kWait);
    EventLog(kSensorEventI2CWrite, r, value);
}

int CImageSensorIMX414::sendInit(SensorRegisterList list) {
    int status = 0;
    for (const sSensorRegister& entry : list) {
        status = FirstFailure({status, RegWrite8(entry.address, entry.value)});
    }
    return status;
}

int CImageSensorIMX414::SensorConfigUpdate(SensorRegisterList list) {
    const int status = sendSensorConfig(list);
    // The time the sensor takes to digest the list.
    const uint64_t waitNs =
        m_model.listWaitBaseNs + uint64_t{m_model.listWaitEntryNs} * list.size();
    if (m_model.listWaitInTicks) {
        const uint32_t perSecond = kfx::os::TicksPerSecond();
        const uint64_t tickNs = perSecond == 0 ? 0 : 1'000'000'000u / perSecond;
        if (tickNs != 0 && waitNs / tickNs != 0) {
            kfx::os::TaskDelay(static_cast<int>(waitNs / tickNs));
        }
    } else {
        ISP_delay(static_cast<int32_t>((waitNs + 999'999) / 1'000'000));
    }
    return status;
}

// Power.
int CImageSensorIMX414::PowerOn() {
    ModulePowerChanged(true);
    return sensor_power::Run(m_model.powerUp, m_rails);
}

int CImageSensorIMX414::PowerOff() {
    ModulePowerChanged(false);
    return sensor_power::Run(m_model.powerDown, m_rails);
}

void CImageSensorIMX414::HWReset() {
    sensor_rails::Drive(reg::kReset, false);
    ISP_delay(2);
    sensor_rails::Drive(reg::kReset, true);
    ISP_delay(60);
}

int CImageSensorIMX414::Reset() {
    CLogger::Print("IMX414 ES1: %s\n", "Reset");
    HWReset();
    const int status = sendInit(imx414::IMX414_PatchBuff);
    ISP_delay(25);
    m_streaming = false;
    m_training1 = imx414::IMX414_Link_Training_3;
    m_training2 = imx414::kLinkStart;
    return status;
}

int CImageSensorIMX414::Standby(bool on) {
    if (!m_streaming) {
        return 1;
    }
    return RegWrite8(reg::kStream, on ? 0 : 1);
}

// Configurations.
const sCImageSensorConfig* CImageSensorIMX414::ConfigGet(int config) const {
    KFX_ASSERT(IsConfigValid(config));
    return &m_configs[static_cast<size_t>(config)];
}

const imx414::sWindow& CImageSensorIMX414::WindowGet(int config) const {
    KFX_ASSERT(IsConfigValid(config));
    return m_model.windows[static_cast<size_t>(config)];
}

int CImageSensorIMX414::LinkRateProgram() {
    int status = RegWrite8(reg::kRateControl,
                           m_rateControl == 0xFF ? m_model.rateControlDefault : m_rateControl);
    if (m_rateControl == 0) {
        return status;
    }
    const uint32_t rate = m_rateOverride != 0
                              ? m_rateOverride
                              : m_model.linkRates[m_mipiFreqIndex % m_model.linkRates.size()];
    return FirstFailure({status, RegWrite16(reg::kLinkRate, static_cast<uint16_t>(rate))});
}

int CImageSensorIMX414::InitSettingsSet(uint32_t index) {
    int status = Reset();
    const uint16_t version =
        static_cast<uint16_t>(MemoryByte(nvm::kVersion) << 8 | MemoryByte(nvm::kVersion + 1));
    CLogger::Print("YO ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", version, 0, 1, 4,
                   static_cast<int>(index));
    if (index < imx414::kConfigCount) {
        status = FirstFailure({status, sendSensorConfig(imx414::kInit[index])});
        m_sifrActive = index >= 4 && index <= 6;
    }
    SetHSOutputReg(m_hsOutputLevel);
    return FirstFailure({status, LinkRateProgram()});
}

int CImageSensorIMX414::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    const uint32_t word = ConfigGet(config)->clockWord;
    const uint32_t base = (word >> 24) == 1 || (word >> 24) == 2 ? 1'056'000'000u : 1'600'000'000u;
    const uint32_t pre = (word >> 8) & 0xFF;
    const uint32_t post = word & 0xFF;
    m_inputClock = pre == 0 || post == 0 ? 0 : base / pre / post;
    m_lastGainCode = 0xFFFF;
    m_lastSecondGainCode = 0xFFFF;
    m_sifrSkipRatio = IsSifrOnGet(config) ? 1 : 0;
    m_sifrActive = m_sifrSkipRatio != 0;
    return 0;
}

int CImageSensorIMX414::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    ConfigUpdate(config);
    const sCImageSensorConfig& row = *ConfigGet(config);
    const int status = InitSettingsSet(row.initSettings);
    if (status != 0) {
        return status;
    }
    const int sized = OutputSizeSet(row.width, row.height);
    SifrSkipRatioSet(m_sifrSkipRatio);
    return sized;
}

int CImageSensorIMX414::OutputSizeSet(uint16_t width, uint16_t height) {
    const unsigned shift = IsSifrOnGet(CurrentIndex()) ? 1 : 0;
    return FirstFailure({RegWrite16(reg::kOutputWidth, width),
                         RegWrite16(reg::kOutputHeight, static_cast<uint16_t>(height >> shift))});
}

int CImageSensorIMX414::StartPositionSet(uint16_t x, uint16_t y) {
    return FirstFailure({RegWrite16(reg::kStartX, x), RegWrite16(reg::kStartY, y)});
}

void CImageSensorIMX414::ImageDataRegionGet(int config, sBTRect* region) const {
    if (IsSifrOnGet(config)) {
        const sCImageSensorConfig& row = *ConfigGet(config);
        *region = {0, 0, row.width, static_cast<uint16_t>(row.height / 2)};
        return;
    }
    CImageSensor::ImageDataRegionGet(config, region);
}

void CImageSensorIMX414::ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical,
                                      size_t* width, size_t* height) const {
    const sCImageSensorConfig& row = *ConfigGet(config);
    *horizontal = m_thumbnailX;
    *vertical = m_thumbnailY;
    *width = row.width / 8u;
    *height = row.height / 8u;
}

uint32_t CImageSensorIMX414::NonImageDataMaxSizeGet(int config) const {
    if (!IsSifrOnGet(config)) {
        return 0;
    }
    const sCImageSensorConfig& row = *ConfigGet(config);
    return ((row.width / 8u) & ~1u) * ((row.height / 8u) & ~1u) * 2;
}

void CImageSensorIMX414::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    if (!IsConfigValid(m_configIndex)) {
        *x = *y = 0;
        KFX_ERROR("Sensor readout info not available (confg = %d)!", m_configIndex);
        return;
    }
    const imx414::sWindow& w = WindowGet(m_configIndex);
    *x = w.cropX;
    *y = w.cropY;
}

uint32_t CImageSensorIMX414::IsContextSwitchRequired(eContextSwitchConfiguration from,
                                                     eContextSwitchConfiguration to,
                                                     eContextSwitchConfiguration* result) {
    if ((from == 0 && to == 4) || (from == 4 && to == 0)) {
        *result = to;
        return static_cast<uint32_t>(CurrentIndex());
    }
    *result = from;
    return kNoContextSwitch;
}

int CImageSensorIMX414::InverseBinningGainFactorSet(uint16_t factor) {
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

// Streaming.
int CImageSensorIMX414::StreamingStart() {
    m_lastGainCode = 0xFFFF;
    m_lastSecondGainCode = 0xFFFF;
    m_streaming = true;
    int status = 0;
    if (m_syncMode == kSensorSyncSlave) {
        Queue8(reg::kSync, 3);
    } else if (m_syncMode == kSensorSyncMaster) {
        status = sendSensorConfig(imx414::IMX414_JZ_MASTER_SYNC_MODE);
        if (m_moduleFlag) {
            status = FirstFailure({status, RegWrite8(reg::kLinkMode, 2)});
        }
    } else {
        Queue8(reg::kSync, 0);
    }
    TriggerNow();
    status = FirstFailure({status, RegWrite8(reg::kStream, 1)});
    if (m_pendingPattern != kPatternNone) {
        const uint16_t pattern = m_pendingPattern;
        m_pendingPattern = kPatternNone;
        TestPatternSet(pattern, true);
    }
    return FirstFailure({status, RegWrite16(reg::kStreamControl, 0x0101)});
}

int CImageSensorIMX414::StreamingStop() {
    const int stopped = RegWrite8(reg::kStream, 0);
    uint8_t mode[4] = {};
    const int read = RegistersRead(reg::kOperationMode, mode);
    m_streaming = false;
    return FirstFailure({stopped, read});
}

// Exposure, gain and frame timing.
int CImageSensorIMX414::ExposureUpdate(uint32_t exposure) {
    Queue24(reg::kCoarse,
            CoarseCode(exposure, m_lineLength, int64_t{m_frameLength} - m_exposureMargin));
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorIMX414::ExposureUpdate(uint32_t exposure, uint32_t second) {
    const int64_t limit = int64_t{m_frameLength / 2} - m_exposureMargin;
    Queue24(reg::kCoarse, CoarseCode(exposure, m_lineLength, limit));
    if (second != 0) {
        Queue24(reg::kSecondCoarse, CoarseCode(second, m_lineLength, limit));
    }
    return TriggerInBlanking(kSensorUpdateExposure);
}

// The exposure is limited by the frame length requested, all of it: a frame length past 16 bits
// keeps its longest exposures (the register takes 18 bits).
int CImageSensorIMX414::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    Queue24(reg::kCoarse, CoarseCode(exposure, m_lineLength,
                                     int64_t{frameLength & m_model.frameMask} - m_exposureMargin));
    Queue24(reg::kFrameLength, frameLength & m_model.frameMask);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX414::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                                 uint32_t exposure, uint32_t secondExposure) {
    const int64_t limit = int64_t{frameLength & m_model.frameMask} - m_exposureMargin;
    Queue24(reg::kCoarse, CoarseCode(exposure, m_lineLength, limit));
    if (secondExposure != 0) {
        Queue24(reg::kSecondCoarse, CoarseCode(secondExposure, m_lineLength, limit));
        Queue24(reg::kSecondFrameLength, secondFrameLength & 0x3FFFF);
    }
    Queue24(reg::kFrameLength, FrameSizeQuery(frameLength, false));
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        if (secondFrameLength != 0) {
            m_secondFrameLength = secondFrameLength;
        }
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX414::TotalVSizeSet(uint32_t frameLength) {
    Queue24(reg::kFrameLength, frameLength);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX414::TotalVSizeSet(uint32_t frameLength, uint32_t second) {
    Queue24(reg::kFrameLength, frameLength);
    if (second != 0) {
        Queue24(reg::kSecondFrameLength, second & 0x3FFFF);
    }
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_secondFrameLength = second;
        m_frameLength = frameLength;
    }
    return status;
}

uint32_t CImageSensorIMX414::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& row = CurrentConfig();
    const uint16_t fps = std::clamp(frameRate, row.minFrameRate, row.maxFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * fps;
    m_frameLength = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    Queue24(reg::kFrameLength, m_frameLength & 0x7FFFE);
    return fps;
}

int CImageSensorIMX414::SensorAnalogGainQuery(uint16_t& gain) const {
    if (gain < kUnityGain) {
        gain = kUnityGain;
        return 0;
    }
    int code = std::min(256 - 65536 / int{gain}, 224);
    if (65536 / (256 - code) > gain && code != 1) {
        code--;
    }
    gain = static_cast<uint16_t>(65536 / (256 - code));
    return code;
}

int CImageSensorIMX414::AnalogGainUpdate(uint16_t gain) {
    const auto code = static_cast<uint16_t>(SensorAnalogGainQuery(gain));
    if (code == m_lastGainCode) {
        return 0;
    }
    Queue8(reg::kAnalogGain, static_cast<uint8_t>(code));
    if (m_sifrActive) {
        Queue8(reg::kSecondAnalogGain, static_cast<uint8_t>(code));
    }
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    // A refused batch never reached the sensor: the code is sent again next time.
    m_lastGainCode = status == 0 ? code : 0xFFFF;
    return status;
}

int CImageSensorIMX414::AnalogGainUpdate(uint16_t gain, uint16_t second) {
    const auto code = static_cast<uint16_t>(SensorAnalogGainQuery(gain));
    const bool first = code != m_lastGainCode;
    if (first) {
        Queue8(reg::kAnalogGain, static_cast<uint8_t>(code));
    }
    uint16_t secondCode = m_lastSecondGainCode;
    if (second != 0) {
        secondCode = static_cast<uint16_t>(SensorAnalogGainQuery(second));
        if (secondCode != m_lastSecondGainCode) {
            Queue8(reg::kSecondAnalogGain, static_cast<uint8_t>(secondCode));
        }
    }
    Queue8(reg::kSecondSkip, m_sifrSkipRatio != kNoValue && m_sifrSkipRatio >= 1 ? 4 : 0);
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    if (status == 0) {
        m_lastGainCode = code;
        m_lastSecondGainCode = secondCode;
    } else {
        m_lastGainCode = m_lastSecondGainCode = 0xFFFF;
    }
    return status;
}

int CImageSensorIMX414::DigitalGainUpdate(uint16_t gain) {
    const uint16_t value = std::min(gain, kMaxDigitalGain);
    Queue16(reg::kDigitalGain, value);
    if (m_sifrActive) {
        Queue16(reg::kSecondDigitalGain, value);
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

int CImageSensorIMX414::DigitalGainUpdate(uint16_t gain, uint16_t second) {
    Queue16(reg::kDigitalGain, std::min(gain, kMaxDigitalGain));
    if (second != 0) {
        Queue16(reg::kSecondDigitalGain, std::min(second, kMaxDigitalGain));
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX414::FineIntegrationGet(int config) const {
    return IsConfigValid(config) && static_cast<size_t>(config) < m_model.fineIntegration.size()
               ? m_model.fineIntegration[static_cast<size_t>(config)]
               : 0;
}

uint32_t CImageSensorIMX414::MinEITGet(int config) const {
    return FineIntegrationGet(config) + 4u * ConfigGet(config)->lineLength;
}

uint32_t CImageSensorIMX414::SensorShutterValueQuery(uint32_t exposure) const {
    const uint32_t fine = FineIntegrationGet(CurrentIndex());
    uint32_t lines = exposure >= fine && m_lineLength != 0 ? (exposure - fine) / m_lineLength : 0;
    lines &= ~3u;
    return fine + (lines == 0 ? 4 : lines) * m_lineLength;
}

// The LPDP link.
void CImageSensorIMX414::SetHSOutputReg(int millivolts) {
    if (millivolts < 200 || millivolts > 450) {
        CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n",
                       IDGet(), millivolts);
        return;
    }
    const auto code = static_cast<uint8_t>((millivolts - 100) / 25);
    RegWrite8(reg::kSwing0, code);
    RegWrite8(reg::kSwing1, code);
    CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x%02x\n", IDGet(), millivolts,
                   code, code);
}

int CImageSensorIMX414::SensorHsOutputLevelSet(uint16_t millivolts) {
    if (millivolts >= 200 && millivolts <= 450) {
        m_hsOutputLevel = millivolts;
    }
    SetHSOutputReg(millivolts);
    return 0;
}

int CImageSensorIMX414::LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* data) {
    uint8_t ready = 0;
    if (RegistersRead(reg::kAuxReady, {&ready, 1}) != 0 || ready == 0) {
        KFX_ERROR("LPDP:AUX channel is not ready for aux read! \n");
        return -1;
    }
    RegWrite8(reg::kAuxAddress, static_cast<uint8_t>((address >> 16) & 0x0F));
    RegWrite8(reg::kAuxAddress + 1, static_cast<uint8_t>(address >> 8));
    RegWrite8(reg::kAuxAddress + 2, static_cast<uint8_t>(address));
    RegWrite8(reg::kAuxCommand, static_cast<uint8_t>(((length - 1) & 0x0F) | 0x80));
    int polls = 0;
    ready = 0;
    while (polls++ < kAuxPolls && (RegistersRead(reg::kAuxReady, {&ready, 1}) != 0 || ready == 0)) {
    }
    if (ready == 0) {
        KFX_ERROR("LPDP:AUX ready status stuck! \n");
    }
    uint8_t status[3] = {};
    if (RegistersRead(reg::kAuxStatus, status) != 0 || status[0] != 1) {
        CLogger::Print(
            "::LPDPAuxRead2: 0x%05x failed,  status (0x6184-0x6186) --- 0x%02x, "
            "0x%02x, 0x%02x.\n",
            address, status[0], status[1], status[2]);
        return -1;
    }
    if (length <= 15 && RegistersRead(reg::kAuxData, {data, length}) != 0) {
        return -1;
    }
    return 0;
}

int CImageSensorIMX414::FullLinkTraining() {
    const uint32_t lanes = CurrentConfig().laneCode;
    RegWrite8(reg::kLanes, static_cast<uint8_t>(lanes < 4 ? 129 + lanes : 0x80));
    uint8_t mode[4] = {};
    RegistersRead(reg::kOperationMode, mode);
    sendSensorConfig(m_training1);
    SetHSOutputReg(m_hsOutputLevel);
    ISP_delay(20);
    sendSensorConfig(m_training2);
    ISP_delay(60);
    uint8_t result[4] = {};
    RegistersRead(reg::kTrainingResult, result);
    uint8_t ready = 0;
    RegistersRead(reg::kAuxReady, {&ready, 1});
    if (ready != 1) {
        RegistersRead(reg::kOperationMode, mode);
        KFX_ERROR("IMX414 LPDP FL No AuxReady():%d IMX414_OPERATION_MODE:  0x%02x%02x%02x%02x\n",
                  ready, mode[0], mode[1], mode[2], mode[3]);
        StatusRegistersDump();
        return 1;
    }
    uint8_t lane[6] = {};
    for (int i = 0; i < kDpcdPolls; i++) {
        if (LPDPAuxRead(kDpcdLaneStatus, sizeof lane, lane) != 0) {
            CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", kDpcdLaneStatus);
            continue;
        }
        if ((lane[0] & 0x0F) == 7) {
            CLogger::Print("LPDP full link training done. %02x\n", lane[0]);
            return 0;
        }
    }
    KFX_ERROR("LPDP full link training had failed: 0x%02x\n", lane[0]);
    StatusRegistersDump();
    return 1;
}

int CImageSensorIMX414::MipiFreqConfigSet(uint32_t rate) {
    if (rate < m_mipiFreqCount) {
        m_rateControl = m_model.rateControlSelect;
        if (m_streaming && rate != m_mipiFreqIndex) {
            Queue16(reg::kLinkRate, static_cast<uint16_t>(m_model.linkRates[rate]));
            Queue16(reg::kRateApply, 0x0101);
        }
        m_mipiFreqIndex = static_cast<uint16_t>(rate);
        m_rateOverride = 0;
    } else if ((rate & 0xFFFF) == 0xFFFF) {
        m_rateControl = 0;
        m_rateOverride = 0;
    } else if (rate <= 4096) {
        return 1;
    } else {
        CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                       static_cast<long long>(rate) * 200000);
        m_rateControl = m_model.rateControlSelect;
        if (m_streaming) {
            Queue16(reg::kLinkRate, static_cast<uint16_t>(rate));
            Queue16(reg::kRateApply, 0x0101);
        }
        m_rateOverride = rate;
    }
    if (m_streaming) {
        Queue8(reg::kRateControl, m_rateControl);
        TriggerNow();
    }
    return 0;
}

uint64_t CImageSensorIMX414::MipiFreqGet(uint16_t index) const {
    if (CurrentConfig().pixelFormat == eFEPixelFormat::Raw10) {
        return uint64_t{m_model.linkRates[index % m_model.linkRates.size()]} * 100000;
    }
    return uint64_t{m_rateOverride} * 100000;
}

uint64_t CImageSensorIMX414::LpdpFreqGet(uint16_t index) const {
    if (m_mipiFreqIndex >= m_model.linkRates.size() || index >= m_model.linkRates.size()) {
        if (index >= m_model.linkRates.size()) {
            CLogger::Print("%s: Invalid out of bound index %zi\n", "LpdpFreqGet",
                           static_cast<ptrdiff_t>(index));
        }
        return uint64_t{m_rateOverride} * 200000;
    }
    return uint64_t{m_model.linkRates[index]} * 200000;
}

int CImageSensorIMX414::ChargePumpFreqConfigSet(uint16_t index) {
    if (index >= m_model.chargePumps.size()) {
        return 1;
    }
    int status = 0;
    if (m_streaming) {
        const auto value = static_cast<uint8_t>(m_model.chargePumps[index].value);
        Queue8(reg::kChargePumpA, value);
        Queue8(reg::kChargePumpB, value);
        status = TriggerNow();
    }
    m_chargePumpIndex = index;
    return status;
}

uint32_t CImageSensorIMX414::ChargePumpFreqGet(uint16_t index) const {
    return index < m_model.chargePumps.size() ? m_model.chargePumps[index].hz : 0;
}

void CImageSensorIMX414::StatusRegistersDump() {
    // The state's two reads at the highest debug level.
    const int level = CObject::DbgLevelSet(255);
    GetSensorState();
    CObject::DbgLevelSet(level);
    unsigned printed = 0;
    const auto print = [&printed](uint16_t address, const uint8_t* b) {
        CLogger::Print("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", address, b[0], b[1],
                       b[2], b[3], b[4], b[5], b[6], b[7]);
        if (++printed % 4 == 0)
            kfx::os::TaskDelay(5);  // 5 ms
    };
    uint8_t bytes[128] = {};
    RegistersRead(reg::kStatus, {bytes, 61});
    CLogger::Print("\nstatus dump:\n");
    for (unsigned line = 0; line < m_model.statusDumpLines; line++)
        print(static_cast<uint16_t>(reg::kStatus + line * 8), &bytes[line * 8]);
    std::memset(bytes, 0, sizeof bytes);
    RegistersRead(reg::kSensorKeyHigh, {bytes + 64, 64});
    RegistersRead(reg::kSensorKeyLow, {bytes, 64});
    for (unsigned line = 0; line < 16; line++)
        print(static_cast<uint16_t>(reg::kSensorKeyLow + line * 8), &bytes[line * 8]);
}

// Secure boot.
uint64_t CImageSensorIMX414::GetSensorState() {
    uint8_t status[12] = {};
    uint8_t boot[4] = {};
    RegistersRead(reg::kStatus, status);
    RegistersRead(reg::kBootState, boot);
    return uint64_t{status[3]} << 56 | uint64_t{status[7]} << 48 | uint64_t{status[11]} << 40 |
           uint64_t{boot[0]} << 24 | uint64_t{boot[1]} << 16 | uint64_t{boot[2]} << 8 | boot[3];
}

int CImageSensorIMX414::SecureBootSeqSet(void* file, uint32_t length) {
    const auto refuse = [this] {
        // A sensor that cannot boot what it was given is left switched off.
        PowerOff();
        return 1;
    };
    if (SequenceLoaded()) {
        KFX_ERROR("boot sequence already uploaded.\n");
        return refuse();
    }
    // A sensor that is not provisioned checks no signature: it would run the host's patch
    // unchecked. It boots its own settings instead.
    if (!m_provisioned) {
        KFX_ERROR("attempt to secure boot a non-provisioned sensor!\n");
        return refuse();
    }
    const uint8_t* key = m_hostKeySet ? m_hostKey.data()
                         : secureBootSettings.defaultHostKeySet
                             ? secureBootSettings.defaultHostKey.data()
                             : nullptr;
    if (key == nullptr) {
        KFX_ERROR("boot sequence refused: no host key\n");
        return refuse();
    }
    boot_sequence::sSections sections;
    const auto check = boot_sequence::SectionsGet(
        {static_cast<const uint8_t*>(file), file == nullptr ? 0 : length}, &sections);
    if (check != boot_sequence::eFileCheck::kOk) {
        KFX_ERROR("boot sequence refused: %s file of %u bytes\n",
                  check == boot_sequence::eFileCheck::kTruncated ? "truncated" : "oversized",
                  length);
        return refuse();
    }
    HeapArray<sSensorRegister> buffer(boot_sequence::EntriesNeeded(sections, true));
    if (buffer.empty()) {
        return refuse();
    }
    const boot_sequence::sLists lists =
        boot_sequence::Convert(sections, key, {buffer.data(), buffer.size()});
    m_certificate = lists.certificate;
    m_patch = lists.patch;
    m_vtPatch = lists.vtPatch;
    m_bootTotal = static_cast<uint32_t>(m_clk.size() + m_certificate.size() + m_patch.size() +
                                        m_vtPatch.size());
    m_bootBuffer = std::move(buffer);
    return 0;
}

int CImageSensorIMX414::PublicKeySet(uint8_t* key, uint32_t length, uint64_t, uint8_t*, uint32_t) {
    if (key != nullptr && length == m_hostKey.size()) {
        std::memcpy(m_hostKey.data(), key, m_hostKey.size());
        m_hostKeySet = true;
    }
    return 0;
}

int CImageSensorIMX414::PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* extra,
                                     uint32_t extraLength) {
    if (extra != nullptr && extraLength != 0) {
        std::memset(extra, 0, extraLength);
    }
    if (out != nullptr && outLength >= 64 && m_provisioned && m_sensorKeyRead) {
        const uint32_t n = outLength >= 128 ? 128 : 64;
        std::memcpy(out, m_sensorKey.data(), n);
        return static_cast<int>(n);
    }
    if (out != nullptr) {
        std::memset(out, 0, outLength);
    }
    KFX_ERROR("PublicKeyGet: Not Available. %d %d %d\n", outLength, m_provisioned ? 1 : 0,
              m_sensorKeyRead ? 1 : 0);
    return 0;
}

void CImageSensorIMX414::BootReport(uint64_t state, uint64_t start) {
    CLogger::Print("IMX414 bootseq faccfg %016llx tm %llu\n",
                   static_cast<unsigned long long>(state),
                   static_cast<unsigned long long>((IspTimeCodeGet() - start) / 6));
}

bool CImageSensorIMX414::BootWithoutSequence(uint64_t state) {
    if (state & kAlreadyBooted) {
        CLogger::Print("IMX414 %s: sensor already boot up.  %016llx\n", "BootSequence",
                       static_cast<unsigned long long>(state));
        return true;
    }
    CLogger::Print("IMX414 Reset %016llx\n", static_cast<unsigned long long>(state));
    return Reset() == 0;
}

int CImageSensorIMX414::BootSequence(uint32_t flags) {
    const uint64_t start = IspTimeCodeGet();
    if (m_bus->IsDummy()) {
        return 1;
    }
    bool ok = true;
    {
        CScopedLock lock(m_bootLock);
        TraceEvent(FWMARK_EVENT_VANTOR_BOOTSEQ_START);
        const uint32_t booted = m_provisioned ? kBootedProvisioned : kBootedPlain;
        if (SequenceLoaded()) {
            if ((GetSensorState() & booted) != booted) {
                m_training1 = imx414::IMX414_Link_Training_3;
                m_training2 = imx414::kLinkStart;
                for (const SensorRegisterList list : {m_clk, m_certificate, m_patch, m_vtPatch}) {
                    if (list.empty()) {
                        continue;
                    }
                    ok = SensorConfigUpdate(list) == 0 && ok;
                    if (list.data() == m_clk.data()) {
                        ISP_delay(m_model.clockListWaitMs);
                    }
                }
                uint64_t state = 0;
                bool done = false;
                for (int i = 0; m_provisioned && i < kBootPolls && !done; i++) {
                    ISP_delay(10);
                    state = GetSensorState();
                    done = (state & kBootedProvisioned) == kBootedProvisioned;
                }
                const bool timedOut = m_provisioned && !done;
                if (timedOut) {
                    KFX_ERROR(m_model.texts.timeout, static_cast<unsigned long long>(state));
                    ok = false;
                }
                if ((ok || (timedOut && m_model.keyReadAfterTimeout)) && m_provisioned &&
                    (flags & 2) == 0) {
                    m_sensorKeyRead =
                        RegistersRead(reg::kSensorKeyLow, {m_sensorKey.data(), 64}) == 0 &&
                        RegistersRead(reg::kSensorKeyHigh, {m_sensorKey.data() + 64, 64}) == 0;
                }
            }
        } else {
            const uint64_t state = GetSensorState();
            if (m_provisioned) {
                KFX_ERROR(m_model.texts.noSequence, static_cast<unsigned long long>(state));
                ok = false;
            } else {
                ok = BootWithoutSequence(state);
            }
        }
        TraceEvent(FWMARK_EVENT_VANTOR_BOOTSEQ_DONE);
    }
    const uint64_t state = GetSensorState();
    BootReport(state, start);
    m_streaming = false;
    if (!ok) {
        StatusRegistersDump();
        return 0;
    }
    return 1;
}

void CImageSensorIMX414::UniqueIdRead() {
    SensorConfigUpdate(m_clk);
    ISP_delay(75);
    if (RegistersRead(reg::kUniqueId, Memory().subspan(kUniqueIdOffset, 16)) != 0) {
        KFX_ERROR("%s", m_model.texts.uniqueIdError);
    }
}

uint64_t CImageSensorIMX414::SpecialFn(uint64_t command, uint64_t, uint64_t, uint64_t) {
    switch (command) {
    case 0: {
        const char* titles[] = {"\nClk: %d\n", "\nCert: %d\n", "\nPatch: %d\n", "\nvtPatch: %d\n"};
        const SensorRegisterList lists[] = {m_clk, m_certificate, m_patch, m_vtPatch};
        for (size_t l = 0; l < 4; l++) {
            CLogger::Print(titles[l], static_cast<int>(lists[l].size()));
            for (const sSensorRegister& r : lists[l]) {
                CLogger::Print("  %04x: %x\n", r.address, r.value);
                ISP_delay(1);
            }
        }
        CLogger::Print("\ndone.\n");
        break;
    }
    case 1:
        CLogger::Print(m_model.texts.frameCount, GetFrameCount());
        break;
    case 2: {
        const uint8_t* u = m_data + kUniqueIdOffset;  // the copy holds kModuleCopySize bytes
        CLogger::Print(
            "    UID: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x"
            "\n\n",
            u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
            u[14], u[15]);
        uint8_t key[128] = {};
        PublicKeyGet(key, sizeof key, nullptr, 0);
        CLogger::Print("%s", m_model.texts.keys);
        for (unsigned line = 0; line < 8; line++) {
            const uint8_t* k = &key[line * 16];
            CLogger::Print("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n",
                           k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10], k[11],
                           k[12], k[13], k[14], k[15]);
        }
        break;
    }
    case 3:
        StatusRegistersDump();
        break;
    default:
        break;
    }
    return 0;
}

// Calibration memory.
int CImageSensorIMX414::MemoryWindowRead(uint32_t offset, uint32_t size) {
    size = std::min(size, kMemorySize - std::min(offset, kMemorySize));
    const std::span<uint8_t> memory = Memory();
    const auto page = [this](uint32_t index) {
        return RegWrite8(reg::kNvmPage, static_cast<uint8_t>(index));
    };
    const auto read = [&](uint32_t window, uint32_t at, uint32_t count) {
        return RegistersRead(static_cast<uint16_t>(reg::kNvmWindow + window),
                             memory.subspan(at, count));
    };
    return sensor_memory::Read({.pageSize = kPageSize}, offset, size, page, read);
}

int CImageSensorIMX414::NVMDataLoadFromSensor(uint32_t offset, uint32_t size) {
    if (IsExternalNVMDataLoaded() || m_memoryRead || m_streaming || m_dataSize < kMemorySize ||
        offset >= kMemorySize) {
        return 0;
    }
    uint32_t bootArg = 0;
    if (CEnvironment::instance != nullptr) {
        CEnvironment::instance->BootArg(0, &bootArg);
    }
    BootSequence(0);
    int status = FirstFailure({RegWrite8(reg::kLinkPower, 0), RegWrite8(reg::kLinkEnable, 0),
                               RegWrite8(0x0101, 0), RegWrite8(reg::kNvmMode, 0x29),
                               RegWrite8(reg::kNvmPage, 0), RegWrite8(reg::kNvmLoad, 1)});
    uint8_t ready = 0;
    for (int i = 0; i < kNvmPolls; i++) {
        if (RegistersRead(reg::kNvmStatus, {&ready, 1}) == 0 && (ready & 1)) {
            break;
        }
        CLogger::Print("IMX414 Error NVM Read: StatByte: 0x%x, i=%d\n", ready, i);
    }
    uint8_t header[4] = {};
    RegistersRead(reg::kNvmWindow, header);
    CLogger::Print("NVM Header %02x %02x %02x %02x eccReg = 0x%02x\n", header[0], header[1],
                   header[2], header[3], 0x21);
    if (bootArg & 4) {
        CLogger::Print("ECC_OFF camFWArg2 (414): 0x%x\n", bootArg);
    }
    status = FirstFailure({status, RegWrite8(reg::kNvmLoad, 1)});
    ISP_delay(2);
    size = std::min(size, kMemorySize - offset);
    status = FirstFailure({status, MemoryWindowRead(offset, size)});
    // A memory read in part, or with a failed transfer, is read again next time.
    m_memoryRead = status == 0 && size == kMemorySize;
    return status;
}

int CImageSensorIMX414::getSensorSerialNumString() {
    uint8_t serial[kPackedSerialNumberSize];
    for (size_t i = 0; i < sizeof serial; i++) {
        serial[i] = MemoryByte(nvm::kSerial + i);
    }
    const int good = Base34SNString(serial, m_serial, sizeof m_serial);
    if (!good) {
        CLogger::Print("IMX414:%s: invalid digit\n", "getSensorSerialNumString");
    }
    return good ? 0 : 1;
}

int CImageSensorIMX414::ModuleInfoGet() {
    const int loaded = NVMDataLoadFromSensor(0, kModuleCopySize);
    const uint8_t layout = MemoryByte(nvm::kLayout);
    if (layout != 0xF2 && layout != 0xF3) {
        CLogger::Print("IMX414 NVM: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", layout,
                       MemoryByte(nvm::kLayout + 1), MemoryByte(nvm::kLayout + 2),
                       MemoryByte(nvm::kLayout + 3), MemoryByte(nvm::kLayout + 4));
        LoadDefectTable();
        return loaded != 0 ? loaded : 1;
    }
    sCImageSensorModuleInfo& m = m_moduleInfo;
    const uint8_t a = MemoryByte(nvm::kModuleByteA);
    m.moduleIntegrator = a >> 3;
    m.lensPresent = 1;
    m.moduleLensID = MemoryByte(nvm::kLensId) >> 5;
    m.irFilterPresent = 1;
    m.moduleIRFilterID = MemoryByte(nvm::kIrFilter) >> 5;
    m.ledPresent = 1;
    m.ledId = 1;
    const bool actuator = MemoryByte(nvm::kActuator) == 0x12;
    m.actuatorPresent = actuator ? 1 : 0;
    m.actuatorId = actuator ? MemoryByte(nvm::kActuatorId) >> 5 : 0;
    m.focusPresent = actuator ? 1 : 0;
    m.focusId = actuator ? 0x57AF : 0;
    const uint16_t version =
        static_cast<uint16_t>(MemoryByte(nvm::kVersion) << 8 | MemoryByte(nvm::kVersion + 1));
    m.moduleBuild = version;
    m.colorCalKind = version != 0 ? 1 : 0;
    const size_t colour =
        (MemoryByte(nvm::kColourSelector) & 0x0F) == 0 ? nvm::kColourFirst : nvm::kColourSecond;
    uint16_t ratios[4];
    for (size_t i = 0; i < 4; i++) {
        const size_t at = colour + 2 * i;
        ratios[i] = static_cast<uint16_t>(((MemoryByte(at) & 0x0F) << 8 | MemoryByte(at + 1)) * 8);
    }
    m.colorCal[1] = {ratios[0], ratios[1], ratios[2], ratios[3]};
    m.buildIdentification[0] = a;
    for (size_t i = 0; i < 7; i++) {
        m.buildIdentification[i + 1] = MemoryByte(nvm::kSerial + i);
    }
    getSensorSerialNumString();
    m.moduleYear = static_cast<uint16_t>(m_serial[3] & 0xF);
    m.moduleWorkWeek = static_cast<uint16_t>((m_serial[4] & 0xF) * 10 + (m_serial[5] & 0xF));
    m.moduleDayofWeek = static_cast<uint16_t>(m_serial[6] & 0xF);
    LoadDefectTable();
    if (CSensorBoard::instance != nullptr) {
        m_hsOutputLevel = CSensorBoard::instance->LpdpOutputLevelGet(m_channel);
    }
    const unsigned filter = (MemoryByte(nvm::kColourFilter) >> 3) & 7;
    const uint8_t header = MemoryByte(nvm::kShadingHeader);
    m_moduleByte = static_cast<uint8_t>(header >> 2);
    m.lscRevision = m_moduleByte;
    m.process = filter >= 3 ? 5 : 4;
    if (header <= 23) {
        m_configs = imx414::kAltConfigs;
    }
    CLogger::Print("IMX414:colorFilterType = %d process = %d lsc %x\n", filter, filter >= 3 ? 5 : 4,
                   m_moduleByte);
    return loaded;
}

void CImageSensorIMX414::LoadDefectTable() {
    const bool whole = Imx414DefectsDecode({m_data, std::min(m_dataSize, kMemorySize)}, &m_defects);
    if (!whole) {
        KFX_WARN("IMX414: defect list cut at %zu pixels\n", m_defects.Pixels().size());
    }
    m_defectTable = HeapArray<uint32_t>(m_defects.Pixels().size() + 1);
}

int CImageSensorIMX414::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    const auto pixels = m_defects.Pixels();
    if (pixels.empty()) {
        if (count != nullptr) {
            *count = 0;
        }
        return 0;
    }
    if (!IsConfigValid(config) || (info != nullptr && m_defectTable.empty())) {
        return 1;
    }
    const imx414::sWindow& w = WindowGet(config);
    const sCImageSensorConfig& row = *ConfigGet(config);
    // The list counts from the row's defect origin (the IMX414's base window starts 60 rows and
    // 80 columns into the array, the IMX514's list is in the array's own coordinates).
    const sDefectWindow window{w.yStart - m_model.defectRowOrigin,
                               w.xStart - m_model.defectColumnOrigin,
                               w.cropY,
                               w.cropX,
                               row.height,
                               row.width,
                               row.IsBinned()};
    const uint32_t n = StaticDefectTableBuild(
        pixels, window, info != nullptr ? m_defectTable.data() : nullptr, records);
    if (info != nullptr) {
        info->table = m_defectTable.data();
        info->byteCount = size_t{n} * 4;
        info->entryCount = n;
        if (n != 0) {
            WriteBackDataCacheRange(m_defectTable.data(), info->byteCount);
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

void CImageSensorIMX414::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = 15;
    *rows = 11;
    *size = nvm::kShadingSize;
}

void CImageSensorIMX414::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    std::memcpy(table, m_data + nvm::kShading, nvm::kShadingSize);
    if (x != nullptr && y != nullptr) {
        std::copy(kGridX.begin(), kGridX.end(), x);
        std::copy(kGridY.begin(), kGridY.end(), y);
    }
    const uint8_t header = MemoryByte(nvm::kShadingHeader);
    if ((header & 3) != 3) {
        *valid = 0;
        return;
    }
    uint8_t sum = 0;
    for (size_t i = nvm::kShadingHeader; i <= nvm::kShadingChecksum; i++) {
        sum = static_cast<uint8_t>(sum + MemoryByte(i));
    }
    *valid = sum == 0 ? 1 : 0;
    if (header >= 4 && header <= 7 && MemoryByte(nvm::kActuator) == 0x12) {
        // Each channel's corner points from their inner neighbours: v = 2v - n.
        for (size_t c = 0; c < 4; c++) {
            uint8_t* g = table + c * 165;
            const auto at = [g](size_t r, size_t col) -> uint8_t& { return g[r * 15 + col]; };
            const auto fix = [&](size_t r, size_t col, size_t nr, size_t nc) {
                at(r, col) = static_cast<uint8_t>(2 * at(r, col) - at(nr, nc));
            };
            for (const size_t col : {0, 1}) {
                fix(0, col, 1, 1);
                fix(10, col, 9, 1);
            }
            for (const size_t col : {13, 14}) {
                fix(0, col, 1, 13);
                fix(10, col, 9, 13);
            }
            for (const size_t r : {1, 9}) {
                fix(r, 0, r, 1);
                fix(r, 14, r, 13);
            }
        }
    }
}

// Test patterns, black level, temperature.
int CImageSensorIMX414::TestPatternSet(uint32_t pattern, bool on) {
    if (!on || pattern > 8) {
        return FirstFailure({sendSensorConfig(imx414::kAccess), RegWrite8(reg::kPatternDisable, 31),
                             RegWrite16(reg::kPatternMode, 0)});
    }
    int status =
        FirstFailure({RegWrite16(reg::kPatternWindow, 80), RegWrite16(reg::kPatternWindow + 2, 0),
                      RegWrite16(reg::kPatternWindow + 4, ConfigGet(0)->width),
                      RegWrite16(reg::kPatternWindow + 6, CurrentConfig().height)});
    if (pattern <= 6) {
        return FirstFailure({status, GeneratorPatternSet(pattern)});
    }
    static constexpr sSensorRegister kPn[] = {{0xA594, 1}, {0xA509, 15}, {0xA543, 6}, {0xA544, 1}};
    if (pattern == 7) {
        return FirstFailure({status, sendSensorConfig(kPn)});
    }
    return FirstFailure({status, RegWrite16(0xA594, 1), RegWrite16(0xB1B8, 1)});
}

int CImageSensorIMX414::GeneratorPatternSet(uint32_t pattern) {
    const auto levels = [&](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        return FirstFailure(
            {RegWrite16(reg::kPatternLevels, a), RegWrite16(reg::kPatternLevels + 2, b),
             RegWrite16(reg::kPatternLevels + 4, c), RegWrite16(reg::kPatternLevels + 6, d),
             RegWrite16(reg::kPatternMode, 1)});
    };
    switch (pattern) {
    case 0:
        return RegWrite16(reg::kPatternMode, 2);
    case 1:
        return levels(0x200, 0x200, 0x200, 0x200);
    case 2:
        return levels(0x3FF, 0, 0, 0);
    case 3:
        return levels(0, 0x3FF, 0, 0x3FF);
    case 4:
        return levels(0, 0, 0x3FF, 0);
    case 5:
        return RegWrite16(reg::kPatternMode, 0x0100);
    default:
        return RegWrite16(reg::kPatternMode, 9);
    }
}

int CImageSensorIMX414::BlackLevelClampEnable(bool on) {
    Queue8(reg::kClampOff, on ? 0 : 1);
    Queue8(reg::kClampOn, on ? 1 : 0);
    return TriggerNow();
}

void CImageSensorIMX414::ReadBlackLevel(int* levels, int* levels2, bool a, bool b, bool c) {
    const auto s16 = [](const uint8_t* p) { return int{static_cast<int16_t>(p[0] << 8 | p[1])}; };
    uint8_t raw[15] = {};
    levels[4] = a && RegistersRead(reg::kBlackCommon, {raw, 2}) == 0 ? s16(raw) : 0;
    if (b && RegistersRead(reg::kBlackChannels, {raw, 8}) == 0) {
        levels[0] = s16(raw + 2);
        levels[1] = s16(raw);
        levels[2] = s16(raw + 6);
        levels[3] = s16(raw + 4);
    } else {
        std::fill(levels, levels + 4, 0);
    }
    std::fill(levels2, levels2 + 5, 0);
    if (!c) {
        return;
    }
    if (RegistersRead(reg::kBlackSecondCommon, {raw, 3}) == 0) {
        levels2[4] = raw[0] == 0 ? ((raw[0] & 1) << 16 | raw[1] << 8 | raw[2])
                                 : static_cast<int>(0xFFFF0000u | raw[1] << 8 | raw[2]);
    }
    if (RegistersRead(reg::kBlackSecondChannels, {raw, 15}) == 0) {
        const auto s24 = [](const uint8_t* p) {
            const uint32_t v = uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
            return static_cast<int>((p[0] & 0x80) ? (v | 0xFFFF0000u) : v);
        };
        levels2[0] = s24(raw + 4);
        levels2[1] = s24(raw);
        levels2[2] = s24(raw + 12);
        levels2[3] = s24(raw + 8);
    }
}

float CImageSensorIMX414::SensorTemperatureReadGet() {
    uint8_t raw[2] = {};
    const auto address = RegisterAddressBytes(reg::kTemperature);
    if (m_bus->Read(m_i2cAddress, address.data(), address.size(), raw, sizeof raw, 2) == 0) {
        const double code = raw[0] << 8 | raw[1];
        TemperatureStore(static_cast<float>(code * 105 / 2047 - 10));
    }
    // The temperature, not the bus status: a failed read leaves the last one.
    return m_temperatureValue;
}

void CImageSensorIMX414::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = 16;
    info->busSpeed = 400000;
    info->testPatternCount = 9;
    info->firstPixel = static_cast<eFEFirstPixelType>(m_model.firstPixel);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 1000000;
    info->module = m_moduleInfo;
    std::memcpy(info->module.moduleSerialNumString, m_serial, sizeof m_serial);
    info->hostValueC = 376;
    info->hostValueD = 256;
    info->hostValueE = 0;
}

void CImageSensorIMX414::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                            bool* third) const {
    *type = kSensorTypeColor;
    *first = false;
    *second = true;
    *third = false;
}
