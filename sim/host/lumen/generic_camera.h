#pragma once

// The first camera position of a board that names no platform of its own (the generic board): an
// IMX229 module at 0x10 on the chip's I2C bus 0, supplied and clocked by the board itself, with
// its voice-coil focus chip beside it on the same bus; sensor interface 0 takes its frames and
// statistics pipe 0 sees them. The AD5816's coil moves a lens of its own: a 70 Hz axis that the
// DAC's current pushes off its bottom stop.

#include <cstdint>
#include <memory>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "sim/world/camera/lens_plant.h"

namespace sim::host {

class GenericCamera {
public:
    static constexpr unsigned kBus = 0;
    static constexpr unsigned kInterface = 0;
    static constexpr unsigned kStatisticsPipe = 0;
    // The module memory's byte that names the focus chip: its high nibble 1 an AD5816, any other
    // a ROHM64290 (the IMX229's module record).
    static constexpr size_t kActuatorDriverByte = 5;
    // The AD5816's coil: a 10-bit DAC of 100 mA full scale in register 0x03.
    static constexpr uint8_t kAd5816DacRegister = 0x03;
    static constexpr double kAd5816MaPerCode = 100.0 / 1023.0;
    // Its lens (synthetic: no module's plant is given): 5.44 um a milliampere, the sensitivity
    // that the AD5816's module driver assumes, at rest on its bottom stop, damped as the wide
    // module's focus axis.
    static constexpr world::camera::LensAxisParams kLensAxis{
        .resonanceHz = 70, .q = 0.9, .umPerMa = 5.44, .restUm = 0, .bottomUm = 0, .topUm = 600};

    // The module with `chip` beside the sensor, whose memory is blank but for `actuatorDriver`
    // (synthetic).
    GenericCamera(Clock& clock, Bus& bus, camera::Isp& isp, camera::I2cBus& wire,
                  const camera::FocusChipProfile& chip, uint8_t actuatorDriver);
    ~GenericCamera();
    GenericCamera(const GenericCamera&) = delete;
    GenericCamera& operator=(const GenericCamera&) = delete;

    camera::MappedSensor& sensor() { return *sensor_; }
    camera::FocusActuator& focusChip() { return *chip_; }
    // The lens height now, um above the bottom stop.
    double LensHeight() const { return lens_.position(); }

private:
    // Follows the sensor's stream on the interface, and runs the lens with the coil's current
    // since the last poll.
    void Poll();
    double CoilMa() const;

    Clock& clock_;
    camera::I2cBus& wire_;
    std::unique_ptr<camera::MappedSensor> sensor_;
    std::unique_ptr<camera::FocusActuator> chip_;
    std::unique_ptr<camera::SensorInterfaces> frontEnd_;
    std::unique_ptr<camera::StatisticsPipes> statistics_;
    world::camera::LensAxis lens_{kLensAxis};
    bool streaming_ = false;
    Time period_ = 0;
    Time active_ = 0;
    Time polled_ = 0;
    Clock::EventId poll_ = 0;
};

}  // namespace sim::host
