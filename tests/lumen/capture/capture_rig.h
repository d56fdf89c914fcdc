// The camera's stream as the sensor interface receives it: while the sensor model streams, its
// frames reach sensor interface n at the sensor's own period.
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
    sim::Clock::EventId m_next = 0;
};

}  // namespace capture_rig
