/*
 * Drives the OV6211 image sensor over I2C: it probes for the chip, loads register lists for a
 * chosen configuration, and turns exposure, frame rate and gain requests into register writes.
 * Register lists and single settings are written at once, while exposure, frame length, gain and
 * sync registers are queued and then sent by a trigger. ConfigUpdate records the line length,
 * frame length and clock that the later exposure and frame rate arithmetic divides by, so a
 * configuration has to be set before those results fit the mode. The streaming flag kept by
 * Standby decides whether a combined frame length and exposure update is sent at all. Module
 * memory is copied into a buffer, from which the serial number and the shading table are decoded.
 */
#include "camera/sensors/OV6211/CImageSensorOV6211.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/OV6211/CImageSensorOV6211K512.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/common/rails.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;
// Lines that the exposure keeps clear of the frame's end, and its register's sixteenths.
constexpr uint32_t kExposureMargin = 14;
// The exposure register counts sixteenths of a line, so one whole line is 16. The two ceilings
// below are therefore whole lines as well: 0x3FFF0 is 16383 lines and 0x3FFE0 is 16382.
constexpr uint32_t kExposureFraction = 16;
constexpr uint32_t kExposureMax = 0x3FFF0;
constexpr uint32_t kExposureWithFrameMax = 0x3FFE0;
// Black levels further from zero than this are taken as unusable and replaced by 0; the limit
// itself is still accepted.
constexpr int kBlackLevelLimit = 64;
constexpr uint32_t kSyncModeOn = 1;
constexpr uint16_t kPlaceholder = 42;
constexpr uint16_t kPlaceholderCalibration = 400;

// The rails, as entries of the board's description: supplies 3, 0, 1 and 2 come up in turn, then
// the clock (8) and the shutdown line (9).

int16_t Signed16(const uint8_t* bytes) {
    // The high byte comes first, and the cast restores the sign: {0xFF, 0xF0} becomes 0xFFF0,
    // which is -16.
    return static_cast<int16_t>(bytes[0] << 8 | bytes[1]);
}

// {sign byte, high byte, low byte}: negative when the sign byte is set.
int SignedOffset(const uint8_t* bytes) {
    // Despite the name, these sixteen bits are in two's complement when the sign byte is set, so
    // the upper half is filled with ones instead of the value being negated. {1, 0xFF, 0xF0} gives
    // 0xFFFFFFF0, which is -16, and {0, 0x00, 0x10} gives 16.
    const uint32_t magnitude = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    return static_cast<int>(bytes[0] != 0 ? magnitude | 0xFFFF0000u : magnitude);
}

}  // namespace

CImageSensorOV6211::CImageSensorOV6211(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, bool simulated)
    : CImageSensor(name, parent, bus, ov6211::kAddress, moduleData, simulated),
      m_configs(ov6211::kConfigs) {
    // Starting values that keep the exposure arithmetic usable until ConfigUpdate replaces them
    // with those of a real configuration.
    m_lineLength = 400;
    m_frameLength = 400;
    m_configCount = ov6211::kConfigs.size();
    m_configIndex = 0;
    m_testPatternCount = 9;
    // The buffer must exist before ModuleInfoGet runs, because the load it starts returns without
    // reading anything while m_data is null.
    ModuleMemoryAllocate(ov6211::kMemorySize);
    m_streaming = false;
    // This already talks to the sensor, so the rails must be up before an object is constructed.
    // Being called from a constructor, it runs this class's version even when a derived sensor is
    // being built.
    ModuleInfoGet();
}

// Answers a new driver when the chip id matches, otherwise null. The probe needs power, so the
// rails come up before the id is read, and a read that fails takes them down again.
CImageSensor* CImageSensorOV6211::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    // Module data naming another sensor ends the probe before any rail or bus is touched. Without
    // module data the chip id alone decides.
    if (moduleData != nullptr && moduleData->sensorId != ov6211::kChipId) {
        return nullptr;
    }
    sPowerRailInfo rails;
    // The record stays all ones when there is no board or the board has no entry for this channel.
    // In that case the power-up is skipped, yet the same record still goes to the power-down or to
    // the new sensor.
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails);
    }
    const auto reg = RegisterAddressBytes(ov6211::reg::kChipId);
    uint8_t id[2] = {};
    if (bus->Read(ov6211::kAddress, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        PowerOffSequence(rails);
        return nullptr;
    }
    // The id register pair arrives high byte first.
    if ((id[0] << 8 | id[1]) != ov6211::kChipId) {
        return nullptr;
    }
    CImageSensorOV6211* sensor =
        Platform() == ov6211::kPairedPlatform
            ? new CImageSensorOV6211K512(name, parent, bus, moduleData, false)
            : new CImageSensorOV6211(name, parent, bus, moduleData, false);
    if (sensor != nullptr) {
        sensor->ChannelWordSet(channel);
        sensor->PowerRailUpdate(&rails);
    }
    return sensor;
}

int CImageSensorOV6211::PowerOnSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(ov6211::kPowerUp, rails);
}

int CImageSensorOV6211::PowerOffSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(ov6211::kPowerDown, rails);
}

void CImageSensorOV6211::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = ov6211::kInfoAddress;
    info->busSpeed = 400'000;
    info->testPatternCount = 9;
    info->firstPixel = static_cast<eFEFirstPixelType>(1);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 200'000;
    info->module = m_moduleInfo;
    // This has to follow the copy of m_moduleInfo, whose serial field holds only the filler bytes
    // from ModuleInfoGet; the text decoded by getSensorSerialNumString replaces them.
    std::memcpy(info->module.moduleSerialNumString, m_serial, sizeof(m_serial));
    info->hostValueC = 0x3804;
    info->hostValueD = 0x0138;
    info->hostValueE = 3;
}

uint64_t CImageSensorOV6211::SpecialFn(uint64_t code, uint64_t, uint64_t, uint64_t) {
    switch (code) {
    case 190:
    case 191:
        // Code 190 switches sync on and 191 switches it off. Only the member changes here:
        // ConfigSet is what reads the mode and writes registers for it, so a change shows at the
        // next configuration.
        m_syncMode = code == 190 ? static_cast<eImageSensorMultiSync>(kSyncModeOn) : kSensorSyncOff;
        CLogger::Print("%s: SyncMode %d\n", "SpecialFn", static_cast<int>(m_syncMode));
        break;
    case 100:
        CLogger::Print("\n");
        CLogger::Print("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", "Eye",
                       0);
        CLogger::Print("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", "Eye",
                       0);
        CLogger::Print("\n");
        break;
    default:
        break;
    }
    return 0;
}

// ---- Register access -----------------------------------------------------------------------

int CImageSensorOV6211::ByteWrite(CPeripheralBus* bus, uint16_t reg, uint8_t value) {
    return bus->Write(ov6211::kAddress, reg, value, kWait);
}

// Differs from ByteWrite only in the type of the value, which is what tells the bus how wide the
// write is. Widening or narrowing that parameter would change what is sent.
int CImageSensorOV6211::WordWrite(CPeripheralBus* bus, uint16_t reg, uint16_t value) {
    return bus->Write(ov6211::kAddress, reg, value, kWait);
}

// Adds a write to the bus queue without triggering it. Callers in this code queue everything that
// belongs together and finish with one TriggerSMB.
int CImageSensorOV6211::Queue(CPeripheralBus* bus, uint16_t reg, uint32_t value, size_t bytes) {
    return bus->EnqueueQuickWrite(ov6211::kAddress, reg, 2, value, bytes, kWait);
}

int CImageSensorOV6211::Trigger(CPeripheralBus* bus, bool checkTime, eImageSensorUpdateType type) {
    return bus->Trigger(checkTime, static_cast<eDeviceI2CUpdateType>(type), 0);
}

// Records the write in the event log before sending it, so the log shows attempts, including those
// that fail. The queued variants below do not log.
int CImageSensorOV6211::RegOneByteUpdate(uint16_t reg, uint8_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return ByteWrite(m_bus, reg, value);
}

int CImageSensorOV6211::RegOneWordUpdate(uint16_t reg, uint16_t value) {
    EventLog(kSensorEventI2CWrite, reg, value);
    return WordWrite(m_bus, reg, value);
}

int CImageSensorOV6211::OneByteUpdateQueue(uint16_t reg, uint8_t value) {
    return Queue(m_bus, reg, value, 1);
}

int CImageSensorOV6211::OneWordUpdateQueue(uint16_t reg, uint16_t value) {
    return Queue(m_bus, reg, value, 2);
}

int CImageSensorOV6211::TripleBytesUpdateQueue(uint16_t reg, uint32_t value) {
    return Queue(m_bus, reg, value, 3);
}

int CImageSensorOV6211::TriggerSMB(bool checkTime, eImageSensorUpdateType type) {
    return Trigger(m_bus, checkTime, type);
}

// Sends the entries strictly in table order and carries on after a failed write, so one error does
// not leave the rest of the list unsent. An empty list gives 0.
int CImageSensorOV6211::ListSend(std::span<const sSensorRegister> list) {
    int status = 0;
    for (const sSensorRegister& entry : list) {
        status = FirstFailure({status, RegOneByteUpdate(entry.address, entry.value)});
    }
    return status;
}

// ---- Configurations and streaming ----------------------------------------------------------

int CImageSensorOV6211::Reset() {
    const uint32_t frequency = IspTimestampFrequency();
    // The timestamp frequency can be zero, and the division is skipped then.
    CLogger::Print("%s::%s STRT TS: %f\n", Name(), "Reset",
                   frequency == 0 ? 0.0 : static_cast<double>(IspTimeCodeGet()) / frequency);
    RegOneByteUpdate(ov6211::reg::kSoftwareReset, 1);
    return 0;
}

// The register has the opposite sense of the argument: entering standby writes 0, leaving it
// writes 1. m_streaming follows along, and ExposureWithTotalVUpdate relies on it.
int CImageSensorOV6211::Standby(bool on) {
    CLogger::Print("OV6211: %s: en: %x\n", "Standby", static_cast<unsigned>(on));
    RegOneByteUpdate(ov6211::reg::kStream, on ? 0 : 1);
    m_streaming = !on;
    return 0;
}

int CImageSensorOV6211::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    CLogger::Print("OV6211: %s: exp %d ag 0x%x\n", "StreamingStart", static_cast<int>(exposure),
                   static_cast<unsigned>(gain));
    ExposureWithTotalVUpdate(frameLength, exposure);
    AnalogGainUpdate(static_cast<uint16_t>(gain & 0xFFFF));
    StreamingStart();
    return 0;
}

// The common list goes first, so where a set names the same register, the set's value is the one
// that stays. An unknown set number still gets the common list and answers 0.
int CImageSensorOV6211::InitSettingsSet(uint32_t set) {
    ListSend(ov6211::kCommon);
    switch (set) {
    case 0:
        return ListSend(ov6211::kSet0);
    case 1:
        return ListSend(ov6211::kSet1);
    default:
        return 0;
    }
}

// The pointer leads into m_configs and is null for an index outside it, negative ones included;
// HDRConfigGet and BinningModeSupportGet depend on that null.
const sCImageSensorConfig* CImageSensorOV6211::ConfigGet(int config) const {
    return config >= 0 && static_cast<size_t>(config) < m_configs.size() ? &m_configs[config]
                                                                         : nullptr;
}

// Updates only the driver's own figures and sends nothing. An invalid index leaves the earlier
// configuration in force.
int CImageSensorOV6211::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& c = m_configs[config];
    m_configIndex = static_cast<int16_t>(config);
    m_lineLength = c.lineLength;
    m_mainClock = LineClock(c);
    m_frameLength = c.frameLength;
    // Line time in microseconds, so m_mainClock has to be set first. A line of 400 clocks at 48
    // MHz would take 400 * 1000000 / 48000000, about 8.33.
    m_lineTime = static_cast<float>(c.lineLength) * 1'000'000.0f / static_cast<float>(m_mainClock);
    return 0;
}

int CImageSensorOV6211::ConfigSet(int config) {
    // A configuration outside the table is refused before anything is sent.
    if (!IsConfigValid(config)) {
        return 1;
    }
    IsValidConfig(config);
    ConfigUpdate(config);
    const sCImageSensorConfig& c = m_configs[config];
    InitSettingsSet(c.initSettings);
    OutputSizeSet(c.width, c.height);
    sSensorStream& stream = m_streamInfo.streams[kSensorStreamImage];
    stream.enabled = true;
    stream.width = c.width;
    stream.height = c.height;
    // These writes come after the register lists so that the lists cannot overwrite them. They are
    // queued and leave with a single trigger.
    if (m_syncMode == kSensorSyncSlave || m_syncMode == kSensorSyncSlaveExternal) {
        OneByteUpdateQueue(0x3666, 0x00);
        OneByteUpdateQueue(0x3824, 0x01);
        OneByteUpdateQueue(0x3825, 0x07);
        OneByteUpdateQueue(0x3826, 0x00);
        OneByteUpdateQueue(0x3827, 0x00);
        OneByteUpdateQueue(0x3823, 0x30);
        TriggerSMB(false, kSensorUpdateOther);
    }
    return 0;
}

uint64_t CImageSensorOV6211::MipiFreqGet(uint16_t index) const {
    return index == 0 ? 300'000'000 : 0;
}

int CImageSensorOV6211::TestPatternSet(uint32_t pattern, bool enable) {
    if (enable && pattern == 5) {
        return RegOneByteUpdate(ov6211::reg::kTestPattern, 0x80);
    }
    return 0;
}

// Works in 256ths, where 256 is one, and stores the reciprocal as 65536 / factor: 256 stays 256
// with no binning, while a quarter, 64, becomes 1024, a gain of four, with a binning factor of 2.
int CImageSensorOV6211::InverseBinningGainFactorSet(uint16_t factor) {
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

// Reports a plain, non-HDR mode: the ratio is unity and both saturation levels are the same pixel
// maximum. An unknown configuration gets a black level of 0.
void CImageSensorOV6211::HDRConfigGet(int config, uint32_t, sSensorHDRInfo* info) const {
    const sCImageSensorConfig* c = ConfigGet(config);
    info->type = 0;
    info->ratio = kUnityGain;
    info->blackLevel = c != nullptr ? c->blackLevel : 0;
    info->saturation[0] = info->saturation[1] = PixelMaxValueGet(config);
}

void CImageSensorOV6211::BinningModeSupportGet(int config, uint32_t* modes) const {
    const sCImageSensorConfig* c = ConfigGet(config);
    *modes = c != nullptr && c->IsBinned() ? 3 : 0;
}

// ---- Exposure, frame length and gain -------------------------------------------------------

int CImageSensorOV6211::ExposureUpdate(uint32_t exposure) {
    // The exposure is given in clocks and has to end 14 lines before the frame does. The
    // comparison keeps the unsigned subtraction from wrapping for very short frames.
    const uint32_t limit = m_frameLength > kExposureMargin ? m_frameLength - kExposureMargin : 0;
    // With a line length and a frame length of 400, an exposure of 40000 is 100 lines and the
    // register gets 1600. An exposure of 200000 would be 500 lines, is cut to 386, and gives 6176.
    // Less than one line is raised to one, 16, and a line length of zero counts as no lines.
    const uint32_t lines = std::min(m_lineLength == 0 ? 0 : exposure / m_lineLength, limit);
    const uint32_t value =
        lines == 0 ? kExposureFraction : std::min(lines * kExposureFraction, kExposureMax);
    TripleBytesUpdateQueue(ov6211::reg::kExposure, value);
    return TriggerSMB(true, kSensorUpdateExposure);
}

int CImageSensorOV6211::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    // Outside streaming nothing is sent and m_frameLength keeps its value, although the answer is
    // 0.
    if (!m_streaming) {
        return 0;
    }
    // The register takes an even, sixteen-bit frame length: 401 becomes 400.
    const uint32_t even = frameLength & 0xFFFE;
    OneWordUpdateQueue(ov6211::reg::kFrameLength, static_cast<uint16_t>(even));
    // An exposure of zero means that only the frame length changes, which is how FrameRateSet
    // calls this. Otherwise both values go out under the same trigger, and the limit comes from
    // the new frame length, not from the stored one.
    if (exposure != 0) {
        const uint32_t limit = frameLength > kExposureMargin ? frameLength - kExposureMargin : 0;
        const uint32_t lines = std::min(m_lineLength == 0 ? 0 : exposure / m_lineLength, limit);
        const uint32_t value = lines == 0
                                   ? kExposureFraction
                                   : std::min(lines * kExposureFraction, kExposureWithFrameMax);
        TripleBytesUpdateQueue(ov6211::reg::kExposure, value);
    }
    const int status = TriggerSMB(false, kSensorUpdateExposureAndFrameLength);
    // The new length is kept only once the bus has accepted it, since ExposureUpdate limits later
    // exposures by m_frameLength.
    if (status == 0) {
        m_frameLength = even;
    }
    return status;
}

// Rates are in 256ths of a frame per second, so 60 frames per second is 15360. The request is
// clamped to the configuration's range, and the clamped rate is the answer.
uint32_t CImageSensorOV6211::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& c = CurrentConfig();
    const uint16_t rate = std::min(std::max(frameRate, c.minFrameRate), c.maxFrameRate);
    // Frame length is clock * 256 / (rate * line length). At 48 MHz, 400 clocks per line and a
    // rate of 15360 that is 2000 lines. The product is formed in 64 bits, and a zero divisor gives
    // a length of 0 instead of a division by zero.
    const uint64_t divisor = uint64_t{rate} * m_lineLength;
    const uint32_t frameLength =
        divisor == 0 ? 0 : static_cast<uint16_t>(LineClock(c) * 256 / divisor);
    CLogger::Print("%s: fps %x new %x, tempV 0x%x, mclk %lld totalH %d\n", "FrameRateSet",
                   static_cast<unsigned>(frameRate), static_cast<unsigned>(rate),
                   static_cast<unsigned>(frameLength), static_cast<long long>(c.pixelClock),
                   static_cast<int>(m_lineLength));
    ExposureWithTotalVUpdate(frameLength, 0);
    return rate;
}

int CImageSensorOV6211::SensorAnalogGainQuery(uint16_t& gain) const {
    return ov_gain::Query(gain);
}

int CImageSensorOV6211::AnalogGainUpdate(uint16_t gain) {
    // Repeating the last gain costs no bus traffic. When the gain write fails, the remembered
    // value is left alone, so the same request is sent again next time.
    if (gain == m_lastAnalogGain) {
        return 0;
    }
    const uint8_t code = ov_gain::Query(gain);
    OneByteUpdateQueue(ov6211::reg::kAnalogGain, code);
    const int status = TriggerSMB(true, kSensorUpdateAnalogGain);
    if (status != 0) {
        return status;
    }
    // The same register is written twice, raising its top bit and then dropping it, so the order
    // matters. The pulse is queued only after the gain code has gone out under its own trigger.
    OneByteUpdateQueue(ov6211::reg::kGainLatch, 0x82);
    OneByteUpdateQueue(ov6211::reg::kGainLatch, 0x02);
    const int latched = TriggerSMB(true, kSensorUpdateOther);
    m_lastAnalogGain = gain;
    return latched;
}

// ---- Module memory and information ---------------------------------------------------------

int CImageSensorOV6211::NVMDataLoadFromSensor(uint32_t offset, uint32_t count) {
    // A calibration image supplied from outside takes precedence and must not be overwritten by
    // the sensor's own memory.
    if (IsExternalNVMDataLoaded() || m_data == nullptr) {
        return 0;
    }
    // The load register is pulsed, 1 then 0, before the memory registers are read.
    RegOneByteUpdate(ov6211::reg::kOtpLoad, 1);
    RegOneByteUpdate(ov6211::reg::kOtpLoad, 0);
    // A range that wraps or runs past the copy is not read.
    if (count == 0 || offset + count < offset || offset + count > m_dataSize) {
        return 0;
    }
    int status = 0;
    // Each byte is a bus read of its own, stored at its own offset in the copy. The mask keeps the
    // register address inside a window of 256.
    for (uint32_t n = offset; n < offset + count; n++) {
        status =
            RegistersRead(static_cast<uint16_t>(ov6211::reg::kOtp + (n & 0xFF)), {m_data + n, 1});
    }
    return status;
}

// Loads the first 16 bytes of module memory, then fills the information with fixed values that do
// not come from it. They are set even when the load fails; the answer is the load's status.
int CImageSensorOV6211::ModuleInfoGet() {
    const int status = NVMDataLoadFromSensor(0, 16);
    sCImageSensorModuleInfo& info = m_moduleInfo;
    for (size_t i = 0; i < 8; i++) {
        // These are the byte values 1 to 8, not the digits, so the field is not printable text.
        info.moduleSerialNumString[i] = static_cast<char>(i + 1);
    }
    info.moduleYear = info.moduleWorkWeek = info.moduleDayofWeek = kPlaceholder;
    info.moduleIntegrator = kPlaceholder;
    info.lensPresent = 1;
    info.moduleLensID = kPlaceholder;
    info.irFilterPresent = 0;
    info.moduleIRFilterID = 0;
    info.moduleBuild = 0;
    info.colorCal[0] = {kPlaceholderCalibration, kPlaceholderCalibration, kPlaceholderCalibration,
                        kPlaceholderCalibration};
    return status;
}

int CImageSensorOV6211::getSensorSerialNumString() {
    if (m_data == nullptr || m_dataSize < kPackedSerialNumberSize) {
        return 1;
    }
    // The decoder reports success as 1, while this class answers 0 for success, hence the
    // inversion.
    return Base34SNString(m_data, m_serial, sizeof(m_serial)) == 1 ? 0 : 1;
}

void CImageSensorOV6211::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = ov6211::kShadingColumns;
    *rows = ov6211::kShadingRows;
    *size = ov6211::kShadingBytes;
}

// Gives the shading grid with its sample positions. The table is copied out even when its check
// fails, so a caller must look at the valid flag before using it. The positions are written only
// when both arrays are given.
void CImageSensorOV6211::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    static constexpr float kX[ov6211::kShadingColumns] = {0.01f, 0.04f, 0.12f, 0.2f,  0.28f,
                                                          0.36f, 0.43f, 0.5f,  0.57f, 0.64f,
                                                          0.72f, 0.8f,  0.88f, 0.96f, 0.99f};
    static constexpr float kY[ov6211::kShadingRows] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f,
                                                       0.6f,  0.72f, 0.83f, 0.95f, 0.99f};
    if (x != nullptr && y != nullptr) {
        std::copy(std::begin(kX), std::end(kX), x);
        std::copy(std::begin(kY), std::end(kY), y);
    }
    *valid = 0;
    constexpr uint32_t kBlock = ov6211::kShadingBlockOffset;
    // The block is a flag byte at 0, the grid from 3 and a check byte at 663. Testing the check
    // byte's offset against the copy's size covers the grid too, as long as the grid fits the 660
    // bytes between them.
    constexpr uint32_t kGrid = kBlock + 3;
    constexpr uint32_t kCheck = kBlock + 663;
    if (m_data == nullptr || kCheck >= m_dataSize) {
        return;
    }
    // The check byte is chosen so that it and the grid add up to 0 modulo 256: a grid sum of 0x134
    // needs a check byte of 0xCC. The table is valid only if both low flag bits are set as well.
    uint8_t sum = m_data[kCheck];
    for (uint32_t i = 0; i < ov6211::kShadingBytes; i++) {
        sum = static_cast<uint8_t>(sum + m_data[kGrid + i]);
    }
    if (table != nullptr) {
        std::memcpy(table, m_data + kGrid, ov6211::kShadingBytes);
    }
    *valid = (m_data[kBlock] & 3) == 3 && sum == 0 ? 1 : 0;
}

// This sensor reports no static defects: whatever outputs are given are cleared, and either may be
// null.
int CImageSensorOV6211::StaticDefectTableGet(int, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData*) {
    if (info != nullptr) {
        *info = {};
    }
    if (count != nullptr) {
        *count = 0;
    }
    return 0;
}

int CImageSensorOV6211::ExtBaseCalDataSet(sExtBaseCalData* record) {
    if (record == nullptr) {
        return 1;
    }
    std::memcpy(&m_extBaseCal, record, sizeof(m_extBaseCal));
    return 0;
}

// Both arrays need kBlackLevelCount entries: 0 to 3 are the channels and 4 is the common value.
// Each flag is tested before its read, so an unwanted group causes no bus traffic, and a group
// that is skipped or fails reads as zero.
void CImageSensorOV6211::ReadBlackLevel(int* levels, int* offsets, bool readLevel,
                                        bool readChannels, bool readOffsets) {
    uint8_t bytes[12] = {};
    levels[4] =
        readLevel && RegistersRead(ov6211::reg::kBlackLevel, {bytes, 2}) == 0 ? Signed16(bytes) : 0;
    if (readChannels && RegistersRead(ov6211::reg::kChannelBlackLevels, {bytes, 8}) == 0) {
        // The registers hold the channels in the order 1, 0, 3, 2, so each pair is swapped on the
        // way into the array. The offsets below follow the same order.
        levels[1] = Signed16(bytes);
        levels[0] = Signed16(bytes + 2);
        levels[3] = Signed16(bytes + 4);
        levels[2] = Signed16(bytes + 6);
    } else {
        levels[0] = levels[1] = levels[2] = levels[3] = 0;
    }
    for (size_t i = 0; i < kBlackLevelCount; i++) {
        // A level of 64 or -64 is kept, while 65 becomes 0 rather than being clamped to 64.
        // Offsets are not limited this way.
        if (levels[i] < -kBlackLevelLimit || levels[i] > kBlackLevelLimit) {
            levels[i] = 0;
        }
    }
    // Clearing first lets the failed reads below simply leave their entries at zero.
    std::fill_n(offsets, kBlackLevelCount, 0);
    if (!readOffsets) {
        return;
    }
    if (RegistersRead(ov6211::reg::kBlackLevelOffset, {bytes, 3}) == 0) {
        offsets[4] = SignedOffset(bytes);
    }
    if (RegistersRead(ov6211::reg::kChannelBlackLevelOffsets, {bytes, 12}) == 0) {
        offsets[1] = SignedOffset(bytes);
        offsets[0] = SignedOffset(bytes + 3);
        offsets[3] = SignedOffset(bytes + 6);
        offsets[2] = SignedOffset(bytes + 9);
    }
}
