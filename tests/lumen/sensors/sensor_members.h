// The members of the sensor tables: each sensor's model, its address and supplies, what its
// module memory holds and what it is given before it is configured, and the wiring of those whose
// model, supplies or discovery are their own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace sensor_rig {

// What a model is wired to: the channel's supplies by rail entry (0 to 3, then the shutdown
// line), its clock, and what powers every one of them at once.
struct sPins {
    std::vector<sim::Line*> supplies;
    sim::Line* clock;
    std::function<void()> raise;
};

// A member whose model or supplies are its own; where discovery finds it and what it needs
// before it streams are its row of the table (program/sensor_table_rows.h).
struct sWiring {
    std::unique_ptr<sim::camera::ImageSensor> (*model)(sim::Clock&, const sPins&);
    // The start-to-start time of the last two frames, ns, and the frames so far, where the model
    // counts frames of its own.
    double (*lastPeriod)(const sim::camera::ImageSensor&) = nullptr;
    size_t (*frameCount)(const sim::camera::ImageSensor&) = nullptr;
    // A memory beside the sensor on its bus, at `companionAddress`.
    std::unique_ptr<sim::camera::I2cDevice> (*companion)() = nullptr;
    uint8_t companionAddress = 0;
    // What the model shows of a timed configuration that streams, in its frames from `from` on,
    // with the health check the driver reported; at least `frames` of them are needed.
    testing::AssertionResult (*streamed)(const sim::camera::ImageSensor&, size_t from,
                                         int32_t health) = nullptr;
    size_t frames = 0;
};

struct sMember {
    const char* name;  // the golden file's
    const sim::camera::ImageSensorProfile* chip;
    int address;
    CImageSensor* (*probe)(CSMBusController*, const char*, CObject*, const sSensorModuleDeviceData*,
                           uint8_t, uint64_t);
    uint32_t board;
    uint8_t project;  // the module memory's byte 1, where the member looks at it; 0 leaves it
    int (*boot)(CImageSensor&) = nullptr;  // what the member is given before it is configured
    uint32_t unfed = 0;                    // the rail entries that feed the chip nothing
    void (*identity)(sim::camera::SecureBootChip&) = nullptr;  // changes the chip's secure boot
    void (*memory)(std::span<uint8_t>) = nullptr;              // fills the module memory
    const sWiring* wiring = nullptr;  // the shared model of `chip`, found by `probe`, if none
};
void PrintTo(const sMember& member, std::ostream* out);

// The front sensors' boot file, which they take with their chip's host key: a certificate into
// 0x1200, a patch image of `patchBytes` records into 0x2000 closed by the start pair, and a short
// vtPatch.
std::vector<uint8_t> FrontBootFile(size_t patchBytes = 24);

// The IMX343 family's members and the secure-boot sensors, on the shared model of each chip.
std::span<const sMember> Members();
// The member called `name`, of those or those streamed; null when there is none.
const sMember* MemberFind(std::string_view name);
// The members that stream: the secure-boot identities that are refused stream nothing; then
// the sensors beyond the IMX343 family, each on the model of its own part.
const std::vector<sMember>& Streamed();

}  // namespace sensor_rig
