// The members of the sensor tables: each sensor's model, its address and supplies, what its
// module memory holds and what it is given before it is configured, and the wiring of those whose
// model, supplies or discovery are their own.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "sim/core/clock.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace sensor_rig {

// A member whose model, supplies or discovery are its own.
struct sWiring {
    std::unique_ptr<sim::camera::ImageSensor> (*model)(sim::Clock&, sensor_rig::Board&);
    // Finds the driver: its probe list on its channel, or its fake-attach path.
    CImageSensor* (*find)(sensor_rig::DirectBus&, sensor_rig::Board&);
    // What a configuration needs before it streams; 0 when done.
    int (*configured)(CImageSensor&) = nullptr;
    // The start-to-start time of the last two frames, ns, where the model counts frames of its
    // own.
    double (*lastPeriod)(const sim::camera::ImageSensor&) = nullptr;
    bool exposed = true;  // takes an exposure and a gain
    // Takes its frame length only with an exposure update, its frame-length update doing nothing.
    bool lengthWithExposure = false;
    // The configurations whose timing the model can hold against the driver's; all if null.
    bool (*timed)(int config) = nullptr;
};

struct sMember {
    const char* name;  // the golden file's
    const sim::camera::ImageSensorProfile* chip;
    int address;
    CImageSensor* (*probe)(CSMBusController*, const char*, CObject*, const sSensorModuleDeviceData*,
                           uint8_t, uint64_t);
    char board;
    uint8_t project;  // the module memory's byte 1, where the member looks at it; 0 leaves it
    int (*boot)(CImageSensor&) = nullptr;  // what the member is given before it is configured
    uint32_t unfed = 0;                    // the rail entries that feed the chip nothing
    void (*identity)(sim::camera::SecureBootChip&) = nullptr;  // changes the chip's secure boot
    void (*memory)(std::span<uint8_t>) = nullptr;              // fills the module memory
    const sWiring* wiring = nullptr;  // the shared model of `chip`, found by `probe`, if none
};
void PrintTo(const sMember& member, std::ostream* out);

// The front sensors' boot file, which they take with their chip's host key: a certificate, a
// patch closed by the start pair and a short vtPatch.
std::vector<uint8_t> FrontBootFile();

// The IMX343 family's members and the secure-boot sensors, on the shared model of each chip.
std::span<const sMember> Members();
// The member called `name`; null when there is none.
const sMember* MemberFind(std::string_view name);

}  // namespace sensor_rig
