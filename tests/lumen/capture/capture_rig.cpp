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
    const bool streaming = m_sensor.Streaming();
    if (streaming && !m_streaming) {
        const sim::Time period = m_sensor.FramePeriod();
        // The active lines take nine tenths of the frame; the rest is blanking.
        m_interfaces.Start(m_n, {period, period * 9 / 10});
        m_starts++;
    } else if (!streaming && m_streaming) {
        m_interfaces.Stop(m_n);
    }
    m_streaming = streaming;
    m_next = m_clock.After(kPoll, [this] { Poll(); });
}

}  // namespace capture_rig
