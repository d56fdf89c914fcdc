#include "camera/sensors/IMX353T/CImageSensorIMX353T.h"

#include "camera/bases/CImageSensor/sensor_board.h"
#include "kfx/core/log.h"

namespace {

bool OnPlatform() {
    return CSensorBoard::instance != nullptr &&
           CSensorBoard::instance->SensorPlatformIdGet() == imx353t::kPlatform;
}

}  // namespace

CImageSensor* CImageSensorIMX353T::IsAttached(CSMBusController* bus, const char* name,
                                              CObject* parent,
                                              const sSensorModuleDeviceData* moduleData, uint8_t,
                                              uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    // Elsewhere the IMX353's own probe takes the chip; nothing is powered here.
    if (!OnPlatform()) {
        return nullptr;
    }
    sPowerRailInfo rails{};
    if (!ChipProbe(bus, channel, kChipId, rails, kAddress)) {
        return nullptr;
    }
    return Adopt(new CImageSensorIMX353T(name, parent, bus, moduleData), channel, rails);
}

CImageSensorIMX353T::CImageSensorIMX353T(const char* name, CObject* parent, CSMBusController* bus,
                                         const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX353(name, parent, bus, moduleData) {
    m_requestedHdrRatio = imx353t::kHdrRatio;
    m_appliedHdrRatio = imx353t::kHdrRatio;
    m_frequencyTrigger = 1;
    m_alpmControl = 1;
    m_thumbnailH = 16;
    m_thumbnailV = 12;
    m_configCount = imx353t::kConfigCount;
}

void CImageSensorIMX353T::ModuleCalibrationLoad() {
    CImageSensorIMX353::ModuleCalibrationLoad();
    // The IMX353's count is ten; a tenth configuration here has no record.
    m_configCount = imx353t::kConfigCount;
}

const sCImageSensorConfig* CImageSensorIMX353T::ConfigGet(int config) const {
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < imx353t::kConfigCount);
    return &imx353t::kConfigs[static_cast<size_t>(config)];
}

int CImageSensorIMX353T::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    m_flashClock = FlashTimingClockFromWord(CurrentConfig().clockWord);
    LastCodesForget();
    m_lastReadoutStart = 0xFFFF;
    m_lastReadoutEnd = 0xFFFF;
    return 0;
}

int CImageSensorIMX353T::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    ConfigUpdate(config);
    return CImageSensorIMX353::ConfigSet(config);
}

int CImageSensorIMX353T::InitSettingsSet(uint32_t list) {
    if (list >= imx353t::kConfigCount) {
        return CImageSensorIMX353::InitSettingsSet(list);
    }
    // The settings-list number of the IMX353's record of the configuration in force.
    const int status =
        CImageSensorIMX353::InitSettingsSet(Imx353Config(static_cast<int>(list)).initSettings);
    if (!OnPlatform()) {
        return status;
    }
    return FirstFailure({status, sendSensorConfig(imx353t::kLineLists[list])});
}
