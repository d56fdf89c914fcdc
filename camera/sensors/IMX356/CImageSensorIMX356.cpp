#include "camera/sensors/IMX356/CImageSensorIMX356.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CNVMParserV7.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

namespace reg = imx343_family::reg;

constexpr uint32_t kWait = CIOController::kWaitForever;

// Module-memory byte 52: bits 4 to 2 give the module's sensor revision; 3 and 4 are IMX356
// modules built on IMX353 silicon.
constexpr uint32_t kProjectByte = 52;

}  // namespace

CImageSensor* CImageSensorIMX356::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    // Nothing else powers the channel before its probes run, and an unpowered sensor does not
    // answer: the probe raises the channel's rails and lowers them again when it declines.
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails);
    }
    const auto address = RegisterAddressBytes(reg::kChipId);
    uint8_t id[2] = {};
    if (bus->Read(kAddress, address.data(), address.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        PowerOffSequence(rails);
        return nullptr;
    }
    if (id[0] != 0x03 || (id[1] != 0x56 && id[1] != 0x53) || !NVMDataAccessible(bus, kAddress)) {
        PowerOffSequence(rails);
        return nullptr;
    }
    auto* sensor = Adopt(new CImageSensorIMX356(name, parent, bus, moduleData), channel, rails);
    if (sensor == nullptr) {
        return nullptr;
    }
    uint8_t project = 0;
    const int read = sensor->NVMReadByteFromSensor(kProjectByte, &project);
    if (id[1] == 0x56) {
        return sensor;
    }
    const uint8_t revision = (project >> 2) & 0x7;
    CLogger::Print("IMX356: CAMPROJ : 0x%x sensor rev 0x%x\n", project, revision);
    if (read == 0 && (revision == 3 || revision == 4)) {
        return sensor;
    }
    // An IMX353 module: the IMX353's probe later in the list takes it.
    delete sensor;
    PowerOffSequence(rails);
    return nullptr;
}

CImageSensorIMX356::CImageSensorIMX356(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX356(name, parent, bus, moduleData, imx356::kModel) {}

CImageSensorIMX356::CImageSensorIMX356(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx343_family::sModel& model)
    : CImageSensorIMX353(name, parent, bus, moduleData, model) {
    // Until the module says otherwise, the records' layout.
    m_recordLayout = true;
}

const imx403::sReadoutPosition& CImageSensorIMX356::ReadoutPositionGet(int config) const {
    return imx356::kReadoutPosition[static_cast<size_t>(config)];
}

void CImageSensorIMX356::ModuleCalibrationLoad() {
    const uint8_t revision = m_sensorRevision;
    m_sensorRevision = std::max<uint8_t>(revision, 2);
    CLogger::Print("356: IMX%x %s sensorFabID: 0x%x  Line: %d\n", kChipId, "ModuleInfoGet", m_fabId,
                   929);
    RecordCalibrationLoad(kChipId);
    FixedCalibrationSet(new CNVMParserV6(ModuleMemory()));
    m_pixFreqCount = 2;
    if (m_recordLayout) {
        ModuleInfoGet_New();
    } else {
        ModuleInfoGet_Old();
    }
    m_moduleInfo.process = 5;
    CLogger::Print("IMX356:colorFilterType = %d process = %d\n", 0, 5);
}

uint16_t CImageSensorIMX356::ConfigurationCode() const {
    if (m_data[2] == 2) {
        return static_cast<uint16_t>(m_data[50] << 8 | m_data[51]);
    }
    return m_recordLayout ? static_cast<uint16_t>(m_data[37] << 8 | m_data[38])
                          : static_cast<uint16_t>(m_data[4] << 8 | m_data[5]);
}

int CImageSensorIMX356::InitSettingsSet(uint32_t list) {
    Reset();
    if (list >= imx356::kConfigCount) {
        return 1;
    }
    const bool choice1 = m_pixFreqIndex == 1;
    const auto& rows =
        choice1 ? imx356::sSensorRegCfgXJPN_Ptrs : imx356::sSensorRegCfgXJPN_198_Ptrs;
    const SensorRegisterList common =
        choice1 ? SensorRegisterList(imx356::kCommon) : SensorRegisterList(imx356::kCommon198);
    int sent = FirstFailure({sendSensorConfig(common), sendSensorConfig(rows[list])});

    uint32_t version = 0;
    const uint16_t code = ConfigurationCode();
    const char* message = nullptr;
    SensorRegisterList extra;
    switch (m_fabId) {
    case 3:
        message = choice1 ? "XJPY Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                          : "XJPY 198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
        extra = imx356::sSensorRegCfgXJPY_PSRR_Ptrs;
        version = choice1 ? imx356::_XJPY_VERSION : imx356::_XJPY_198_VERSION;
        break;
    case 2:
        message = choice1 ? "XJPO Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                          : "XJPO 198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
        extra = imx356::sSensorRegCfgXJPO_PSRR_Ptrs;
        version = choice1 ? imx356::_XJPO_VERSION : imx356::_XJPO_198_VERSION;
        break;
    case 0:
        message = choice1 ? "XJPN Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                          : "XJPN 198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
        extra = imx356::sSensorRegCfgXJPN_PSRR_Ptrs;
        version = choice1 ? imx356::_XJPN_VERSION : imx356::_XJPN_198_VERSION;
        break;
    default:
        KFX_ERROR(choice1 ? "%s ERROR: Unknown Sensor FAB ID: 0x%x \n"
                          : "%s ERROR: 198 Unknown Sensor FAB ID: 0x%x \n",
                  Name(), m_fabId);
        break;
    }
    if (message != nullptr) {
        CLogger::Print(message, code, version >> 16, (version >> 8) & 0xFF, version & 0xFF,
                       static_cast<int>(list));
        sent = FirstFailure({sent, sendSensorConfig(extra)});
    }
    return FirstFailure({sent, LinkAndReadBack(list)});
}

int CImageSensorIMX356::LinkAndReadBack(uint32_t list) {
    InputClockFreqSet();
    RegOneByteUpdate(reg::kLinkEqualiserA, 2);
    RegOneByteUpdate(reg::kLinkEqualiserB, 2);
    if (CSensorBoard::instance != nullptr) {
        // The supply's auxiliary output is on for the two binned configurations.
        CSensorBoard::instance->MiscOutputSet(3, 0.0f, list == 3 || list == 8 ? 1 : 0,
                                              ChannelWordGet());
    }
    // The start row stays as constructed (0): the quiet times count from the array's top.
    return LinkSettingsProgram();
}

void CImageSensorIMX356::InputClockFreqSet() {
    CLogger::Print("%s IMX356: running at 12mHz\n", "InputClockFreqSet");
    RegOneWordUpdate(reg::kClockInput, 0x0C00);
    RegOneByteUpdate(reg::kPllMultiplier, 1);
}

int CImageSensorIMX356::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& entry = *ConfigGet(config);
    if (entry.IsBinnedBothWays()) {
        m_integrationMargin = 20;
        m_coarseMask = 0x3FFFC;
    } else if (config == 7) {
        m_integrationMargin = 32;
        m_coarseMask = 0x3FFFC;
    } else {
        m_integrationMargin = 14;
        m_coarseMask = 0x3FFFE;
    }
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    ConfigUpdate(config);
    m_streamInfo.streams[kSensorStreamImage].enabled = true;
    const int programmed = InitSettingsSet(ConfigListGet(config));
    OutputSizeSet(entry.width, entry.height);
    m_streamInfo.streams[kSensorStreamImage].width = entry.width;
    m_streamInfo.streams[kSensorStreamImage].height = entry.height;
    ReadOutSizeSet(false, 0, 0, 0, 0, 0, false);
    SifrSkipRatioSet(m_sifrSkipRatio);
    ThumbnailSet(m_thumbnailH, m_thumbnailV);
    OneByteUpdateQueue(reg::kThumbnail1Enable, 0);
    OneByteUpdateQueue(reg::kThumbnail2Enable, 0);
    RegOneByteUpdate(reg::kFlashLinePeriod, static_cast<uint8_t>(FlashHiPeriod1Line()));
    MultiDeviceSyncConfig();
    return programmed;
}

int CImageSensorIMX356::MipiFreqConfigSet(uint16_t index) {
    if (index == 0xFFFF) {
        return LinkRateSet(-1);
    }
    if (index > 3 && index <= 4096) {
        return 1;
    }
    return LinkRateSet(int32_t{index});
}

uint64_t CImageSensorIMX356::LpdpFreqGet(uint16_t index) const {
    const std::span<const uint16_t> rates = LinkRates();
    if (static_cast<uint32_t>(m_linkRateIndex) <= 3) {
        if ((index & ~3u) == 0 && index < rates.size()) {
            return uint64_t{rates[index]} * 200000;
        }
        CLogger::Print("%s: Invalid out of bound index %zi\n", "LpdpFreqGet",
                       static_cast<ssize_t>(static_cast<int16_t>(index)));
    }
    return uint64_t{m_linkRateOverride} * 200000;
}

int CImageSensorIMX356::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t rows, bool flag) {
    const int config = CurrentIndex();
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint32_t a = RowStepGet(config);
    const auto down = [a](uint32_t value) { return value / a * a; };
    uint32_t start;
    uint32_t end;
    uint32_t height;
    if (window) {
        if (entry.IsBinned()) {
            return 0;
        }
        start = down(firstRow);
        end = down(lastRow + a) - 1;
        height = rows;
    } else {
        const bool binnedV = entry.binH != 0;
        const uint32_t count =
            binnedV ? 2u * entry.height : (IsSifrOnGet(config) ? entry.height / 2u : entry.height);
        const uint32_t offset = entry.readoutOffsetY;
        start = down(offset);
        end = down(a + count + offset - 1) - 1;
        m_readoutRows = end - start + 1;
        const uint32_t remainder = offset - start;
        OneWordUpdateQueue(reg::kReadoutSubRow,
                           static_cast<uint16_t>(binnedV ? remainder / 2 : remainder));
        OneWordUpdateQueue(reg::kReadoutStart, static_cast<uint16_t>(start));
        OneWordUpdateQueue(reg::kReadoutEnd, static_cast<uint16_t>(end));
        height = binnedV ? entry.height : count;
    }
    if (start == m_lastReadoutStart && end == m_lastReadoutEnd) {
        return window ? 0 : TriggerInBlanking(kSensorUpdateOther);
    }
    OneWordUpdateQueue(reg::kOutputHeight, static_cast<uint16_t>(height));
    OneWordUpdateQueue(reg::kWindowStart, static_cast<uint16_t>(start));
    OneWordUpdateQueue(reg::kWindowEnd, static_cast<uint16_t>(end));
    int status = TriggerInBlanking(kSensorUpdateOther);
    if (status != 0) {
        return status;
    }
    m_sifrReadoutRows = end - start + 1;
    m_readoutEnd = end;
    ComputeQuietTime(m_sifrReadoutRows, flag);
    status = TriggerInBlanking(kSensorUpdateOther);
    CLogger::Print("%s: readout rows %u to %u\n", Name(), start, end);
    m_lastReadoutStart = static_cast<uint16_t>(start);
    m_lastReadoutEnd = static_cast<uint16_t>(end);
    return status;
}

float CImageSensorIMX356::SensorTemperatureReadGet() {
    uint32_t code = 0;
    int status;
    if (!m_streaming || m_forceTemperatureRead) {
        RegOneByteUpdate(reg::kLinkPower, 1);
        RegOneByteUpdate(reg::kTemperatureArm, 1);
        kfx::os::TaskDelay(2);
        status = RegRead(reg::kTemperature, 1, &code);
        RegOneByteUpdate(reg::kLinkPower, 0);
    } else {
        status = RegRead(reg::kTemperature, 1, &code);
    }
    RegOneByteUpdate(reg::kTemperatureArm, 1);
    // A failed read keeps the last temperature rather than reporting a bus status as degrees.
    if (status == 0) {
        TemperatureStore(static_cast<float>(code) * 105.0f / 254.0f - 10.0f);
    }
    return m_temperatureValue;
}
