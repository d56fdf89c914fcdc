#include "tests/lumen/capture/capture_rig.h"

namespace capture_rig {

SensorLink::SensorLink(sim::Clock& clock, sim::camera::ImageSensor& sensor,
                       sim::camera::SensorInterfaces& interfaces, unsigned n)
    : m_clock(clock), m_sensor(sensor), m_interfaces(interfaces), m_n(n) {
    m_next = m_clock.After(kPoll, [this] { Poll(); });
}

SensorLink::~SensorLink() {
    m_clock.Cancel(m_next);
}

void SensorLink::Poll() {
    const bool streaming = m_sensor.Streaming() && !m_sensor.frames().empty();
    if (streaming && (!m_streaming || m_sensor.frames().back().period != m_period)) {
        // The interface's frames begin as the sensor's do, a moment after, and are as long. The
        // active lines take nine tenths of the stream's first frame: a longer frame adds blanking.
        const sim::camera::ImageSensor::Frame& last = m_sensor.frames().back();
        if (!m_streaming) {
            m_active = last.period * 9 / 10;
            m_starts++;
        }
        m_period = last.period;
        m_interfaces.Follow(m_n, last.start + last.period + kLag, {last.period, m_active});
    } else if (!streaming && m_streaming) {
        m_interfaces.Stop(m_n);
    }
    m_streaming = streaming;
    m_next = m_clock.After(kPoll, [this] { Poll(); });
}

}  // namespace capture_rig
