#pragma once

// Board 172 around the Lumen chip, as far as its rear wide camera needs it: the Merlin chip on
// SPMI bus 0 with its four bridged buses, the IMX403 on bridged bus 4 powered and
// clocked by the chip's outputs, and the ISP's sensor interfaces that take its frames. The host
// boots the image with the board's platform number and the SPMI description.

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "sim/devices/camera/spmi_controller.h"
#include "tests/lumen/lumen_fixture.h"

namespace lumen_tests {

class Board172 : public Lumen {
protected:
    static constexpr uint32_t kPlatform = 172;
    static constexpr uint8_t kSensorAddress = 0x10;

    void StartBoard();

    // The sensor interface's frames that its DMA wrote into memory.
    size_t WrittenFrames() const;

    std::deque<sim::camera::I2cBus> bridgeWires;
    sim::Line chipRunning{"merlin-running"};
    std::unique_ptr<sim::camera::Merlin> chip;
    std::unique_ptr<sim::camera::ImageSensor> sensor;
    std::unique_ptr<sim::camera::SensorInterfaces> frontEnd;

private:
    // Starts and stops the sensor interface with the sensor's stream, as the receiver in front of
    // it does.
    void Poll();
    bool streaming_ = false;
};

}  // namespace lumen_tests
