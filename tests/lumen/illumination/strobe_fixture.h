// A flash chip model on a direct bus, powered, and the board the strobe drivers ask.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/strobe/led_flash_chip.h"
#include "tests/lumen/illumination/strobe_rig.h"

namespace strobe_rig {

template <typename Chip>
class ChipTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(Chip::kAddress, m_chip);
        m_chip.PowerChanged(true);
    }
    // The driver was built on the bus pointer, so it goes first, then the bus, and the framework
    // last.
    void TearDown() override {
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    template <typename Driver>
    Driver* Probe() {
        // The fixture owns the driver; the returned pointer is null when no chip was found and is
        // valid until the next Probe or TearDown. Clearing the log afterwards leaves tests only
        // the writes made after the probe.
        m_driver.reset(Driver::IsAttached(m_bus.get(), "Strobe", nullptr, 0));
        m_chip.ClearLog();
        return static_cast<Driver*>(m_driver.get());
    }

    Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    Chip m_chip;
    std::unique_ptr<CStrobeDriver> m_driver;
};

}  // namespace strobe_rig
