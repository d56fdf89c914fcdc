#include "camera/sensors/IMX354/CImageSensorIMX354.h"

#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/common/rails.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

namespace reg {
constexpr uint16_t kChipId = 0x0000;
constexpr uint16_t kVariant = 0x0002;
constexpr uint16_t kRevision = 0x0008;
constexpr uint16_t kSoftwareReset = 0x0103;
constexpr uint16_t kPreDivider = 0x0305;
constexpr uint16_t kMultiplier = 0x030C;
constexpr uint16_t kFlashTrigger = 0x0320;
constexpr uint16_t kStrobeMode = 0x0326;
constexpr uint16_t kFlashRequest = 0x0328;
constexpr uint16_t kStrobeDelay = 0x0332;
constexpr uint16_t kStrobeWidth = 0x0333;
constexpr uint16_t kStrobeCount = 0x033C;
constexpr uint16_t kChargePumpA = 0x452D;
constexpr uint16_t kChargePumpB = 0x4531;
constexpr uint16_t kStrobeSelect = 0x5E6E;
constexpr uint16_t kAccessKey = 0x30EB;
constexpr uint16_t kAccessCode = 0x300A;
}  // namespace reg

constexpr uint32_t kWait = CImageSensorIMX314::kBusTimeout;
// The platforms whose supply raises the sensor's output 3 late, and how long it needs.
constexpr uint32_t kLateSupplyFirst = 0xA0;
constexpr uint32_t kLateSupplyLast = 0xA2;
constexpr uint32_t kLateSupplyOutput = 3;
constexpr uint64_t kSettleMicroseconds = 4000;
constexpr int kSettleTicks = 4;
// The optical centre of the whole array.
constexpr int kCentreX = 1928;
constexpr int kCentreY = 1170;
constexpr size_t kCentreByteX = 97;
constexpr size_t kCentreByteY = 98;

bool IdIs(const uint8_t* id, uint16_t expected) {
    return (id[0] << 8 | id[1]) == expected;
}

// Kernel ticks the sensor still needs after its supply came up.
int SettleTicks() {
    const uint32_t platform =
        CSensorBoard::instance != nullptr ? CSensorBoard::instance->SensorPlatformIdGet() : 0;
    if (platform < kLateSupplyFirst || platform > kLateSupplyLast ||
        CPowerSupply::instance == nullptr) {
        return kSettleTicks;
    }
    const uint64_t on = CPowerSupply::instance->GetPowerOnTimeCode(kLateSupplyOutput);
    const uint64_t now = IspTimeCodeGet();
    if (on == CPowerSupply::kNotPowered || on > now) {
        return kSettleTicks;
    }
    const uint64_t elapsed = ClockToMicroSecondConvert(static_cast<uint32_t>(now - on));
    if (elapsed >= kSettleMicroseconds) {
        return 0;
    }
    return static_cast<int>(((4999 - elapsed) & 0xFC18) / 1000);
}

}  // namespace

CImageSensor* CImageSensorIMX354::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != imx354::kSensorId) {
        return nullptr;
    }
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails);
    }
    const auto read = [&](uint16_t at, uint8_t* id) {
        const auto address = RegisterAddressBytes(at);
        return bus->Read(kAddress, address.data(), address.size(), id, 2, kWait);
    };
    uint8_t id[2] = {};
    if (read(reg::kChipId, id) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        PowerOffSequence(rails);
        return nullptr;
    }
    if (!IdIs(id, imx314::kSensorId)) {
        PowerOffSequence(rails);
        return nullptr;
    }
    if (const int ticks = SettleTicks(); ticks > 0) {
        kfx::os::TaskDelay(ticks);
    }
    // Behind the manufacturer registers the part tells an IMX354 from an IMX314.
    bus->Write(kAddress, reg::kAccessKey, uint8_t{0x05}, kWait);
    bus->Write(kAddress, reg::kAccessKey, uint8_t{0x0C}, kWait);
    bus->Write(kAddress, reg::kAccessCode, uint16_t{0xFFFF}, kWait);
    id[0] = id[1] = 0;
    if (read(imx354::kIdRegister, id) != 0 || !IdIs(id, imx354::kSensorId)) {
        PowerOffSequence(rails);
        return nullptr;
    }
    auto* sensor = new CImageSensorIMX354(name, parent, bus, moduleData);
    if (sensor == nullptr) {
        PowerOffSequence(rails);
        return nullptr;
    }
    CLogger::Print("IMX354 ES2 Sensor Found!\n");
    sensor->ChannelWordSet(channel);
    sensor->PowerRailUpdate(&rails);
    return sensor;
}

int CImageSensorIMX354::PowerOnSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx354::kPowerUp, rails);
}

int CImageSensorIMX354::PowerOffSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx354::kPowerDown, rails);
}

CImageSensorIMX354::CImageSensorIMX354(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX314(name, parent, bus, moduleData, false) {}

// ---- Configurations -----------------------------------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX354::ConfigGet(int config) const {
    return IsConfigValid(config) ? &imx354::_IMX354_ES2_Configs[static_cast<size_t>(config)]
                                 : nullptr;
}

int CImageSensorIMX354::ConfigSet(int config) {
    if (ConfigUpdate(config) != 0) {
        return 1;
    }
    const sCImageSensorConfig& c = imx354::_IMX354_ES2_Configs[static_cast<size_t>(config)];
    const int status =
        FirstFailure({InitSettingsSet(c.initSettings), OutputSizeSet(c.width, c.height)});
    // The flash strobe: the delay and width writes overlap at 0x0333, which ends as 0x00 with
    // 0x0334 = 0x01.
    WriteByte(reg::kStrobeMode, 0xB0);
    WriteWord(reg::kStrobeDelay, 0x0000);
    WriteWord(reg::kStrobeWidth, 0x0001);
    WriteWord(reg::kStrobeCount, 0x0201);
    return status;
}

int CImageSensorIMX354::InitSettingsSet(uint32_t list) {
    const uint32_t frequency = IspTimestampFrequency();
    CLogger::Print("%s::%s TS: %f\n", Name(), "InitSettingsSet",
                   frequency == 0 ? 0.0 : static_cast<double>(IspTimeCodeGet()) / frequency);
    WriteByte(reg::kSoftwareReset, 0x01);
    kfx::os::TaskDelay(10);
    ManufacturerAccess();
    CLogger::Print("ZW ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
                   static_cast<unsigned>(ModuleCodeGet()), 1, 1, 1, static_cast<int>(list));
    int status = sendSensorConfig(imx354::kCommon);
    if (list < imx354::kConfigCount) {
        status = FirstFailure({status, sendSensorConfig(imx354::kConfigLists[list])});
    }
    const auto& pumps = imx354::_IMX354_ChargePump_Freq;
    const uint8_t pump = pumps[m_chargePumpIndex < pumps.size() ? m_chargePumpIndex : 0].value;
    WriteByte(reg::kChargePumpB, pump);
    WriteByte(reg::kChargePumpA, pump);
    imx314::sMipiFreq entry{};
    if (MipiEntryGet(m_mipiFreqIndex, &entry)) {
        WriteByte(reg::kPreDivider, entry.preDivider);
        WriteWord(reg::kMultiplier, entry.multiplier);
    }
    if (m_revisionByte2 >= imx354::kFab3) {
        status = FirstFailure({status, sendSensorConfig(imx354::kFab3List)});
    }
    return status;
}

bool CImageSensorIMX354::MipiEntryGet(uint16_t index, imx314::sMipiFreq* entry) const {
    if (index >= imx354::_IMX354_MIPI_Freq_10.size()) {
        return false;
    }
    *entry = imx354::_IMX354_MIPI_Freq_10[index];
    return true;
}

// ---- Module memory ------------------------------------------------------------------------------

int CImageSensorIMX354::ModuleInfoGet() {
    uint8_t byte = 0;
    ReadBytes(reg::kVariant, &byte, 1);
    m_revisionByte2 = byte & 0x0F;
    byte = 0;
    ReadBytes(reg::kRevision, &byte, 1);
    // Whatever the register holds, the kept operations take the second silicon's tables.
    m_revision = 2;
    byte = 0;
    ReadBytes(reg::kVariant, &byte, 1);
    m_revisionByte2 = byte;
    m_moduleInfo.sensorVersion = static_cast<uint16_t>(m_revision | byte << 8);
    ModuleMemoryInfoLoad();
    m_configCount = imx354::kConfigCount;
    return 0;
}

void CImageSensorIMX354::OpticalCenterGet(int16_t* x, int16_t* y) const {
    const std::span<const uint8_t> image = ModuleMemory();
    if (!IsConfigValid(m_configIndex) || image.size() <= kCentreByteY) {
        *x = *y = 0;
        return;
    }
    const sCImageSensorConfig& c = imx354::_IMX354_ES2_Configs[static_cast<size_t>(m_configIndex)];
    *x = static_cast<int16_t>(image[kCentreByteX] - c.readoutOffsetX + kCentreX);
    *y = static_cast<int16_t>(image[kCentreByteY] - c.readoutOffsetY + kCentreY);
}

// ---- Flash strobe -------------------------------------------------------------------------------

int CImageSensorIMX354::FlashOutRequest(bool on) {
    QueueByte(reg::kFlashRequest, on ? 1 : 0);
    return Trigger(false, kSensorUpdateOther);
}

int CImageSensorIMX354::StrobeOutputSelect(eImageSensorStrobeOutputType type) {
    if (type == 1) {
        QueueWord(reg::kStrobeSelect, 0x0000);
    } else if (type == 0) {
        QueueWord(reg::kStrobeSelect, 0x00E0);
    }
    return Trigger(false, kSensorUpdateOther);
}

int CImageSensorIMX354::FlashOutTrigger() {
    QueueByte(reg::kFlashTrigger, 1);
    return Trigger(false, kSensorUpdateOther);
}
