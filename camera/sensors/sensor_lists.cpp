#include "camera/sensors/sensor_lists.h"

#include <optional>
#include <utility>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/POWER/CPowerSupplySN657095.h"
#include "camera/sensors/IMX229/CImageSensorIMX229.h"
#include "camera/sensors/IMX248/CImageSensorIMX248.h"
#include "camera/sensors/IMX257/CImageSensorIMX257.h"
#include "camera/sensors/IMX303/CImageSensorIMX303.h"
#include "camera/sensors/IMX314/CImageSensorIMX314.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/IMX343A/CImageSensorIMX343A.h"
#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/IMX353T/CImageSensorIMX353T.h"
#include "camera/sensors/IMX354/CImageSensorIMX354.h"
#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"
#include "camera/sensors/IMX372/CImageSensorIMX372.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/IMX414/CImageSensorIMX414.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/IMX505/CImageSensorIMX505.h"
#include "camera/sensors/IMX514/CImageSensorIMX514.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "camera/sensors/OV6211/CImageSensorOV6211.h"
#include "camera/sensors/OV77xx/CImageSensorOV7736.h"
#include "camera/sensors/OV9762/CImageSensorOV9762.h"
#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"
#include "camera/sensors/tuning/CSensorTuningParamModel.h"

namespace camera_probe {

namespace {
constexpr sSensorListEntry kEnd = {nullptr, nullptr};
}  // namespace

const sSensorListEntry _sensorArray[] = {
    {CImageSensorIMX343::IsAttached, CSensorTuningParamIMX343::Create},
    {CImageSensorIMX356::IsAttached, CSensorTuningParamIMX356::Create},
    {CImageSensorIMX353T::IsAttached, CSensorTuningParamIMX353::Create},
    {CImageSensorIMX353::IsAttached, CSensorTuningParamIMX353::Create},
    {CImageSensorIMX354::IsAttached, CSensorTuningParamIMX354::Create},
    {CImageSensorIMX403::IsAttached, CSensorTuningParamIMX403::Create},
    {CImageSensorIMX414::IsAttached, CSensorTuningParamIMX414::Create},
    {CImageSensorIMX514::IsAttached, CSensorTuningParamIMX514::Create},
    {CImageSensorVD56G0::IsAttached, CSensorTuningParamVD56G0::Create},
    {CImageSensorIMX405::IsAttached, CSensorTuningParamIMX405::Create},
    {CImageSensorIMX505::IsAttached, CSensorTuningParamIMX505::Create},
    {CImageSensorIMX229::IsAttached, CSensorTuningParamIMX229::Create},
    {CImageSensorOV9762::IsAttached, CSensorTuningParamOV9762::Create},
    {CImageSensorIMX248::IsAttached, CSensorTuningParamIMX248::Create},
    {CImageSensorOV7736::IsAttached, CSensorTuningParam::Create},
    {CImageSensorOV7739::IsAttached, CSensorTuningParam::Create},
    {CImageSensorIMX257::IsAttached, CSensorTuningParam::Create},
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

const sSensorListEntry _sensorArrayV93Wide[] = {
    {CImageSensorIMX343A::IsAttached, CSensorTuningParamIMX343::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayV93FCAM[] = {
    {CImageSensorIMX354::IsAttached, CSensorTuningParamIMX354::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayQ352Front[] = {
    {CImageSensorIMX514::IsAttached, CSensorTuningParamIMX514::Create},
    {CImageSensorIMX414::IsAttached, CSensorTuningParamIMX414::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayQ352SWide[] = {
    {CImageSensorIMX372::IsAttached, CSensorTuningParamIMX372::Create},
    {CImageSensorIMX372X::IsAttached, CSensorTuningParamIMX372::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayQ352Finch[] = {
    {CImageSensorVD56G0::IsAttached, CSensorTuningParamVD56G0::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayV8xTele[] = {
    {CImageSensorIMX356A::IsAttached, CSensorTuningParamIMX356::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayV8xFront[] = {
    {CImageSensorIMX514::IsAttached, CSensorTuningParamIMX514::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayEcams[] = {
    {CImageSensorOV6211::IsAttached, CSensorTuningParamOV6211::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayV8xSWide[] = {
    {CImageSensorIMX372::IsAttached, CSensorTuningParamIMX372::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayV8xFinch[] = {
    {CImageSensorVD56G0::IsAttached, CSensorTuningParamVD56G0::Create},
    kEnd,
};
const sSensorListEntry _sensorArrayV8xGannet[] = {
    {CImageSensorIMX590::IsAttached, CSensorTuningParamIMX590::Create},
    kEnd,
};

const fakeSensorDetection _fakeSensorArray[] = {
    {CImageSensorIMX303::IsFakeAttached, CSensorTuningParamIMX303::Create},
    {CImageSensorIMX314::IsFakeAttached, CSensorTuningParamIMX314::Create},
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
