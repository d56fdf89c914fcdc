#include "camera/sensors/sensor_lists.h"

#include <optional>
#include <utility>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/POWER/CPowerSupplySN657095.h"
#include "camera/sensors/IMX229/CImageSensorIMX229.h"
#include "camera/sensors/IMX248/CImageSensorIMX248.h"
#include "camera/sensors/IMX303/CImageSensorIMX303.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "camera/sensors/OV6211/CImageSensorOV6211.h"
#include "camera/sensors/OV77xx/CImageSensorOV7736.h"
#include "camera/sensors/OV9762/CImageSensorOV9762.h"
#include "camera/sensors/tuning/CSensorTuningParamModel.h"

namespace camera_probe {

namespace {
constexpr sSensorListEntry kEnd = {nullptr, nullptr};
}  // namespace

const sSensorListEntry _sensorArray[] = {
    {CImageSensorIMX343::IsAttached, CSensorTuningParamIMX343::Create},
    {CImageSensorIMX356::IsAttached, CSensorTuningParamIMX356::Create},
    // TODO(sensors): IMX353T, IMX353 and IMX354 come before the IMX403.
    {CImageSensorIMX403::IsAttached, CSensorTuningParamIMX403::Create},
    // TODO(sensors): then IMX414, IMX514, VD56G0.
    {CImageSensorIMX405::IsAttached, CSensorTuningParamIMX405::Create},
    // TODO(sensors): then IMX505.
    {CImageSensorIMX229::IsAttached, CSensorTuningParamIMX229::Create},
    {CImageSensorOV9762::IsAttached, CSensorTuningParamOV9762::Create},
    {CImageSensorIMX248::IsAttached, CSensorTuningParamIMX248::Create},
    {CImageSensorOV7736::IsAttached, CSensorTuningParam::Create},
    {CImageSensorOV7739::IsAttached, CSensorTuningParam::Create},
    // TODO(sensors): then IMX257 with the generic tuning.
    kEnd,
};

const sSensorListEntry _sensorArrayQ352Wide[] = {
    {CImageSensorIMX503::IsAttached, CSensorTuningParamIMX503::Create},
    {CImageSensorIMX403::IsAttached, CSensorTuningParamIMX403::Create},
    kEnd,
};

const sSensorListEntry _sensorArrayV8xWide[] = {
    {CImageSensorIMX503::IsAttached, CSensorTuningParamIMX503::Create},
    {CImageSensorIMX403::IsAttached, CSensorTuningParamIMX403::Create},
    kEnd,
};

// TODO(sensors): IMX343A with the IMX343 tuning.
const sSensorListEntry _sensorArrayV93Wide[] = {kEnd};
// TODO(sensors): IMX354.
const sSensorListEntry _sensorArrayV93FCAM[] = {kEnd};
// TODO(sensors): IMX514, then IMX414.
const sSensorListEntry _sensorArrayQ352Front[] = {kEnd};
// TODO(sensors): IMX372, then IMX372X with the IMX372 tuning.
const sSensorListEntry _sensorArrayQ352SWide[] = {kEnd};
// TODO(sensors): VD56G0.
const sSensorListEntry _sensorArrayQ352Finch[] = {kEnd};
const sSensorListEntry _sensorArrayV8xTele[] = {
    {CImageSensorIMX356A::IsAttached, CSensorTuningParamIMX356::Create},
    kEnd,
};
// TODO(sensors): IMX514.
const sSensorListEntry _sensorArrayV8xFront[] = {kEnd};
const sSensorListEntry _sensorArrayEcams[] = {
    {CImageSensorOV6211::IsAttached, CSensorTuningParamOV6211::Create},
    kEnd,
};
// TODO(sensors): IMX372.
const sSensorListEntry _sensorArrayV8xSWide[] = {kEnd};
// TODO(sensors): VD56G0.
const sSensorListEntry _sensorArrayV8xFinch[] = {kEnd};
const sSensorListEntry _sensorArrayV8xGannet[] = {
    {CImageSensorIMX590::IsAttached, CSensorTuningParamIMX590::Create},
    kEnd,
};

// TODO(sensors): the IMX314 after the IMX303, with its own tuning.
const fakeSensorDetection _fakeSensorArray[] = {
    {CImageSensorIMX303::IsFakeAttached, CSensorTuningParamIMX303::Create},
    {nullptr, nullptr},
};

namespace {

// The EEPROM inside the module's second power-supply chip counts only when that chip answers
// with its signature.
bool SecondSupplyPresent(CSMBusController* bus, uint8_t first) {
    uint8_t byte = first;
    return CPowerSupplySN657095::IsPresent(bus, &byte);
}

template <typename Driver>
CNVStorageEEPROM* Made(std::optional<Driver> driver) {
    return driver ? new Driver(std::move(*driver)) : nullptr;
}

CNVStorageEEPROM* ProbeSN657095(CSMBusController* bus, const char*, CObject*) {
    return Made(CNVStorageSN657095::IsAttached(bus, SecondSupplyPresent));
}

CNVStorageEEPROM* ProbeON24LS128_256(CSMBusController* bus, const char*, CObject*) {
    return Made(CNVStorageON24LS128_256::IsAttached(bus));
}

}  // namespace

const StorageProbe _nvStorageArray[] = {ProbeSN657095, ProbeON24LS128_256, nullptr};

std::span<const sSensorListEntry> Entries(const sSensorListEntry* list) {
    size_t count = 0;
    while (list != nullptr && (list[count].probe != nullptr || list[count].tuning != nullptr)) {
        count++;
    }
    return {list, count};
}

}  // namespace camera_probe
