#include "camera/sensors/IMX372/CImageSensorIMX372.h"

#include <algorithm>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/data/lsc_grid.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = imx343_family::reg;

// Camera projects whose modules carry the IMX372 on IMX353 silicon.
constexpr bool Imx372Project(uint8_t project) {
    return project == 0x28 || project == 0;
}

bool ModuleDataFits(const sSensorModuleDeviceData* moduleData) {
    return moduleData == nullptr || moduleData->sensorId == 0 ||
           moduleData->sensorId == CImageSensorIMX372::kChipId;
}

// The driver for a chip already found, with the channel's rails.
CImageSensorIMX372* NewDriver(CSMBusController* bus, const char* name, CObject* parent,
                              const sSensorModuleDeviceData* moduleData, uint64_t channel,
                              const sPowerRailInfo& rails) {
    auto* sensor = new CImageSensorIMX372(name, parent, bus, moduleData);
    if (sensor == nullptr) {
        CImageSensorIMX343::PowerOffSequence(rails, imx372::kPowerDown);
        return nullptr;
    }
    sensor->ChannelWordSet(channel);
    sensor->PowerRailUpdate(&rails);
    return sensor;
}

}  // namespace

CImageSensor* CImageSensorIMX372::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    if (!ModuleDataFits(moduleData)) {
        return nullptr;
    }
    sPowerRailInfo rails{};
    uint16_t id = 0;
    if (!ChipProbe(bus, channel, kChipId, rails, kAddress, &id, imx372::kPowerUp,
                   imx372::kPowerDown)) {
        if (id != CImageSensorIMX353::kChipId ||
            !ChipProbe(bus, channel, CImageSensorIMX353::kChipId, rails, kAddress, nullptr,
                       imx372::kPowerUp, imx372::kPowerDown)) {
            return nullptr;
        }
    }
    CImageSensorIMX372* sensor = NewDriver(bus, name, parent, moduleData, channel, rails);
    if (sensor == nullptr) {
        return nullptr;
    }
    uint8_t revision = 0;
    sensor->NVMReadByteFromSensor(2, &revision);
    CLogger::Print("IMX372: %s: nvmRev:%02X %d\n", "IsAttached", revision, 825);
    std::array<uint8_t, imx372::kProjectHeaderLength> header{};
    int read = 0;
    for (size_t i = 0; i < header.size(); i++) {
        read |= sensor->NVMReadByteFromSensor(static_cast<uint32_t>(i), &header[i]);
    }
    uint8_t project = 0xFF;
    const std::optional<size_t> at = imx372::CameraProjectAt(header, imx372::kModel.memorySize);
    if (read == 0 && at) {
        read = sensor->NVMReadByteFromSensor(static_cast<uint32_t>(*at), &project);
    } else {
        read = 1;
    }
    CLogger::Print("IMX372 Probably new V2 NVM format: CAMPROJ : 0x%x\n", project);
    if (id == kChipId) {
        return sensor;
    }
    if (read == 0 && Imx372Project(project)) {
        CLogger::Print("IMX372 Sensor Found!: CAMPROJ : 0x%x\n", project);
        return sensor;
    }
    // An IMX353 module: its own probe takes it.
    delete sensor;
    PowerOffSequence(rails, imx372::kPowerDown);
    return nullptr;
}

CImageSensor* CImageSensorIMX372X::IsAttached(CSMBusController* bus, const char* name,
                                              CObject* parent,
                                              const sSensorModuleDeviceData* moduleData, uint8_t,
                                              uint64_t channel) {
    CLogger::Print("IMX372X: %s:  LINE: %d\n", "IsAttached", 79);
    if (!ModuleDataFits(moduleData)) {
        return nullptr;
    }
    // The driver powers and names its own channel, as the IMX372's probe does.
    sPowerRailInfo rails{};
    if (!CImageSensorIMX343::ChipProbe(bus, channel, CImageSensorIMX356::kChipId, rails,
                                       CImageSensorIMX372::kAddress, nullptr, imx372::kPowerUp,
                                       imx372::kPowerDown)) {
        return nullptr;
    }
    CImageSensorIMX372* sensor = NewDriver(bus, name, parent, moduleData, channel, rails);
    if (sensor != nullptr) {
        uint8_t revision = 0;
        sensor->NVMReadByteFromSensor(2, &revision);
        CLogger::Print("IMX372X: %s: nvmRev:%02X %d\n", "IsAttached", revision, 109);
    }
    return sensor;
}

CImageSensorIMX372::CImageSensorIMX372(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX356(name, parent, bus, moduleData, imx372::kModel) {
    m_configCount = imx372::kConfigCount;
    m_integrationMargin = 32;
    m_alpmControl = 1;
    m_frequencyTrigger = 1;
    m_recordLayout = false;
    m_streamInfo.streams[kSensorStreamSideband1].dataType = 11;
    m_streamInfo.streams[kSensorStreamSideband2].dataType = 15;
    CLogger::Print("IMX372: %s: %04X\n", "CImageSensorIMX372", IDGet());
}

const imx403::sReadoutPosition& CImageSensorIMX372::ReadoutPositionGet(int config) const {
    return imx372::kReadoutPosition[static_cast<size_t>(config)];
}

uint32_t CImageSensorIMX372::GetMinVSizeForBracketing() const {
    const int config = CurrentIndex();
    if (config == 0 || config == 1) {
        return m_lineLength == 0
                   ? 0
                   : static_cast<uint32_t>(m_mainClock * 256 / (uint64_t{m_lineLength} * 12800));
    }
    return CurrentConfig().frameLength;
}

uint32_t CImageSensorIMX372::FrameSizeQuery(uint32_t frameLength, bool roundUp) const {
    const uint32_t step = CurrentIndex() == 7 ? 4 : 2;
    const uint32_t mask = 0x80000 - step;
    return (roundUp ? frameLength + step - 1 : frameLength) & mask;
}

void CImageSensorIMX372::ModuleCalibrationLoad() {
    CLogger::Print("IMX372: %s: \n", "ModuleInfoGet");
    CLogger::Print("IMX372: %s: reg:0002 sensorFabID:0x%x,  %d\n", "ModuleInfoGet", m_sensorVariant,
                   1068);
    CLogger::Print("IMX372: %s: FABID: 0x%x, ver: 0x%x\n", "ModuleInfoGet", m_fabId,
                   m_moduleInfo.sensorVersion);
    m_sensorRevision = std::max<uint8_t>(m_sensorRevision, 2);
    m_pixFreqCount = 2;
    m_configCount = imx372::kConfigCount;
    // The module has no older layout: without records it gets no calibration.
    m_recordCalibration.reset();
    m_lscVersion = 0xFF;
    if (m_recordLayout) {
        RecordCalibrationLoad(kChipId, 18);
        ModuleInfoGet_New();
        // A fixed-focus module: no actuator, and no focus or stabiliser lists to try.
        m_moduleInfo.actuatorPresent = 0;
        m_moduleInfo.focusPresent = 0;
        m_moduleInfo.focusId = 0;
        m_moduleInfo.oisListEnable = 0;
        // Its build identification lies near the memory's end, byte 4046 left out.
        constexpr std::array<size_t, 8> kBuildBytes = {4044, 4045, 4047, 4048,
                                                       4049, 4050, 4051, 4052};
        for (size_t i = 0; i < kBuildBytes.size(); i++) {
            m_moduleInfo.buildIdentification[i] = ModuleByte(kBuildBytes[i], kBuildBytes[i]);
        }
    }
    uint8_t revision = 0;
    if (m_recordCalibration && m_recordCalibration->GetLSCRevision(&revision) == kCalOk) {
        m_lscVersion = revision & 0x1F;
    }
    m_moduleInfo.lscRevision = m_lscVersion;
}

void CImageSensorIMX372::ModuleDefectsLoad() {
    if (m_recordCalibration) {
        LoadDefectTable(0, 0, 8, 12);
    }
}

bool CImageSensorIMX372::LaterGrid() const {
    // Read as signed: an unset version (0xFF) is the first grid.
    const auto version = static_cast<int8_t>(m_lscVersion);
    return version >= 2;
}

void CImageSensorIMX372::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    CLogger::Print("372:%s: \n", "PerModuleLSCInfoGet");
    const bool later = LaterGrid();
    *columns = later ? imx372::kLscColumns19.size() : lsc_grid::kColumns15.size();
    *rows = later ? imx372::kLscRows15.size() : lsc_grid::kRows11.size();
    *size = later ? imx372::kLscSize19 : CNVMParserV1::kShadingTableLength;
}

void CImageSensorIMX372::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    PerModuleLSCInfoGet(&columns, &rows, &size);
    if (x != nullptr && y != nullptr) {
        if (LaterGrid()) {
            std::ranges::copy(imx372::kLscColumns19, x);
            std::ranges::copy(imx372::kLscRows15, y);
        } else {
            std::ranges::copy(lsc_grid::kColumns15, x);
            std::ranges::copy(lsc_grid::kRows11, y);
        }
    }
    *valid = m_recordLayout && m_recordCalibration && table != nullptr &&
                     m_recordCalibration->GetLSC({table, size})
                 ? 1
                 : 0;
}

int CImageSensorIMX372::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const imx403::sReadoutPosition& p = imx372::kReadoutPosition[static_cast<size_t>(config)];
    const sCImageSensorConfig& c = *ConfigGet(config);
    return DefectTableFill(
        {p.firstRow, p.firstColumn, p.cropY, p.cropX, c.height, c.width, c.IsBinnedBothWays()},
        info, count, records);
}

int CImageSensorIMX372::InitSettingsSet(uint32_t list) {
    m_frequencyTrigger = 1;
    Reset();
    if (list >= imx372::kConfigCount) {
        return 1;
    }
    const bool variantG =
        m_recordCalibration &&
        m_recordCalibration->GetBuildInfo(eBuildInfoField::kProjectVersion) == imx372::kVariantG;
    const size_t which =
        (variantG ? 4u : 0u) | (m_fabId == 3 ? 2u : 0u) | (m_pixFreqIndex == 1 ? 1u : 0u);
    const imx372::sSettingSet& set = imx372::kSets[which];
    int sent = sendSensorConfig(set.rows.back());
    const uint32_t v = set.version;
    CLogger::Print(set.line, m_moduleInfo.moduleBuild, v >> 16, (v >> 8) & 0xFF, v & 0xFF,
                   static_cast<int>(list));
    sent = FirstFailure({sent, sendSensorConfig(set.rows[list])});
    const uint32_t swap = CSensorBoard::instance != nullptr
                              ? CSensorBoard::instance->LpdpLaneSwapGet(ChannelWordGet())
                              : 0;
    if (swap != 0) {
        CLogger::Print("%s: Swap Pol: 0x%x,  Line: %d\n", "InitSettingsSet", swap, 181);
        RegOneByteUpdate(reg::kLaneSwap, static_cast<uint8_t>(swap));
    }
    if (CSensorBoard::instance != nullptr) {
        CSensorBoard::instance->MiscOutputSet(3, 0.0f, list == 3 || list == 8 ? 1 : 0,
                                              ChannelWordGet());
    }
    RegOneByteUpdate(reg::kLinkEqualiserA, 2);
    RegOneByteUpdate(reg::kLinkEqualiserB, 2);
    const int linked = LinkSettingsProgram();
    CLogger::Print(
        "%s:%s DONE: TS: %f\n", Name(), "InitSettingsSet",
        static_cast<double>(ClockToMicroSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()))) /
            1e6);
    RegOneByteUpdate(reg::kClockInput, 0x18);
    RegOneByteUpdate(reg::kClockInput + 1, 0);
    RegOneByteUpdate(reg::kPllMultiplier, 2);
    return FirstFailure({sent, linked});
}

int CImageSensorIMX372::MipiFreqConfigSet(uint16_t index) {
    const std::span<const uint16_t> rates = LinkRates();
    if (index < rates.size()) {
        if (static_cast<int32_t>(index) != m_linkRateIndex && m_streaming) {
            OneWordUpdateQueue(reg::kLinkRate, rates[index]);
            OneByteUpdateQueue(reg::kLinkRateApply, 1);
        }
        m_linkRateIndex = index;
        m_linkRateOverride = 0;
    } else {
        if (index <= 4096) {
            return 1;
        }
        CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                       static_cast<long long>(index) * 200000);
        if (m_streaming) {
            OneWordUpdateQueue(reg::kLinkRate, index);
            OneByteUpdateQueue(reg::kLinkRateApply, 1);
        }
    }
    return m_streaming ? TriggerInBlanking(kSensorUpdateOther) : 0;
}

uint64_t CImageSensorIMX372::MipiFreqGet(uint16_t index) const {
    if (m_linkRateOverride != 0) {
        return uint64_t{m_linkRateOverride} * 100000;
    }
    const std::span<const uint16_t> rates = LinkRates();
    return index < rates.size() ? uint64_t{rates[index]} * 100000 : 0;
}

int CImageSensorIMX372::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    // Table A's geometry whatever the choice; the decimation is written whether or not the
    // thumbnails are on.
    return ThumbnailsOf(imx372::kConfigsA[static_cast<size_t>(std::max(CurrentIndex(), 0))],
                        horizontal, vertical, false);
}
