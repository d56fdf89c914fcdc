#include "camera/sensors/IMX343/CImageSensorIMX343.h"

#include <algorithm>
#include <bit>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;

// Registers of the family.
constexpr uint16_t kRegStream = 0x0100;
constexpr uint16_t kRegSoftwareReset = 0x0103;
constexpr uint16_t kRegTemperatureArm = 0x0129;
constexpr uint16_t kRegTemperature = 0x012A;
constexpr uint16_t kRegAnalogGain = 0x0149;
constexpr uint16_t kRegDigitalGain = 0x014B;
constexpr uint16_t kRegCoarse = 0x014D;
constexpr uint16_t kRegFrameLength = 0x0155;
constexpr uint16_t kRegOutputWidth = 0x0178;
constexpr uint16_t kRegOutputHeight = 0x017A;
constexpr uint16_t kRegSecondFrameLength = 0x018D;
constexpr uint16_t kRegSecondAnalogGain = 0x0191;
constexpr uint16_t kRegSecondDigitalGain = 0x0193;
constexpr uint16_t kRegSecondCoarse = 0x0195;
constexpr uint16_t kRegSifrSkip = 0x0111;
constexpr uint16_t kRegQuietTime = 0x0369;
constexpr uint16_t kRegLinkEnable = 0x0500;
constexpr uint16_t kRegLinkPower = 0x0510;
constexpr uint16_t kRegAuxRequest = 0x05E0;
constexpr uint16_t kRegAuxStatus = 0x05E4;
constexpr uint16_t kRegAuxReady = 0x05E8;
constexpr uint16_t kRegAuxData = 0x05F0;
constexpr uint16_t kRegMemoryLoad = 0x3200;
constexpr uint16_t kRegMemoryStatus = 0x3201;
constexpr uint16_t kRegMemoryPage = 0x3202;
constexpr uint16_t kRegMemoryWindow = 0x3204;
constexpr uint16_t kRegMemoryEcc = 0x3300;
constexpr uint32_t kPageSize = 64;
constexpr int kAuxPolls = 1002;

// The rails' entries in the order in which they rise; the last one lags by 2 ms.
constexpr int kRailsUp[] = {3, 2, 0, 1, 8};
constexpr int kRailsDown[] = {1, 0, 2, 3};
constexpr int kShutdownEntry = 9;
constexpr int kClockEntry = 8;

uint16_t RailEntry(const sPowerRailInfo& rails, int entry) {
    const auto lines = std::bit_cast<std::array<uint16_t, 10>>(rails);
    return lines[static_cast<size_t>(entry)];
}

bool GpioDrive(uint16_t gpio, bool level) {
    if (gpio == kNoPowerLine || CSensorBoard::instance == nullptr) {
        return false;
    }
    CSensorBoard::instance->GpioSet(gpio, level);
    return true;
}

double Seconds(uint64_t timeCode) {
    const uint32_t frequency = IspTimestampFrequency();
    return frequency == 0 ? 0.0 : static_cast<double>(timeCode) / frequency;
}

uint32_t Saturating(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

CImageSensorIMX343::CImageSensorIMX343(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensor(name, parent, bus, kAddress, moduleData, false) {
    m_lineLength = 4224;
    m_frameLength = 3024;
    m_requestedHdrRatio = 1024;
    m_appliedHdrRatio = 1024;
    m_syncParameter = 40;
}

int CImageSensorIMX343::PowerOnSequence(const sPowerRailInfo& rails) {
    for (const int entry : kRailsUp) {
        GpioDrive(RailEntry(rails, entry), true);
    }
    if (RailEntry(rails, kShutdownEntry) != kNoPowerLine) {
        ISP_delay(2);
        GpioDrive(RailEntry(rails, kShutdownEntry), true);
    }
    ISP_delay(2);
    return 0;
}

int CImageSensorIMX343::PowerOffSequence(const sPowerRailInfo& rails) {
    if (GpioDrive(RailEntry(rails, kShutdownEntry), false)) {
        ISP_delay(2);
    }
    if (GpioDrive(RailEntry(rails, kClockEntry), false)) {
        ISP_delay(2);
    }
    for (const int entry : kRailsDown) {
        GpioDrive(RailEntry(rails, entry), false);
    }
    ISP_delay(1);
    return 0;
}

bool CImageSensorIMX343::NVMDataAccessible(CSMBusController* bus, uint8_t address) {
    const auto page = RegisterAddressBytes(kRegMemoryPage);
    const auto load = RegisterAddressBytes(kRegMemoryLoad);
    const auto status = RegisterAddressBytes(kRegMemoryStatus);
    const uint8_t zero = 0;
    const uint8_t one = 1;
    uint8_t ready = 0;
    const bool ok = bus->Write(address, page.data(), 2, &zero, 1, kWait) == 0 &&
                    bus->Write(address, load.data(), 2, &one, 1, kWait) == 0 &&
                    bus->Read(address, status.data(), 2, &ready, 1, kWait) == 0 && (ready & 1) != 0;
    if (!ok) {
        KFX_ERROR_ALWAYS("Sensor NVM Data not accessible\n");
    }
    return ok;
}

int CImageSensorIMX343::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    if (m_data == nullptr || offset >= m_dataSize || IsExternalNVMDataLoaded()) {
        return IsExternalNVMDataLoaded() ? 0 : 1;
    }
    length = std::min(length, m_dataSize - offset);
    int first = 0;
    const auto note = [&first](int status) { first = first != 0 ? first : status; };
    uint32_t header = 0;
    RegOneByteUpdate(kRegMemoryEcc, 0x29);
    RegOneByteUpdate(kRegMemoryPage, 0);
    RegOneByteUpdate(kRegMemoryLoad, 1);
    note(RegRead(kRegMemoryWindow, 4, &header));
    const uint8_t ecc = (header >> 16) == 0xFE00 ? 0x29 : 0x21;
    CLogger::Print("NVM Header %02x %02x %02x %02x eccReg = 0x%02x\n", header >> 24,
                   (header >> 16) & 0xFF, (header >> 8) & 0xFF, header & 0xFF, ecc);
    RegOneByteUpdate(kRegMemoryEcc, ecc);

    // Whole pages where the request allows, else groups of four bytes; every page must be ready.
    for (uint32_t position = offset; position < offset + length;) {
        const uint32_t page = position / kPageSize;
        const uint32_t within = position % kPageSize;
        RegOneByteUpdate(kRegMemoryPage, static_cast<uint8_t>(page));
        RegOneByteUpdate(kRegMemoryLoad, 1);
        uint32_t status = 0;
        note(RegRead(kRegMemoryStatus, 1, &status));
        if ((status & 1) == 0) {
            note(1);
        }
        const uint32_t count = std::min({kPageSize - within, offset + length - position});
        note(RegistersRead(static_cast<uint16_t>(kRegMemoryWindow + within),
                           {m_data + position, count}));
        position += count;
    }
    if (first == 0 && offset == 0 && length == m_dataSize) {
        m_moduleMemoryLoaded = true;
    }
    return first;
}

int CImageSensorIMX343::Reset() {
    CLogger::Print("%s::%s STRT TS: %f\n", Name(), "Reset", Seconds(IspTimeCodeGet()));
    RegOneByteUpdate(kRegLinkPower, 0);
    RegOneByteUpdate(kRegLinkEnable, 0);
    kfx::os::TaskDelay(1);
    RegOneByteUpdate(kRegSoftwareReset, 1);
    kfx::os::TaskDelay(1);
    RegOneByteUpdate(kRegSoftwareReset, 0);
    kfx::os::TaskDelay(1);
    kfx::os::TaskDelay(1);
    CLogger::Print("%s::%s DONE TS: %f\n", Name(), "Reset", Seconds(IspTimeCodeGet()));
    m_streaming = false;
    return 0;
}

int CImageSensorIMX343::Standby(bool enter) {
    if (!m_streaming) {
        return 1;
    }
    RegOneByteUpdate(kRegStream, enter ? 0 : 1);
    return 0;
}

void CImageSensorIMX343::RegOneByteUpdate(uint16_t reg, uint8_t value) {
    m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::RegOneWordUpdate(uint16_t reg, uint16_t value) {
    m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::OneByteUpdateQueue(uint16_t reg, uint8_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, 1, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::OneWordUpdateQueue(uint16_t reg, uint16_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, 2, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::TripleBytesUpdateQueue(uint16_t reg, uint32_t value) {
    value &= 0xFFFFFF;
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, 3, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::sendInit(SensorRegisterList list) {
    for (const sSensorRegister& entry : list) {
        RegOneByteUpdate(entry.address, entry.value);
    }
}

int CImageSensorIMX343::RegRead(uint16_t reg, size_t bytes, uint32_t* value) {
    uint8_t raw[4] = {};
    const int status = RegistersRead(reg, {raw, bytes});
    if (status != 0) {
        return status;
    }
    uint32_t assembled = 0;
    for (size_t i = 0; i < bytes; i++) {
        assembled = assembled << 8 | raw[i];
    }
    *value = assembled;
    return 0;
}

uint32_t CImageSensorIMX343::FlashTimingClockFromWord(uint32_t word) const {
    const uint32_t selector = word >> 24;
    const uint32_t base = selector == 1 || selector == 2 ? 1'056'000'000u : 1'600'000'000u;
    const uint32_t pre = (word >> 8) & 0xFF;
    const uint32_t post = word & 0xFF;
    return pre == 0 || post == 0 ? 0 : base / pre / post;
}

uint32_t CImageSensorIMX343::FlashHiPeriod1Line() const {
    if (m_mainClock == 0) {
        return 0;
    }
    const uint64_t product = uint64_t{m_lineLength} * m_flashClock;
    return static_cast<uint32_t>((product + m_mainClock - 1) / m_mainClock);
}

void CImageSensorIMX343::LastCodesForget() {
    m_lastGainCode = 0xFFFF;
    m_lastSecondGainCode = 0xFFFF;
}

// ---- Exposure, gain and frame timing ------------------------------------------------------

uint32_t CImageSensorIMX343::MinEITGet(int config) const {
    return 4 * ConfigGet(config)->lineLength + FineIntegrationGet(config);
}

uint32_t CImageSensorIMX343::MaxIntegrationTimeGet(int config) const {
    const sCImageSensorConfig* entry = ConfigGet(config);
    if (entry->pixelClock == 0) {
        return 0;
    }
    return static_cast<uint32_t>(uint64_t{m_coarseMax} * entry->lineLength * 1'000'000 /
                                 entry->pixelClock);
}

uint32_t CImageSensorIMX343::SensorShutterValueQuery(uint32_t exposure) const {
    const uint32_t fine = FineIntegrationGet(CurrentIndex());
    const uint32_t line = m_lineLength;
    if (line == 0) {
        return fine;
    }
    uint32_t lines = (Saturating(exposure, fine) / line) & ~3u;
    lines = std::max(lines, coarseIntLinesMinGet(CurrentIndex()));
    return fine + lines * line;
}

uint32_t CImageSensorIMX343::CoarseLines(uint32_t exposure, uint32_t limit, uint32_t mask) const {
    // An exposure shorter than the fine integration is the shortest, never a wrapped long one.
    const uint32_t fine = FineIntegrationGet(CurrentIndex());
    uint32_t lines = m_lineLength == 0 ? 0 : Saturating(exposure, fine) / m_lineLength;
    lines = std::min(lines, limit);
    lines = std::max(lines, 2u);
    return lines & mask;
}

uint32_t CImageSensorIMX343::LimitBelowFrame(uint32_t frameLength) const {
    return std::min(Saturating(frameLength, m_integrationMargin), m_coarseMax);
}

int CImageSensorIMX343::ExposureUpdate(uint32_t exposure) {
    const uint32_t limit = LimitBelowFrame(m_frameLength / 2);
    TripleBytesUpdateQueue(kRegCoarse, CoarseLines(exposure, limit, m_coarseMask));
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorIMX343::ExposureUpdate(uint32_t exposure, uint32_t second) {
    const uint32_t limit = LimitBelowFrame(m_frameLength / 2);
    TripleBytesUpdateQueue(kRegCoarse, CoarseLines(exposure, limit, m_coarseMask));
    if (second != 0) {
        TripleBytesUpdateQueue(kRegSecondCoarse, CoarseLines(second, limit, 0x3FFFE));
    }
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorIMX343::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    TripleBytesUpdateQueue(kRegCoarse,
                           CoarseLines(exposure, LimitBelowFrame(frameLength), m_coarseMask));
    TripleBytesUpdateQueue(kRegFrameLength, frameLength & 0x7FFFE);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX343::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                                 uint32_t exposure, uint32_t secondExposure) {
    const uint32_t limit = LimitBelowFrame(frameLength);
    TripleBytesUpdateQueue(kRegCoarse, CoarseLines(exposure, limit, m_coarseMask));
    if (secondFrameLength != 0 && secondExposure != 0) {
        TripleBytesUpdateQueue(kRegSecondCoarse, CoarseLines(secondExposure, limit, 0x3FFFE));
        TripleBytesUpdateQueue(kRegSecondFrameLength, secondFrameLength & 0x3FFFE);
        UpdateSifrQuietTime();
    }
    TripleBytesUpdateQueue(kRegFrameLength, FrameSizeQuery(frameLength, false));
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        if (secondFrameLength != 0) {
            m_secondFrameLength = secondFrameLength;
        }
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX343::SensorAnalogGainQuery(uint16_t& gain) const {
    // Gains below unity are unity: the sensor has none, and the formula would wrap to its most.
    const uint32_t wanted = std::max<uint32_t>(gain, kUnityGain);
    uint32_t code = 256 - 65536 / wanted;
    code = std::min(code, 224u);
    uint32_t applied = 65536 / (256 - code);
    if (applied > wanted && code != 0) {
        code--;
        applied = 65536 / (256 - code);
    }
    gain = static_cast<uint16_t>(applied);
    return static_cast<int>(code);
}

int CImageSensorIMX343::AnalogGainUpdate(uint16_t gain) {
    const uint16_t code = static_cast<uint16_t>(SensorAnalogGainQuery(gain));
    if (code == m_lastGainCode) {
        return 0;
    }
    OneByteUpdateQueue(kRegAnalogGain, static_cast<uint8_t>(code));
    if (m_sifrActive) {
        OneByteUpdateQueue(kRegSecondAnalogGain, static_cast<uint8_t>(code));
    }
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    // A refused batch never reached the sensor: the code must go again.
    if (status == 0) {
        m_lastGainCode = code;
    }
    return status;
}

int CImageSensorIMX343::AnalogGainUpdate(uint16_t gain, uint16_t second) {
    const uint16_t code = static_cast<uint16_t>(SensorAnalogGainQuery(gain));
    const bool first = code != m_lastGainCode;
    if (first) {
        OneByteUpdateQueue(kRegAnalogGain, static_cast<uint8_t>(code));
    }
    uint16_t secondCode = m_lastSecondGainCode;
    if (second != 0) {
        secondCode = static_cast<uint16_t>(SensorAnalogGainQuery(second));
        if (secondCode != m_lastSecondGainCode) {
            OneByteUpdateQueue(kRegSecondAnalogGain, static_cast<uint8_t>(secondCode));
        }
    }
    OneByteUpdateQueue(kRegSifrSkip, static_cast<uint8_t>(m_sifrSkipRatio));
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    if (status == 0) {
        m_lastGainCode = code;
        m_lastSecondGainCode = secondCode;
    }
    return status;
}

int CImageSensorIMX343::DigitalGainUpdate(uint16_t gain) {
    const uint8_t code = static_cast<uint8_t>(std::min<uint32_t>(gain, 0x7FF) / 8);
    OneByteUpdateQueue(kRegDigitalGain, code);
    if (code != 0 && m_sifrActive) {
        OneByteUpdateQueue(kRegSecondDigitalGain, code);
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

int CImageSensorIMX343::DigitalGainUpdate(uint16_t gain, uint16_t second) {
    OneByteUpdateQueue(kRegDigitalGain, static_cast<uint8_t>(std::min<uint32_t>(gain, 0x7FF) / 8));
    if (second != 0) {
        OneByteUpdateQueue(kRegSecondDigitalGain,
                           static_cast<uint8_t>(std::min<uint32_t>(second, 0x7FF) / 8));
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

uint32_t CImageSensorIMX343::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint16_t rate = frameRate < entry.minFrameRate ? entry.minFrameRate
                                                         : std::min(frameRate, entry.maxFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * rate;
    const uint32_t lines = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    RegOneByteUpdate(kRegFrameLength, static_cast<uint8_t>((lines >> 16) & 0x7F));
    RegOneWordUpdate(kRegFrameLength + 1, static_cast<uint16_t>(lines & 0xFFFE));
    m_frameLength = lines;
    return rate;
}

int CImageSensorIMX343::TotalVSizeSet(uint32_t frameLength) {
    TripleBytesUpdateQueue(kRegFrameLength, frameLength & 0x7FFFE);
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX343::TotalVSizeSet(uint32_t frameLength, uint32_t second) {
    TripleBytesUpdateQueue(kRegFrameLength, frameLength & 0x7FFFE);
    if (second != 0) {
        TripleBytesUpdateQueue(kRegSecondFrameLength, second);
        UpdateSifrQuietTime();
    }
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_secondFrameLength = second;
        m_frameLength = frameLength;
    }
    return status;
}

uint32_t CImageSensorIMX343::FrameSizeQuery(uint32_t frameLength, bool roundUp) const {
    return roundUp ? (frameLength + 1) & ~1u : frameLength & 0x7FFFE;
}

void CImageSensorIMX343::SifrSkipRatioSet(uint32_t ratio) {
    if (ratio == m_sifrSkipRatio) {
        return;
    }
    m_sifrSkipRatio = ratio;
    UpdateSifrQuietTime();
    m_sifrActive = ratio != 0;
}

uint32_t CImageSensorIMX343::ComputeQuietTime(uint32_t lines, bool) {
    KFX_ASSERT(CurrentIndex() < 10);
    if (m_bus->IsPlaceholderBus()) {
        return 0;
    }
    const uint32_t rows = m_readoutRows;
    const uint32_t quiet = rows - ((rows - lines) >> 1) + 97;
    TripleBytesUpdateQueue(kRegQuietTime, quiet);
    return quiet;
}

int CImageSensorIMX343::OutputSizeSet(uint16_t width, uint16_t height) {
    RegOneWordUpdate(kRegOutputWidth, width);
    const int shift = IsSifrOnGet(CurrentIndex()) ? 1 : 0;
    RegOneWordUpdate(kRegOutputHeight, static_cast<uint16_t>(height >> shift));
    return 0;
}

int CImageSensorIMX343::StartPositionSet(uint16_t x, uint16_t y) {
    RegOneWordUpdate(0x015C, x);
    RegOneWordUpdate(0x0164, y);
    return 0;
}

float CImageSensorIMX343::SensorTemperatureReadGet() {
    uint32_t value = 0;
    int status;
    if (!m_streaming || m_forceTemperatureRead) {
        RegOneByteUpdate(kRegLinkPower, 1);
        RegOneByteUpdate(kRegTemperatureArm, 1);
        kfx::os::TaskDelay(2);
        status = RegRead(kRegTemperature, 2, &value);
        RegOneByteUpdate(kRegLinkPower, 0);
    } else {
        status = RegRead(kRegTemperature, 2, &value);
    }
    RegOneByteUpdate(kRegTemperatureArm, 1);
    // A failed read keeps the last temperature rather than reporting a bus status as degrees.
    if (status == 0) {
        TemperatureStore(static_cast<float>(value) * 105.0f / 2047.0f - 10.0f);
    }
    return m_temperatureValue;
}

// ---- The link's AUX window ----------------------------------------------------------------

bool CImageSensorIMX343::isLPDPAuxReady() {
    uint32_t ready = 0;
    return RegRead(kRegAuxReady, 1, &ready) == 0 && ready != 0;
}

int CImageSensorIMX343::LPDPAuxRead(uint32_t address, size_t length, uint8_t* buffer) {
    if (length == 0 || length > 16) {
        return -1;
    }
    if (!isLPDPAuxReady()) {
        KFX_ERROR("LPDP:AUX channel is not ready for aux read! \n");
        return -1;
    }
    RegOneByteUpdate(kRegAuxRequest, static_cast<uint8_t>((address >> 16) & 0x0F));
    RegOneByteUpdate(kRegAuxRequest + 1, static_cast<uint8_t>(address >> 8));
    RegOneByteUpdate(kRegAuxRequest + 2, static_cast<uint8_t>(address));
    RegOneByteUpdate(kRegAuxRequest + 3, static_cast<uint8_t>(((length - 1) & 0x0F) | 0x80));
    int polls = 0;
    while (!isLPDPAuxReady() && ++polls < kAuxPolls) {
    }
    if (polls >= kAuxPolls) {
        KFX_ERROR("LPDP:AUX ready status stuck! \n");
    }
    uint8_t status[3] = {};
    if (RegistersRead(kRegAuxStatus, status) != 0 || status[0] != 1) {
        KFX_ERROR("LPDP: AUX read of %#x failed: %02x %02x %02x\n", address, status[0], status[1],
                  status[2]);
        return -1;
    }
    if (length < 16 && RegistersRead(kRegAuxData, {buffer, length}) != 0) {
        return -1;
    }
    return 0;
}
