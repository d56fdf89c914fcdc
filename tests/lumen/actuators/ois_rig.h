// An AD5844 on channel 0 behind the direct bus, with the lens plant behind the chip: a 70 Hz
// focus axis of 1 um/mA resting at 85 um, and two stabiliser axes.
#pragma once

#include <memory>

#include "camera/actuators/ois/CAutoFocusAD5844.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/actuator/ad5844_actuator.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace ois_rig {

inline sim::world::camera::LensAxisParams FocusAxis() {
    return {.resonanceHz = 70, .q = 10, .umPerMa = 1.0, .restUm = 85, .bottomUm = 0, .topUm = 300};
}
inline sim::world::camera::LensAxisParams ShiftAxis() {
    return {.resonanceHz = 90, .q = 8, .umPerMa = 0.8, .restUm = 0, .bottomUm = -150, .topUm = 150};
}

class OisTest : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // Chips at the given base addresses (0 for none), AD5844s unless told otherwise.
    void Chips(uint8_t first, uint8_t second = 0,
               const sim::camera::Ad5844ChipVariant& variant = {}) {
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        for (uint8_t base : {first, second}) {
            if (base == 0) {
                continue;
            }
            auto& chip = m_chips[m_chipCount++];
            chip = std::make_unique<sim::camera::Ad5844Actuator>(
                m_clock, base, FocusAxis(), ShiftAxis(), sim::camera::Ad5844SensorParams{}, 1,
                variant);
            m_bus->Attach(base, chip->registers());
            m_bus->Attach(static_cast<uint8_t>(base + 1), chip->port());
        }
    }
    CAutoFocusAD5844* Probe() {
        m_driver.reset(CAutoFocusAD5844::IsAttached(m_bus.get(), "CH0Focus", nullptr, nullptr, 0));
        return static_cast<CAutoFocusAD5844*>(m_driver.get());
    }
    sim::camera::Ad5844Actuator& chip(int i = 0) { return *m_chips[i]; }
    void Advance(sim::Time t) { m_clock.AdvanceTo(m_clock.now() + t); }

    sim::Clock m_clock;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<sim::camera::Ad5844Actuator> m_chips[2];
    int m_chipCount = 0;
    std::unique_ptr<CAutoFocusDevice> m_driver;
};

}  // namespace ois_rig
