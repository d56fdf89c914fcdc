#include "tests/lumen/sensors/program/sensor_table_rows.h"

#include <cstring>

const sSensorTableRow kSensorTableRows[] = {
    {"imx343", camera_probe::_sensorArray, "CH0Sensor"},
    {"imx343a", camera_probe::_sensorArrayV93Wide, "CH0Sensor"},
    {"imx403", camera_probe::_sensorArrayQ352Wide, "CH0Sensor"},
    {"imx403k471", camera_probe::_sensorArrayV8xWide, "CH0Sensor"},
    {"imx503", camera_probe::_sensorArrayQ352Wide, "CH0Sensor"},
    {"imx405", camera_probe::_sensorArray, "CH0Sensor"},
    {"imx505", camera_probe::_sensorArray, "CH0Sensor"},
    {"imx353", camera_probe::_sensorArray, "CH0Sensor"},
    {"imx356", camera_probe::_sensorArray, "CH0Sensor"},
    {"imx356a", camera_probe::_sensorArrayV8xTele, "CH1Sensor"},
    {"imx372", camera_probe::_sensorArrayQ352SWide, "CH4Sensor"},
    {"imx414", camera_probe::_sensorArrayQ352Front, "CH2Sensor"},
    {"imx514", camera_probe::_sensorArrayV8xFront, "CH2Sensor"},
};
const size_t kSensorTableRowCount = sizeof(kSensorTableRows) / sizeof(kSensorTableRows[0]);

const sSensorTableRow* SensorTableRowFind(const char* name) {
    for (size_t i = 0; i < kSensorTableRowCount; i++) {
        if (std::strcmp(kSensorTableRows[i].name, name) == 0) {
            return &kSensorTableRows[i];
        }
    }
    return nullptr;
}
