// The camera's stream as the sensor interface receives it: while the sensor model streams, its
// frames reach sensor interface n as the sensor begins them, each as long as the sensor's.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/sensor/image_sensor.h"

namespace capture_rig {

class SensorLink {
public:
    // How often the link looks at the sensor's streaming state.
    static constexpr sim::Time kPoll = sim::Microseconds(200);
    // How long after the sensor's frame start the interface sees it begin.
    static constexpr sim::Time kLag = sim::Microseconds(1);

    SensorLink(sim::Clock& clock, sim::camera::ImageSensor& sensor,
               sim::camera::SensorInterfaces& interfaces, unsigned n);
    ~SensorLink();

    unsigned Starts() const { return m_starts; }

private:
    void Poll();

    sim::Clock& m_clock;
    sim::camera::ImageSensor& m_sensor;
    sim::camera::SensorInterfaces& m_interfaces;
    unsigned m_n;
    bool m_streaming = false;
    unsigned m_starts = 0;
    sim::Time m_period = 0;  // of the interface's frames
    sim::Time m_active = 0;  // from a frame's start to its end
    sim::Clock::EventId m_next = 0;
};

}  // namespace capture_rig
