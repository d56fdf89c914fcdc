/*
 * Gives image sensor drivers their shared half: register writes over the bus, timing arithmetic,
 * module memory, and neutral answers for features a sensor lacks. Register lists are cut into
 * bursts, which are either written at once or queued on the bus and released by a trigger in
 * blanking. TimingAdopt copies the chosen configuration into the line, frame and clock fields that
 * the time and exposure methods read, so it must run before them. ModulePowerChanged,
 * ConfigKeptForPowerUp and SettingsRestore share the power and lost-settings flags: a
 * configuration chosen while the module is off is kept, then programmed once power is back.
 */
#include "camera/bases/CImageSensor/CImageSensor.h"

#include "camera/bases/CImageSensor/CImageSensorDummy.h"

#include <algorithm>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/common/util/pixel_format.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// The most value bytes that one burst carries.
constexpr size_t kMaxBurst = 59;

// EventDump indexes this table by event type, so the order must follow the values of the event
// enumeration.
constexpr const char* kEventNames[] = {"RVSync",      "FVSync",    "DmaDone", "SourceGo",
                                       "Misc_Signal", "I2C_Write", "I2C_Misc"};

// Calls `send` (first register, bytes) for each run of consecutive registers of `list`.
template <typename Send>
int ForEachBurst(SensorRegisterList list, Send send) {
    // The first failing status is kept, but later bursts are still sent.
    int first = 0;
    size_t i = 0;
    while (i < list.size()) {
        // The buffer lives for one pass of the loop, so `send` must use up or copy the bytes
        // before it returns.
        uint8_t bytes[kMaxBurst];
        size_t count = 0;
        const uint16_t start = list[i].address;
        // Registers 0x100, 0x101 and 0x103 give two bursts: two bytes from 0x100, then one from
        // 0x103. Sixty consecutive registers split into 59 and 1. The list is not sorted first, so
        // its order decides both the bursts and the order of writing.
        do {
            bytes[count++] = list[i].value;
            i++;
        } while (i < list.size() && count < kMaxBurst &&
                 list[i].address == static_cast<uint16_t>(list[i - 1].address + 1));
        const int status = send(start, bytes, count);
        if (first == 0) {
            first = status;
        }
    }
    return first;
}

}  // namespace

// The sensor is reached over the bus, so the register block stays empty. `moduleData` is kept as a
// pointer and read later by ModuleMemoryAllocate, so it must still be valid then.
CImageSensor::CImageSensor(const char* name, CObject* parent, CPeripheralBus* bus,
                           uint16_t i2cAddress, const sSensorModuleDeviceData* moduleData,
                           bool simulated)
    : CDeviceDriverPeripheral(name, parent, RegisterBlock{}),
      m_i2cAddress(i2cAddress),
      m_moduleData(moduleData),
      m_simulated(simulated) {
    BusAttach(bus);
    m_moduleInfo.lscRevision = sCImageSensorModuleInfo::kNoLscRevision;
    m_streamInfo.streams[0].enabled = true;
    if (simulated) {
        m_simulatedCore = new CImageSensorDummyCore("fakeSensorCore", this);
    }
}

CImageSensor::~CImageSensor() {
    delete m_simulatedCore;
}

void CImageSensor::Info() const {
    CDeviceDriver::Info();
    const InfoOutputter out = InfoOut();
    const float frameTime = FrameTimeGet();
    const float readout = ReadOutTimeGet();
    // Widened to 64 bits before multiplying, so that long frames cannot overflow. It is zero until
    // a configuration has set the timing, hence the test before the division below. A 400 MHz
    // clock with 4000 clocks by 3333 lines gives about 30 frames per second.
    const uint64_t clocksPerFrame = uint64_t{m_lineLength} * m_frameLength;
    out("  I2C: %p\n", static_cast<void*>(m_bus));
    out("  Main Clock: %d\n", static_cast<int>(m_mainClock));
    out("  TotalH: %d, microsecondPerHLine (us) %f\n", m_lineLength,
        static_cast<double>(LineTimeGet()));
    out("  TotalV: %d, OneFrameTime (us) %f\n", static_cast<int>(m_frameLength),
        static_cast<double>(frameTime));
    out("  ReadOutTime (us): %f, VBlank (us) %f \n", static_cast<double>(readout),
        static_cast<double>(frameTime - readout));
    out("  Frame rate %f, Sensor Temperature %d\n",
        clocksPerFrame == 0
            ? 0.0
            : static_cast<double>(m_mainClock) / static_cast<double>(clocksPerFrame),
        m_temperature);
    out("  NVM data size: %d\n", static_cast<int>(m_dataSize));
    out("  numTestPatterns %d\n", static_cast<int>(TestPatternCountGet()));
    if (m_moduleInfo.actuatorPresent != 0) {
        out("  Actuator Id: %d\n", m_moduleInfo.actuatorId);
    }
    if (m_moduleInfo.lensPresent != 0) {
        out("  Lens Id: %d\n", m_moduleInfo.moduleLensID);
    }
    if (m_moduleInfo.irFilterPresent != 0) {
        out("  IRFilter Id: %d\n", m_moduleInfo.moduleIRFilterID);
    }
    if (m_moduleInfo.ledPresent != 0) {
        out("  LED Id: %d\n", m_moduleInfo.ledId);
    }
    if (m_moduleInfo.focusPresent != 0) {
        out("  Focus Id: %d\n", m_moduleInfo.focusId);
    }
}

void CImageSensor::GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                      bool* third) const {
    *first = false;
    *second = false;
    *type = kSensorTypeColor;
    *third = false;
}

int CImageSensor::sendSensorConfig(SensorRegisterList list) {
    return ForEachBurst(list, [this](uint16_t start, const uint8_t* bytes, size_t count) {
        const auto address = RegisterAddressBytes(start);
        const int status = m_bus->Write(m_i2cAddress, address.data(), address.size(), bytes, count,
                                        CIOController::kWaitForever);
        // One event stands for the whole burst and names only its first register and value. It is
        // logged whether or not the write succeeded.
        EventLog(kSensorEventI2CWrite, start, bytes[0]);
        return status;
    });
}

// Only queues the bursts. They wait on the bus until a trigger follows, as in
// sendSensorConfigQueued.
int CImageSensor::BurstsQueue(SensorRegisterList list) {
    return ForEachBurst(list, [this](uint16_t start, const uint8_t* bytes, size_t count) {
        const auto address = RegisterAddressBytes(start);
        const int status = m_bus->EnqueueWrite(m_i2cAddress, address.data(), address.size(), bytes,
                                               count, CIOController::kWaitForever);
        EventLog(kSensorEventI2CWrite, start, bytes[0]);
        return status;
    });
}

int CImageSensor::sendSensorConfigQueued(SensorRegisterList list) {
    // The bus copies each burst, so the list stays as it was and can be sent again.
    const int queued = BurstsQueue(list);
    // Triggered even when queuing failed, so bursts that were accepted do not linger in the queue.
    // The queuing error takes precedence in the answer.
    const int triggered = TriggerInBlanking(kSensorUpdateOther);
    return queued != 0 ? queued : triggered;
}

// For each entry the first register in the list with that address wins. Without a match and
// without `useDefaults` the result keeps what the caller put there, so callers should fill it
// beforehand.
void CImageSensor::RegisterListSearch(std::span<const sRegSearchEntry> entries,
                                      SensorRegisterList list, std::span<uint8_t> results,
                                      bool useDefaults) const {
    KFX_ASSERT(results.size() >= entries.size());
    for (size_t e = 0; e < entries.size(); e++) {
        const auto match = std::find_if(list.begin(), list.end(), [&](const sSensorRegister& r) {
            return r.address == entries[e].address;
        });
        if (match != list.end()) {
            results[e] = match->value;
        } else if (useDefaults) {
            results[e] = entries[e].defaultValue;
        }
    }
}

// Stores the overrides without touching the sensor; CustomSettingsProgram writes them. A new set
// replaces the old one, a count of 0 clears it, and too large a count is refused with the old set
// intact.
int CImageSensor::CustomSettingsSet(uint16_t count, const uint16_t* registers,
                                    const uint8_t* values) {
    if (count > kMaxCustomSettings) {
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        m_customSettings[i] = {registers[i], values[i]};
    }
    m_customSettingCount = count;
    return 0;
}

int CImageSensor::CustomSettingsProgram() {
    int first = 0;
    for (size_t i = 0; i < m_customSettingCount; i++) {
        const sSensorRegister& setting = m_customSettings[i];
        CLogger::Print("%s: sensor setting overwritten! address=%#x, value=%#x.\n", Name(),
                       setting.address, setting.value);
        // Written one by one in the order given. A failure does not stop the rest, and the first
        // one is returned.
        const int status =
            m_bus->Write(m_i2cAddress, setting.address, setting.value, CIOController::kWaitForever);
        first = first != 0 ? first : status;
    }
    return first;
}

int CImageSensor::CreateNewConfig(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t) {
    KFX_ERROR("%s: Custom sensor configuration not supported!\n", Name());
    return static_cast<int>(kNoValue);
}

uint32_t CImageSensor::PixelMaxValueGet(int config) const {
    const uint32_t bits = RawPixelCountGet(ConfigGet(config)->pixelFormat);
    // Ten bits give 1023. Shifting a 32-bit one by 32 or more is undefined, so such depths take
    // the full mask instead.
    return bits >= 32 ? 0xFFFFFFFF : (1u << bits) - 1;
}

uint32_t CImageSensor::IsContextSwitchRequired(eContextSwitchConfiguration,
                                               eContextSwitchConfiguration to,
                                               eContextSwitchConfiguration* result) {
    *result = to;
    KFX_ERROR("%s: context switch not implemented|", Name());
    return kNoContextSwitch;
}

int CImageSensor::LpdpLinkTraining() {
    return m_fastLinkTraining ? FastLinkTraining() : FullLinkTraining();
}

// The base has no fast training and answers failure, so a sensor that sets m_fastLinkTraining has
// to override this.
int CImageSensor::FastLinkTraining() {
    if (DbgLevelGet() >= kDbgLevelError) {
        CLogger::Print("Fast Link Training not supported.\n");
    }
    return 1;
}

// Records the choice only; nothing is written to the sensor here. While the count is 0 every index
// is refused.
int CImageSensor::MipiFreqConfigSet(uint16_t index) {
    if (index >= m_mipiFreqCount) {
        return 1;
    }
    m_mipiFreqIndex = index;
    return 0;
}

int CImageSensor::CurrAgileFreqArraySet(uint16_t index, uint32_t*, uint32_t) {
    if (index >= m_agileCount) {
        return 1;
    }
    // Choosing the same index again must not overwrite the previous one: after 2, 5, 5 the
    // previous index is still 2.
    if (index != m_agileIndex) {
        m_previousAgileIndex = m_agileIndex;
    }
    m_agileIndex = index;
    return 0;
}

int CImageSensor::PixFreqConfigSet(uint16_t index) {
    if (index >= m_pixFreqCount) {
        return 1;
    }
    m_pixFreqIndex = index;
    return 0;
}

int CImageSensor::ChargePumpFreqConfigSet(uint16_t index) {
    m_chargePumpIndex = index;
    return 0;
}

// Reads a single byte, so a valid count runs from 0 to 255 and then starts over. kNoValue means
// that there is no such register or that the read failed.
uint32_t CImageSensor::GetFrameCount() {
    const uint32_t reg = GetFrameCntRegAddr();
    if (reg == kNoFrameCountRegister) {
        KFX_WARN("%s not implemented for %s\n", "GetFrameCount", Name());
        return kNoValue;
    }
    uint8_t count = 0;
    if (RegistersRead(static_cast<uint16_t>(reg), {&count, 1}) != 0) {
        KFX_WARN("%s: i2c access failed\n", "GetFrameCount");
        return kNoValue;
    }
    return count;
}

void CImageSensor::AttachSema(long frameStart, long frameEnd1, long frameEnd2) {
    if (m_simulatedCore != nullptr) {
        m_simulatedCore->AttachSema(frameStart, frameEnd1, frameEnd2);
    }
}

int CImageSensor::StreamingStartSimulate() {
    return m_simulatedCore != nullptr ? m_simulatedCore->StreamingStart() : 0;
}

int CImageSensor::StreamingStopSimulate() {
    return m_simulatedCore != nullptr ? m_simulatedCore->StreamingStop() : 0;
}

// Stops at the first failure, so the settings after it keep their old values while those before it
// have already been handed on.
int CImageSensor::AESettingsUpdate(uint32_t analogGain, uint32_t exposure, uint16_t digitalGain) {
    const int gain = AnalogGainUpdate(static_cast<uint16_t>(analogGain));
    if (gain != 0) {
        return gain;
    }
    const int shutter = ExposureUpdate(exposure);
    if (shutter != 0) {
        return shutter;
    }
    return DigitalGainUpdate(digitalGain);
}

int CImageSensor::ExposureTimeUpdate(uint32_t microseconds) {
    // Converts microseconds to pixel clocks, the unit of exposure: 1000 us at 400 MHz is 400,000
    // clocks.
    return ExposureUpdate(static_cast<uint32_t>(m_mainClock * microseconds / 1'000'000));
}

// Rounds down to whole lines, with one line as the least. With 1000 clocks per line, 2500 becomes
// 2000 and 400 becomes 1000. A line length of 0 returns 0 and never reaches the division.
uint32_t CImageSensor::SensorShutterValueQuery(uint32_t exposure) const {
    const uint32_t line = m_lineLength;
    if (line == 0 || exposure < line) {
        return line;
    }
    return line * (exposure / line);
}

uint32_t CImageSensor::MaxIntegrationTimeGet(int config) const {
    const uint32_t minRate = ConfigGet(config)->minFrameRate;
    return minRate == 0 ? 0 : 256'000'000u / minRate;
}

// Uses the configuration's own frame length, not m_frameLength, the value that Info reports as the
// current frame.
float CImageSensor::MinFrameTimeGet() const {
    return LineTimeGet() * static_cast<float>(CurrentConfig().frameLength);
}

// Counts only the rows of the image. Info takes this from the frame time to obtain the vertical
// blanking.
float CImageSensor::ReadOutTimeGet() const {
    return m_lineTime * static_cast<float>(CurrentConfig().height);
}

void CImageSensor::ImageDataRegionGet(int config, sBTRect* region) const {
    const sCImageSensorConfig* entry = ConfigGet(config);
    *region = {};
    region->width = entry->width;
    region->height = entry->height;
}

void CImageSensor::ReadOutOffsetGet(uint16_t* x, uint16_t* y, int config) const {
    const sCImageSensorConfig* entry = ConfigGet(config == kNoConfig ? CurrentIndex() : config);
    *x = entry->readoutOffsetX;
    *y = entry->readoutOffsetY;
}

int CImageSensor::UpdateHdrRatio(uint16_t ratio) {
    if (IsHDRConfiguration(CurrentIndex())) {
        // The limit is 256 times two to the power of the extra bits over format 1: two bits more
        // give 1 << 10, or 1024, and a request of 2000 becomes 1024. A shift outside 0 to 15 gives
        // a limit of 0, and so a ratio of 0. Outside an HDR configuration the request is ignored,
        // yet the answer is still 0.
        const int deeper = static_cast<int>(RawPixelCountGet(CurrentConfig().pixelFormat)) -
                           static_cast<int>(RawPixelCountGet(static_cast<eFEPixelFormat>(1))) + 8;
        const uint16_t limit = deeper < 0 || deeper >= 16 ? 0 : static_cast<uint16_t>(1u << deeper);
        m_requestedHdrRatio = std::min(ratio, limit);
    }
    return 0;
}

// Answers with the ratio applied, which can differ from the one last requested through
// UpdateHdrRatio.
uint16_t CImageSensor::HdrRatioGet() const {
    return IsHDRConfiguration(CurrentIndex()) ? m_appliedHdrRatio : kUnityGain;
}

void CImageSensor::HDRConfigGet(int config, uint32_t, sSensorHDRInfo* info) const {
    const uint32_t max = PixelMaxValueGet(config);
    *info = {0, kUnityGain, ConfigGet(config)->blackLevel, {max, max}};
}

void CImageSensor::PDAFInfoGet(int, PDAF::Sensor* sensor) const {
    *sensor = {};
}

int CImageSensor::FPDCGet(sCIspCmdChSensorFPDCGet* record) {
    if (record == nullptr) {
        return 1;
    }
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    return 0;
}

// Both arrays must have room for kBlackLevelCount values.
void CImageSensor::ReadBlackLevel(int* averages, int* values, bool, bool, bool) {
    std::fill_n(averages, kBlackLevelCount, 0);
    std::fill_n(values, kBlackLevelCount, 0);
}

void CImageSensor::ReadEVMBlackLevel(int* averages, bool, bool) {
    std::fill_n(averages, kBlackLevelCount, 0);
}

uint32_t CImageSensor::NVMDataGet(uint32_t offset, uint8_t* buffer, uint32_t length, bool reload) {
    if (m_data == nullptr || offset >= m_dataSize) {
        return 0;
    }
    // The offset is already known to lie inside the memory, so the subtraction cannot wrap. With
    // 1024 bytes, offset 1000 and length 100, the count is 24.
    const uint32_t count = std::min(length, m_dataSize - offset);
    if (reload || !m_moduleMemoryLoaded) {
        // A forced reload reads the range again; the memory stays loaded.
        const bool loaded = m_moduleMemoryLoaded;
        // Cleared first so that the loader does not take the memory as already loaded. Afterwards
        // the flag is set if the loader set it or if it was set before, so a failed reload does
        // not undo an earlier load.
        m_moduleMemoryLoaded = false;
        NVMDataLoadFromSensor(offset, count);
        m_moduleMemoryLoaded = m_moduleMemoryLoaded || loaded;
    }
    // A null buffer is allowed: the data is then only loaded into the driver's copy.
    if (buffer != nullptr) {
        std::memcpy(buffer, m_data + offset, count);
    }
    return count;
}

int CImageSensor::StaticDefectTableGet(int, sCImageSensorStaticDefecTableInfo* info,
                                       uint32_t* count, sCIspStaticDPCData*) {
    if (info != nullptr) {
        *info = {};
    }
    if (count != nullptr) {
        *count = 0;
    }
    return 0;
}

void CImageSensor::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const {
    *columns = 0;
    *rows = 0;
    *size = 0;
}

void CImageSensor::PerModuleLSCGet(uint8_t* valid, uint8_t*, float*, float*) {
    *valid = 0;
}

// Spaces the points evenly with both ends included: five columns from 0 to 1 give 0, 0.25, 0.5,
// 0.75 and 1. `x` needs room for `columns` values and `y` for `rows`; if either is null, neither
// is filled.
void CImageSensor::PerModuleComputeUniformLSCGridPos(uint8_t columns, uint8_t rows, float x0,
                                                     float x1, float y0, float y1, float* x,
                                                     float* y) const {
    if (x == nullptr || y == nullptr) {
        return;
    }
    // A grid of one point sits at its origin.
    const float dx = columns > 1 ? (x1 - x0) / static_cast<float>(columns - 1) : 0.0f;
    const float dy = rows > 1 ? (y1 - y0) / static_cast<float>(rows - 1) : 0.0f;
    for (uint8_t i = 0; i < columns; i++) {
        x[i] = x0 + static_cast<float>(i) * dx;
    }
    for (uint8_t j = 0; j < rows; j++) {
        y[j] = y0 + static_cast<float>(j) * dy;
    }
}

void CImageSensor::ReadoutTimingGet(float* slope, float* sag, float* intercept) const {
    *slope = m_dacFit.slope;
    *sag = m_dacFit.sag;
    *intercept = m_dacFit.intercept;
}

// `poly` leaves out the constant term, which is always 1, and keeps the top one. 0x83 becomes
// 0x107 after the shift, and the cast drops the top bit to leave 0x07. With that generator the
// single byte 0x01 gives 0x07. The register starts at 0, so leading zero bytes do not change the
// result.
uint8_t CImageSensor::ComputeCRC8(const uint8_t* data, size_t length, uint8_t poly) {
    const uint8_t generator = static_cast<uint8_t>(poly << 1 | 1);
    uint8_t crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = static_cast<uint8_t>((crc << 1) ^ ((crc & 0x80) ? generator : 0));
        }
    }
    return crc;
}

void CImageSensor::EventDump() const {
    const uint32_t counter = m_events.CountGet();
    CLogger::Print("  Sensor Name = %s, evtCounter %d\n", Name(), static_cast<int>(counter));
    if (counter == 0) {
        CLogger::Print("    No events issued so far.\n");
        return;
    }
    const uint32_t held = std::min(counter, CSensorEventLog::kRingSize);
    const double frequency = IspTimestampFrequency();
    // Goes from the oldest event still held to the newest. Once the counter is 3 past the ring
    // size, the first three events have been overwritten and the dump starts at slot 3.
    for (uint32_t k = counter - held; k < counter; k++) {
        const uint32_t index = k % CSensorEventLog::kRingSize;
        const CSensorEventLog::Event& event = m_events.At(index);
        const char* type = event.type <= kSensorEventI2CMisc ? kEventNames[event.type] : "?";
        // Types up to kSensorEventSourceGo carry a timestamp in `subject`, shown in seconds, and a
        // frame count in `detail`. The later ones carry a register and its value.
        if (event.type <= kSensorEventSourceGo) {
            CLogger::Print("%s -%02d:     [%s] \t->         ts: [%f] fc= %d\n", Name(),
                           static_cast<int>(index), type,
                           frequency == 0 ? 0.0 : static_cast<double>(event.subject) / frequency,
                           static_cast<int>(event.detail));
        } else {
            CLogger::Print("%s -%02d: [%s] \t-> reg: %#04x, value: %d, %#04x\n", Name(),
                           static_cast<int>(index), type, static_cast<unsigned>(event.subject),
                           static_cast<int>(event.detail), static_cast<unsigned>(event.detail));
        }
    }
}

void CImageSensor::TimingAdopt(int config) {
    KFX_ASSERT(IsConfigValid(config));
    const sCImageSensorConfig* entry = ConfigGet(config);
    m_configIndex = static_cast<int16_t>(config);
    m_lineLength = entry->lineLength;
    m_frameLength = entry->frameLength;
    m_mainClock = entry->pixelClock;
    // Microseconds per line: 4000 clocks at 400 MHz take 10 us. A clock of 0 gives 0 instead of a
    // division by zero.
    m_lineTime = entry->pixelClock == 0 ? 0.0f
                                        : static_cast<float>(entry->lineLength) * 1'000'000.0f /
                                              static_cast<float>(entry->pixelClock);
}

// Losing power loses the sensor's registers and ends streaming. Power coming back does not clear
// m_settingsLost, because the registers are still to be written.
void CImageSensor::ModulePowerChanged(bool on) {
    m_modulePowered = on;
    if (!on) {
        m_settingsLost = true;
        m_streaming = false;
    }
}

// True means that the configuration was only recorded and the caller should write nothing. False
// means that the caller must program it in full now.
bool CImageSensor::ConfigKeptForPowerUp(int config) {
    if (m_modulePowered) {
        // The caller programs the whole configuration now.
        m_settingsLost = false;
        return false;
    }
    // Adopted even without power, so that timing queries already answer for the new configuration
    // and SettingsRestore knows which index to program.
    TimingAdopt(config);
    ConfigUpdate(config);
    m_settingsLost = true;
    return true;
}

int CImageSensor::SettingsRestore() {
    if (!m_modulePowered) {
        return 1;
    }
    if (!m_settingsLost || m_configIndex == kNoConfig) {
        return 0;
    }
    // Cleared before ConfigSet and then set again from its status, so a failed attempt stays
    // marked and the next call tries again.
    m_settingsLost = false;
    const int status = ConfigSet(m_configIndex);
    m_settingsLost = status != 0;
    return status;
}

// Recomputes the line time along with the length, since the two must agree for the readout time to
// be right.
void CImageSensor::LineLengthSet(uint16_t lineLength) {
    m_lineLength = lineLength;
    m_lineTime = m_mainClock == 0 ? 0.0f
                                  : static_cast<float>(lineLength) * 1'000'000.0f /
                                        static_cast<float>(m_mainClock);
}

void CImageSensor::TemperatureStore(float celsius) {
    m_temperatureValue = celsius;
    // Clamped first because converting a float outside the range of int16_t is undefined. The
    // fraction is cut off: 41.7 is stored as 41.
    m_temperature = static_cast<int16_t>(std::clamp(celsius, -32768.0f, 32767.0f));
}

// m_data only points into m_moduleMemory, which owns the bytes. If the allocation fails, the size
// becomes 0 and NVMDataGet then returns nothing.
void CImageSensor::ModuleMemoryAllocate(uint32_t size) {
    m_moduleMemory = HeapArray<uint8_t>(size);
    m_data = m_moduleMemory.data();
    m_dataSize = m_data == nullptr ? 0 : size;
    if (m_data == nullptr) {
        return;
    }
    std::memset(m_data, 0, m_dataSize);
    if (m_moduleData != nullptr) {
        // The shorter of the two lengths is copied, and any memory beyond the module's image stays
        // zero.
        const uint32_t count = std::min(m_moduleData->length, m_dataSize);
        std::memcpy(m_data, m_moduleData->Image().data(), count);
    }
}

int CImageSensor::RegistersRead(uint16_t reg, std::span<uint8_t> bytes) {
    const auto address = RegisterAddressBytes(reg);
    return m_bus->Read(m_i2cAddress, address.data(), address.size(), bytes.data(), bytes.size(),
                       CIOController::kWaitForever);
}

int CImageSensor::TriggerInBlanking(eImageSensorUpdateType type) {
    // The cast carries the number over unchanged, so the values of both enumerations have to
    // agree.
    return m_bus->Trigger(true, static_cast<eDeviceI2CUpdateType>(type), 0);
}

int CImageSensor::TriggerNow() {
    return m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
}
